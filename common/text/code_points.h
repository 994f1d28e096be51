// UTF-16 code units and the code points they stand for: one definition of a surrogate pair for
// the component, the library and the tool. Header only, not installed.
#pragma once

#include <cstddef>
#include <string_view>

namespace unicode {

inline constexpr char16_t kReplacement = 0xFFFD;

constexpr bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool isSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The code point of a high and a low surrogate, in that order.
constexpr char32_t fromSurrogates(char16_t high, char16_t low) {
    return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
}
constexpr char16_t highSurrogateOf(char32_t c) { return static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)); }
constexpr char16_t lowSurrogateOf(char32_t c) { return static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)); }

// Units of the character that starts at text[i]: 2 for a whole surrogate pair, else 1 (a lone
// surrogate counts as a character of its own).
constexpr size_t unitsAt(std::u16string_view text, size_t i) {
    return isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]) ? 2 : 1;
}

// The longest prefix of at most n units that does not end in the first half of a pair.
constexpr size_t wholeCharacters(std::u16string_view text, size_t n) {
    if (n >= text.size()) return text.size();
    return n > 0 && isHighSurrogate(text[n - 1]) && isLowSurrogate(text[n]) ? n - 1 : n;
}

// The UTF-8 form of a code point below 0x110000 (not a surrogate) into out, which has room
// for 4 bytes. Returns the bytes written.
constexpr size_t putUtf8(char32_t c, char* out) {
    auto byte = [](char32_t b) { return static_cast<char>(b); };
    if (c < 0x80) {
        out[0] = byte(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = byte(0xC0 | c >> 6), out[1] = byte(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = byte(0xE0 | c >> 12), out[1] = byte(0x80 | (c >> 6 & 0x3F)), out[2] = byte(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = byte(0xF0 | c >> 18), out[1] = byte(0x80 | (c >> 12 & 0x3F));
    out[2] = byte(0x80 | (c >> 6 & 0x3F)), out[3] = byte(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace unicode
