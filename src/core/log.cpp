#include "core/log.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/module_state.h"
#include "core/narrow_text.h"

namespace zandrel {
namespace {

constexpr size_t kMessageLimit = 819200;  // wide characters, terminator included

// The day's log file, opened by the first message and kept for the rest of the process, also
// across midnight.
int logFile = -1;

std::string executableFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// $XDG_STATE_HOME/zandrel, else $HOME/.local/state/zandrel; the state folder is made private
// when it has to be made. The parts that may be created are listed after the base.
struct Place {
    std::string base;                  // followed as given
    std::vector<std::string> created;  // made below it where absent, never through a link
    mode_t mode;
    bool makeBase = false;  // a folder named by a setting is made (0700) where absent
};

Place statePlace() {
    std::string state = variable("XDG_STATE_HOME");
    if (!state.empty() && state.front() == '/') return {state, {"zandrel"}, 0700, true};
    std::string home = variable("HOME");
    if (home.empty())
        if (const passwd* entry = getpwuid(getuid())) home = entry->pw_dir;
    if (home.empty() || home.front() != '/') return {};
    return {home, {".local", "state", "zandrel"}, 0700};
}

// Where the log may go, in order: ZANDREL_LOG_DIR when set, the program's folder, the user's
// state folder.
std::vector<Place> logPlaces() {
    std::vector<Place> places;
    if (std::string dir = variable("ZANDREL_LOG_DIR"); !dir.empty()) places.push_back({dir, {}, 0755, true});
    if (std::string exe = executableFolder(); !exe.empty()) places.push_back({exe, {}, 0755});
    if (Place state = statePlace(); !state.base.empty()) places.push_back(state);
    return places;
}

// The folder `name` in the open folder `parent`, made when absent; -1 when it cannot be made
// or is anything but a folder (a link to one included).
int openFolder(int parent, const std::string& name, mode_t mode) {
    if (::mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST) return -1;
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The log file in one place: <base>/<created...>/LOG/<MMDD>/<file>, nothing followed below the
// base. -1 when any part of it cannot be made or opened.
int openIn(const Place& place, const std::string& day, const std::string& file) {
    for (size_t slash = place.makeBase ? 1 : std::string::npos; slash != std::string::npos; ++slash) {
        slash = place.base.find('/', slash);
        ::mkdir(place.base.substr(0, slash).c_str(), 0700);  // an existing folder stays as it is
        if (slash == std::string::npos) break;
    }
    int folder = ::open(place.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> parts = place.created;
    parts.push_back("LOG");
    parts.push_back(day);
    for (const std::string& part : parts) {
        if (folder < 0) return -1;
        int next = openFolder(folder, part, part == "LOG" || part == day ? place.mode : 0700);
        ::close(folder);
        folder = next;
    }
    if (folder < 0) return -1;
    // O_APPEND: every line lands at the end of the file as it is then, also when other
    // processes write to it.
    int fd = ::openat(folder, file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    ::close(folder);
    return fd;
}

std::string narrow(std::u16string_view text) { return toNarrow(text, kMessageLimit * 4); }

}  // namespace

int OpenLogFile(const char16_t* name) {
    if (!moduleState().logSwitch || !name) return 0;
    std::string file = narrow(name) + ".log";
    if (file.find('/') != std::string::npos) return 0;
    LocalTime now = localNow();
    char day[16];
    std::snprintf(day, sizeof day, "%02d%02d", now.month, now.day);
    for (const Place& place : logPlaces()) {
        int fd = openIn(place, day, file);
        if (fd < 0) continue;
        logFile = fd;
        return 1;
    }
    return 0;
}

int WriteLog(std::u16string_view message) {
    if (!moduleState().logSwitch) return 0;
    if (logFile < 0 && !OpenLogFile(kModuleName)) return 0;
    if (message.size() >= kMessageLimit) message = message.substr(0, kMessageLimit - 1);
    LocalTime now = localNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d:%03d]  ", now.hour, now.minute, now.second, now.millisecond);
    std::u16string line = u"[";
    line += kModuleName;
    line += u"]";
    line.append(stamp, stamp + std::char_traits<char>::length(stamp));
    line += message;
    line += u"\r\n\r\n";
    std::string bytes = narrow(line);
    ssize_t ignored = ::write(logFile, bytes.data(), bytes.size());
    (void)ignored;  // a failed write is not reported
    return 1;
}

}  // namespace zandrel
