// The four tables of a user's database and their columns, each named once with the number the
// component's schema gives it. Every reader, writer and filter of the library (and every test)
// names a column by these enums; only the schema itself spells the numbers.
#pragma once

#include <cstdint>

namespace zandrel {

enum TableNumber : int { kNoticeTable = 0, kTaskTable = 1, kContactTable = 2, kAccessoryTable = 3 };

// Table 0: one row per notice, with its minutes in columns 10 to 12.
enum class NoticeColumn : uint32_t {
    noticeId = 0,  // generated on add
    category = 1,
    sendMark = 2,
    state = 3,
    value4 = 4,
    value5 = 5,
    createdAt = 6,  // "YYYY-MM-DD hh:mm:ss" of the add, local time
    changedAt = 7,  // of the last add or update
    text8 = 8,
    text9 = 9,
    summaryState = 10,
    summaryValue11 = 11,
    summaryContent = 12,
    uid = 13,  // the stable identity of a notice that came from outside; no export names it
    startTime = 14,
    endTime = 15,
    text16 = 16,
    pairedWord = 17,
    pairedText = 20,
    word22 = 22,
    word30 = 30,
};

// Table 1: one row per task.
enum class TaskColumn : uint32_t {
    taskId = 0,  // generated on add
    text1 = 1,
    noticeId = 2,
    state = 3,
    value4 = 4,
    text5 = 5,  // texts[0] to texts[4] of stTask
    text6 = 6,
    text7 = 7,
    text8 = 8,
    text9 = 9,
    byte10 = 10,
};

// The columns of stTask's texts[0] to texts[4].
inline constexpr TaskColumn kTaskTexts[] = {TaskColumn::text5, TaskColumn::text6, TaskColumn::text7, TaskColumn::text8,
                                            TaskColumn::text9};

// Table 2: the contacts of notices, minutes and tasks, told apart by owner and role.
enum class ContactColumn : uint32_t {
    contactId = 0,  // generated on add
    value1 = 1,
    noticeId = 2,
    ownerId = 3,
    role = 5,
    userName = 6,
    text7 = 7,
};

// Table 3: the attached files of notices, minutes and tasks, told apart by owner and kind.
enum class AccessoryColumn : uint32_t {
    accessoryId = 0,  // generated on add
    noticeId = 1,
    ownerId = 2,
    kind = 3,
    text5 = 5,
    value6 = 6,
    text7 = 7,
    value8 = 8,  // a copy of value6
};

// The table a column enum belongs to.
template <class Column>
struct TableOf;
template <>
struct TableOf<NoticeColumn> {
    static constexpr int table = kNoticeTable;
};
template <>
struct TableOf<TaskColumn> {
    static constexpr int table = kTaskTable;
};
template <>
struct TableOf<ContactColumn> {
    static constexpr int table = kContactTable;
};
template <>
struct TableOf<AccessoryColumn> {
    static constexpr int table = kAccessoryTable;
};

template <class Column>
concept TableColumn = requires {
    TableOf<Column>::table;
};

// The number the component knows the column by.
template <TableColumn Column>
constexpr uint32_t columnNumber(Column column) {
    return static_cast<uint32_t>(column);
}

// The column of every table that holds the row id the component generates on add.
inline constexpr uint32_t kRowIdColumn = 0;
static_assert(columnNumber(NoticeColumn::noticeId) == kRowIdColumn &&
              columnNumber(TaskColumn::taskId) == kRowIdColumn &&
              columnNumber(ContactColumn::contactId) == kRowIdColumn &&
              columnNumber(AccessoryColumn::accessoryId) == kRowIdColumn);

}  // namespace zandrel
