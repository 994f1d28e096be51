// Readers of a notice served from the notice decoded whole in the read transaction (the
// component's NoticeSnapshot): the same records, cuts, order and logged failures as the readers'
// gets, and the component calls those gets would have made counted in bulk. And the room of
// emptied record lists, kept for the next read that fills them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <span>
#include <string>

#include <zandrel/records.h>

#include "core/module_state.h"
#include "core/table_access.h"
#include "tessik/core/notice_snapshot.h"
#include "tessik/core/record_values.h"
#include "text/code_points.h"

namespace zandrel {

using tessik_detail::NoticeSnapshot;
using tessik_detail::SnapshotRows;

// The notice decoded in the open data bank's read transaction, with its rows of `table` where
// that is a child table; null where the reader must make its component calls (no transaction, a write in
// it, a fault armed, a failed read).
inline const NoticeSnapshot* noticeSnapshot(uint32_t noticeId, int table) {
    return NoticeSnapshot::of(openDataBank(), noticeId, table);
}

// The characters a text read with that size (bytes) gives: cut to the bound, whole surrogate
// pairs, up to the first zero, as Row::text reads it.
inline size_t cutLength(std::u16string_view text, int size, bool zeroCut) {
    const int bounded = std::min(size, 2 * TextBuffer::kCharacters);
    if (bounded == 1 || bounded == 2 || bounded == 4 || bounded < 2) return 0;
    const size_t n = unicode::wholeCharacters(text, static_cast<size_t>(bounded) / 2 - 1);
    return zeroCut ? tessik_detail::zeroAt(text.data(), n) : n;
}

// A decoded row as a reader's Row gives it: every value read is counted.
class SnapshotRow {
public:
    SnapshotRow(const SnapshotRows& rows, size_t row) : rows_(rows), row_(row) {}

    template <TableColumn Column, class Number>
    void number(Column column, Number& out) {
        static_assert(sizeof(Number) == 1 || sizeof(Number) == 2 || sizeof(Number) == 4);
        ++values_;
        out = static_cast<Number>(rows_.number(row_, static_cast<int>(columnNumber(column))));
    }
    // Cut as a text read with that size is cut: to the bound (whole surrogate pairs), and up to
    // the first zero, where the decoded text already ends.
    template <TableColumn Column>
    void text(Column column, int size, std::u16string& out) {
        ++values_;
        const std::u16string_view text = rows_.text(row_, static_cast<int>(columnNumber(column)));
        out.assign(text.data(), cutLength(text, size, false));
    }
    int values() const { return values_; }

private:
    const SnapshotRows& rows_;
    size_t row_;
    int values_ = 0;
};

// The indexes 0 to n-1: every decoded row of a table.
struct AllRows {
    size_t n;
    struct Iterator {
        uint32_t i;
        uint32_t operator*() const { return i; }
        Iterator& operator++() {
            ++i;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return i != o.i; }
    };
    Iterator begin() const { return {0}; }
    Iterator end() const { return {static_cast<uint32_t>(n)}; }
    size_t size() const { return n; }
};

// readRows over decoded rows (those of `which`, in that order): one get of the table, then each
// row handed to readValues and afterRow as readRows hands it; counted as those calls count.
template <class Which, class ReadValues, class AfterRow>
ReadResult readSnapshotRows(int table, const SnapshotRows& rows, const Which& which, const ReadMessages& messages,
                            OnThrow onThrow, ReadValues readValues, AfterRow afterRow) {
    using Call = VORLAN_PC_DATABASE::fault::Call;
    NoticeSnapshot::count(Call::get, table, 1);
    if (which.size() == 0) return ReadResult::noRow;
    int values = 0, moves = 0;
    ReadResult result = ReadResult::read;
    for (uint32_t at : which) {
        SnapshotRow row(rows, at);
        try {
            readValues(row);
        } catch (const std::exception&) {
            values += row.values();
            WriteLog(messages.row);
            if (onThrow == OnThrow::stop) {
                result = ReadResult::failed;
                break;
            }
            ++moves;
            continue;
        }
        values += row.values();
        afterRow();
        ++moves;
    }
    NoticeSnapshot::count(Call::moveNext, table, moves);
    NoticeSnapshot::count(Call::readValue, table, values);
    return result;
}

template <class Which, class ReadValues>
ReadResult readSnapshotRows(int table, const SnapshotRows& rows, const Which& which, const ReadMessages& messages,
                            OnThrow onThrow, ReadValues readValues) {
    return readSnapshotRows(table, rows, which, messages, onThrow, readValues, [] {});
}

// readRows of the notice's own row, decoded where the transaction has it, else by a get.
template <class ReadValues, class AfterRow>
ReadResult readNoticeRow(uint32_t noticeId, const ColumnList<NoticeColumn>& columns, const ReadMessages& messages,
                         ReadValues readValues, AfterRow afterRow) {
    if (const NoticeSnapshot* snapshot = noticeSnapshot(noticeId, kNoticeTable)) {
        const SnapshotRows& row = snapshot->rows(kNoticeTable);
        return readSnapshotRows(kNoticeTable, row, AllRows{row.size()}, messages, OnThrow::stop, readValues, afterRow);
    }
    Filter filter(kNoticeTable);
    filter.where(NoticeColumn::noticeId, &noticeId, kNumber);
    return readRows(columns, filter, messages, OnThrow::stop, readValues, afterRow);
}

// Emptied lists of the caches give their nodes here, texts' room included; reads that append
// take them back before they allocate. The host calls from one thread.
template <class Element>
std::list<Element>& spareNodes() {
    static auto* spare = new std::list<Element>();  // never destroyed: a record may outlive statics
    return *spare;
}

template <class Element>
void emptyKeepingNodes(std::list<Element>& list) {
    std::list<Element>& spare = spareNodes<Element>();
    spare.splice(spare.end(), list);
}

// As a newly made record, its texts' room kept.
inline void resetKeepingRoom(stContact& c) {
    c.extraWord1 = c.extraWord2 = c.extraWord3 = c.extraWord4 = 0;
    c.extraValue1 = c.value1 = 0;
    c.userName.clear();
    c.text7.clear();
}
inline void resetKeepingRoom(stAccessory& a) {
    a.text5.clear();
    a.text7.clear();
    a.value6 = a.accessoryId = 0;
}

// Hands out a reset element for each row, on a spare node where there is one, and appends it to
// out once the row was read; a row that was not appended leaves its node for the next.
template <class Element>
class NodeFeed {
public:
    explicit NodeFeed(std::list<Element>& out) : out_(out) {}
    ~NodeFeed() { emptyKeepingNodes(pending_); }
    NodeFeed(const NodeFeed&) = delete;
    NodeFeed& operator=(const NodeFeed&) = delete;

    Element& fresh() {
        if (pending_.empty()) {
            std::list<Element>& spare = spareNodes<Element>();
            if (spare.empty())
                pending_.emplace_back();
            else
                pending_.splice(pending_.end(), spare, spare.begin());
        }
        resetKeepingRoom(pending_.front());
        return pending_.front();
    }
    void append() { out_.splice(out_.end(), pending_); }

private:
    std::list<Element>& out_;
    std::list<Element> pending_;
};

}  // namespace zandrel
