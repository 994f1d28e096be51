#include "core/narrow_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// ASCII goes 8 or 16 units at a time, three-byte characters 8 at a time: most of a notice's
// text is ASCII with a few runs of Chinese. The portable form takes 4 ASCII units at a time.
#if defined(__SSE2__)
constexpr ptrdiff_t kChunk = 8;

// A mask with one bit per byte of p[0..8): set for the bytes of units in 1..0x7F. The units'
// low bytes are stored at o either way (8 bytes written).
unsigned asciiUnitsStored(const char16_t* p, char* o) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Units 1..0x7F are those whose unit-1 is at most 0x7E unsigned; a zero wraps round.
    const __m128i over = _mm_subs_epu16(_mm_sub_epi16(units, _mm_set1_epi16(1)), _mm_set1_epi16(0x7E));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(units, units));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())));
}
constexpr unsigned kAllUnits = 0xFFFF;
ptrdiff_t leadingUnits(unsigned mask) { return std::countr_one(mask) / 2; }

// True when p[0..16) are all in 1..0x7F, their bytes
// stored at o (16 bytes written either way).
#define ZANDREL_DOUBLE_ASCII_CHUNKS 1
bool allAsciiStored(const char16_t* p, char* o) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i one = _mm_set1_epi16(1), top = _mm_set1_epi16(0x7E);
    const __m128i over =
        _mm_or_si128(_mm_subs_epu16(_mm_sub_epi16(first, one), top), _mm_subs_epu16(_mm_sub_epi16(second, one), top));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(first, second));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) == 0xFFFF;
}

// The same for the last `left` (1..7) units before pEnd, of a text of a chunk or more: the chunk
// that ends with them, shifted down. Copying them to a padded chunk instead would stall the
// load on the copy's stores.
unsigned lastAsciiUnitsStored(const char16_t* pEnd, ptrdiff_t left, char* o) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pEnd - kChunk));
    const __m128i over = _mm_subs_epu16(_mm_sub_epi16(units, _mm_set1_epi16(1)), _mm_set1_epi16(0x7E));
    const int unused = static_cast<int>(kChunk - left);
    const __m128i bytes = _mm_srl_epi64(_mm_packus_epi16(units, units), _mm_cvtsi32_si128(8 * unused));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128()))) >> (2 * unused);
}

#define ZANDREL_THREE_BYTE_CHUNKS 1
constexpr ptrdiff_t kThreeByteRoom = 26;

// A mask with one bit per byte of p[0..8): set for the bytes of units whose UTF-8 form is not
// three bytes. The units are stored at o as if they all were (26 bytes written).
unsigned notThreeByteUnitsStored(const char16_t* p, char* o) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i zero = _mm_setzero_si128();
    const __m128i below = _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(0x7FF)), zero);
    const __m128i surrogate = _mm_cmpeq_epi16(
        _mm_subs_epu16(_mm_sub_epi16(units, _mm_set1_epi16(static_cast<short>(0xD800))), _mm_set1_epi16(0x7FF)), zero);
    // Four units widened to 32 bits give four forms of three bytes, packed two to a 64-bit half.
    auto forms = [](__m128i wide) {
        const __m128i lead = _mm_srli_epi32(wide, 12);
        const __m128i middle = _mm_and_si128(_mm_slli_epi32(wide, 2), _mm_set1_epi32(0x3F00));
        const __m128i last = _mm_and_si128(_mm_slli_epi32(wide, 16), _mm_set1_epi32(0x3F0000));
        const __m128i form = _mm_or_si128(_mm_or_si128(lead, middle), _mm_or_si128(last, _mm_set1_epi32(0x8080E0)));
        const __m128i first = _mm_and_si128(form, _mm_set1_epi64x(0xFFFFFFFF));
        return _mm_or_si128(first, _mm_slli_epi64(_mm_srli_epi64(form, 32), 24));
    };
    const __m128i low = forms(_mm_unpacklo_epi16(units, zero));
    const __m128i high = forms(_mm_unpackhi_epi16(units, zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 6), _mm_srli_si128(low, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 12), high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 18), _mm_srli_si128(high, 8));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(below, surrogate)));
}

constexpr ptrdiff_t kByteChunk = 16;

// A mask with one bit per byte of p[0..16): set for the bytes not in 1..0x7F. The bytes are
// widened and stored at o either way (16 units written).
unsigned nonAsciiBytesStored(__m128i bytes, char16_t* o) {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zero));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(bytes, _mm_cmpeq_epi8(bytes, zero))));
}
unsigned nonAsciiBytesStored(const unsigned char* p, char16_t* o) {
    return nonAsciiBytesStored(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), o);
}

