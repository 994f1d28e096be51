// The diagnostic log: one line per failure in <folder>/LOG/<MMDD>/Zandrel.log, the folder being
// the first that takes it of $ZANDREL_LOG_DIR (when set), the program's own folder, and
// $XDG_STATE_HOME/zandrel (~/.local/state/zandrel). Below that folder no link is followed.
#pragma once

#include <string_view>

namespace zandrel {

// Writes "[Zandrel][HH:MM:SS:mmm]  message\r\n\r\n" once the log switch is on. 1 when the
// line was handed to the file, 0 when nothing was written (switch off, or no file could be
// made: the next message tries again).
int WriteLog(std::u16string_view message);

// Opens the day's log file named after the module, creating its folders. 1 when open; 0 when
// no place takes it (a link where a folder or the file should be counts as a place refused).
int OpenLogFile(const char16_t* name);

}  // namespace zandrel
