// A third engine plugs in as one file: this program is the component's own sources with this file
// added, which registers an engine of its own and is then reached the way a host reaches any
// engine, by the scheme of the location given to the registry.
#include <tessik/maintenance.h>
#include <tessik/tessik.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>

#include <gtest/gtest.h>

#include "tessik/core/engines.h"

namespace {

using namespace VORLAN_PC_DATABASE;
using tessik_detail::Assignment;
using tessik_detail::Cursor;
using tessik_detail::Group;
using tessik_detail::OnOpen;
using tessik_detail::Storage;
namespace fs = std::filesystem;

// Keeps each user's bank in a bank of the data directory's engine, in the folder after "relay:",
// and makes nothing of its own: an engine that cannot copy itself, as the portable copy expects.
class RelayStorage final : public Storage {
public:
    RelayStorage(tessik_detail::MadeBank inner) : inner_(std::move(inner.storage)), file_(inner.description) {}
    // path: the bank's description, which names no file.
    int open(const std::string&, OnOpen how) override { return inner_->open(file_, how); }
    int close() override { return inner_->close(); }
    bool isOpen() const override { return inner_->isOpen(); }
    int select(int table, const std::vector<int>& columns, std::span<const Group> where,
               std::unique_ptr<Cursor>& out) override {
        return inner_->select(table, columns, where, out);
    }
    int insert(int table, const std::vector<Assignment>& values, uint64_t* newId) override {
        return inner_->insert(table, values, newId);
    }
    int update(int table, std::span<const Group> where, const std::vector<Assignment>& values,
               int64_t* changed) override {
        return inner_->update(table, where, values, changed);
    }
    int erase(int table, std::span<const Group> where) override { return inner_->erase(table, where); }
    int begin(bool write) override { return inner_->begin(write); }
    int commit() override { return inner_->commit(); }
    int rollback() override { return inner_->rollback(); }
    bool inTransaction() const override { return inner_->inTransaction(); }
    bool connectionLost() const override { return inner_->connectionLost(); }
    int integrityCheck(std::vector<std::string>& problems) override { return inner_->integrityCheck(problems); }
    int backupTo(const std::string&) override { return code(Result::notOffered); }
    int restoreFrom(const std::string&, const std::string&, std::vector<std::string>&) override {
        return code(Result::notOffered);
    }
    int insertKeepingId(int table, const std::vector<Assignment>& values) override {
        return inner_->insertKeepingId(table, values);
    }
    int idHighWater(int table, uint64_t* value) override { return inner_->idHighWater(table, value); }
    int raiseIdHighWater(int table, uint64_t value) override { return inner_->raiseIdHighWater(table, value); }
    int listUsers(const std::string&, std::vector<uint32_t>& users) override {
        users.clear();
        return code(Result::notOffered);
    }

private:
    std::unique_ptr<Storage> inner_;
    std::string file_;
};

const tessik_detail::EngineRegistration relayEngine({
    .name = "Relay",
    .schemes = {"relay"},
    .rank = 30,
    .version = [] { return std::string("0.1"); },
    .make =
        [](const std::string& location, uint32_t userId) {
            std::string folder = location.substr(location.find(':') + 1);
            tessik_detail::MadeBank inner = tessik_detail::makeBank(tessik_detail::kDirectoryScheme, folder, userId);
            return tessik_detail::MadeBank{std::make_unique<RelayStorage>(std::move(inner)),
                                           "relay bank of user " + std::to_string(userId) + " in " + folder};
        },
});

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "engine-factory-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        CMeetingDatabase::setDatabaseUrl("");
        CMeetingDatabase::setDataDirectory("");
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(EngineFactory, PicksTheEngineByTheLocationsScheme) {
    // {scheme given, location, engine}: the scheme a location names, else the connection
    // strings' engine, which takes what libpq takes for a keyword=value string.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"file", "/srv/banks", "SQLite"},
        {"file", "relay:/srv/banks", "SQLite"},
        {"", "postgresql://db.example/meetings", "PostgreSQL client"},
        {"", "postgres://db.example", "PostgreSQL client"},
        {"", "host=/run/postgresql dbname=meetings", "PostgreSQL client"},
        {"", "hostaddr=::1 dbname=meetings", "PostgreSQL client"},
        {"", "mysql://db.example", "PostgreSQL client"},
        {"", "file:/srv/banks", "PostgreSQL client"},  // a URL is never taken for a directory
        {"", "relay:/srv/banks", "Relay"},
        {"relay", "/srv/banks", "Relay"},
        {"nosuch", "/srv/banks", ""},
    };
    for (const auto& [scheme, location, name] : cases) {
        const tessik_detail::Engine* engine = tessik_detail::engineFor(scheme, location);
        EXPECT_EQ(engine ? engine->name : std::string(), name) << scheme << " " << location;
    }
}