// The same for the last `left` (1..15) bytes before pEnd, of a text of a chunk or more: the
// chunk that ends with them, shifted down, zeros coming in above them.
unsigned lastNonAsciiBytesStored(const unsigned char* pEnd, ptrdiff_t left, char16_t* o) {
    uint64_t low, high;
    std::memcpy(&low, pEnd - kByteChunk, sizeof low);
    std::memcpy(&high, pEnd - sizeof high, sizeof high);
    const auto shift = static_cast<unsigned>(8 * (kByteChunk - left));
    if (shift >= 64)
        low = high >> (shift - 64), high = 0;
    else
        low = low >> shift | high << (64 - shift), high >>= shift;
    return nonAsciiBytesStored(_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)), o);
}
#else
constexpr ptrdiff_t kChunk = 4;

unsigned asciiUnitsStored(const char16_t* p, char* o) {
    unsigned mask = 0;
    for (int k = 0; k < kChunk; ++k) {
        o[k] = static_cast<char>(p[k]);
        if (p[k] != 0 && p[k] < 0x80) mask |= 1u << k;
    }
    return mask;
}
constexpr unsigned kAllUnits = 0xF;
ptrdiff_t leadingUnits(unsigned mask) { return std::countr_one(mask); }

unsigned lastAsciiUnitsStored(const char16_t* pEnd, ptrdiff_t left, char* o) {
    char16_t padded[kChunk] = {};
    std::copy(pEnd - left, pEnd, padded);
    return asciiUnitsStored(padded, o);
}

constexpr ptrdiff_t kByteChunk = 8;

unsigned nonAsciiBytesStored(const unsigned char* p, char16_t* o) {
    unsigned mask = 0;
    for (int k = 0; k < kByteChunk; ++k) {
        o[k] = p[k];
        if (p[k] == 0 || p[k] >= 0x80) mask |= 1u << k;
    }
    return mask;
}

unsigned lastNonAsciiBytesStored(const unsigned char* pEnd, ptrdiff_t left, char16_t* o) {
    unsigned char padded[kByteChunk] = {};
    std::copy(pEnd - left, pEnd, padded);
    return nonAsciiBytesStored(padded, o);
}
#endif

// Writes the UTF-8 form of the character at p and moves both on; false at the end, at a zero
// unit, or when the character does not fit whole.
bool putUtf8(const char16_t*& p, const char16_t* pEnd, char*& o, const char* oEnd) {
    if (p == pEnd || *p == 0) return false;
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
    if (oEnd - o < bytes) return false;
    auto put = [&o](char32_t byte) { *o++ = static_cast<char>(byte); };
    switch (bytes) {
        case 1: put(c); break;
        case 2: put(0xC0 | c >> 6), put(0x80 | (c & 0x3F)); break;
        case 3: put(0xE0 | c >> 12), put(0x80 | (c >> 6 & 0x3F)), put(0x80 | (c & 0x3F)); break;
        default: put(0xF0 | c >> 18), put(0x80 | (c >> 12 & 0x3F)), put(0x80 | (c >> 6 & 0x3F)), put(0x80 | (c & 0x3F));
    }
    p += units;
    return true;
}

