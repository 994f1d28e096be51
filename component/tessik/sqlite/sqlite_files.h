// The file engine's own checks of the files it opens: the data directory, the database file and
// the files beside it, each the user's regular file and only the user's to read or write; and the
// claims by which connections of one process share a file without dropping each other's locks.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tessik_detail::sqlite {

// Closes a descriptor on every path.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int f) : fd(f) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// What the engine takes for an empty database: a file shorter than one page would be laid out
// anew, so only a file that starts as the engine's own may be read at all.
enum class FileState : uint8_t { empty, database, foreign };

FileState stateOf(int fd, off_t size);

// Why a file that starts as a database is not whole, or empty when it is: its size must be a
// whole number of the pages its header gives, and that number of them where the header's count
// is current (as every copy the engine writes has it).
std::string wholeFileProblem(int fd, off_t size);

// The data directory with every link in its path resolved, once it is the user's and only the
// user may write in it; empty when refused.
std::string ownedDirectory(const std::string& dir);
// The -wal or -shm beside the database, checked by name.
int checkSideFile(const std::string& path, bool* empty);
// Every folder of dir made where absent, mode 0700; 0, or -1 when one cannot be.
int makeDirectories(const std::string& dir);

// A file by device and inode.
struct FileId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileId&) const = default;
};

// A connection's share of its file among the files open in this process.
class FileClaim {
public:
    FileClaim() = default;
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;
    ~FileClaim();
    // Under the lock of the open files (prepareDatabaseFile takes it).
    void take(FileId id);

private:
    FileId id_{};
    bool held_ = false;
};

// The database file itself, created when absent if `create` (else absent is 100, no row),
// checked, its state in *state; and the claim of the connection that is about to open it.
int prepareDatabaseFile(const std::string& path, bool create, FileState* state, FileClaim& claim);

}  // namespace tessik_detail::sqlite
