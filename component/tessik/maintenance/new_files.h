// Files the component writes whole for people to keep (backups, a data bank moved in from
// elsewhere): made under a temporary name beside their place, so that a failed or killed write
// leaves nothing under the real name, and given that name only once complete.
#pragma once

#include <string>

namespace tessik_detail {

// A new empty file (mode 0600) with a temporary name in the folder of `path`, hidden by a leading
// dot; its name, or "" when the folder takes none.
std::string temporaryBeside(const std::string& path);

// The complete file `made` (in the folder of `path`) on the disk and under the name `path`, which
// must be free: an existing path (a link included) is never replaced, and `made` stays as it was.
// The folder is synced after the rename, so the name survives a crash too. 0, or an errno.
int publishNewFile(const std::string& made, const std::string& path);

// The file `made` in place of whatever `path` is, on the disk, and the folder synced. 0 or errno.
int publishReplacing(const std::string& made, const std::string& path);

// `path` and the engine's side files of it (-journal, -wal, -shm) removed, where they are.
void removeWithSideFiles(const std::string& path);

}  // namespace tessik_detail
