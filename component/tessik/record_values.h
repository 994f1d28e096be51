// The library's own way into a record set's current row: values by the position of the column
// in the get's column list, a text straight into a string. Not for hosts, whose contract is
// CTessikRecordSet::GetValue by name; every read here counts as a value read for the fault hooks
// and throws std::bad_alloc where an armed readValue fault fires, as GetValue does.
#pragma once

#include <tessik/tessik.h>

#include <cstddef>
#include <string>

namespace tessik_detail {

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
