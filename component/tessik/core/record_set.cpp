#include <cstdint>
#include <cstring>
#include <new>

#include "core/bank.h"
#include "core/fault_internal.h"
#include "core/record_values.h"
#include "text/code_points.h"

using tessik_detail::ColumnType;
namespace fault = VORLAN_PC_DATABASE::fault;

namespace tessik_detail {
namespace {

// Row sources wait here, their cursors released, for the next get. Unlocked: record sets are
// used from one thread at a time (see tessik.h). Never destroyed: a record set may end after
// the statics do.
std::vector<std::unique_ptr<RowSource>>& waitingSources() {
    static auto* waiting = new std::vector<std::unique_ptr<RowSource>>();
    return *waiting;
}

constexpr size_t kSourcesKept = 16;

}  // namespace

std::unique_ptr<RowSource> takeRowSource() {
    auto& waiting = waitingSources();
    if (waiting.empty()) return std::make_unique<RowSource>();
    auto source = std::move(waiting.back());
    waiting.pop_back();
    return source;
}

void giveRowSource(std::unique_ptr<RowSource> source) {
    if (!source) return;
    source->cursor.reset();
    auto& waiting = waitingSources();
    if (waiting.size() >= kSourcesKept) return;
    source->names.clear();
    source->types.clear();
    source->table = 0;
    source->nextName = 0;
    source->onRow = true;
    source->end = 100;
    waiting.push_back(std::move(source));
}

}  // namespace tessik_detail

namespace {

// MoveNext's answer for an engine error whose own code (1) would read as "on the next row".
constexpr int kStepFailed = 2;

// Out of line, so that the reads that never fault carry none of its weight.
[[noreturn, gnu::noinline, gnu::cold]] void throwReadFault() { throw std::bad_alloc(); }

}  // namespace

CTessikRecordSet::CTessikRecordSet() = default;
CTessikRecordSet::~CTessikRecordSet() { tessik_detail::giveRowSource(std::move(source_)); }

int CTessikRecordSet::MoveNext() {
    int injected = 0;
    if (tessik_detail::faultFires(fault::Call::moveNext, source_ ? source_->table : -1, &injected)) return injected;
    if (!source_) return 100;
    if (!source_->onRow) return source_->end;
    int rc = source_->cursor->step();
    if (rc == 0) return 0;
    source_->onRow = false;
    // An error must not read as the end of the rows, nor (as 1) as a further row; and it stays
    // the answer, since the engine would start the rows again at the next step.
    source_->end = rc == 100 ? 100 : rc == 1 ? kStepFailed : rc;
    return source_->end;
}

int CTessikRecordSet::GetValue(const std::u16string& name, void* destination, int size) {
    int injected = 0;
    if (tessik_detail::faultFires(fault::Call::readValue, source_ ? source_->table : -1, &injected)) throwReadFault();
    if (!source_ || !source_->onRow || !destination) return 1;
    const int index = tessik_detail::findColumn(*source_, name);
    if (index < 0) return 1;
    return tessik_detail::valueAt(*source_, static_cast<size_t>(index), destination, size);
}

namespace tessik_detail {

int findColumn(RowSource& source, const std::u16string& name) {
    // Readers ask for the columns in the order they requested them: the column after the last
    // one asked for is tried first, and only a miss searches them all.
    const auto& names = source.names;
    const size_t n = names.size();
    for (size_t k = 0; k < n; ++k) {
        size_t i = source.nextName + k;
        if (i >= n) i -= n;
        const std::u16string& candidate = *names[i];
        if (candidate.size() == name.size() &&
            std::memcmp(candidate.data(), name.data(), name.size() * sizeof(char16_t)) == 0) {
            source.nextName = i + 1;
            return static_cast<int>(i);
        }
    }
    return -1;
}

int valueAt(RowSource& source, size_t index, void* destination, int size) {
    // The size tells what the caller's destination holds: 1, 2 and 4 are the widths of a number.
    // A text is never written into a number's place, nor a number read into a text buffer.
    const bool numberWidth = size == 1 || size == 2 || size == 4;
    if (source.types[index] == ColumnType::text) {
        if (numberWidth || size < 2) return 1;
        std::u16string_view text = source.cursor->text(static_cast<int>(index));
        size_t room = static_cast<size_t>(size) / 2 - 1;
        // Never keep the first half of a surrogate pair without its second half.
        const size_t n = unicode::wholeCharacters(text, room);
        auto* out = static_cast<char16_t*>(destination);
        if (n) std::memcpy(out, text.data(), n * sizeof(char16_t));
        out[n] = 0;
        return 0;
    }
    uint64_t value = source.cursor->integer(static_cast<int>(index));
    switch (size) {
        case 1: *static_cast<uint8_t*>(destination) = static_cast<uint8_t>(value); return 0;
        case 2: *static_cast<uint16_t*>(destination) = static_cast<uint16_t>(value); return 0;
        case 4: *static_cast<uint32_t*>(destination) = static_cast<uint32_t>(value); return 0;
        default: return 1;
    }
}

int RecordValues::number(CTessikRecordSet& rows, size_t index, void* destination, int size) {
    RowSource* source = rows.source_.get();
    int injected = 0;
    if (faultFires(fault::Call::readValue, source ? source->table : -1, &injected)) throwReadFault();
    if (!source || !source->onRow || !destination || index >= source->types.size()) return 1;
    return valueAt(*source, index, destination, size);
}

bool RecordValues::text(CTessikRecordSet& rows, const std::u16string& name, int size, std::u16string& out) {
    RowSource* source = rows.source_.get();
    const int index = source ? findColumn(*source, name) : -1;
    return text(rows, index < 0 ? SIZE_MAX : static_cast<size_t>(index), size, out);
}

bool RecordValues::text(CTessikRecordSet& rows, size_t index, int size, std::u16string& out) {
    RowSource* source = rows.source_.get();
    if (source && index < source->types.size() && source->types[index] != ColumnType::text) return false;
    int injected = 0;
    if (faultFires(fault::Call::readValue, source ? source->table : -1, &injected)) throwReadFault();
    const bool numberWidth = size == 1 || size == 2 || size == 4;
    if (!source || !source->onRow || index >= source->types.size() || numberWidth || size < 2) {
        out.clear();
        return true;
    }
    std::u16string_view text = source->cursor->text(static_cast<int>(index));
    size_t n = unicode::wholeCharacters(text, static_cast<size_t>(size) / 2 - 1);
    // GetValue's reader stops at the first zero of the buffer: a zero inside the text ends it.
    n = tessik_detail::zeroAt(text.data(), n);
    out.assign(text.data(), n);
    return true;
}

}  // namespace tessik_detail
