// Narrow text: the codeset of the process's locale environment, read once at load.
//
// Both conversions are safe on several threads at once: each thread has its own iconv state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zandrel {

// The codeset name iconv knows it by ("UTF-8", "GB18030", "ANSI_X3.4-1968", ...).
const std::string& narrowCodeset();

// Wide to narrow. Never fails: a character the codeset lacks becomes a close equivalent or
// '?', an unpaired surrogate becomes '?'. The result holds at most maxBytes bytes, cut after
// the last whole character that fits. Stops at a zero character.
std::string toNarrow(std::u16string_view text, size_t maxBytes);

// Narrow to wide, up to the first zero byte, with no length limit. Never fails: each byte of
// a sequence invalid in the codeset becomes U+FFFD.
std::u16string toWide(std::string_view text);

// The same conversions into a destination that keeps its capacity where it has enough.
void toNarrow(std::u16string_view text, size_t maxBytes, std::string* out);
void toWide(std::string_view text, std::u16string* out);

// Test support: the same conversions always through iconv, bypassing the UTF-8 loop that
// toNarrow and toWide take when the codeset is UTF-8. Both paths must give identical results.
namespace iconv_path {
std::string toNarrow(std::u16string_view text, size_t maxBytes);
std::u16string toWide(std::string_view text);
}  // namespace iconv_path

}  // namespace zandrel
