#include "core/narrow_text_loops.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "text/code_points.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zandrel::narrow_loops {
namespace {

using unicode::isHighSurrogate;
using unicode::isLowSurrogate;

// What a loop takes at once. Wide to narrow: ASCII a chunk of units at a time; narrow to wide:
// ASCII a chunk of bytes at a time. Each mask has one bit per byte (SSE2) or per unit
// (portable) of the chunk; the chunk is stored whole either way.
template <Lanes>
struct Chunks;

template <>
struct Chunks<Lanes::portable> {
    static constexpr ptrdiff_t kUnits = 4;
    static constexpr unsigned kAllUnits = 0xF;
    static constexpr ptrdiff_t kBytes = 8;

    // A mask set for the units of p[0..4) in 1..0x7F; their low bytes stored at o.
    static unsigned asciiUnitsStored(const char16_t* p, char* o) {
        unsigned mask = 0;
        for (int k = 0; k < kUnits; ++k) {
            o[k] = static_cast<char>(p[k]);
            if (p[k] != 0 && p[k] < 0x80) mask |= 1u << k;
        }
        return mask;
    }
    static ptrdiff_t leadingUnits(unsigned mask) { return std::countr_one(mask); }

    // The same for the last `left` (1..3) units before pEnd.
    static unsigned lastAsciiUnitsStored(const char16_t* pEnd, ptrdiff_t left, char* o) {
        char16_t padded[kUnits] = {};
        std::copy(pEnd - left, pEnd, padded);
        return asciiUnitsStored(padded, o);
    }

    // A mask set for the bytes of p[0..8) not in 1..0x7F; the bytes widened and stored at o.
    static unsigned nonAsciiBytesStored(const unsigned char* p, char16_t* o) {
        unsigned mask = 0;
        for (int k = 0; k < kBytes; ++k) {
            o[k] = p[k];
            if (p[k] == 0 || p[k] >= 0x80) mask |= 1u << k;
        }
        return mask;
    }

    static unsigned lastNonAsciiBytesStored(const unsigned char* pEnd, ptrdiff_t left, char16_t* o) {
        unsigned char padded[kBytes] = {};
        std::copy(pEnd - left, pEnd, padded);
        return nonAsciiBytesStored(padded, o);
    }
};

#if defined(__SSE2__)
template <>
struct Chunks<Lanes::sse2> {
    static constexpr ptrdiff_t kUnits = 8;
    static constexpr unsigned kAllUnits = 0xFFFF;
    static constexpr ptrdiff_t kBytes = 16;
    // Room for 8 three-byte forms, the last stored with 8 bytes.
    static constexpr ptrdiff_t kThreeByteRoom = 26;

