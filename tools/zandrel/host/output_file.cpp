#include "host/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "host/errors.h"

namespace zcli {

namespace {

bool namesOwnDescriptor(const std::string& path) {
    return path == "/dev/stdout" || path == "/dev/stderr" || path.rfind("/dev/fd/", 0) == 0 ||
           path.rfind("/proc/self/fd/", 0) == 0 || path.rfind("/proc/thread-self/fd/", 0) == 0;
}

// The name the export writes at: the file a chain of links ends in (also where it does not exist
// yet), each link read relative to its own folder. Empty for a name of a descriptor of ours.
std::string throughLinks(const std::string& path) {
    std::filesystem::path at(path);
    for (int hops = 0; hops < 40; ++hops) {
        if (namesOwnDescriptor(at.string())) return "";
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, error))) return at.string();
        std::filesystem::path next = std::filesystem::read_symlink(at, error);
        if (error) return at.string();
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    throw inputError("cannot write " + path + ": too many levels of links");
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& path) : path_(path) {
    std::string real = throughLinks(path);
    struct stat status {};
    const bool there = !real.empty() && ::stat(real.c_str(), &status) == 0;
    if (there && S_ISDIR(status.st_mode)) throw inputError("cannot write " + path + ": it is a directory");
    if (real.empty() || (there && !S_ISREG(status.st_mode))) {
        // Not a file to replace: the reader at the other end takes the lines as they come.
        int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || !(file_ = ::fdopen(fd, "wb"))) {
            if (fd >= 0) ::close(fd);
            throw inputError("cannot write " + path + ": " + std::strerror(errno));
        }
        return;
    }
    path_ = real;
    std::filesystem::path target(real);
    std::string name = target.filename().string();
    std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    temporary_ = (folder / ("." + name + ".XXXXXX")).string();
    // mkstemp makes the file 0600, whatever the umask.
    int fd = ::mkstemp(temporary_.data());
    if (fd < 0) {
        temporary_.clear();
        throw inputError("cannot write " + path + ": " + std::strerror(errno));
    }
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        ::unlink(temporary_.c_str());
        temporary_.clear();
        throw inputError("cannot write " + path + ": " + std::strerror(errno));
    }
}

ReplacingFile::~ReplacingFile() {
    if (file_) std::fclose(file_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void ReplacingFile::failed(const std::string& step) {
    throw refused(step + " " + path_ + " failed: " + std::strerror(errno) + "; the file was left as it was");
}

void ReplacingFile::write(std::string_view text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed("writing");
}

void ReplacingFile::commit() {
    if (temporary_.empty()) {
        std::FILE* stream = std::exchange(file_, nullptr);
        if (std::fclose(stream) != 0) failed("writing");
        return;
    }
    if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) failed("writing");
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) failed("writing");
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) failed("replacing");
    temporary_.clear();
    // The rename itself is on the disk once the folder is.
    std::filesystem::path target(path_);
    std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace zcli
