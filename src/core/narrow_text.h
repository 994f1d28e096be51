// Narrow text: the codeset of the process's locale environment, read once at load.
//
// Both conversions are safe on several threads at once: each thread has its own iconv state.
// They go through iconv (narrow_text_iconv.cpp) except where the direct loops of
// narrow_text_loops.cpp give the same result: UTF-8, and texts of ASCII alone in a codeset
// whose ASCII bytes are themselves ("C", GB18030, GBK).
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

// Test support: the same conversions always through iconv, bypassing the direct loops that
// toNarrow and toWide take where they can. Both paths must give identical results.
namespace iconv_path {
std::string toNarrow(std::u16string_view text, size_t maxBytes);
std::u16string toWide(std::string_view text);
}  // namespace iconv_path

}  // namespace zandrel
