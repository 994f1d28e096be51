// The library's own way into a record set's current row: values by the position of the column
// in the get's column list, a text straight into a string. Not for hosts, whose contract is
// CTessikRecordSet::GetValue by name; every read here counts as a value read for the fault hooks
// and throws std::bad_alloc where an armed readValue fault fires, as GetValue does.
#pragma once

#include <tessik/tessik.h>

#include <cstddef>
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
