/*
 * Collects output in a mkstemp file through a stdio stream and moves it onto the target in
 * commit(). file_ and temporary_ record what is left to undo: the destructor closes a non-null
 * file_ and unlinks a non-empty temporary_, and commit() resets each once it is dealt with. Calls
 * to write() must come before commit(), which leaves file_ null.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "errors.h"

namespace zcli {

ReplacingFile::ReplacingFile(const std::string& path) : path_(path) {
    std::filesystem::path target(path);
    std::error_code error;
    if (std::filesystem::is_directory(target, error)) throw inputError("cannot write " + path + ": it is a directory");
    std::string name = target.filename().string();
    std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // For out/a.json the template is out/.a.json.XXXXXX. It shares the target's folder because
    // rename() cannot move a file across file systems.
    temporary_ = (folder / ("." + name + ".XXXXXX")).string();
    // mkstemp makes the file 0600, whatever the umask.
    int fd = ::mkstemp(temporary_.data());
    if (fd < 0) throw inputError("cannot write " + path + ": " + std::strerror(errno));
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        ::unlink(temporary_.c_str());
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
    if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) failed("writing");
    std::FILE* file = file_;
    // Cleared before fclose, because the stream is gone even when fclose fails; the destructor
    // would otherwise close it a second time.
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
