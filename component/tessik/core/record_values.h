// The library's own way into a record set's current row: values by the position of the column
// in the get's column list, a text straight into a string. Not for hosts, whose contract is
// CTessikRecordSet::GetValue by name; every read here counts as a value read for the fault hooks
// and throws std::bad_alloc where an armed readValue fault fires, as GetValue does.
#pragma once

#include <tessik/tessik.h>

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessik_detail {

// Where the first zero lies among the n characters, n when there is none: eight at a time.
inline size_t zeroAt(const char16_t* text, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        if (int zeros = _mm_movemask_epi8(_mm_cmpeq_epi16(chunk, zero))) return i + __builtin_ctz(zeros) / 2;
    }
#endif
    while (i < n && text[i]) ++i;
    return i;
}

// The length of a text that ends in a zero, eight characters at a time where the text starts at
// an even address. Each read is of the aligned sixteen bytes that hold characters of the text,
// so none reaches into a page the text does not; the address sanitizer, which checks each read
// against the text's own bytes, is not asked to check these.
#if defined(__SSE2__)
__attribute__((no_sanitize("address"))) inline size_t textLength(const char16_t* text) {
    const auto address = reinterpret_cast<uintptr_t>(text);
    if (address % 2 != 0) return std::char_traits<char16_t>::length(text);
    const __m128i zero = _mm_setzero_si128();
    const auto* block = reinterpret_cast<const __m128i*>(address & ~uintptr_t{15});
    unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
    zeros &= ~0u << (address & 15);  // the bytes before the text
    while (!zeros) zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(++block), zero)));
    return (reinterpret_cast<uintptr_t>(block) + __builtin_ctz(zeros) - address) / 2;
}
#else
inline size_t textLength(const char16_t* text) { return std::char_traits<char16_t>::length(text); }
#endif

struct TESSIK_API RecordValues {
    // As GetValue with the name of the index-th requested column.
    static int number(CTessikRecordSet& rows, size_t index, void* destination, int size);

    // As GetValue with that name into a buffer of `size` bytes, then taking the characters up
    // to the first zero (the text as cut to the buffer; empty where GetValue fails). False, having
    // read nothing, where the column is not a text: the caller asks GetValue.
    static bool text(CTessikRecordSet& rows, size_t index, int size, std::u16string& out);
    // The same for the column of that name, as GetValue finds it.
    static bool text(CTessikRecordSet& rows, const std::u16string& name, int size, std::u16string& out);
};

}  // namespace tessik_detail
