#include "maintenance/new_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace tessik_detail {
namespace {

std::string folderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

int syncPath(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

}  // namespace

std::string temporaryBeside(const std::string& path) {
    std::string name = folderOf(path) + "/." + std::filesystem::path(path).filename().string() + ".XXXXXX";
    // mkstemp makes the file 0600, whatever the umask.
    int fd = ::mkstemp(name.data());
    if (fd < 0) return "";
    ::close(fd);
    return name;
}

int publishNewFile(const std::string& made, const std::string& path) {
    if (int rc = syncPath(made, O_RDONLY)) return rc;
    // Renamed only where the name is free, in one step: a file that appeared there meanwhile stays.
    if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return errno;
        // A file system without the flag: a hard link is refused as well where the name is taken.
        if (::link(made.c_str(), path.c_str()) != 0) return errno;
        ::unlink(made.c_str());
    }
    return syncPath(folderOf(path), O_RDONLY | O_DIRECTORY);
}

int publishReplacing(const std::string& made, const std::string& path) {
    if (int rc = syncPath(made, O_RDONLY)) return rc;
    if (::rename(made.c_str(), path.c_str()) != 0) return errno;
    return syncPath(folderOf(path), O_RDONLY | O_DIRECTORY);
}

void removeWithSideFiles(const std::string& path) {
    for (const char* side : {"", "-journal", "-wal", "-shm"}) ::unlink((path + side).c_str());
}

}  // namespace tessik_detail
