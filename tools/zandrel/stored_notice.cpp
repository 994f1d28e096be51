/*
 * Reads notices from the stored rows into documents and writes documents back. Reading groups the
 * child rows in maps by notice, owner and role, then moves each list into the task, notice or
 * summary that owns it. Writing calls the library's functions first, which also settle the ids,
 * then sets directly the columns those functions leave alone, with the contacts' text7 after the
 * contact rows exist. updateTask and rewriteNotice take no result from UpdateTask, so they read
 * the rows again and compare them with the document as JSON stripped of database ids.
 */
#include "stored_notice.h"

#include <map>
#include <tuple>

#include "calendar_store.h"
#include "host.h"
#include "identity.h"
#include "table_rows.h"

namespace zcli {
namespace {

// Columns of the notice table that no record field names besides the two times the library
// keeps itself (6 created, 7 changed), the identity (13) and the calendar's (calendar_columns.h): a
// document cannot carry them.
constexpr uint32_t kReservedColumns[] = {24, 25, 27, 28, 29};
// Columns 0 to 30 are requested in order, so for a notice row the index of a cell is also its
// column number.
constexpr uint32_t kNoticeColumns = 31;
// Column 4 is skipped, so from there on a cell's index is one less than its column: the role is
// row[4] but column 5, and text7 is row[6] but column 7. Reads use the index; updates and erases
// use the column.
const std::vector<uint32_t> kContactColumns{0, 1, 2, 3, 5, 6, 7};
// Has the same gap at 4, so row[4] to row[6] are columns 5 to 7.
const std::vector<uint32_t> kAccessoryColumns{0, 1, 2, 3, 5, 6, 7};
const std::vector<uint32_t> kTaskColumns{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

std::vector<uint32_t> allNoticeColumns() {
    std::vector<uint32_t> columns;
    for (uint32_t c = 0; c < kNoticeColumns; ++c) columns.push_back(c);
    return columns;
}

// Child rows by (notice, owner, role or kind), in row order.
using Key = std::tuple<uint32_t, uint32_t, uint32_t>;

// Cells 2 to 4 hold the notice, owner and role. They do not go into the contact; readStoredNotices
// uses them as the map key.
stContact contactFrom(const Row& row) {
    stContact contact;
    contact.value1 = row[1].number;
    contact.userName = row[5].text;
    contact.text7 = row[6].text;
    return contact;
}

stAccessory accessoryFrom(const Row& row) {
    stAccessory accessory;
    accessory.accessoryId = row[0].number;
    accessory.text5 = row[4].text;
    accessory.value6 = row[5].number;
    accessory.text7 = row[6].text;
    return accessory;
}

// Moves the list out of the map, so a key is meant to be taken once. A key without rows gives an
// empty list and adds no entry to the map.
template <class R>
std::list<R> take(std::map<Key, std::list<R>>& rows, uint32_t notice, uint32_t owner, uint32_t role) {
    auto found = rows.find({notice, owner, role});
    if (found == rows.end()) return {};
    return std::move(found->second);
}

// Works at every depth, so the ids inside tasks and accessories go as well. The erasing is
// finished before the walk over items starts, because erasing during it would invalidate the
// iterators.
void removeIds(Json& document) {
    if (document.is_object()) {
        for (const char* id : {"uid", "noticeId", "taskId", "accessoryId"}) document.erase(id);
        for (auto& item : document.items()) removeIds(item.value());
    } else if (document.is_array()) {
        for (auto& element : document) removeIds(element);
    }
}

// noticeId is not looked at, since readStoredNotices sets it on a summary even when nothing else
// is stored.
bool holdsNothing(const stSummary& summary) {
    return summary.content.empty() && summary.state == 0 && summary.value11 == 0 && summary.contacts.empty() &&
           summary.accessories.empty();
}

// Writes texts as well as numbers. columns and values run in parallel, one Value per column, and a
// result other than 0 becomes a refusal that starts with what.
void setNumbers(uint32_t userId, int table, uint32_t rowId, const std::vector<uint32_t>& columns,
                const std::vector<Value>& values, const std::string& what) {
    if (int rc = updateRow(userId, table, rowId, columns, values); rc != 0)
        throw refused(what + " could not be written: " + resultInWords(rc));
}

Value number(uint32_t n) {
    Value v;
    v.number = n;
    return v;
}
Value text(const std::u16string& t) {
    Value v;
    v.text = t;
    return v;
}

// Erases the rows of a table matching every (column, value).
void eraseWhere(uint32_t userId, int table, const std::vector<std::pair<uint32_t, uint32_t>>& equal,
                const std::string& what) {
    std::vector<db::stCondition> conditions;
    // The condition receives the address of value, not a copy. Binding by reference makes it point
    // into equal, which lives until erase has returned; a copy made in the loop would be gone by
    // then.
    for (const auto& [column, value] : equal)
        conditions.push_back({column, 0, &value, 5, static_cast<uint32_t>(table)});
    std::vector<db::stGroup> groups{{conditions, 0}};
    if (int rc = sessionBank(userId).table(table)->erase(db::stFilter{&groups, 0}); rc != 0)
        throw refused(what + " could not be removed: " + resultInWords(rc));
}

}  // namespace

std::vector<NoticeDocument> readStoredNotices(uint32_t userId, std::optional<uint32_t> only) {
    // The filter is the column that must equal id, or -1 to read all rows. The notice's id is in
    // column 0 of its own table, column 1 of the accessory table and column 2 of the contact and
    // task tables, which is why the numbers differ below.
    int filter = only ? 0 : -1;
    uint32_t id = only.value_or(0);
    std::vector<Row> notices = readRows(userId, kNoticeTable, allNoticeColumns(), filter, id);
    if (notices.empty()) return {};
    std::map<Key, std::list<stContact>> contacts;
    // Contacts and accessories are loaded before the tasks and notices, which take their lists out
    // of these maps.
    for (const Row& row : readRows(userId, kContactTable, kContactColumns, only ? 2 : -1, id))
        contacts[{row[2].number, row[3].number, row[4].number}].push_back(contactFrom(row));
    std::map<Key, std::list<stAccessory>> accessories;
    for (const Row& row : readRows(userId, kAccessoryTable, kAccessoryColumns, only ? 1 : -1, id))
        accessories[{row[1].number, row[2].number, row[3].number}].push_back(accessoryFrom(row));
    std::map<uint32_t, std::vector<stTask>> tasks;
    for (const Row& row : readRows(userId, kTaskTable, kTaskColumns, only ? 2 : -1, id)) {
        stTask& task = tasks[row[2].number].emplace_back();
        task.taskId = row[0].number;
        task.text1 = row[1].text;
        task.noticeId = row[2].number;
        task.state = row[3].number;
        task.value4 = row[4].number;
        for (int i = 0; i < 5; ++i) task.texts[i] = row[5 + i].text;
        task.byte10 = static_cast<uint8_t>(row[10].number);
        // A task's contacts and files carry the task id as owner, so two tasks of one notice do
        // not mix even though their roles are the same.
        task.role7Contacts = take(contacts, task.noticeId, task.taskId, 7);
        task.role8Contacts = take(contacts, task.noticeId, task.taskId, 8);
        task.accessories = take(accessories, task.noticeId, task.taskId, 2);
    }

    std::vector<NoticeDocument> result;
    for (const Row& row : notices) {
        uint32_t noticeId = row[0].number;
        // Refuses the whole read instead of dropping the value, since a document made from this
        // notice would lose it unnoticed.
        for (uint32_t column : kReservedColumns)
            if (row[column].number != 0 || !row[column].text.empty())
                throw refused("notice " + std::to_string(noticeId) + " holds a value in column " +
                              std::to_string(column) + ", which no document field carries");
        NoticeDocument& document = result.emplace_back();
        document.uid = uidFromColumns(userId, noticeId, row[kUidColumn].text, row[kCreatedColumn].text);
        document.calendar = calendarColumnsOf(row);
        stNotice& n = document.notice;
        n.noticeId = noticeId;
        n.category = row[1].number;
        n.sendMark = row[2].text;
        n.state = row[3].number;
        n.value4 = row[4].number;
        n.value5 = row[5].number;
        n.text8 = row[8].text;
        n.text9 = row[9].text;
        n.startTime = row[14].text;
        n.endTime = row[15].text;
        n.text16 = row[16].text;
        n.pairedText1.word = static_cast<uint16_t>(row[17].number);
        n.pairedText1.firstText = row[20].text;
        n.word22 = static_cast<uint16_t>(row[22].number);
        n.word30 = static_cast<uint16_t>(row[30].number);
        for (uint32_t role = 0; role < 5; ++role) n.roleContacts[role] = take(contacts, noticeId, noticeId, role);
        n.role5Contacts = take(contacts, noticeId, noticeId, 5);
        // The third part of an accessory key tells whose file it is: 0 for the notice, 1 for its
        // summary and 2 for a task. With 0 and 1 the owner is the notice id itself.
        n.accessories = take(accessories, noticeId, noticeId, 0);
        stSummary summary;
        summary.noticeId = noticeId;
        summary.state = row[10].number;
        summary.value11 = row[11].number;
        summary.content = row[12].text;
        summary.contacts = take(contacts, noticeId, noticeId, 6);
        summary.accessories = take(accessories, noticeId, noticeId, 1);
        // A notice whose summary columns and rows are all empty reads back as one without a
        // summary, the same form comparable gives it.
        if (!holdsNothing(summary)) n.vSummary.push_back(std::move(summary));
        if (auto found = tasks.find(noticeId); found != tasks.end()) n.vTask = std::move(found->second);
    }
    return result;
}

Json comparable(const NoticeDocument& document) {
    NoticeDocument copy;
    // Works on a copy, so clearing an empty summary does not touch the caller's document. The uid
    // is simply not copied.
    copy.notice = document.notice;
    if (!copy.notice.vSummary.empty() && holdsNothing(copy.notice.vSummary.front())) copy.notice.vSummary.clear();
    Json json = toJson(copy.notice);
    removeIds(json);
    // Added after removeIds, so the calendar's own keys are not searched for ids.
    if (!document.calendar.empty()) json["calendar"] = calendarJson(document.calendar);
    return json;
}

void writeSummary(const stSummary& summary, uint32_t noticeId) {
    // Made before the library call, here and in the other writers, because libraryFailed takes the
    // logged reason from it.
    LogTail tail;
    if (AddNewSummary(&summary, &noticeId) != 1)
        libraryFailed(tail, "the summary of notice " + std::to_string(noticeId) + " could not be written");
}

// The library puts the new id into task, which is why the parameter is not const. contactListsOf
// later relies on that id to find the task's contact rows.
uint32_t addTask(stTask& task, uint32_t noticeId) {
    LogTail tail;
    if (AddNewTask(&noticeId, &task) != 1)
        libraryFailed(tail, "a task could not be added to notice " + std::to_string(noticeId));
    return task.taskId;
}

void updateTask(uint32_t userId, const stTask& task, uint32_t taskId, uint32_t noticeId) {
    std::string what = "task " + std::to_string(taskId) + " of notice " + std::to_string(noticeId);
    LogTail tail;
    UpdateTask(&task, taskId, noticeId);
    // The rows say whether the update took; the log, which may not have been writable, and
    // which other programs write to as well, says why not.
    bool logged = !tail.lastLine().empty();
    std::vector<NoticeDocument> stored;
    try {
        stored = readStoredNotices(userId, noticeId);
    } catch (const Failure& failure) {
        // When the rows cannot be read, a logged line is the better explanation. Without one the
        // outcome stays unknown, and the message says so instead of claiming a failure.
        if (logged) libraryFailed(tail, what + " could not be updated");
        throw refused("cannot tell whether " + what +
                      " was updated: the library logged nothing and reading it back failed (" + failure.what() + ")");
    }
    // Points into stored, which therefore has to stay alive and unchanged until the comparison is
    // done.
    const stTask* now = nullptr;
    if (!stored.empty())
        for (const stTask& t : stored.front().notice.vTask)
            if (t.taskId == taskId) now = &t;
    // What UpdateTask writes: texts 0-4, byte10, the contacts of roles 7 and 8, the files.
    auto written = [](const stTask& t) {
        // Fields not copied keep their defaults on both sides and so compare equal. A task whose
        // text1 or state differs from the stored one still counts as updated, since those are not
        // part of this write.
        stTask part;
        for (int i = 0; i < 5; ++i) part.texts[i] = t.texts[i];
        part.byte10 = t.byte10;
        part.role7Contacts = t.role7Contacts;
        part.role8Contacts = t.role8Contacts;
        part.accessories = t.accessories;
        Json json = toJson(part);
        removeIds(json);
        // text7 of contacts is written after UpdateTask, by writeContactTexts.
        for (const char* role : {"role7Contacts", "role8Contacts"})
            for (Json& contact : json[role]) contact.erase("text7");
        return json;
    };
    // The rows are asked before the log: a logged line may come from another program, so matching
    // rows mean success whatever the log says.
    if (now && written(*now) == written(task)) return;
    if (logged) libraryFailed(tail, what + " could not be updated");
    throw refused(what + " was not updated: the library logged nothing, but the stored task differs from the document");
}

void writeContactTexts(uint32_t userId, uint32_t noticeId, const std::vector<ContactList>& lists) {
    bool any = false;
    for (const ContactList& list : lists)
        for (const stContact& contact : *list.contacts) any = any || !contact.text7.empty();
    // With no text7 to store, no rows are read and the count check below does not run either.
    if (!any) return;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<const Row*>> rows;
    // rows keeps pointers into this vector, so it must not grow or be reordered while they are in
    // use.
    std::vector<Row> stored = readRows(userId, kContactTable, kContactColumns, 2, noticeId);
    for (const Row& row : stored) rows[{row[3].number, row[4].number}].push_back(&row);
    for (const ContactList& list : lists) {
        // Looking up a pair without rows creates an empty entry. The size check then passes for an
        // empty list and refuses a list whose contacts have no rows.
        const std::vector<const Row*>& written = rows[{list.owner, list.role}];
        if (written.size() != list.contacts->size())
            throw refused("the contacts of role " + std::to_string(list.role) + " of notice " +
                          std::to_string(noticeId) + " were not all written");
        std::size_t i = 0;
        for (const stContact& contact : *list.contacts) {
            const Row& row = *written[i++];
            // Contacts and rows are paired by position, and matching rows are left alone. For two
            // contacts with the texts "" and "x" on fresh rows, the first row already matches and
            // just the second gets an update of column 7.
            if (row[6].text != contact.text7)
                setNumbers(userId, kContactTable, row[0].number, {7}, {text(contact.text7)},
                           "the text7 of contact row " + std::to_string(row[0].number));
        }
    }
}

// The result points into notice, so it is valid as long as the notice lives and its lists stay in
// place. The tasks must already have their stored ids, because these become the owners.
std::vector<ContactList> contactListsOf(const stNotice& notice, uint32_t noticeId) {
    std::vector<ContactList> lists;
    for (uint32_t role = 0; role < 5; ++role) lists.push_back({noticeId, role, &notice.roleContacts[role]});
    lists.push_back({noticeId, 5, &notice.role5Contacts});
    if (!notice.vSummary.empty()) lists.push_back({noticeId, 6, &notice.vSummary.front().contacts});
    for (const stTask& task : notice.vTask) {
        lists.push_back({task.taskId, 7, &task.role7Contacts});
        lists.push_back({task.taskId, 8, &task.role8Contacts});
    }
    return lists;
}

uint32_t addNoticeDocument(uint32_t userId, NoticeDocument& document, std::vector<uint32_t>* taskIds) {
    stNotice& notice = document.notice;
    LogTail tail;
    if (AddNewNotice(&notice) != 1) libraryFailed(tail, "the notice could not be added");
    uint32_t id = notice.noticeId;
    if (!notice.vSummary.empty()) writeSummary(notice.vSummary.front(), id);
    for (stTask& task : notice.vTask) {
        uint32_t taskId = addTask(task, id);
        if (taskIds) taskIds->push_back(taskId);
    }
    // Has to follow the summary and the tasks: their contact rows must exist, and addTask must
    // have put the new ids into notice.vTask.
    writeContactTexts(userId, id, contactListsOf(notice, id));
    if (!document.uid.empty() && !storeNoticeUid(id, document.uid))
        throw refused("the identity of notice " + std::to_string(id) + " could not be stored");
    if (!document.calendar.empty()) storeCalendarColumns(userId, id, document.calendar);
    return id;
}

void rewriteNotice(uint32_t userId, uint32_t id, NoticeDocument& document) {
    stNotice& notice = document.notice;
    std::string what = "notice " + std::to_string(id);
    if (!document.calendarCarried) {
        // A document that does not carry the calendar's fields (one written before they were)
        // leaves the stored ones as they are.
        std::vector<NoticeDocument> before = readStoredNotices(userId, id);
        // Copying the stored calendar into the document makes the later write repeat it and the
        // final comparison expect it. The caller's document is changed by this.
        if (!before.empty()) document.calendar = before.front().calendar;
        document.calendarCarried = true;
    }
    LogTail tail;
    if (UpdateNotice(&notice, id) != 1) libraryFailed(tail, what + " could not be updated");
    // The columns only the add writes.
    setNumbers(userId, kNoticeTable, id, {1, 2, 3, 4, 5},
               {number(notice.category), text(notice.sendMark), number(notice.state), number(notice.value4),
                number(notice.value5)},
               what);
    // A missing summary is written as a default one, so that an earlier summary does not survive
    // the rewrite.
    writeSummary(notice.vSummary.empty() ? stSummary{} : notice.vSummary.front(), id);

    std::vector<Row> storedTasks = readRows(userId, kTaskTable, {0}, 2, id);
    std::size_t k = 0;
    // Tasks are matched by position, not by the ids in the document. With stored tasks 11, 12 and
    // 13 and two in the document, 11 and 12 are overwritten and 13 is erased below; with four in
    // the document, the fourth is added.
    for (stTask& task : notice.vTask) {
        if (k < storedTasks.size()) {
            uint32_t taskId = storedTasks[k].front().number;
            // The stored id replaces whatever the document held, so that contactListsOf finds this
            // task's rows.
            task.taskId = taskId;
            UpdateTask(&task, taskId, id);
            // Sets text1, state and value4, which are not among the fields UpdateTask writes.
            setNumbers(userId, kTaskTable, taskId, {1, 3, 4},
                       {text(task.text1), number(task.state), number(task.value4)},
                       "task " + std::to_string(taskId) + " of " + what);
        } else {
            addTask(task, id);
        }
        ++k;
    }
    // k continues from the loop above, so this covers just the stored tasks past the document's
    // last.
    for (; k < storedTasks.size(); ++k) {
        uint32_t taskId = storedTasks[k].front().number;
        std::string task = "task " + std::to_string(taskId) + " of " + what;
        // The rows that refer to the task go before the task itself, so a failure part way does
        // not leave them without their owner.
        for (uint32_t role : {7u, 8u}) eraseWhere(userId, kContactTable, {{2, id}, {3, taskId}, {5, role}}, task);
        eraseWhere(userId, kAccessoryTable, {{1, id}, {2, taskId}, {3, 2}}, task);
        eraseWhere(userId, kTaskTable, {{0, taskId}}, task);
    }
    writeContactTexts(userId, id, contactListsOf(notice, id));
    // Called for an empty calendar too, unlike in addNoticeDocument, because this notice may
    // already have calendar values stored.
    storeCalendarColumns(userId, id, document.calendar);

    // UpdateTask reports nothing: the whole notice read back says whether everything took.
    std::vector<NoticeDocument> stored = readStoredNotices(userId, id);
    // A notice that can no longer be read counts as a failed update. Ids and uid do not take part
    // in the comparison.
    if (stored.empty() || comparable(stored.front()) != comparable(document))
        throw refused(what +
                      " was not updated: the library logged nothing, but the stored notice differs from the document");
}

}  // namespace zcli
