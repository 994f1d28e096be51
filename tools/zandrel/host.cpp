/*
 * Opens a user's meeting database for as long as a Session lives, and turns failed library calls
 * into errors that quote the library's own log. A LogTail remembers where the log ended before a
 * call, so what is found past that point afterwards is taken as the reason. The remaining
 * functions read JSON documents from a file or standard input and print them.
 */
#include "host.h"

#include <tessik/tessik.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "errors.h"
#include "text.h"

namespace zcli {

// The order matters: the data directory and then the user are set before OpenDB. A throw here
// means the destructor never runs, so CloseDB is paired only with an OpenDB that returned 0.
Session::Session(const GlobalOptions& options) : options_(options) {
    if (!options.dataDir.empty()) {
        std::error_code ignored;
        std::filesystem::path dir = std::filesystem::absolute(options.dataDir);
        std::filesystem::create_directories(dir.parent_path(), ignored);
        options_.dataDir = dir.string();
        CMeetingDatabase::setDataDirectory(options_.dataDir);
    }
    std::u16string name = toUtf16(options.userName);
    if (SetUserID(options.userId, name.c_str()) != 0)
        throw inputError("the user name \"" + options.userName + "\" is too long: at most 29 characters");
    if (int opened = OpenDB(); opened != 0)
        throw refused("the database of user " + std::to_string(options.userId) + " could not be opened (result " +
                      std::to_string(opened) + ")" +
                      (databasePath().empty() ? ": no data directory could be resolved" : " at " + databasePath()));
}

Session::~Session() { CloseDB(); }

std::string Session::databasePath() const {
    auto* bank = CMeetingDatabase::getObject(options_.userId);
    return bank ? bank->path() : std::string();
}

std::string logFilePath() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[32];
    // tm_mon counts from 0, hence the + 1: 5 March gives "0305".
    std::snprintf(day, sizeof day, "%02d%02d", local.tm_mon + 1, local.tm_mday);
    return (exe.parent_path() / "LOG" / day / "Zandrel.log").string();
}

// A log that does not exist yet counts as length 0, so one created by the call is read from its
// beginning.
LogTail::LogTail() : path_(logFilePath()) {
    std::error_code error;
    auto size = std::filesystem::file_size(path_, error);
    start_ = error ? 0 : static_cast<long long>(size);
}

std::string LogTail::lastLine() const {
    std::ifstream file(path_, std::ios::binary);
    if (!file) return "";
    file.seekg(start_);
    std::string line, last;
    while (std::getline(file, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (!line.empty()) last = line;
    }
    return last;
}

// Always throws, so callers need no return after it.
void libraryFailed(const LogTail& tail, const std::string& what) {
    std::string line = tail.lastLine();
    throw refused(what + (line.empty() ? "; the library logged nothing"
                                       : "; the library logged \"" + line + "\" in " + logFilePath()));
}

// The tail must be built before GetNotice. Any result but 1 is a failure: with nothing new logged
// it is reported as a missing notice, otherwise as a read error with the logged line.
stNotice* loadNotice(uint32_t noticeId) {
    LogTail tail;
    stNotice* notice = nullptr;
    if (GetNotice(noticeId, &notice, 0) == 1) return notice;
    if (tail.lastLine().empty()) throw refused("there is no notice " + std::to_string(noticeId));
    libraryFailed(tail, "notice " + std::to_string(noticeId) + " could not be read");
}

std::string readInput(const std::string& file) {
    if (file == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
    std::ifstream in(file, std::ios::binary);
    if (!in) throw inputError("cannot read " + file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Json readDocument(const std::string& file) {
    return parseDocument(readInput(file), file == "-" ? "standard input" : file);
}

// An indent of -1 puts the whole document on one line; 2 spreads it over indented lines.
void printDocument(const Json& document, bool json) { std::cout << document.dump(json ? -1 : 2) << "\n"; }

}  // namespace zcli
