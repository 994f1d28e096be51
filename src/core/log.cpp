#include "core/log.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/clock.h"
#include "core/module_state.h"
#include "core/narrow_text.h"

namespace zandrel {
namespace {

constexpr size_t kMessageLimit = 819200;  // wide characters, terminator included

// Kept open for the rest of the process, also across midnight.
int logFile = -1;

std::string executableFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

bool ensureFolder(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string narrow(std::u16string_view text) { return toNarrow(text, kMessageLimit * 4); }

}  // namespace

int OpenLogFile(const char16_t* name) {
    if (!moduleState().logSwitch || !name) return 0;
    std::string folder = executableFolder();
    if (folder.empty()) return 0;
    folder += "/LOG";
    if (!ensureFolder(folder)) return 0;
    LocalTime now = localNow();
    char day[16];
    std::snprintf(day, sizeof day, "/%02d%02d", now.month, now.day);
    folder += day;
    if (!ensureFolder(folder)) return 0;
    std::string file = folder + "/" + narrow(name) + ".log";
    // O_APPEND: every line lands at the end of the file as it is then, also when other
    // processes write to it.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    logFile = fd;
    return 1;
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
