#include "host/stored_notice.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <zandrel/store.h>
#include "formats/calendar_store.h"
#include "formats/identity.h"
#include "host/host.h"
#include "host/text.h"

namespace zcli {
namespace {
// ---- a to-do's fields beside its task (the task calendar table) ----------------------------

// The stored fields of the notice's tasks (taskIds, in the order of calendar.taskUids), by UID.
void takeToDos(const CalendarBatch& batch, const std::vector<uint32_t>& taskIds, CalendarColumns& calendar) {
    for (std::size_t k = 0; k < taskIds.size() && k < calendar.taskUids.size(); ++k)
        if (auto found = batch.toDos.find(taskIds[k]); found != batch.toDos.end())
            calendar.toDos[calendar.taskUids[k]] = found->second;
}

const ToDoFields* toDoOf(const CalendarColumns& calendar, const std::string& uid) {
    auto found = calendar.toDos.find(uid);
    return found == calendar.toDos.end() ? nullptr : &found->second;
}

// A stored task the document names: its to-do's fields as the document gives them, where it gives
// any and they differ from the stored ones; true when they were written.
bool rewriteToDo(uint32_t userId, uint32_t noticeId, uint32_t taskId, const NoticeDocument& stored,
                 const CalendarColumns& wanted, const std::string& uid) {
    const ToDoFields* given = toDoOf(wanted, uid);
    if (!given) return false;
    const ToDoFields* had = toDoOf(stored.calendar, uid);
    const ToDoFields fields = given->over(had ? *had : ToDoFields{});
    if (had ? *had == fields : fields.empty()) return false;
    writeTaskUid(userId, noticeId, taskId, stored.uid, uid, &fields);
    return true;
}

// The fields of every task the notice holds afterwards: the document's, else the stored ones.
std::map<std::string, ToDoFields> toDosAfter(const CalendarColumns& wanted, const CalendarColumns& stored,
                                             const std::map<uint32_t, std::string>& uidAfter,
                                             const std::map<uint32_t, stTask>& after) {
    std::map<std::string, ToDoFields> out;
    for (const auto& entry : after) {
        auto uid = uidAfter.find(entry.first);
        if (uid == uidAfter.end()) continue;
        const ToDoFields* given = toDoOf(wanted, uid->second);
        const ToDoFields* had = toDoOf(stored, uid->second);
        ToDoFields fields = given ? given->over(had ? *had : ToDoFields{}) : had ? *had : ToDoFields{};
        if (!fields.empty()) out[uid->second] = std::move(fields);
    }
    return out;
}

constexpr uint32_t kNoticeColumns = 31;
// Notices read together when all of them are read: each table is read once for them, and the
// rows of so many notices are all that is held at a time.
constexpr std::size_t kNoticesRead = 100;
// The named columns first, then those no field names (otherRowColumns), from index 7 on.
const std::vector<uint32_t> kContactColumns{0, 1, 2, 3, 5, 6, 7, 4};
const std::vector<uint32_t> kAccessoryColumns{0, 1, 2, 3, 5, 6, 7, 4};
constexpr std::size_t kFirstOther = 7;
const std::vector<uint32_t> kTaskColumns{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

std::vector<uint32_t> allNoticeColumns() {
    std::vector<uint32_t> columns;
    for (uint32_t c = 0; c < kNoticeColumns; ++c) columns.push_back(c);
    return columns;
}

// Child rows by (notice, owner, role or kind), in row order.
using Key = std::tuple<uint32_t, uint32_t, uint32_t>;

stContact contactFrom(const store::Row& row) {
    stContact contact;
    contact.value1 = row[1].number;
    contact.userName = row[5].text;
    contact.text7 = row[6].text;
    return contact;
}

stAccessory accessoryFrom(const store::Row& row) {
    stAccessory accessory;
    accessory.accessoryId = row[0].number;
    accessory.text5 = row[4].text;
    accessory.value6 = row[5].number;
    accessory.text7 = row[6].text;
    return accessory;
}

using RowColumns = std::map<uint32_t, uint32_t>;

// The rows of one list, with what each holds in the columns no field names.
template <class R>
struct Rows {
    std::list<R> records;
    std::vector<RowColumns> others;
};

template <class R>
void keep(std::map<Key, Rows<R>>& rows, const Key& key, R record, const store::Row& row, bool contact) {
    Rows<R>& list = rows[key];
    list.records.push_back(std::move(record));
    RowColumns& others = list.others.emplace_back();
    const std::vector<uint32_t>& columns = otherRowColumns(contact);
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (uint32_t value = row[kFirstOther + c].number; value != 0) others[columns[c]] = value;
}

// The JSON pointer of the list a notice's contact of that role, or file of that kind, is in: the
// notice's own, or (task given) that of the document's task at that place; "" for none.
std::string listPath(bool contact, uint32_t list, std::optional<std::size_t> task) {
    const std::string of = task ? "/tasks/" + std::to_string(*task) : "";
    if (contact) {
        if (list < 5 && !task) return "/roleContacts/" + std::to_string(list);
        if (list == 5 && !task) return "/role5Contacts";
        if (list == 6 && !task) return "/summary/contacts";
        if ((list == 7 || list == 8) && task) return of + "/role" + std::to_string(list) + "Contacts";
        return "";
    }
    if (list == 0 && !task) return "/accessories";
    if (list == 1 && !task) return "/summary/accessories";
    if (list == 2 && task) return of + "/accessories";
    return "";
}
bool ownedByTask(bool contact, uint32_t list) { return contact ? list == 7 || list == 8 : list == 2; }

// The list's records, their other columns noted in document under their pointers.
template <class R>
std::list<R> take(std::map<Key, Rows<R>>& rows, const Key& key, bool contact, std::optional<std::size_t> task,
                  NoticeDocument& document) {
    auto found = rows.find(key);
    if (found == rows.end()) return {};
    const std::string at = listPath(contact, std::get<2>(key), task);
    for (std::size_t k = 0; k < found->second.others.size(); ++k)
        if (!found->second.others[k].empty())
            document.rowColumns[at + "/" + std::to_string(k)] = std::move(found->second.others[k]);
    return std::move(found->second.records);
}

void removeIds(Json& document) {
    if (document.is_object()) {
        for (const char* id : {"uid", "noticeId", "taskId", "accessoryId"}) document.erase(id);
        for (auto& item : document.items()) removeIds(item.value());
    } else if (document.is_array()) {
        for (auto& element : document) removeIds(element);
    }
}

bool holdsNothing(const stSummary& summary) {
    return summary.content.empty() && summary.state == 0 && summary.value11 == 0 && summary.contacts.empty() &&
           summary.accessories.empty();
}

void setNumbers(uint32_t userId, store::Table table, uint32_t rowId, const std::vector<uint32_t>& columns,
                const std::vector<store::Value>& values, const std::string& what) {
    if (int rc = store::updateRow(userId, table, rowId, columns, values); rc != 0)
        throw refused(what + " could not be written: " + resultInWords(rc));
}

store::Value number(uint32_t n) {
    store::Value v;
    v.number = n;
    return v;
}
store::Value text(const std::u16string& t) {
    store::Value v;
    v.text = t;
    return v;
}

// Erases the rows of a table matching every (column, value).
void eraseWhere(uint32_t userId, store::Table table, const std::vector<std::pair<uint32_t, uint32_t>>& equal,
                const std::string& what) {
    if (int rc = store::eraseRows(userId, table, equal); rc != 0)
        throw refused(what + " could not be removed: " + resultInWords(rc));
}

// Makes the columns no field names hold exactly these values (the others none).
void writeOtherColumns(uint32_t userId, uint32_t id, const std::map<uint32_t, Json>& others) {
    std::vector<store::Value> values;
    for (uint32_t column : otherNoticeColumns()) {
        store::Value& v = values.emplace_back();
        auto found = others.find(column);
        if (found == others.end()) continue;
        if (textColumn(column))
            v.text = toUtf16(found->second.get<std::string>());
        else
            v.number = found->second.get<uint32_t>();
    }
    setNumbers(userId, store::Table::notices, id, otherNoticeColumns(), values,
               "the other columns of notice " + std::to_string(id));
}

// Makes the notice's contact and file rows hold in their other columns what the document gives
// them (none: 0): the library's writers and the contact writer here add rows without them. Rows
// of tasks the document does not name, of the summary unless `summary`, and of the notice itself
// unless `noticeRows`, stay as they are.
void writeRowColumns(uint32_t userId, uint32_t id, const NoticeDocument& document, bool summary,
                     bool noticeRows = true) {
    std::map<uint32_t, std::size_t> taskAt;
    for (std::size_t i = 0; i < document.notice.vTask.size(); ++i) taskAt[document.notice.vTask[i].taskId] = i;
    for (bool contact : {true, false}) {
        const store::Table table = contact ? store::Table::contacts : store::Table::accessories;
        const std::vector<uint32_t>& others = otherRowColumns(contact);
        std::vector<uint32_t> columns{0, contact ? 3u : 2u, contact ? 5u : 3u};
        columns.insert(columns.end(), others.begin(), others.end());
        std::map<std::pair<uint32_t, uint32_t>, std::size_t> place;  // the next of each list
        std::vector<std::pair<uint32_t, std::vector<store::Value>>> changes;
        store::forEachRow(userId, table, columns, contact ? 2 : 1, id, [&](const store::Row& row) {
            const uint32_t owner = row[1].number, list = row[2].number;
            const std::size_t k = place[{owner, list}]++;
            std::optional<std::size_t> task;
            if (ownedByTask(contact, list)) {
                auto found = taskAt.find(owner);
                if (found == taskAt.end()) return;
                task = found->second;
            } else if (owner != id || !noticeRows) {
                return;
            }
            std::string at = listPath(contact, list, task);
            if (at.empty() || (!summary && at.rfind("/summary/", 0) == 0)) return;
            auto wanted = document.rowColumns.find(at + "/" + std::to_string(k));
            std::vector<store::Value> values;
            bool differs = false;
            for (std::size_t c = 0; c < others.size(); ++c) {
                uint32_t value = 0;
                if (wanted != document.rowColumns.end())
                    if (auto given = wanted->second.find(others[c]); given != wanted->second.end())
                        value = given->second;
                differs = differs || row[3 + c].number != value;
                values.push_back(number(value));
            }
            if (differs) changes.emplace_back(row[0].number, std::move(values));
        });
        for (const auto& [rowId, values] : changes)
            setNumbers(userId, table, rowId, others, values,
                       std::string("the other columns of a ") + (contact ? "contact" : "file") + " of notice " +
                           std::to_string(id));
    }
}

// The other columns of the rows a rewritten notice holds, by their pointers in `after` (its tasks
// in id order): the document's for what it wrote, the stored ones for the tasks it kept (and the
// summary, unless written).
std::map<std::string, RowColumns> rowColumnsAfter(const NoticeDocument& document, const NoticeDocument& stored,
                                                  const stNotice& after, bool summaryWritten) {
    std::map<uint32_t, std::size_t> placeAfter;
    for (std::size_t j = 0; j < after.vTask.size(); ++j) placeAfter[after.vTask[j].taskId] = j;
    std::map<std::string, RowColumns> rows;
    // A task's rows move from its place in `of` to its place after.
    auto carry = [&](const NoticeDocument& of, bool tasks, bool summary) {
        for (const auto& [at, columns] : of.rowColumns) {
            if (at.rfind("/tasks/", 0) != 0) {
                if (!tasks && (at.rfind("/summary/", 0) == 0) == summary) rows[at] = columns;
                continue;
            }
            if (!tasks) continue;
            const std::size_t end = at.find('/', 7);
            const std::size_t i = std::stoul(at.substr(7, end - 7));
            if (i >= of.notice.vTask.size()) continue;
            auto to = placeAfter.find(of.notice.vTask[i].taskId);
            if (to != placeAfter.end()) rows["/tasks/" + std::to_string(to->second) + at.substr(end)] = columns;
        }
    };
    carry(document, false, false);
    carry(summaryWritten ? document : stored, false, true);
    std::set<uint32_t> named;
    for (const stTask& task : document.notice.vTask) named.insert(task.taskId);
    NoticeDocument kept;
    for (const stTask& task : stored.notice.vTask) kept.notice.vTask.push_back(task);
    for (const auto& [at, columns] : stored.rowColumns)
        if (at.rfind("/tasks/", 0) == 0) {
            const std::size_t end = at.find('/', 7);
            const std::size_t i = std::stoul(at.substr(7, end - 7));
            if (i < stored.notice.vTask.size() && !named.count(stored.notice.vTask[i].taskId))
                kept.rowColumns[at] = columns;
        }
    carry(kept, true, false);
    carry(document, true, false);
    return rows;
}

// A task row as the document carries it, without its contacts and files.
stTask taskFrom(const store::Row& row) {
    stTask task;
    task.taskId = row[0].number;
    task.text1 = row[1].text;
    task.noticeId = row[2].number;
    task.state = row[3].number;
    task.value4 = row[4].number;
    for (int i = 0; i < 5; ++i) task.texts[i] = row[5 + i].text;
    task.byte10 = static_cast<uint8_t>(row[10].number);
    return task;
}

// The notice row's own fields, its summary, what the store keeps of it beyond them and what a
// host stored in the columns no field names.
NoticeDocument noticeFrom(uint32_t userId, const store::Row& row, CalendarBatch& batch) {
    uint32_t noticeId = row[0].number;
    NoticeDocument document;
    StoredCalendar calendar = std::move(batch.calendars[noticeId]);
    const std::vector<uint32_t>& taken = batch.taken[noticeId];
    document.uid = uidOf(userId, noticeId, calendar.uid, row[kCreatedColumn].text);
    document.calendar = std::move(calendar.columns);
    document.zone = std::move(calendar.zone);
    for (uint32_t column : otherNoticeColumns()) {
        if (std::find(taken.begin(), taken.end(), column) != taken.end()) continue;
        if (textColumn(column) && !row[column].text.empty()) document.otherColumns[column] = toUtf8(row[column].text);
        if (!textColumn(column) && row[column].number != 0) document.otherColumns[column] = row[column].number;
    }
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
    stSummary& summary = n.vSummary.emplace_back();
    summary.noticeId = noticeId;
    summary.state = row[10].number;
    summary.value11 = row[11].number;
    summary.content = row[12].text;
    return document;
}

// The notices with these ids that there are, whole, in ascending id: their rows, then the
// contacts, files, tasks and what the store keeps of them, each table read once for all of them.
std::vector<NoticeDocument> readNotices(uint32_t userId, const std::vector<uint32_t>& ids) {
    // Every table's read of the batch at once: the ids are the notices' own, so each other table
    // is read by them rather than by the notice rows found.
    std::vector<store::Row> rows;
    std::map<Key, Rows<stContact>> contacts;
    std::map<Key, Rows<stAccessory>> accessories;
    std::map<uint32_t, std::vector<stTask>> tasks;
    CalendarBatch calendars;
    std::vector<store::RowRead> reads{
        {store::Table::notices, allNoticeColumns(), 0, ids, [&](const store::Row& row) { rows.push_back(row); }},
        {store::Table::contacts, kContactColumns, 2, ids,
         [&](const store::Row& row) {
             keep(contacts, {row[2].number, row[3].number, row[4].number}, contactFrom(row), row, true);
         }},
        {store::Table::accessories, kAccessoryColumns, 1, ids,
         [&](const store::Row& row) {
             keep(accessories, {row[1].number, row[2].number, row[3].number}, accessoryFrom(row), row, false);
         }},
        {store::Table::tasks, kTaskColumns, 2, ids,
         [&](const store::Row& row) { tasks[row[2].number].push_back(taskFrom(row)); }}};
    for (store::RowRead& read : calendarReads(userId, ids, calendars)) reads.push_back(std::move(read));
    store::forEachRowOfEach(userId, reads);
    std::vector<NoticeDocument> documents;
    if (rows.empty()) return documents;
    std::vector<const store::Row*> noticeRows;
    for (const store::Row& row : rows) noticeRows.push_back(&row);
    fillCalendarBatch(noticeRows, calendars);
    for (const store::Row& row : rows) {
        const uint32_t noticeId = row[0].number;
        NoticeDocument& document = documents.emplace_back(noticeFrom(userId, row, calendars));
        stNotice& n = document.notice;
        n.vTask = std::move(tasks[noticeId]);
        std::vector<uint32_t> taskIds;
        for (std::size_t i = 0; i < n.vTask.size(); ++i) {
            stTask& task = n.vTask[i];
            task.role7Contacts = take(contacts, {noticeId, task.taskId, 7}, true, i, document);
            task.role8Contacts = take(contacts, {noticeId, task.taskId, 8}, true, i, document);
            task.accessories = take(accessories, {noticeId, task.taskId, 2}, false, i, document);
            taskIds.push_back(task.taskId);
        }
        document.calendar.taskUids = taskIds.empty()
                                         ? std::vector<std::string>()
                                         : taskUidsOf(calendars, document.uid, taskIds, document.calendar.taskUids);
        takeToDos(calendars, taskIds, document.calendar);
        for (uint32_t role = 0; role < 5; ++role)
            n.roleContacts[role] = take(contacts, {noticeId, noticeId, role}, true, std::nullopt, document);
        n.role5Contacts = take(contacts, {noticeId, noticeId, 5}, true, std::nullopt, document);
        n.accessories = take(accessories, {noticeId, noticeId, 0}, false, std::nullopt, document);
        stSummary& summary = n.vSummary.front();
        summary.contacts = take(contacts, {noticeId, noticeId, 6}, true, std::nullopt, document);
        summary.accessories = take(accessories, {noticeId, noticeId, 1}, false, std::nullopt, document);
        if (holdsNothing(summary)) n.vSummary.clear();
    }
    return documents;
}

// One notice whole.
std::optional<NoticeDocument> readNotice(uint32_t userId, uint32_t noticeId) {
    std::vector<NoticeDocument> documents = readNotices(userId, {noticeId});
    if (documents.empty()) return std::nullopt;
    return std::move(documents.front());
}

// The stored task of the notice with that id, whole; none when the notice has no such task.
std::optional<stTask> readTask(uint32_t userId, uint32_t noticeId, uint32_t taskId) {
    std::optional<stTask> task;
    store::forEachRow(userId, store::Table::tasks, kTaskColumns, 0, taskId, [&](const store::Row& row) {
        if (row[2].number == noticeId) task = taskFrom(row);
    });
    if (!task) return task;
    // Owner ids of tasks and of notices share one column: the role or kind tells them apart.
    store::forEachRow(userId, store::Table::contacts, kContactColumns, 3, taskId, [&](const store::Row& row) {
        if (row[2].number != noticeId) return;
        if (row[4].number == 7) task->role7Contacts.push_back(contactFrom(row));
        if (row[4].number == 8) task->role8Contacts.push_back(contactFrom(row));
    });
    store::forEachRow(userId, store::Table::accessories, kAccessoryColumns, 2, taskId, [&](const store::Row& row) {
        if (row[1].number == noticeId && row[3].number == 2) task->accessories.push_back(accessoryFrom(row));
    });
    return task;
}

// Takes the contact lists out of records for a library writer that would store them without
// their text7, and gives them back at the end of the scope.
class ContactsSetAside {
public:
    explicit ContactsSetAside(std::initializer_list<std::list<stContact>*> lists) {
        for (std::list<stContact>* list : lists) {
            kept_.emplace_back(list, std::move(*list));
            list->clear();
        }
    }
    ~ContactsSetAside() {
        for (auto& [list, contacts] : kept_) *list = std::move(contacts);
    }
    ContactsSetAside(const ContactsSetAside&) = delete;
    ContactsSetAside& operator=(const ContactsSetAside&) = delete;

private:
    std::vector<std::pair<std::list<stContact>*, std::list<stContact>>> kept_;
};

// The contact rows of one list, in list order, each with its text7: the columns the library's
// add writes, and text7 with them.
void addContacts(uint32_t userId, uint32_t noticeId, uint32_t owner, uint32_t role,
                 const std::list<stContact>& contacts) {
    if (contacts.empty()) return;
    for (const stContact& contact : contacts) {
        std::vector<store::Value> values(6);
        values[0].number = noticeId;
        values[1].number = owner;
        values[2].text = contact.userName;
        values[3].number = role;
        values[4].number = contact.value1;
        values[5].text = contact.text7;
        if (int rc = store::addRow(userId, store::Table::contacts, {2, 3, 6, 5, 1, 7}, values); rc != 0)
            throw refused("a contact of role " + std::to_string(role) + " of notice " + std::to_string(noticeId) +
                          " could not be written: " + resultInWords(rc));
    }
}

void addNoticeContacts(uint32_t userId, const stNotice& notice, uint32_t id) {
    for (uint32_t role = 0; role < 5; ++role) addContacts(userId, id, id, role, notice.roleContacts[role]);
    addContacts(userId, id, id, 5, notice.role5Contacts);
}

void addTaskContacts(uint32_t userId, const stTask& task, uint32_t taskId, uint32_t noticeId) {
    addContacts(userId, noticeId, taskId, 7, task.role7Contacts);
    addContacts(userId, noticeId, taskId, 8, task.role8Contacts);
}

// Erases a task with its contacts and files.
void removeTask(uint32_t userId, uint32_t id, uint32_t taskId) {
    std::string task = "task " + std::to_string(taskId) + " of notice " + std::to_string(id);
    for (uint32_t role : {7u, 8u}) eraseWhere(userId, store::Table::contacts, {{2, id}, {3, taskId}, {5, role}}, task);
    eraseWhere(userId, store::Table::accessories, {{1, id}, {2, taskId}, {3, 2}}, task);
    eraseWhere(userId, store::Table::tasks, {{0, taskId}}, task);
}

std::string valueText(const Json& value) { return value.is_null() ? "nothing" : value.dump(); }

[[noreturn]] void differs(const std::string& what, const Difference& difference) {
    throw refused(what + " was not stored as the document gives it: " +
                  (difference.path.empty() ? "/" : difference.path) + " is " + valueText(difference.stored) +
                  " in the database, " + valueText(difference.wanted) + " in the document");
}

// The writers of one part, failures quoting what the library logged since tail was taken (one
// tail for a whole notice: finding the log costs a few system calls).
void writeSummary(const LogTail& tail, uint32_t userId, stSummary& summary, uint32_t noticeId) {
    {
        ContactsSetAside aside{&summary.contacts};
        if (AddNewSummary(&summary, &noticeId) != 1)
            libraryFailed(tail, "the summary of notice " + std::to_string(noticeId) + " could not be written");
    }
    addContacts(userId, noticeId, noticeId, 6, summary.contacts);
}

uint32_t addTask(const LogTail& tail, uint32_t userId, stTask& task, uint32_t noticeId) {
    {
        ContactsSetAside aside{&task.role7Contacts, &task.role8Contacts};
        if (AddNewTask(&noticeId, &task) != 1)
            libraryFailed(tail, "a task could not be added to notice " + std::to_string(noticeId));
    }
    addTaskContacts(userId, task, task.taskId, noticeId);
    return task.taskId;
}

void updateTask(const LogTail& tail, uint32_t userId, stTask& task, uint32_t taskId, uint32_t noticeId) {
    std::string what = "task " + std::to_string(taskId) + " of notice " + std::to_string(noticeId);
    {
        ContactsSetAside aside{&task.role7Contacts, &task.role8Contacts};
        UpdateTask(&task, taskId, noticeId);
    }
    // The rows say whether the update took; the log, which may not have been writable, and
    // which other programs write to as well, says why not.
    bool logged = !tail.lastLine().empty();
    std::optional<stTask> now;
    try {
        now = readTask(userId, noticeId, taskId);
    } catch (const Failure& failure) {
        if (logged) libraryFailed(tail, what + " could not be updated");
        throw refused("cannot tell whether " + what +
                      " was updated: the library logged nothing and reading it back failed (" + failure.what() + ")");
    }
    // What UpdateTask writes: texts 0-4, byte10 and the files (the contacts, set aside, it
    // only erased).
    auto written = [](const stTask& t) {
        stTask part;
        for (int i = 0; i < 5; ++i) part.texts[i] = t.texts[i];
        part.byte10 = t.byte10;
        part.accessories = t.accessories;
        return comparable(part);
    };
    if (!now || written(*now) != written(task) || !now->role7Contacts.empty() || !now->role8Contacts.empty()) {
        if (logged) libraryFailed(tail, what + " could not be updated");
        throw refused(what +
                      " was not updated: the library logged nothing, but the stored task differs from the document");
    }
    // The columns only the add writes, and the contacts with their text7.
    setNumbers(userId, store::Table::tasks, taskId, {1, 3, 4},
               {text(task.text1), number(task.state), number(task.value4)}, what);
    addTaskContacts(userId, task, taskId, noticeId);
    now = readTask(userId, noticeId, taskId);
    if (!now) throw refused(what + " is gone after its update");
    if (auto difference = firstDifference(comparable(*now), comparable(task))) differs(what, *difference);
}

}  // namespace

void forEachStoredNotice(uint32_t userId, const std::function<void(NoticeDocument&)>& take,
                         std::optional<uint32_t> only) {
    store::ReadScope snapshot(userId);
    if (only) {
        if (std::optional<NoticeDocument> document = readNotice(userId, *only)) take(*document);
        return;
    }
    std::vector<uint32_t> ids;
    store::forEachRow(userId, store::Table::notices, {0}, -1, 0,
                      [&](const store::Row& row) { ids.push_back(row[0].number); });
    for (std::size_t first = 0; first < ids.size(); first += kNoticesRead) {
        const std::vector<uint32_t> batch(ids.begin() + first,
                                          ids.begin() + std::min(ids.size(), first + kNoticesRead));
        const std::string which =
            batch.size() == 1 ? "notice " + std::to_string(batch.front())
                              : "notices " + std::to_string(batch.front()) + " to " + std::to_string(batch.back());
        std::vector<NoticeDocument> documents;
        try {
            documents = readNotices(userId, batch);
        } catch (const Failure& failure) {
            throw Failure(failure.code(), which + " could not be read: " + failure.what());
        }
        // The snapshot holds every notice whose id it listed.
        for (std::size_t k = 0; k < batch.size(); ++k)
            if (k >= documents.size() || documents[k].notice.noticeId != batch[k])
                throw refused("notice " + std::to_string(batch[k]) + " could not be read: its row is gone");
        for (NoticeDocument& document : documents) take(document);
    }
}

std::vector<NoticeDocument> readStoredNotices(uint32_t userId, std::optional<uint32_t> only) {
    std::vector<NoticeDocument> result;
    forEachStoredNotice(
        userId, [&](NoticeDocument& document) { result.push_back(std::move(document)); }, only);
    return result;
}

Json comparable(const NoticeDocument& document) {
    NoticeDocument copy;
    copy.notice = document.notice;
    if (!copy.notice.vSummary.empty() && holdsNothing(copy.notice.vSummary.front())) copy.notice.vSummary.clear();
    Json json = toJson(copy.notice);
    addRowColumns(json, document.rowColumns);
    removeIds(json);
    if (Json calendar = calendarJson(document.calendar); !calendar.is_null()) json["calendar"] = calendar;
    if (!document.otherColumns.empty()) json["otherColumns"] = otherColumnsJson(document.otherColumns);
    return json;
}

Json comparable(const stTask& task) {
    Json json = toJson(task);
    removeIds(json);
    return json;
}

std::optional<Difference> firstDifference(const Json& stored, const Json& wanted) {
    if (stored == wanted) return std::nullopt;
    if (stored.is_object() && wanted.is_object()) {
        for (const auto& item : wanted.items()) {
            auto found = stored.find(item.key());
            if (found == stored.end()) return Difference{"/" + item.key(), nullptr, item.value()};
            if (auto inner = firstDifference(*found, item.value())) {
                inner->path = "/" + item.key() + inner->path;
                return inner;
            }
        }
        for (const auto& item : stored.items())
            if (!wanted.contains(item.key())) return Difference{"/" + item.key(), item.value(), nullptr};
    } else if (stored.is_array() && wanted.is_array()) {
        for (std::size_t i = 0; i < std::min(stored.size(), wanted.size()); ++i)
            if (auto inner = firstDifference(stored[i], wanted[i])) {
                inner->path = "/" + std::to_string(i) + inner->path;
                return inner;
            }
        std::size_t i = std::min(stored.size(), wanted.size());
        return Difference{"/" + std::to_string(i), i < stored.size() ? stored[i] : Json(),
                          i < wanted.size() ? wanted[i] : Json()};
    }
    return Difference{"", stored, wanted};
}

void checkTaskIds(const stNotice& notice) {
    std::map<uint32_t, std::size_t> seen;
    std::size_t k = 0;
    for (const stTask& task : notice.vTask) {
        if (task.taskId != 0)
            if (auto [earlier, fresh] = seen.emplace(task.taskId, k); !fresh)
                throw inputError("the document's /tasks/" + std::to_string(k) + " names task " +
                                 std::to_string(task.taskId) + ", as /tasks/" + std::to_string(earlier->second) +
                                 " does");
        ++k;
    }
}

TaskTally& TaskTally::operator+=(const TaskTally& other) {
    added += other.added;
    updated += other.updated;
    unchanged += other.unchanged;
    kept += other.kept;
    removed += other.removed;
    return *this;
}

void writeSummary(uint32_t userId, stSummary& summary, uint32_t noticeId) {
    writeSummary(LogTail(), userId, summary, noticeId);
}

uint32_t addTask(uint32_t userId, stTask& task, uint32_t noticeId) {
    return addTask(LogTail(), userId, task, noticeId);
}

void updateTask(uint32_t userId, stTask& task, uint32_t taskId, uint32_t noticeId) {
    // The task's contact and file rows are written anew, and a task document carries none of
    // what a host stored in their columns that no field names: each row keeps it at its place.
    NoticeDocument kept;
    if (std::optional<NoticeDocument> before = readNotice(userId, noticeId)) {
        const std::vector<stTask>& tasks = before->notice.vTask;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            if (tasks[i].taskId != taskId) continue;
            const std::string of = "/tasks/" + std::to_string(i) + "/";
            for (const auto& [at, columns] : before->rowColumns)
                if (at.rfind(of, 0) == 0) kept.rowColumns["/tasks/0/" + at.substr(of.size())] = columns;
        }
    }
    updateTask(LogTail(), userId, task, taskId, noticeId);
    if (kept.rowColumns.empty()) return;
    kept.notice.vTask.emplace_back().taskId = taskId;
    writeRowColumns(userId, noticeId, kept, false, false);
}

uint32_t addNoticeDocument(uint32_t userId, NoticeDocument& document, std::vector<uint32_t>* taskIds) {
    stNotice& notice = document.notice;
    LogTail tail;
    {
        ContactsSetAside aside{&notice.roleContacts[0], &notice.roleContacts[1], &notice.roleContacts[2],
                               &notice.roleContacts[3], &notice.roleContacts[4], &notice.role5Contacts};
        if (AddNewNotice(&notice) != 1) libraryFailed(tail, "the notice could not be added");
    }
    uint32_t id = notice.noticeId;
    addNoticeContacts(userId, notice, id);
    if (!notice.vSummary.empty()) writeSummary(tail, userId, notice.vSummary.front(), id);
    std::vector<uint32_t> added;
    for (stTask& task : notice.vTask) added.push_back(addTask(tail, userId, task, id));
    if (taskIds) *taskIds = added;
    // Each task keeps the UID and the to-do's fields it came with.
    const std::vector<std::string>& uids = document.calendar.taskUids;
    if (std::any_of(uids.begin(), uids.end(), [](const std::string& uid) { return !uid.empty(); })) {
        std::string own = document.uid.empty() ? noticeUid(userId, id) : document.uid;
        for (std::size_t k = 0; k < added.size() && k < uids.size(); ++k)
            writeTaskUid(userId, id, added[k], own, uids[k], toDoOf(document.calendar, uids[k]));
    }
    // Its times are wall clocks of this process's zone.
    writeCalendar(userId, id, {document.uid, document.calendar, processZone()});
    if (!document.otherColumns.empty()) writeOtherColumns(userId, id, document.otherColumns);
    if (!document.rowColumns.empty()) writeRowColumns(userId, id, document, true);
    return id;
}

TaskTally rewriteNotice(uint32_t userId, uint32_t id, NoticeDocument& document, const NoticeDocument& stored,
                        RewriteRules rules) {
    stNotice& notice = document.notice;
    std::string what = "notice " + std::to_string(id);
    if (!document.calendarCarried) {
        // A document that does not carry the calendar's fields (one written before they were)
        // leaves the stored ones as they are; its tasks keep the UIDs they carry.
        std::vector<std::string> taskUids = std::move(document.calendar.taskUids);
        document.calendar = stored.calendar;
        document.calendar.taskUids = std::move(taskUids);
        document.calendarCarried = true;
    }
    if (!document.otherColumnsCarried) {
        document.otherColumns = stored.otherColumns;
        document.otherColumnsCarried = true;
    }
    LogTail tail;
    {
        ContactsSetAside aside{&notice.roleContacts[0], &notice.roleContacts[1], &notice.roleContacts[2],
                               &notice.roleContacts[3], &notice.roleContacts[4], &notice.role5Contacts};
        if (UpdateNotice(&notice, id) != 1) libraryFailed(tail, what + " could not be updated");
    }
    addNoticeContacts(userId, notice, id);
    // The columns only the add writes.
    setNumbers(userId, store::Table::notices, id, {1, 2, 3, 4, 5},
               {number(notice.category), text(notice.sendMark), number(notice.state), number(notice.value4),
                number(notice.value5)},
               what);
    // What the notice must hold afterwards.
    stNotice wanted = notice;
    if (!notice.vSummary.empty() || !rules.summaryWhenAbsent) {
        stSummary summary = notice.vSummary.empty() ? stSummary{} : notice.vSummary.front();
        writeSummary(tail, userId, summary, id);
        wanted.vSummary.assign(1, summary);
    } else {
        wanted.vSummary = stored.notice.vSummary;
    }

    // Tasks by their UID, or by their id within the notice where the document gives no UID: an id
    // of another bank names another task.
    TaskTally tally;
    std::map<uint32_t, const stTask*> storedTasks;
    std::map<std::string, uint32_t> storedByUid;
    std::map<uint32_t, std::string> uidAfter;  // of every task the notice holds afterwards
    for (std::size_t k = 0; k < stored.notice.vTask.size(); ++k) {
        const stTask& task = stored.notice.vTask[k];
        storedTasks[task.taskId] = &task;
        if (k < stored.calendar.taskUids.size()) {
            storedByUid.emplace(stored.calendar.taskUids[k], task.taskId);
            uidAfter[task.taskId] = stored.calendar.taskUids[k];
        }
    }
    std::map<uint32_t, stTask> after;
    const std::vector<std::string> docUids = document.calendar.taskUids;
    std::size_t k = 0;
    for (stTask& task : notice.vTask) {
        const std::string uid = k < docUids.size() ? docUids[k] : std::string();
        ++k;
        auto found = storedTasks.end();
        if (!uid.empty()) {
            auto named = storedByUid.find(uid);
            if (named != storedByUid.end()) found = storedTasks.find(named->second);
        } else if (task.taskId) {
            found = storedTasks.find(task.taskId);
        }
        if (found == storedTasks.end()) {
            addTask(tail, userId, task, id);
            writeTaskUid(userId, id, task.taskId, stored.uid, uid, toDoOf(document.calendar, uid));
            uidAfter[task.taskId] = uid.empty() ? derivedTaskUid(stored.uid, task.taskId) : uid;
            ++tally.added;
        } else {
            task.taskId = found->first;
            task.noticeId = id;
            bool toDoChanged = rewriteToDo(userId, id, task.taskId, stored, document.calendar, uidAfter[task.taskId]);
            if (comparable(*found->second) == comparable(task)) {
                tally.unchanged += toDoChanged ? 0 : 1;
                tally.updated += toDoChanged ? 1 : 0;
            } else {
                updateTask(tail, userId, task, task.taskId, id);
                ++tally.updated;
            }
            storedTasks.erase(found);
        }
        after[task.taskId] = task;
    }
    for (const auto& [taskId, task] : storedTasks) {
        if (rules.prune) {
            removeTask(userId, id, taskId);
            ++tally.removed;
        } else {
            after[taskId] = *task;
            ++tally.kept;
        }
    }
    wanted.vTask.clear();
    document.calendar.taskUids.clear();
    document.calendar.toDos = toDosAfter(document.calendar, stored.calendar, uidAfter, after);
    for (auto& [taskId, task] : after) {
        wanted.vTask.push_back(std::move(task));
        document.calendar.taskUids.push_back(uidAfter[taskId]);
    }
    CalendarColumns wantedRow = document.calendar, storedRow = stored.calendar;
    wantedRow.taskUids.clear();
    storedRow.taskUids.clear();
    wantedRow.toDos.clear();
    storedRow.toDos.clear();
    // The UID stays as stored: a document names the notice by it, it does not rename it.
    // A notice keeps the zone it was written in; one written by a host gets this process's.
    const std::string zone = stored.zone.empty() ? processZone() : stored.zone;
    if (wantedRow != storedRow || zone != stored.zone)
        writeCalendar(userId, id, {readCalendar(userId, id).uid, wantedRow, zone});
    if (document.otherColumns != stored.otherColumns) writeOtherColumns(userId, id, document.otherColumns);
    const bool summaryWritten = !notice.vSummary.empty() || !rules.summaryWhenAbsent;
    writeRowColumns(userId, id, document, summaryWritten);

    // UpdateTask reports nothing, and the component's writers may have failed unseen: the whole
    // notice read back says whether everything took.
    std::optional<NoticeDocument> now = readNotice(userId, id);
    if (!now) throw refused(what + " is gone after its update");
    NoticeDocument expected{document.uid, std::move(wanted), document.calendar, true, document.otherColumns};
    expected.rowColumns = rowColumnsAfter(document, stored, expected.notice, summaryWritten);
    if (auto difference = firstDifference(comparable(*now), comparable(expected))) differs(what, *difference);
    return tally;
}

void rewriteNotice(uint32_t userId, uint32_t id, NoticeDocument& document) {
    std::optional<NoticeDocument> stored = readNotice(userId, id);
    if (!stored) throw refused("there is no notice " + std::to_string(id));
    rewriteNotice(userId, id, document, *stored, {});
}

}  // namespace zcli
