// Brivolt: hands out one data bank per (data directory or server, user) for the life of the
// process.
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <tessik/tessik.h>

namespace {

struct Registry {
    std::mutex mutex;
    std::string directory;  // set by setDataDirectory; empty: the default
    bool urlSet = false;    // setDatabaseUrl was called: url decides, not the environment
    std::string url;        // empty: files
    std::map<std::pair<std::string, uint32_t>, std::unique_ptr<VORLAN_PC_DATABASE::CDatabank>> banks;
    // Placement files read, by their url: an empty list where the file could not be taken.
    std::map<std::string, std::vector<VORLAN_PC_DATABASE::PlacedRange>> placements;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::string fromEnvironment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string defaultDirectory() {
    if (auto d = fromEnvironment("TESSIK_DATA_DIR"); !d.empty()) return d;
    if (auto d = fromEnvironment("XDG_DATA_HOME"); !d.empty()) return d + "/tessik";
    if (auto d = fromEnvironment("HOME"); !d.empty()) return d + "/.local/share/tessik";
    return {};
}

}  // namespace

VORLAN_PC_DATABASE::CDatabank* CMeetingDatabase::getObject(uint32_t userId) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Banks on a server and in files are kept apart: a url is never taken for a directory.
    if (std::string url = r.urlSet ? r.url : fromEnvironment("TESSIK_DATABASE_URL"); !url.empty()) {
        const std::string scheme = VORLAN_PC_DATABASE::kPlacementScheme;
        if (url.rfind(scheme, 0) == 0) {
            auto [placed, fresh] = r.placements.try_emplace(url);
            std::string why;
            if (fresh) VORLAN_PC_DATABASE::readPlacement(url.substr(scheme.size()), placed->second, why);
            url = VORLAN_PC_DATABASE::placedUrl(placed->second, userId);
            if (url.empty()) return nullptr;
        }
        auto& slot = r.banks[{"\n" + url, userId}];
        if (!slot) slot.reset(new VORLAN_PC_DATABASE::CDatabank("", url, userId));
        return slot.get();
    }
    std::string dir = r.directory.empty() ? defaultDirectory() : r.directory;
    if (dir.empty()) return nullptr;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    auto& slot = r.banks[{dir, userId}];
    if (!slot) slot.reset(new VORLAN_PC_DATABASE::CDatabank("file", dir, userId));
    return slot.get();
}

void CMeetingDatabase::setDataDirectory(const std::string& directory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.directory = directory;
}

void CMeetingDatabase::setDatabaseUrl(const std::string& url) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.urlSet = true;
    r.url = url;
}
