// Text at the tool's edges: UTF-8 on the command line, in documents and on the terminal,
// UTF-16 in the library's records, the locale's codeset in the server records.
#pragma once

#include <cstddef>
#include <string>

namespace zcli {

// Both throw InputError for text that is not valid in its encoding.
std::u16string toUtf16(const std::string& utf8);
std::string toUtf8(const std::u16string& utf16);
// Narrow text of the server records, from the locale's codeset to UTF-8.
std::string narrowToUtf8(const std::string& narrow);

// Whether a character is a control character a terminal or a file format would act on: C0
// (line breaks and tabs among them), DEL and C1.
inline bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
// Text as the tool shows it to a person (its lines on standard output and error, whatever they
// go to): control characters other than a line break and a tab replaced (U+FFFD), as a
// terminal would take them as commands (ESC begins one, BEL rings); invalid UTF-8 replaced.
std::string readable(const std::string& utf8);

// Columns a UTF-8 text takes on a terminal: East Asian wide characters count two.
std::size_t displayWidth(const std::string& utf8);
// The text cut (with an ellipsis) or padded with blanks to exactly width columns; line breaks and
// tabs as blanks, other control characters replaced (U+FFFD).
std::string fitToWidth(const std::string& utf8, std::size_t width);

// Whether text holds part, letter case ignored beyond ASCII too (Ü and ü, Σ and σ and ς), by the
// simple case mappings of the C library's UTF-8 locale. Invalid UTF-8 is compared as replaced.
bool containsFolded(const std::string& text, const std::string& part);

// Whether standard output is a terminal.
bool onTerminal();

// The width of the terminal on standard output, else $COLUMNS, else 120.
std::size_t terminalWidth();

}  // namespace zcli