    // A mask with one bit per byte of p[0..8): set for the bytes of units in 1..0x7F. The
    // units' low bytes are stored at o either way (8 bytes written).
    static unsigned asciiUnitsStored(const char16_t* p, char* o) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Units 1..0x7F are those whose unit-1 is at most 0x7E unsigned; a zero wraps round.
        const __m128i over = _mm_subs_epu16(_mm_sub_epi16(units, _mm_set1_epi16(1)), _mm_set1_epi16(0x7E));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(units, units));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())));
    }
    static ptrdiff_t leadingUnits(unsigned mask) { return std::countr_one(mask) / 2; }

    // True when p[0..16) are all in 1..0x7F, their bytes stored at o (16 bytes written either way).
    static bool allAsciiStored(const char16_t* p, char* o) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m128i one = _mm_set1_epi16(1), top = _mm_set1_epi16(0x7E);
        const __m128i over = _mm_or_si128(_mm_subs_epu16(_mm_sub_epi16(first, one), top),
                                          _mm_subs_epu16(_mm_sub_epi16(second, one), top));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(first, second));
        return _mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) == 0xFFFF;
    }

    // The same as asciiUnitsStored for the last `left` (1..7) units before pEnd, of a text of
    // a chunk or more: the chunk that ends with them, shifted down. Copying them to a padded
    // chunk instead would stall the load on the copy's stores.
    static unsigned lastAsciiUnitsStored(const char16_t* pEnd, ptrdiff_t left, char* o) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pEnd - kUnits));
        const __m128i over = _mm_subs_epu16(_mm_sub_epi16(units, _mm_set1_epi16(1)), _mm_set1_epi16(0x7E));
        const int unused = static_cast<int>(kUnits - left);
        const __m128i bytes = _mm_srl_epi64(_mm_packus_epi16(units, units), _mm_cvtsi32_si128(8 * unused));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128()))) >> (2 * unused);
    }

    // A mask with one bit per byte of p[0..8): set for the bytes of units whose UTF-8 form is
    // not three bytes. The units are stored at o as if they all were (26 bytes written).
    static unsigned notThreeByteUnitsStored(const char16_t* p, char* o) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i zero = _mm_setzero_si128();
        const __m128i below = _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(0x7FF)), zero);
        const __m128i surrogate = _mm_cmpeq_epi16(
            _mm_subs_epu16(_mm_sub_epi16(units, _mm_set1_epi16(static_cast<short>(0xD800))), _mm_set1_epi16(0x7FF)),
            zero);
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

    // A mask with one bit per byte of p[0..16): set for the bytes not in 1..0x7F. The bytes
    // are widened and stored at o either way (16 units written).
    static unsigned nonAsciiBytesStored(__m128i bytes, char16_t* o) {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zero));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(bytes, _mm_cmpeq_epi8(bytes, zero))));
    }
    static unsigned nonAsciiBytesStored(const unsigned char* p, char16_t* o) {
        return nonAsciiBytesStored(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), o);
    }

    // The same for the last `left` (1..15) bytes before pEnd, of a text of a chunk or more:
    // the chunk that ends with them, shifted down, zeros coming in above them.
    static unsigned lastNonAsciiBytesStored(const unsigned char* pEnd, ptrdiff_t left, char16_t* o) {
        uint64_t low, high;
        std::memcpy(&low, pEnd - kBytes, sizeof low);
        std::memcpy(&high, pEnd - sizeof high, sizeof high);
        const auto shift = static_cast<unsigned>(8 * (kBytes - left));
        if (shift >= 64)
            low = high >> (shift - 64), high = 0;
        else
            low = low >> shift | high << (64 - shift), high >>= shift;
        return nonAsciiBytesStored(_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)), o);
    }
};
#endif

// Writes the UTF-8 form of the character at p and moves both on; false at the end, at a zero
// unit, or when the character does not fit whole. An unpaired surrogate becomes '?'.
bool putUtf8(const char16_t*& p, const char16_t* pEnd, char*& o, const char* oEnd) {
    if (p == pEnd || *p == 0) return false;
    char32_t c = *p;
    ptrdiff_t units = 1;
    if (isHighSurrogate(c) && pEnd - p >= 2 && isLowSurrogate(p[1])) {
        c = unicode::fromSurrogates(p[0], p[1]);
        units = 2;
    } else if (unicode::isSurrogate(c)) {
        c = '?';
    }
    const ptrdiff_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (oEnd - o < bytes) return false;
    o += unicode::putUtf8(c, o);
    p += units;
    return true;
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
        if (cp >= 0x800 && !unicode::isSurrogate(cp)) {
            *o++ = static_cast<char16_t>(cp);
            p += 3;
            return true;
        }
    }
    if (c >= 0xF0 && c <= 0xF4 && left >= 4 && isTrail(p[1]) && isTrail(p[2]) && isTrail(p[3])) {
        char32_t cp = (c & 0x07) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            *o++ = unicode::highSurrogateOf(cp);
            *o++ = unicode::lowSurrogateOf(cp);
            p += 4;
            return true;
        }
    }
    *o++ = unicode::kReplacement;
    p += 1;
    return true;
}

}  // namespace