// Writes the UTF-8 form of text into out[0..room), stopping at a zero unit or before the first
// character that does not fit whole. Returns the bytes written.
//
// Where the loops move on depends on branches only, never on a count taken from the loaded
// units: that would chain each load to the one before and cost several times the work.
size_t utf8FromWide(std::u16string_view text, char* const out, size_t room) {
    char* o = out;
    const char* const oEnd = out + room;
    const char16_t* p = text.data();
    const char16_t* const pEnd = p + text.size();
    auto chunkFits = [&] { return pEnd - p >= kChunk && oEnd - o >= kChunk; };
    for (;;) {
        unsigned mask = 0;
#if defined(ZANDREL_DOUBLE_ASCII_CHUNKS)
        while (pEnd - p >= 2 * kChunk && oEnd - o >= 2 * kChunk && allAsciiStored(p, o))
            p += 2 * kChunk, o += 2 * kChunk;
#endif
        while (chunkFits() && (mask = asciiUnitsStored(p, o)) == kAllUnits) p += kChunk, o += kChunk;
        if (p < pEnd && pEnd - p < kChunk && pEnd - text.data() >= kChunk && oEnd - o >= kChunk)
            mask = lastAsciiUnitsStored(pEnd, pEnd - p, o);
        if ((mask & 1) != 0 && mask != kAllUnits) {
            p += leadingUnits(mask);
            o += leadingUnits(mask);
        }
        // Other characters one by one until ASCII comes back with room for a chunk; runs of
        // three-byte characters (Chinese) in a loop of their own.
        do {
#if defined(ZANDREL_THREE_BYTE_CHUNKS)
            unsigned other = 0;
            while (pEnd - p >= kChunk && oEnd - o >= kThreeByteRoom && (other = notThreeByteUnitsStored(p, o)) == 0)
                p += kChunk, o += 3 * kChunk;
            if ((other & 1) == 0 && other != 0) {
                p += std::countr_zero(other) / 2;
                o += 3 * (std::countr_zero(other) / 2);
            }
#endif
            // Four bytes stored, three kept: one store per character.
            while (pEnd - p >= 1 && oEnd - o >= 4 && *p >= 0x800 && (*p < 0xD800 || *p > 0xDFFF)) {
                const uint32_t c = *p++;
                const uint32_t bytes = (0xE0 | c >> 12) | (0x80 | (c >> 6 & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
                std::memcpy(o, &bytes, sizeof bytes);
                o += 3;
            }
            if (!putUtf8(p, pEnd, o, oEnd)) return static_cast<size_t>(o - out);
        } while (p < pEnd && (*p >= 0x80 || !chunkFits()));
    }
}

bool isTrail(unsigned char b) { return (b & 0xC0) == 0x80; }

// Writes the UTF-16 form of the character or invalid byte at p and moves both on; false at the
// end or at a zero byte.
bool putUtf16(const unsigned char*& p, const unsigned char* pEnd, char16_t*& o) {
    if (p == pEnd || *p == 0) return false;
    char32_t c = *p;
    ptrdiff_t left = pEnd - p;
    if (c < 0x80) {
        *o++ = static_cast<char16_t>(c);
        p += 1;
        return true;
    }
    if (c >= 0xC2 && c <= 0xDF && left >= 2 && isTrail(p[1])) {
        *o++ = static_cast<char16_t>((c & 0x1F) << 6 | (p[1] & 0x3F));
        p += 2;
        return true;
    }
    if (c >= 0xE0 && c <= 0xEF && left >= 3 && isTrail(p[1]) && isTrail(p[2])) {
        char32_t cp = (c & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
            *o++ = static_cast<char16_t>(cp);
            p += 3;
            return true;
        }
    }
    if (c >= 0xF0 && c <= 0xF4 && left >= 4 && isTrail(p[1]) && isTrail(p[2]) && isTrail(p[3])) {
        char32_t cp = (c & 0x07) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            p += 4;
            return true;
        }
    }
    *o++ = kReplacement;
    p += 1;
    return true;
}

// Writes the UTF-16 form of text, up to its first zero byte, into out, which has room for one
// unit per byte and a chunk more: four bytes make the largest character, two units, and the
// last chunk is stored whole. Returns the units written.
size_t wideFromUtf8(std::string_view text, char16_t* const out) {
    char16_t* o = out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const pEnd = p + text.size();
    for (;;) {
        unsigned stop = 0;
        while (pEnd - p >= kByteChunk && (stop = nonAsciiBytesStored(p, o)) == 0) p += kByteChunk, o += kByteChunk;
        if (p < pEnd && pEnd - p < kByteChunk && text.size() >= kByteChunk)
            stop = lastNonAsciiBytesStored(pEnd, pEnd - p, o);
        if ((stop & 1) == 0 && stop != 0) {
            p += std::countr_zero(stop);
            o += std::countr_zero(stop);
        }
        do {
            // Runs of three-byte forms (Chinese), each tested and decoded from one load.
            while (pEnd - p >= 4) {
                uint32_t form;
                std::memcpy(&form, p, sizeof form);
                if ((form & 0xC0C0F0) != 0x8080E0) break;
                const uint32_t c = (form & 0x0F) << 12 | (form >> 2 & 0xFC0) | (form >> 16 & 0x3F);
                if (c < 0x800 || c - 0xD800 < 0x800) break;
                *o++ = static_cast<char16_t>(c);
                p += 3;
            }
            if (!putUtf16(p, pEnd, o)) return static_cast<size_t>(o - out);
        } while (p < pEnd && (*p >= 0x80 || pEnd - p < kByteChunk));
    }
}

// Texts up to this size are converted on the stack and copied into the destination once, at
// their exact length: sizing the destination for the worst case first costs more.
constexpr size_t kStackUnits = 1024;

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

void toNarrow(std::u16string_view text, size_t maxBytes, std::string* out) {
    if (!kNarrowIsUtf8) {
        *out = iconv_path::toNarrow(text, maxBytes);
        return;
    }
    const size_t room = std::min(text.size() * 3, maxBytes);
    if (room <= kStackUnits * 2) {
        char bytes[kStackUnits * 2];
        out->assign(bytes, utf8FromWide(text, bytes, room));
        return;
    }
    out->resize(room);
    out->resize(utf8FromWide(text, out->data(), room));
}

void toWide(std::string_view text, std::u16string* out) {
    if (!kNarrowIsUtf8) {
        *out = iconv_path::toWide(text);
        return;
    }
    if (text.size() <= kStackUnits) {
        char16_t units[kStackUnits + kByteChunk];
        out->assign(units, wideFromUtf8(text, units));
        return;
    }
    out->resize(text.size() + kByteChunk);
    out->resize(wideFromUtf8(text, out->data()));
}

std::string toNarrow(std::u16string_view text, size_t maxBytes) {
    std::string out;
    toNarrow(text, maxBytes, &out);
    return out;
}

std::u16string toWide(std::string_view text) {
    std::u16string out;
    toWide(text, &out);
    return out;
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
