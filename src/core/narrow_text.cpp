#include "core/narrow_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zandrel {
namespace {

static_assert(std::endian::native == std::endian::little, "wide text is handed to iconv as UTF-16LE");

constexpr char16_t kReplacement = 0xFFFD;

std::string detectCodeset() {
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!loc) return "ANSI_X3.4-1968";
    const char* name = nl_langinfo_l(CODESET, loc);
    std::string codeset = name && *name ? name : "ANSI_X3.4-1968";
    freelocale(loc);
    return codeset;
}

// One conversion descriptor per thread and direction: iconv keeps state in it.
class Converter {
public:
    Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (valid()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }
    // Converts what it can; returns false with errno set at the first input it cannot take.
    bool run(const char*& in, size_t& inLeft, std::string& out) {
        while (inLeft > 0) {
            size_t used = out.size();
            if (out.capacity() - used < 64) out.reserve(out.capacity() * 2 + 64);
            out.resize(out.capacity());
            char* outPtr = out.data() + used;
            size_t outLeft = out.size() - used;
            size_t rc = iconv(cd_, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
            out.resize(static_cast<size_t>(outPtr - out.data()));
            if (rc != static_cast<size_t>(-1)) break;
            if (errno != E2BIG) return false;
        }
        return true;
    }
    void finish(std::string& out) {
        char tail[16];
        char* outPtr = tail;
        size_t outLeft = sizeof tail;
        iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
        out.append(tail, static_cast<size_t>(outPtr - tail));
    }

private:
    iconv_t cd_;
};

Converter& wideToNarrow() {
    thread_local Converter c(narrowCodeset() + "//TRANSLIT", "UTF-16LE");
    return c;
}

Converter& narrowToWide() {
    thread_local Converter c("UTF-16LE", narrowCodeset());
    return c;
}

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Units of the character that starts at text[i]: 2 for a whole surrogate pair, else 1.
size_t unitsAt(std::u16string_view text, size_t i) {
    return isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1]) ? 2 : 1;
}

// Converts the whole text, replacing what cannot be converted by '?'.
std::string convertAll(Converter& c, std::u16string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    const char* in = reinterpret_cast<const char*>(text.data());
    size_t inLeft = text.size() * 2;
    while (!c.run(in, inLeft, out)) {
        // A character the codeset lacks and cannot transliterate, or an unpaired surrogate.
        size_t at = text.size() - inLeft / 2;
        size_t skip = unitsAt(text, at) * 2;
        if (skip > inLeft) skip = inLeft;
        c.finish(out);
        out += '?';
        in += skip;
        inLeft -= skip;
    }
    c.finish(out);
    return out;
}

// Without a converter for the codeset, ASCII is all that is sure to be right.
std::string asciiOnly(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i += unitsAt(text, i)) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

// The UTF-8 loops below give exactly what glibc's iconv gives for UTF-8, replacements
// included, at several times its speed; the exchange exports convert many short texts.
bool isUtf8(const std::string& codeset) {
    std::string upper;
    for (char ch : codeset) upper += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    return upper == "UTF-8" || upper == "UTF8";
}

