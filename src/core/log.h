// The diagnostic log: one line per failure in <exe dir>/LOG/<MMDD>/Zandrel.log.
#pragma once

#include <string_view>

namespace zandrel {

// Writes "[Zandrel][HH:MM:SS:mmm]  message\r\n\r\n" once the log switch is on. 1 when the
// line was handed to the file, 0 when nothing was written (switch off, or no file could be
// made: the next message tries again).
int WriteLog(std::u16string_view message);

// Opens the day's log file named after the module, creating its folders. 1 when open.
int OpenLogFile(const char16_t* name);

}  // namespace zandrel
