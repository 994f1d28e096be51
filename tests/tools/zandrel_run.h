// Runs the built zandrel program on a data folder of its own and captures what it said.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace ztool {

using Json = nlohmann::ordered_json;

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;

    Json json() const { return Json::parse(out); }
    // One document per line, as export writes them.
    std::vector<Json> lines() const {
        std::vector<Json> documents;
        std::istringstream text(out);
        for (std::string line; std::getline(text, line);)
            if (!line.empty()) documents.push_back(Json::parse(line));
        return documents;
    }
};

inline std::string shellWord(const std::string& argument) {
    std::string result = "'";
    for (char c : argument) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A command's words followed by more words, as a table of cases gives them.
inline std::vector<std::string> joined(std::vector<std::string> words, const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// The notice ids of a list's rows, in the list's order.
inline std::vector<uint32_t> listedIds(const Json& list) {
    std::vector<uint32_t> ids;
    for (const Json& row : list["notices"]) ids.push_back(row["noticeId"]);
    return ids;
}

// A data folder and a user; every run goes to that user's database there.
class ToolTest : public ::testing::Test {
protected:
    // Every program of these tests runs the same zandrel, so by default they would share the
    // log beside it; a test reads the lines its own runs wrote.
    ToolTest() { ::setenv("ZANDREL_LOG_DIR", (scratch_.path() + "/logs").c_str(), 1); }

    Outcome run(const std::vector<std::string>& arguments, const std::string& input = "") const {
        return runAs(userId, userName, arguments, input);
    }

    Outcome runAs(uint32_t user, const std::string& name, const std::vector<std::string>& arguments,
                  const std::string& input = "") const {
        return runCommand(commandLine(user, name, arguments), input);
    }

    // The shell's command line of such a run.
    std::string commandLine(uint32_t user, const std::string& name, const std::vector<std::string>& arguments) const {
        std::string command = shellWord(ZANDREL_TOOL_PATH) + dataOption() + " --user " + std::to_string(user) +
                              " --name " + shellWord(name);
        for (const std::string& argument : arguments) command += " " + shellWord(argument);
        return command;
    }

    Outcome runCommand(const std::string& command, const std::string& input = "") const {
        std::string in = scratch_.path() + "/stdin", out = scratch_.path() + "/stdout",
                    err = scratch_.path() + "/stderr";
        writeFile(in, input);
        int status = std::system((command + " <" + in + " >" + out + " 2>" + err).c_str());
        Outcome result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readFile(out);
        result.err = readFile(err);
        return result;
    }

    // Adds the notice document; its id, or 0 after a failure the test reports.
    uint32_t add(const std::string& document) const {
        Outcome added = run({"--json", "add", "-"}, document);
        EXPECT_EQ(added.exitCode, 0) << added.err;
        return added.exitCode == 0 ? added.json()["noticeId"].get<uint32_t>() : 0;
    }

    // What `--json list` with the options wrote; an empty object after a failure the test reports.
    Json listing(const std::vector<std::string>& options) const {
        Outcome listed = run(joined({"--json", "list"}, options));
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        return listed.exitCode == 0 ? listed.json() : Json::object();
    }

    // A file in the scratch folder holding the text.
    std::string file(const std::string& name, const std::string& text) const {
        std::string path = scratch_.path() + "/" + name;
        writeFile(path, text);
        return path;
    }

    std::string dataDir() const { return data_.path() + "/data"; }
    // The user's data bank in the data folder.
    std::string database(uint32_t user) const { return dataDir() + "/user-" + std::to_string(user) + ".db"; }
    // Where the runs' banks lie: the data folder, or (given no --data, which would choose files)
    // the suite's server of $TESSIK_DATABASE_URL.
    std::string dataOption() const { return ztest::onServer() ? "" : " --data " + shellWord(dataDir()); }

    // A user's data bank at a place of its own: a server's connection string, or with none, the
    // files of a folder.
    struct BankAt {
        std::string url, folder;
        uint32_t user;
    };
    // Gives a notice a stored UID in the component's calendar table, as a program that wrote the
    // table itself would (no command of the tool gives two notices one UID). In the user's bank
    // where the runs' banks lie, or in the bank given.
    void storeUid(uint32_t notice, const std::string& uid, const std::optional<BankAt>& at = std::nullopt) const {
        using namespace VORLAN_PC_DATABASE;
        if (at) CMeetingDatabase::setDatabaseUrl(at->url);
        CMeetingDatabase::setDataDirectory(at && at->url.empty() ? at->folder : dataDir());
        CDatabank* bank = CMeetingDatabase::getObject(at ? at->user : userId);
        ASSERT_EQ(bank->open(), 0);
        std::u16string wide(uid.begin(), uid.end());
        std::vector<stFieldData> fields{{1, 5, &notice}, {2, 8, wide.c_str()}};
        std::vector<stSequenceData> sequences;
        EXPECT_EQ(bank->table(4)->add(fields, sequences), 0);
        ASSERT_EQ(bank->close(), 0);
    }
    // A folder of the test's own for anything but data banks.
    const std::string& scratchDir() const { return scratch_.path(); }

    // Every notice of the user, as export writes them; none when the user has no database.
    std::vector<Json> everything(uint32_t user) const {
        Outcome exported = runAs(user, userName, {"export"});
        if (exported.exitCode == 1 && exported.err.find("no such user database") != std::string::npos) return {};
        EXPECT_EQ(exported.exitCode, 0) << exported.err;
        return exported.lines();
    }

    uint32_t userId = 7;
    std::string userName = "tester";

private:
    ztest::TempDir data_;
    ztest::TempDir scratch_;
};

}  // namespace ztool
