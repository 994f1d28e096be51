// A file an export writes: private to the user (0600, as the data bank and its backups are),
// written under a temporary name in the same folder, flushed to the disk and renamed over the
// target only once complete, so that a failed or killed export leaves the earlier file as it was.
// A link is written through: the file it names is replaced so, in that file's folder, and the
// link stays. A FIFO, a device (a terminal, /dev/null) or a socket, or a name for one of this
// program's own descriptors (/dev/stdout), is written to as it is, never replaced.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zcli {

class ReplacingFile {
public:
    // Creates the temporary file beside path; an input error when the folder takes none.
    explicit ReplacingFile(const std::string& path);
    // Removes the temporary file unless commit() succeeded.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Throws a refusal naming the file when the disk takes no more.
    void write(std::string_view text);
    // Flushes, fsyncs, renames over the target and fsyncs the folder; throws a refusal (the
    // target left as it was) when any step fails.
    void commit();

private:
    [[noreturn]] void failed(const std::string& step);

    std::string path_;
    std::string temporary_;  // empty when streaming
    std::FILE* file_ = nullptr;
};

}  // namespace zcli