std::string utf8FromWide(std::u16string_view text, size_t maxBytes) {
    std::string out(std::min(text.size() * 3, maxBytes), '\0');
    char* o = out.data();
    char* const oEnd = o + out.size();
    const char16_t* p = text.data();
    const char16_t* const pEnd = p + text.size();
    while (p < pEnd) {
        while (pEnd - p >= 4 && oEnd - o >= 4) {
            uint64_t units;
            std::memcpy(&units, p, sizeof units);
            // Leave the chunk loop at a non-ASCII or a zero unit.
            if ((units & 0xFF80FF80FF80FF80ull) | ((units - 0x0001000100010001ull) & ~units & 0x8000800080008000ull))
                break;
            for (int k = 0; k < 4; ++k) o[k] = static_cast<char>(p[k]);
            p += 4;
            o += 4;
        }
        if (p == pEnd || *p == 0) break;
        char32_t c = *p;
        ptrdiff_t units = 1;
        ptrdiff_t bytes = 3;
        if (c < 0x80) {
            bytes = 1;
        } else if (c < 0x800) {
            bytes = 2;
        } else if (isHigh(*p) && pEnd - p >= 2 && isLow(p[1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00u);
            units = 2;
            bytes = 4;
        } else if (isHigh(*p) || isLow(*p)) {
            c = '?';
            bytes = 1;
        }
        if (oEnd - o < bytes) break;
        auto put = [&o](char32_t byte) { *o++ = static_cast<char>(byte); };
        switch (bytes) {
            case 1: put(c); break;
            case 2: put(0xC0 | c >> 6), put(0x80 | (c & 0x3F)); break;
            case 3: put(0xE0 | c >> 12), put(0x80 | (c >> 6 & 0x3F)), put(0x80 | (c & 0x3F)); break;
            default:
                put(0xF0 | c >> 18), put(0x80 | (c >> 12 & 0x3F)), put(0x80 | (c >> 6 & 0x3F)), put(0x80 | (c & 0x3F));
        }
        p += units;
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

bool isTrail(unsigned char b) { return (b & 0xC0) == 0x80; }

std::u16string wideFromUtf8(std::string_view text) {
    // Every byte gives at most one unit: four bytes make the largest character, two units.
    std::u16string out(text.size(), u'\0');
    char16_t* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const pEnd = p + text.size();
    while (p < pEnd) {
        while (pEnd - p >= 8) {
            uint64_t bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            if (bytes & 0x8080808080808080ull) break;
            for (int k = 0; k < 8; ++k) o[k] = p[k];
            p += 8;
            o += 8;
        }
        if (p == pEnd) break;
        char32_t c = *p;
        ptrdiff_t left = pEnd - p;
        if (c < 0x80) {
            *o++ = static_cast<char16_t>(c);
            p += 1;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF && left >= 2 && isTrail(p[1])) {
            *o++ = static_cast<char16_t>((c & 0x1F) << 6 | (p[1] & 0x3F));
            p += 2;
            continue;
        }
        if (c >= 0xE0 && c <= 0xEF && left >= 3 && isTrail(p[1]) && isTrail(p[2])) {
            char32_t cp = (c & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
                *o++ = static_cast<char16_t>(cp);
                p += 3;
                continue;
            }
        }
        if (c >= 0xF0 && c <= 0xF4 && left >= 4 && isTrail(p[1]) && isTrail(p[2]) && isTrail(p[3])) {
            char32_t cp = (c & 0x07) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                cp -= 0x10000;
                *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
                *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
                p += 4;
                continue;
            }
        }
        *o++ = kReplacement;
        p += 1;
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

std::u16string_view beforeZero(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }
std::string_view beforeZero(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

const std::string& narrowCodeset() {
    static const std::string codeset = detectCodeset();
    return codeset;
}

namespace {
const bool kNarrowIsUtf8 = isUtf8(narrowCodeset());
}  // namespace

std::string toNarrow(std::u16string_view text, size_t maxBytes) {
    if (kNarrowIsUtf8) return utf8FromWide(text, maxBytes);  // stops at a zero unit itself
    return iconv_path::toNarrow(text, maxBytes);
}

std::u16string toWide(std::string_view text) {
    if (kNarrowIsUtf8) return wideFromUtf8(beforeZero(text));
    return iconv_path::toWide(text);
}

namespace iconv_path {

std::string toNarrow(std::u16string_view text, size_t maxBytes) {
    text = beforeZero(text);
    Converter& c = wideToNarrow();
    if (!c.valid()) {
        std::string out = asciiOnly(text);
        if (out.size() > maxBytes) out.resize(maxBytes);
        return out;
    }
    c.reset();
    std::string out = convertAll(c, text);
    if (out.size() <= maxBytes) return out;

    // Too long: take whole characters, one at a time, while they fit.
    out.clear();
    for (size_t i = 0; i < text.size();) {
        size_t n = unitsAt(text, i);
        c.reset();
        std::string piece = convertAll(c, text.substr(i, n));
        if (out.size() + piece.size() > maxBytes) break;
        out += piece;
        i += n;
    }
    return out;
}

std::u16string toWide(std::string_view text) {
    text = beforeZero(text);
    std::u16string wide;
    Converter& c = narrowToWide();
    if (!c.valid()) {
        for (unsigned char b : text) wide += b < 0x80 ? static_cast<char16_t>(b) : kReplacement;
        return wide;
    }
    c.reset();
    std::string bytes;
    bytes.reserve(text.size() * 2 + 16);
    const char* in = text.data();
    size_t inLeft = text.size();
    while (!c.run(in, inLeft, bytes)) {
        // An invalid or cut-off byte sequence: one replacement character per bad byte.
        bytes.append(reinterpret_cast<const char*>(&kReplacement), 2);
        c.reset();
        ++in;
        --inLeft;
    }
    c.finish(bytes);
    wide.resize(bytes.size() / 2);
    std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
    return wide;
}

}  // namespace iconv_path

}  // namespace zandrel
