#include "host/host.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

#include "host/errors.h"
#include "host/text.h"

namespace zcli {

namespace {

bool resultNumbers = false;
bool serverWords = false;  // the data bank is on a server: results are worded for one
// The user of the open session, whose data bank is asked why a library call failed.
std::optional<uint32_t> currentUser;

// Creates the missing folders of dir, each private to the user whatever the umask (which can
// only narrow 0700), as the component makes the data directory itself.
void makePrivateFolders(const std::filesystem::path& dir) {
    std::filesystem::path made;
    for (const auto& part : dir) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            throw refused("the folder " + made.string() + " could not be created: " + std::strerror(errno));
    }
}

// The permission bits of a path, or -1.
int modeOf(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

void noteModeChange(const std::string& folder, int before, int after, bool json) {
    char modes[32];
    std::snprintf(modes, sizeof modes, "%04o to %04o", static_cast<unsigned>(before), static_cast<unsigned>(after));
    std::string sentence = "the data folder " + folder +
                           " could be written by group or others: its mode changed from " + modes +
                           " (they can no longer put files in it)";
    if (json)
        std::cerr << Json({{"note", sentence}}).dump() << "\n";
    else
        std::cerr << "zandrel: " << readable(sentence) << "\n";
}

std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[32];
    std::snprintf(day, sizeof day, "%02d%02d", local.tm_mon + 1, local.tm_mday);
    return day;
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

namespace {

// The open's failure as one sentence: a refusal in the component's words, which name what is
// not the user's, or a connection the server turned away in its words, else the result's, with
// what the server said of it where it said anything.
[[noreturn]] void openFailed(uint32_t userId, const std::string& path, int result) {
    std::string why = store::openRefusal(userId);
    const store::Meaning meaning = store::meaningOf(result);
    if (meaning == store::Meaning::moved)
        why += "; use it there (zandrel migrate --clear-mark puts this one in use again)";
    else if (!why.empty() && meaning != store::Meaning::refused && meaning != store::Meaning::cannotOpen)
        why = store::plainWords(result, serverWords) + ": " + why;
    if (!why.empty() && resultNumbers) why += " (result " + std::to_string(result) + ")";
    throw refused("the database of user " + std::to_string(userId) + " at " + path +
                  " could not be opened: " + (why.empty() ? resultInWords(result) : why));
}

}  // namespace

namespace {
// What the server said of a failure, to follow the result's words; nothing when it said nothing.
std::string serverSaidInWords(const std::string& said) {
    return said.empty() ? std::string() : ": the server said \"" + said + "\"";
}
}  // namespace

std::string resultInWords(int result) {
    std::string text = store::plainWords(result, serverWords);
    if (resultNumbers) text += " (result " + std::to_string(result) + ")";
    // A server's failure of the open bank's last call, in the server's words beside the result's.
    if (currentUser && result != 0 && result != 100) text += serverSaidInWords(store::lastFailureSaid(*currentUser));
    return text;
}

void showResultNumbers(bool on) { resultNumbers = on; }

namespace {
// The store's sentences word results as the tool's own do.
const bool kStoreWordsResults = (store::wordResultsWith([](int result) { return resultInWords(result); }), true);
}  // namespace

void throwIfOutcomeUnknown(int result, const std::string& lookAt) {
    if (store::meaningOf(result) != store::Meaning::outcomeUnknown) return;
    throw Failure(kOutcomeUnknown,
                  "outcome unknown: the server did not confirm the commit and could not be asked again (" +
                      resultInWords(result) + "); " + lookAt);
}

BankPlace bankPlace(const GlobalOptions& options) {
    if (!options.databaseUrl.empty()) return {options.databaseUrl, ""};
    if (!options.dataGiven)
        if (std::string url = variable("TESSIK_DATABASE_URL"); !url.empty()) return {url, ""};
    return {"", options.dataDir};
}

Session::Session(const GlobalOptions& options) : options_(options) {
    const BankPlace place = bankPlace(options);
    std::string dataDir;
    if (!place.onServer() && !place.dataDir.empty()) {
        std::filesystem::path dir = std::filesystem::absolute(place.dataDir).lexically_normal();
        if (!options.readOnly && !options.existingOnly) makePrivateFolders(dir.parent_path());
        options_.dataDir = dataDir = dir.string();
    }
    // Said every time: the component's own default would take $TESSIK_DATABASE_URL over --data.
    store::placeBanks(place.url, dataDir);
    std::u16string name = toUtf16(options.userName);
    if (SetUserID(options.userId, name.c_str()) != 0)
        throw inputError("the user name \"" + options.userName + "\" is too long: at most 29 characters");
    std::string path = databasePath();
    const std::string& url = place.url;
    if (path.empty())
        if (std::string why = store::placementRefusal(url, options.userId); !why.empty()) throw refused(why);
    if (path.empty()) throw refused("no data directory could be resolved: give --data or set TESSIK_DATA_DIR");
    const bool onServer = place.onServer();
    serverWords = onServer;
    const std::string user = std::to_string(options.userId);
    // A command that only reads, or one that changes a notice or row that must be there, creates
    // nothing: no folder, no file, no schema. A failure leaves no empty database behind.
    const bool existing = options.readOnly || options.existingOnly;
    const std::string createsNothing = options.readOnly ? " (this command only reads and creates nothing)"
                                                        : " (this command changes what is there and creates nothing)";
    if (existing && !onServer) {
        std::string dir = std::filesystem::path(path).parent_path().string();
        std::error_code error;
        if (!std::filesystem::is_directory(dir, error)) throw refused("no data directory " + dir + createsNothing);
    }
    // The component takes group's and others' write bits off a data folder they could write;
    // what it changed is said, as nothing else the user set is touched.
    std::string folder = onServer ? "" : std::filesystem::path(path).parent_path().string();
    const int modeBefore = modeOf(folder);
    // A command that only reads opens what is there, and neither makes nor lays out a data bank
    // (a file or a schema) where there is none; OpenDB below then finds it open.
    if (existing) {
        int opened = store::openExistingBank(options.userId);
        // Refused through the library, which logs where the bank went as it does for any host.
        if (store::meaningOf(opened) == store::Meaning::moved) opened = OpenDB();
        std::error_code error;
        const bool none = store::meaningOf(opened) == store::Meaning::noBank;
        if (none && !onServer && std::filesystem::exists(std::filesystem::symlink_status(path, error)))
            throw refused("the database file " + path + " of user " + user + " is empty: it holds no data bank (" +
                          (options.readOnly ? "this command only reads" : "this command changes what is there") +
                          " and left it as it was)");
        if (none)
            throw refused("no such user database: user " + user + " has none in " +
                          (onServer ? path : std::filesystem::path(path).parent_path().string()) + createsNothing);
        if (opened != 0) openFailed(options.userId, path, opened);
    }
    if (int opened = OpenDB(); opened != 0) openFailed(options.userId, path, opened);
    currentUser = options.userId;
    if (int modeAfter = modeOf(folder); modeBefore >= 0 && modeAfter >= 0 && modeAfter != modeBefore)
        noteModeChange(folder, modeBefore, modeAfter, options.json);
}

Session::~Session() {
    currentUser.reset();
    CloseDB();
}

std::string Session::databasePath() const { return store::bankPath(options_.userId); }

std::vector<std::string> logFilePaths() {
    std::vector<std::filesystem::path> folders;
    if (std::string dir = variable("ZANDREL_LOG_DIR"); !dir.empty()) folders.emplace_back(dir);
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) folders.push_back(exe.parent_path());
    std::string state = variable("XDG_STATE_HOME");
    if (state.empty() || state.front() != '/') {
        std::string home = variable("HOME");
        if (home.empty())
            if (const passwd* entry = getpwuid(getuid())) home = entry->pw_dir;
        state = home.empty() ? "" : home + "/.local/state";
    }
    if (!state.empty()) folders.push_back(std::filesystem::path(state) / "zandrel");
    std::vector<std::string> files;
    for (const auto& folder : folders) files.push_back((folder / "LOG" / today() / "Zandrel.log").string());
    return files;
}

std::string logFilePath() {
    std::vector<std::string> files = logFilePaths();
    for (const std::string& file : files)
        if (std::filesystem::exists(file)) return file;
    return files.empty() ? std::string() : files.front();
}

LogTail::LogTail() {
    // What failed before this call is not this call's reason.
    if (currentUser) store::takeLastFailure(*currentUser);
    for (const std::string& file : logFilePaths()) {
        std::error_code error;
        auto size = std::filesystem::file_size(file, error);
        ends_.emplace_back(file, error ? 0 : static_cast<long long>(size));
    }
}

std::pair<std::string, std::string> LogTail::newest() const {
    for (const auto& [file, start] : ends_) {
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;
        in.seekg(start);
        std::string line, last;
        while (std::getline(in, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            if (!line.empty()) last = line;
        }
        if (!last.empty()) return {last, file};
    }
    return {};
}

std::string LogTail::lastLine() const { return newest().first; }

void libraryFailed(const LogTail& tail, const std::string& what) {
    auto [line, file] = tail.newest();
    // Read before the failure is taken, which forgets it.
    const std::string said = currentUser ? store::lastFailureSaid(*currentUser) : std::string();
    int reason = currentUser ? store::takeLastFailure(*currentUser) : 0;
    // A bank that moved meanwhile says where it went.
    std::string why = reason != 0 && store::meaningOf(reason) == store::Meaning::moved
                          ? store::openRefusal(*currentUser)
                          : resultInWords(reason) + serverSaidInWords(said);
    throw refused(what + (reason != 0 ? " (" + why + ")" : std::string()) +
                  (line.empty() ? "; the library logged nothing" : "; the library logged \"" + line + "\" in " + file));
}

stNotice* loadNotice(uint32_t noticeId) {
    LogTail tail;
    stNotice* notice = nullptr;
    if (GetNotice(noticeId, &notice, 0) == 1) return notice;
    if (tail.lastLine().empty()) throw refused("there is no notice " + std::to_string(noticeId));
    libraryFailed(tail, "notice " + std::to_string(noticeId) + " could not be read");
}

std::string readInput(const std::string& file) {
    std::string text;
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw inputError("cannot read " + file);
        std::ostringstream read;
        read << in.rdbuf();
        text = read.str();
    }
    // A UTF-8 byte-order mark, as some editors on Windows write, is not part of the text.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return text;
}

Json readDocument(const std::string& file) {
    return parseDocument(readInput(file), file == "-" ? "standard input" : file);
}

void printDocument(const Json& document, bool json) { std::cout << document.dump(json ? -1 : 2) << "\n"; }

}  // namespace zcli