TEST(EngineFactory, ListsEveryEngineByRankAndDescribesBanksAsBefore) {
    auto versions = maintenance::engineVersions();
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions[0].first, "SQLite");
    EXPECT_EQ(versions[1].first, "PostgreSQL client");
    EXPECT_EQ(versions[2], std::make_pair(std::string("Relay"), std::string("0.1")));

    Folder folder;
    CMeetingDatabase::setDatabaseUrl("");
    CMeetingDatabase::setDataDirectory(folder.path() + "//");
    EXPECT_EQ(CMeetingDatabase::getObject(7)->path(), folder.path() + "/user-7.db");
    CMeetingDatabase::setDatabaseUrl("postgresql://user:secret@db.example/meetings");
    EXPECT_EQ(CMeetingDatabase::getObject(7)->path(),
              "postgresql database meetings on db.example schema tessik_user_7");
    CMeetingDatabase::setDatabaseUrl("port=1 dbname=x password=secret");
    EXPECT_EQ(CMeetingDatabase::getObject(7)->path(), "postgresql database x schema tessik_user_7");

    // A scheme no engine lists gives a bank that never opens, rather than none or a crash.
    tessik_detail::MadeBank made = tessik_detail::makeBank("nosuch", "/srv", 1);
    EXPECT_EQ(made.storage->open("/srv", OnOpen::create), code(Result::cannotOpen));
    EXPECT_FALSE(made.storage->isOpen());
}

TEST(EngineFactory, AThirdEngineServesTheRegistryTablesAndPortableCopies) {
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    CMeetingDatabase::setDatabaseUrl("relay:" + folder.path());
    CDatabank* bank = CMeetingDatabase::getObject(3);
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->path(), "relay bank of user 3 in " + folder.path());
    ASSERT_EQ(bank->open(), 0);
    EXPECT_TRUE(fs::exists(folder.path() + "/user-3.db"));

    std::u16string name = u"Ada";
    uint32_t role = 2;
    std::vector<stSequenceData> ids;
    ASSERT_EQ(bank->table(2)->add({{5, 5, &role}, {6, 8, name.c_str()}}, ids), 0);
    ASSERT_EQ(ids.size(), 1u);

    maintenance::BankDigest before;
    ASSERT_EQ(maintenance::digest(bank, before), 0);
    const std::string copy = folder.path() + "/copy.db";
    ASSERT_EQ(maintenance::backup(bank, copy), 0);  // the portable copy, on the data directory's engine
    ASSERT_EQ(bank->table(2)->erase({nullptr, 0}), 0);

    std::vector<std::string> problems;
    ASSERT_EQ(maintenance::restore(bank, copy, folder.path() + "/old.db", problems), 0);
    EXPECT_TRUE(problems.empty());
    maintenance::BankDigest after;
    ASSERT_EQ(maintenance::digest(bank, after), 0);
    EXPECT_EQ(after, before);

    CTessikRecordSet rows;
    ASSERT_EQ(bank->table(2)->get({0, 6}, {nullptr, 0}, rows), 0);
    char16_t text[16] = {};
    ASSERT_EQ(rows.GetValue(u"user_name", text, sizeof text), 0);
    EXPECT_EQ(std::u16string(text), name);
    EXPECT_EQ(bank->close(), 0);
}

}  // namespace
