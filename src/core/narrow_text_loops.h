// The direct loops behind toNarrow and toWide, for the codesets they stand in for iconv in:
// UTF-8 both ways, and texts of ASCII alone in codesets whose ASCII bytes are themselves. Each
// gives exactly what iconv gives there. Internal to the narrow text files and their benchmark.
#pragma once

#include <cstddef>
#include <string_view>

namespace zandrel::narrow_loops {

// How many units a loop takes at once: the portable form 4 (8 bytes), the SSE2 form 8 or 16.
enum class Lanes { portable, sse2 };

#if defined(__SSE2__)
inline constexpr bool kSse2Available = true;
#else
inline constexpr bool kSse2Available = false;
#endif

// The configuration: the loops toNarrow and toWide convert with.
inline constexpr Lanes kLanes = kSse2Available ? Lanes::sse2 : Lanes::portable;

// Units past the end of a text's one unit per byte that wideFromUtf8 and wideFromAscii may
// store into: the last chunk is stored whole.
inline constexpr size_t kWideSlack = 16;

// The UTF-8 form of text into out[0..room), stopping at a zero unit or before the first
// character that does not fit whole. Returns the bytes written.
template <Lanes lanes>
size_t utf8FromWide(std::u16string_view text, char* out, size_t room);

// The UTF-16 form of text, up to its first zero byte, into out, which has room for one unit per
// byte and kWideSlack more. Returns the units written.
template <Lanes lanes>
size_t wideFromUtf8(std::string_view text, char16_t* out);

// Bytes past room that asciiFromWide may store into: the last chunk is stored whole.
inline constexpr size_t kNarrowSlack = 16;

// The leading units of text in 1..0x7F, at most room of them, stored one byte each into
// out, which has room + kNarrowSlack bytes. Returns how many.
template <Lanes lanes>
size_t asciiFromWide(std::u16string_view text, char* out, size_t room);

// The leading bytes of text in 1..0x7F, widened into out (room as for wideFromUtf8). Returns
// how many.
template <Lanes lanes>
size_t wideFromAscii(std::string_view text, char16_t* out);

}  // namespace zandrel::narrow_loops
