// The dynamic symbol table of the built library holds the 48 exported names and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

// Names are matched as exact strings, so an entry must keep the exported spelling even where it
// looks odd.
const std::set<std::string> kExports = {
    "SetUserID",
    "GetUserID",
    "OpenDB",
    "CloseDB",
    "GetNotice",
    "GetNoticePoint",
    "GetNoticeTaskCount",
    "GetNoticeSummaryCount",
    "GetInfoByID",
    "GetDisplayNotice",
    "AddNewNotice",
    "UpdateNotice",
    "DeleteNotice",
    "CheckContactIn",
    "GetNoticeEdit",
    "GetNoticeSend",
    "GetNoticeUpDate",
    "CheckClose",
    "GetNoticeCancelClose",
    "MeetingIsSend",
    "CheckMeetingEnd",
    "GetSummary",
    "AddNewSummary",
    "ClearvSummary",
    "GetTask",
    "GetvTask",
    "GetTaskEx",
    "ClearvTask",
    "GetTaskID",
    "AddNewTask",
    "UpdateTask",
    "GetFieldVaules",
    "GetFieldVaulesByString",
    "GetFieldVaulesString",
    "SetFieldVaules",
    "SetFieldVaulesString",
    "SetFieldVaulesInt",
    "ConstructSelectCondition",
    "GetAllID",
    "GetAllMeetingCount",
    "InterFaceTranNoticeLocalToServer",
    "InterFaceTranSummaryLocalToServer",
    "InterFaceTranTaskLocalToServer",
    "InterFaceTranNoticeServerToLocal",
    "InterFaceTranSummaryServerToLocal",
    "InterFaceTranTaskServerToLocal",
    "InterFaceTranNoticeServerToLocalEx",
    "InterFaceTranTaskServerToLocalEx",
};

// The names nm lists as defined in the dynamic symbol table, without version suffixes.
std::set<std::string> definedDynamicSymbols(const std::string& library, int* status) {
    // Error output is merged into the same stream, so words from an nm error message may be parsed
    // as names. The set is meaningful only when the status is 0.
    std::string command = "nm -D --defined-only '" + library + "' 2>&1";
    // The deleter closes the pipe if an exception leaves the function. On the normal path
    // release() gives up ownership first, so the explicit pclose closes it once and its result
    // reaches the caller.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::set<std::string> names;
    // Leaves *status as the caller set it, so the caller has to start with a non-zero value.
    if (!pipe) return names;
    char line[4096];
    while (fgets(line, sizeof line, pipe.get())) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Skips lines with fewer than three fields, such as blank ones.
        if (!(fields >> address >> type >> name)) continue;
        if (type == "A") continue;  // version definitions, not code or data
        // "GetTask@@V1" is cut at position 7 to "GetTask". Without an '@', find returns npos and
        // substr keeps the whole name.
        names.insert(name.substr(0, name.find('@')));
    }
    *status = pclose(pipe.release());
    return names;
}

TEST(ExportTable, IsExactlyTheContract) {
    // A set drops duplicates silently, so a name entered twice in place of another shows up here
    // as a smaller size.
    ASSERT_EQ(kExports.size(), 48u);
    int status = -1;
    const std::set<std::string> found = definedDynamicSymbols(ZANDREL_SO_PATH, &status);
    // Stops the test here, because comparing an incomplete listing would report many names as
    // missing and bury the real cause.
    ASSERT_EQ(status, 0) << "nm failed on " << ZANDREL_SO_PATH;
    // The two loops check opposite directions: this one finds names the library lost, the next
    // finds symbols it exposes by accident.
    for (const std::string& name : kExports) EXPECT_TRUE(found.count(name)) << "not exported: " << name;
    for (const std::string& name : found)
        EXPECT_TRUE(kExports.count(name)) << "exported but not in the contract: " << name;
}

}  // namespace