// ASCII goes a chunk (or, with SSE2, two) at a time, three-byte characters 8 at a time with
// SSE2: most of a notice's text is ASCII with a few runs of Chinese.
//
// Where the loops move on depends on branches only, never on a count taken from the loaded
// units: that would chain each load to the one before and cost several times the work.
template <Lanes lanes>
size_t utf8FromWide(std::u16string_view text, char* const out, size_t room) {
    using C = Chunks<lanes>;
    constexpr ptrdiff_t kChunk = C::kUnits;
    char* o = out;
    const char* const oEnd = out + room;
    const char16_t* p = text.data();
    const char16_t* const pEnd = p + text.size();
    auto chunkFits = [&] { return pEnd - p >= kChunk && oEnd - o >= kChunk; };
    // Whether the ASCII loops can take what follows: a chunk, or the last units of the text.
    auto asciiChunkFits = [&] { return oEnd - o >= kChunk && (pEnd - p >= kChunk || pEnd - text.data() >= kChunk); };
    for (;;) {
        // A text that starts with another character goes straight to the loop below.
        if (p < pEnd && *p - 1u < 0x7Fu) {
            unsigned mask = 0;
            if constexpr (lanes == Lanes::sse2) {
                while (pEnd - p >= 2 * kChunk && oEnd - o >= 2 * kChunk && C::allAsciiStored(p, o))
                    p += 2 * kChunk, o += 2 * kChunk;
            }
            while (chunkFits() && (mask = C::asciiUnitsStored(p, o)) == C::kAllUnits) p += kChunk, o += kChunk;
            if (p < pEnd && pEnd - p < kChunk && pEnd - text.data() >= kChunk && oEnd - o >= kChunk)
                mask = C::lastAsciiUnitsStored(pEnd, pEnd - p, o);
            if ((mask & 1) != 0 && mask != C::kAllUnits) {
                p += C::leadingUnits(mask);
                o += C::leadingUnits(mask);
            }
            if (p == pEnd) return static_cast<size_t>(o - out);
        }
        // Other characters one by one until ASCII comes back with room for a chunk or the
        // text's last units; runs of three-byte characters (Chinese) in a loop of their own.
        do {
            if constexpr (lanes == Lanes::sse2) {
                unsigned other = 0;
                while (pEnd - p >= kChunk && oEnd - o >= C::kThreeByteRoom &&
                       (other = C::notThreeByteUnitsStored(p, o)) == 0)
                    p += kChunk, o += 3 * kChunk;
                if ((other & 1) == 0 && other != 0) {
                    p += std::countr_zero(other) / 2;
                    o += 3 * (std::countr_zero(other) / 2);
                }
            }
            // Four bytes stored, three kept: one store per character.
            while (pEnd - p >= 1 && oEnd - o >= 4 && *p >= 0x800 && !unicode::isSurrogate(*p)) {
                const uint32_t c = *p++;
                const uint32_t bytes = (0xE0 | c >> 12) | (0x80 | (c >> 6 & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
                std::memcpy(o, &bytes, sizeof bytes);
                o += 3;
            }
            // One ASCII unit, as after a run of Chinese, here; other characters and the end in putUtf8.
            if (p < pEnd && *p - 1u < 0x7Fu && o < oEnd)
                *o++ = static_cast<char>(*p++);
            else if (!putUtf8(p, pEnd, o, oEnd))
                return static_cast<size_t>(o - out);
        } while (p < pEnd && (*p >= 0x80 || !asciiChunkFits()));
    }
}

template <Lanes lanes>
size_t wideFromUtf8(std::string_view text, char16_t* const out) {
    using C = Chunks<lanes>;
    constexpr ptrdiff_t kByteChunk = C::kBytes;
    char16_t* o = out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const pEnd = p + text.size();
    for (;;) {
        unsigned stop = 0;
        while (pEnd - p >= kByteChunk && (stop = C::nonAsciiBytesStored(p, o)) == 0) p += kByteChunk, o += kByteChunk;
        if (p < pEnd && pEnd - p < kByteChunk && static_cast<ptrdiff_t>(text.size()) >= kByteChunk)
            stop = C::lastNonAsciiBytesStored(pEnd, pEnd - p, o);
        if ((stop & 1) == 0 && stop != 0) {
            p += std::countr_zero(stop);
            o += std::countr_zero(stop);
        }
        if (p == pEnd) return static_cast<size_t>(o - out);
        do {
            // Runs of three-byte forms (Chinese), each tested and decoded from one load.
            while (pEnd - p >= 4) {
                uint32_t form;
                std::memcpy(&form, p, sizeof form);
                if ((form & 0xC0C0F0) != 0x8080E0) break;
                const uint32_t c = (form & 0x0F) << 12 | (form >> 2 & 0xFC0) | (form >> 16 & 0x3F);
                if (c < 0x800 || unicode::isSurrogate(c)) break;
                *o++ = static_cast<char16_t>(c);
                p += 3;
            }
            if (p < pEnd && *p - 1u < 0x7Fu)
                *o++ = *p++;
            else if (!putUtf16(p, pEnd, o))
                return static_cast<size_t>(o - out);
            // Back to the ASCII loops for a chunk or the text's last bytes.
        } while (p < pEnd &&
                 (*p >= 0x80 || (pEnd - p < kByteChunk && static_cast<ptrdiff_t>(text.size()) < kByteChunk)));
    }
}

template <Lanes lanes>
size_t asciiFromWide(std::u16string_view text, char* const out, size_t room) {
    using C = Chunks<lanes>;
    const auto size = static_cast<ptrdiff_t>(std::min(text.size(), room));
    const char16_t* p = text.data();
    const char16_t* const pEnd = p + size;
    char* o = out;
    if constexpr (lanes == Lanes::sse2) {
        while (pEnd - p >= 2 * C::kUnits && C::allAsciiStored(p, o)) p += 2 * C::kUnits, o += 2 * C::kUnits;
    }
    unsigned mask = 0;
    while (pEnd - p >= C::kUnits && (mask = C::asciiUnitsStored(p, o)) == C::kAllUnits) p += C::kUnits, o += C::kUnits;
    if (p == pEnd) return static_cast<size_t>(size);
    if (pEnd - p < C::kUnits) {
        if (size < C::kUnits) {
            while (p < pEnd && *p != 0 && *p < 0x80) *o++ = static_cast<char>(*p++);
            return static_cast<size_t>(o - out);
        }
        // The last units of a text of a chunk or more, from the chunk that ends with them.
        mask = C::lastAsciiUnitsStored(pEnd, pEnd - p, o);
    }
    return static_cast<size_t>(o - out) + static_cast<size_t>(C::leadingUnits(mask));
}

template <Lanes lanes>
size_t wideFromAscii(std::string_view text, char16_t* const out) {
    using C = Chunks<lanes>;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const pEnd = p + text.size();
    char16_t* o = out;
    unsigned stop = 0;
    while (pEnd - p >= C::kBytes && (stop = C::nonAsciiBytesStored(p, o)) == 0) p += C::kBytes, o += C::kBytes;
    if (p == pEnd) return text.size();
    if (pEnd - p < C::kBytes) {
        if (static_cast<ptrdiff_t>(text.size()) < C::kBytes) {
            while (p < pEnd && *p != 0 && *p < 0x80) *o++ = *p++;
            return static_cast<size_t>(o - out);
        }
        // The last bytes of a text of a chunk or more, from the chunk that ends with them.
        stop = C::lastNonAsciiBytesStored(pEnd, pEnd - p, o);
    }
    return static_cast<size_t>(o - out) + static_cast<size_t>(std::countr_zero(stop));
}

template size_t utf8FromWide<Lanes::portable>(std::u16string_view, char*, size_t);
template size_t wideFromUtf8<Lanes::portable>(std::string_view, char16_t*);
template size_t asciiFromWide<Lanes::portable>(std::u16string_view, char*, size_t);
template size_t wideFromAscii<Lanes::portable>(std::string_view, char16_t*);
#if defined(__SSE2__)
template size_t utf8FromWide<Lanes::sse2>(std::u16string_view, char*, size_t);
template size_t wideFromUtf8<Lanes::sse2>(std::string_view, char16_t*);
template size_t asciiFromWide<Lanes::sse2>(std::u16string_view, char*, size_t);
template size_t wideFromAscii<Lanes::sse2>(std::string_view, char16_t*);
#endif

}  // namespace zandrel::narrow_loops
