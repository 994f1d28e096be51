// The engine table, filled while the library loads by each engine's registration.
#include "core/engines.h"

#include <tessik/tessik.h>

#include <algorithm>

namespace tessik_detail {
namespace {

// Made at the first call, so an engine may register from another source file's initialisation,
// whichever file is initialised first.
std::vector<Engine>& table() {
    static std::vector<Engine> registered;
    return registered;
}

// The scheme a location names, before its first colon; empty for a connection string (whose
// first keyword ends at "=") and for a location that names none.
std::string_view schemeOf(std::string_view location) {
    size_t end = location.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
    if (end == 0 || end == std::string_view::npos || location[end] != ':') return {};
    // A scheme must begin with a letter: digits, "+", "-" and "." may only follow.
    if (location[0] < 'A' || (location[0] > 'Z' && location[0] < 'a') || location[0] > 'z') return {};
    return location.substr(0, end);
}

// A bank no engine takes: it never opens.
class NoEngine final : public Storage {
public:
    int open(const std::string&, OnOpen) override { return code(VORLAN_PC_DATABASE::Result::cannotOpen); }
    int close() override { return misuse(); }
    bool isOpen() const override { return false; }
    int select(int, const std::vector<int>&, std::span<const Group>, std::unique_ptr<Cursor>&) override {
        return misuse();
    }
    int insert(int, const std::vector<Assignment>&, uint64_t*) override { return misuse(); }
    int update(int, std::span<const Group>, const std::vector<Assignment>&, int64_t*) override { return misuse(); }
    int erase(int, std::span<const Group>) override { return misuse(); }
    int begin(bool) override { return misuse(); }
    int commit() override { return misuse(); }
    int rollback() override { return misuse(); }
    bool inTransaction() const override { return false; }
    // Were this true, Bank would try to renew the connection before each statement; as it is, Bank
    // sees that the storage is not open and answers misuse.
    bool connectionLost() const override { return false; }
    int integrityCheck(std::vector<std::string>&) override { return misuse(); }
    int backupTo(const std::string&) override { return misuse(); }
    int restoreFrom(const std::string&, const std::string&, std::vector<std::string>&) override { return misuse(); }
    int insertKeepingId(int, const std::vector<Assignment>&) override { return misuse(); }
    int idHighWater(int, uint64_t*) override { return misuse(); }
    int raiseIdHighWater(int, uint64_t) override { return misuse(); }
    int listUsers(const std::string&, std::vector<uint32_t>& users) override {
        // Emptied even on failure, so that users left from an earlier call are not taken for an
        // answer.
        users.clear();
        return misuse();
    }

private:
    static int misuse() { return code(VORLAN_PC_DATABASE::Result::misuse); }
};

}  // namespace

// The table may reallocate as it grows, so pointers from engines() hold only until the next
// registration.
EngineRegistration::EngineRegistration(Engine engine) { table().push_back(std::move(engine)); }

std::vector<const Engine*> engines() {
    std::vector<const Engine*> out;
    for (const Engine& e : table()) out.push_back(&e);
    // Stable, so engines of equal rank keep the order in which they registered.
    std::stable_sort(out.begin(), out.end(), [](const Engine* a, const Engine* b) { return a->rank < b->rank; });
    return out;
}

const Engine* engineFor(std::string_view scheme, const std::string& location) {
    bool given = !scheme.empty();
    // A location never names the data directory's scheme itself: a URL is no directory.
    if (!given && (scheme = schemeOf(location)) == kDirectoryScheme) scheme = {};
    // With no scheme given, a location such as "file:/x" arrives here with its scheme cleared, and
    // so goes on to the engine for connection strings unless an engine lists the empty scheme.
    for (const Engine* e : engines())
        if (std::find(e->schemes.begin(), e->schemes.end(), scheme) != e->schemes.end()) return e;
    // A scheme the caller gave is binding: without this return, a data directory no engine lists
    // would be handed to a server engine as a connection string.
    if (given) return nullptr;
    for (const Engine* e : engines())
        if (e->connectionStrings) return e;
    return nullptr;
}

// An engine registered without a make function counts as none. The fallback still carries a
// storage object, so the caller learns of the failure from open, not from a null pointer.
MadeBank makeBank(std::string_view scheme, const std::string& location, uint32_t userId) {
    if (const Engine* engine = engineFor(scheme, location); engine && engine->make)
        return engine->make(location, userId);
    return {std::make_unique<NoEngine>(), "a location no engine takes"};
}

}  // namespace tessik_detail
