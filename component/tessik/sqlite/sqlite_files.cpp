#include "sqlite/sqlite_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <tessik/tessik.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

namespace tessik_detail::sqlite {

namespace {

// A regular file of the user's, itself and not a link in its place, that only the user may read
// or write from now on.
int checkOwnFile(const struct stat& st, const std::function<int(mode_t)>& changeMode) {
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return SQLITE_CANTOPEN;
    if ((st.st_mode & 07777) != 0600 && changeMode(0600) != 0) return SQLITE_CANTOPEN;
    return SQLITE_OK;
}

// The files some connection of this process has open, by device and inode. Closing any
// descriptor of a file drops every POSIX lock the process holds on it, the engine's too, so a
// file is opened here only while no connection has it.
struct OpenFiles {
    std::mutex mutex;
    std::map<FileId, int> claims;
};

OpenFiles& openFiles() {
    static auto* files = new OpenFiles();  // never destroyed: connections may outlive statics
    return *files;
}

}  // namespace

FileClaim::~FileClaim() {
    if (!held_) return;
    OpenFiles& files = openFiles();
    std::lock_guard lock(files.mutex);
    if (--files.claims[id_] == 0) files.claims.erase(id_);
}

void FileClaim::take(FileId id) {
    id_ = id;
    held_ = true;
    ++openFiles().claims[id];
}

// The data directory with every link in its path resolved, once it is the user's and no one
// else can put a file or link in it as a user's database: a directory that group or others may
// write loses those write bits here; any other mode is the user's choice and kept (the files in
// it are private whatever the folder's mode). One of another user is refused. Empty when refused.
std::string ownedDirectory(const std::string& dir) {
    char resolved[PATH_MAX];
    if (!::realpath(dir.empty() ? "." : dir.c_str(), resolved)) return {};
    FileDescriptor d(::open(resolved, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (d.fd < 0 || ::fstat(d.fd, &st) != 0 || st.st_uid != ::geteuid()) return {};
    if ((st.st_mode & 0022) && ::fchmod(d.fd, st.st_mode & 07755) != 0) return {};
    return resolved;
}

FileState stateOf(int fd, off_t size) {
    if (size == 0) return FileState::empty;
    static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    char head[sizeof kMagic] = {};
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kMagic, sizeof head) == 0 ? FileState::database
                                                                                                 : FileState::foreign;
}

std::string wholeFileProblem(int fd, off_t size) {
    unsigned char head[100];
    const std::string bytes = "the file is " + std::to_string(size) + " bytes";
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head))
        return bytes + ", shorter than the header of a database";
    auto number = [&](int at) {
        return static_cast<uint32_t>(head[at]) << 24 | static_cast<uint32_t>(head[at + 1]) << 16 |
               static_cast<uint32_t>(head[at + 2]) << 8 | head[at + 3];
    };
    uint32_t pageSize = static_cast<uint32_t>(head[16]) << 8 | head[17];
    if (pageSize == 1) pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return "its header gives no valid page size";
    const uint32_t pages = number(28);
    // The count is current when the header's change counter is the one it was written with.
    if (pages != 0 && number(24) == number(92) && static_cast<uint64_t>(size) != uint64_t{pages} * pageSize)
        return bytes + ", not the " + std::to_string(pages) + " pages of " + std::to_string(pageSize) +
               " bytes its header gives: it is not a whole copy";
    if (size % pageSize != 0)
        return bytes + ", not a whole number of its pages of " + std::to_string(pageSize) +
               " bytes: it is not a whole copy";
    return {};
}

// The -wal or -shm beside the database, checked by name: a descriptor closed here would drop
// the locks the engine holds on it for another connection of this process.
int checkSideFile(const std::string& path, bool* empty) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        *empty = true;
        return errno == ENOENT ? SQLITE_OK : SQLITE_CANTOPEN;
    }
    *empty = st.st_size == 0;
    return checkOwnFile(st, [&](mode_t mode) { return ::chmod(path.c_str(), mode); });
}

// The database file itself, created when absent if `create` (a file that another process created
// meanwhile is taken as found), checked as checkOwnFile says, its state in *state; and the
// claim of the connection that is about to open it.
int prepareDatabaseFile(const std::string& path, bool create, FileState* state, FileClaim& claim) {
    OpenFiles& files = openFiles();
    std::lock_guard lock(files.mutex);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && files.claims.count({st.st_dev, st.st_ino})) {
        // Checked by the connection that has it open.
        if (int rc = checkOwnFile(st, [&](mode_t mode) { return ::chmod(path.c_str(), mode); })) return rc;
        *state = st.st_size == 0 ? FileState::empty : FileState::database;
        claim.take({st.st_dev, st.st_ino});
        return SQLITE_OK;
    }
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    FileDescriptor f(::open(path.c_str(), kFlags));
    if (f.fd < 0 && errno == ENOENT && !create) return VORLAN_PC_DATABASE::code(VORLAN_PC_DATABASE::Result::noRow);
    if (f.fd < 0 && errno == ENOENT) {
        f.fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
        if (f.fd < 0 && errno == EEXIST) f.fd = ::open(path.c_str(), kFlags);
    }
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) return SQLITE_CANTOPEN;
    if (int rc = checkOwnFile(st, [&](mode_t mode) { return ::fchmod(f.fd, mode); })) return rc;
    *state = stateOf(f.fd, st.st_size);
    claim.take({st.st_dev, st.st_ino});
    return SQLITE_OK;
}
int makeDirectories(const std::string& dir) {
    if (dir.empty()) return 0;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : -1;
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && makeDirectories(dir.substr(0, slash)) != 0) return -1;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    return 0;
}

}  // namespace tessik_detail::sqlite
