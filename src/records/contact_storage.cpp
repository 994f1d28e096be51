/*
 * Stores and reads the contact and accessory lists that belong to a notice or to another owner
 * within it. Both kinds share the same templates: a list is written row by row from field vectors,
 * found again through a filter on notice id, owner id and role or kind, and read back by appending
 * to the caller's list. Writing has two routes, at once through addRow and eraseRows, or as steps
 * of a WritePlan that the caller runs later. Both routes use the same field builders, filters and
 * log texts. No transaction is opened here, so undoing a half-written list is up to the caller.
 */
#include "records/contact_storage.h"

#include <string_view>
#include <type_traits>
#include <vector>

#include "core/log.h"
#include "core/table_access.h"
#include "core/write_plan.h"
#include "records/spare_nodes.h"

namespace zandrel {
namespace {

// Texts of contacts and accessories may fill the whole buffer (its length in bytes).
constexpr int kTextSize = 2 * TextBuffer::kCharacters;

// One row per element, in list order; stops at the first failing add.
template <class Element, class FieldsOf>
int addEach(int table, const std::list<Element>& elements, FieldsOf fieldsOf, std::u16string_view addAbend) {
    // One vector serves all adds. Nothing here reads what an add leaves in it, so it is emptied
    // after each row and the next add starts with an empty one.
    std::vector<db::stSequenceData> sequences;
    for (const Element& element : elements) {
        if (addRow(table, fieldsOf(element), sequences) != 0) {
            WriteLog(addAbend);
            return 0;
        }
        sequences.clear();
    }
    // Also reached for an empty list, which counts as success without touching the table.
    return 1;
}

// The rows of one owner's list: its notice, its owner (the notice, or a task) and its role or kind.
template <TableColumn Column>
class OwnedBy : public Filter {
public:
    // The table comes from the column type, so a filter cannot mix one table's columns with the
    // other's number. The ids are handed to where by address, hence the reference parameters.
    OwnedBy(const uint32_t& noticeId, const uint32_t& ownerId, const uint32_t& list) : Filter(TableOf<Column>::table) {
        where(Column::noticeId, &noticeId, kNumber).where(Column::ownerId, &ownerId, kNumber);
        where(listColumn(), &list, kNumber);
    }

private:
    // The branch not taken is discarded at compile time; with a plain if, the return of the other
    // enum's value would not compile.
    static constexpr Column listColumn() {
        if constexpr (std::is_same_v<Column, ContactColumn>)
            return ContactColumn::role;
        else
            return AccessoryColumn::kind;
    }
};

// Appends one element per matching row, on the nodes of emptied lists where there are any. Only
// the reading of a row's values is guarded: the elements of earlier rows stay in out.
template <TableColumn Column, class Element, class ReadElement>
int appendRows(const ColumnList<Column>& columns, const uint32_t& noticeId, const uint32_t& ownerId,
               const uint32_t& list, const ReadMessages& messages, std::list<Element>& out, ReadElement readElement) {
    // A row's values go into a fresh element, which joins out only in the callback after the row,
    // so a row that fails midway adds no half-filled element.
    NodeFeed<Element> feed(out);
    const NoticeRows which{TableOf<Column>::table, noticeId, ownerId, list};
    const ReadResult read = readRows(
        columns, which, messages, OnThrow::stop, [&](auto& row) { readElement(row, feed.fresh()); },
        [&] { feed.append(); });
    // Only a failed read gives 0. An owner without rows is a success that leaves out as it was.
    return read == ReadResult::failed ? 0 : 1;
}

// The noticeId and ownerId fields come first in both.
std::vector<db::stFieldData> contactFields(const stContact& contact, const uint32_t& noticeId, const uint32_t& ownerId,
                                           const uint32_t& role) {
    using C = ContactColumn;
    // Positions matter: planEach names fields 0 and 1 by index when an id is filled in later, so a
    // new field belongs after these two.
    return {field(C::noticeId, kNumber, &noticeId), field(C::ownerId, kNumber, &ownerId),
            field(C::userName, kText, contact.userName.c_str()), field(C::role, kNumber4, &role),
            field(C::value1, kNumber4, &contact.value1)};
}

std::vector<db::stFieldData> accessoryFields(const stAccessory& accessory, const uint32_t& noticeId,
                                             const uint32_t& ownerId, const uint32_t& kind) {
    using A = AccessoryColumn;
    // value8 repeats value6.
    return {field(A::noticeId, kNumber, &noticeId),
            field(A::ownerId, kNumber, &ownerId),
            field(A::kind, kNumber, &kind),
            field(A::text5, kText, accessory.text5.c_str()),
            field(A::text7, kText, accessory.text7.c_str()),
            field(A::value8, kNumber, &accessory.value6),
            field(A::value6, kNumber, &accessory.value6)};
}

// Example: addNoticeSteps plans the notice row as step 0 and passes ownerFrom 0, so fields 0 and 1
// of each contact both take the new notice id in place of the 0 given. With noticeToo false only
// field 1, the owner, is taken from that step. updateNoticeSteps passes -1, and the ids given are
// used as they are.
template <class Element, class FieldsOf>
void planEach(WritePlan& plan, int table, const std::list<Element>& elements, FieldsOf fieldsOf, int ownerFrom,
              bool noticeToo, std::u16string_view addAbend) {
    for (const Element& element : elements) {
        // Tested before the casts below: -1 turned into size_t would be a huge step number.
        if (ownerFrom < 0)
            plan.add(table, fieldsOf(element), addAbend);
        else if (noticeToo)
            plan.addTakingId(table, fieldsOf(element), {0, 1}, static_cast<size_t>(ownerFrom), addAbend);
        else
            plan.addTakingId(table, fieldsOf(element), {1}, static_cast<size_t>(ownerFrom), addAbend);
    }
}

constexpr std::u16string_view kContactAddAbend = u"AddContactEx add Abend";
constexpr std::u16string_view kAccessoryAddAbend = u"AddAccessoryEx add Abend";
// The message names the adding operation; stored logs and their readers know it so.
constexpr std::u16string_view kContactEraseAbend = u"AddContactEx erase Abend";
// Spelled as stored logs have always carried it, leading blank included.
constexpr std::u16string_view kAccessoryEraseAbend = u" DeleteAccessoryExerase Abend";

// Turns eraseRows' 0 for success into the 1 that callers here expect.
int eraseOwned(int table, const Filter& filter, std::u16string_view eraseAbend) {
    if (eraseRows(table, filter) != 0) {
        WriteLog(eraseAbend);
        return 0;
    }
    return 1;
}

}  // namespace

int AddContactEx(const std::list<stContact>& contacts, const uint32_t& noticeId, const uint32_t& ownerId,
                 const uint32_t& role) {
    return addEach(
        kContactTable, contacts, [&](const stContact& c) { return contactFields(c, noticeId, ownerId, role); },
        kContactAddAbend);
}

int DeleteContactEx(uint32_t noticeId, uint32_t ownerId, uint32_t role) {
    return eraseOwned(kContactTable, OwnedBy<ContactColumn>(noticeId, ownerId, role), kContactEraseAbend);
}

// Rows are added behind what out already holds: reading three contacts twice into one list gives
// six, so a caller that reloads empties it first.
int GetContact(std::list<stContact>& out, uint32_t noticeId, uint32_t ownerId, uint32_t role) {
    using C = ContactColumn;
    static const ColumnList<C> columns{C::userName, C::text7, C::value1};
    return appendRows(columns, noticeId, ownerId, role, {u"GetContact get Abend", u"GetContact Abend"}, out,
                      [](auto& row, stContact& contact) {
                          row.text(C::userName, kTextSize, contact.userName);
                          row.text(C::text7, kTextSize, contact.text7);
                          row.number(C::value1, contact.value1);
                      });
}

// The accessoryId an element carries is not among the written fields, so adding a list that was
// read earlier does not bring back its old ids.
int AddAccessoryEx(const std::list<stAccessory>& accessories, const uint32_t& noticeId, const uint32_t& ownerId,
                   const uint32_t& kind) {
    return addEach(
        kAccessoryTable, accessories, [&](const stAccessory& a) { return accessoryFields(a, noticeId, ownerId, kind); },
        kAccessoryAddAbend);
}

int DeleteAccessoryEx(uint32_t noticeId, uint32_t ownerId, uint32_t kind) {
    return eraseOwned(kAccessoryTable, OwnedBy<AccessoryColumn>(noticeId, ownerId, kind), kAccessoryEraseAbend);
}

int GetAccessory(std::list<stAccessory>& out, uint32_t noticeId, uint32_t ownerId, uint32_t kind) {
    using A = AccessoryColumn;
    static const ColumnList<A> columns{A::accessoryId, A::text5, A::value6, A::text7};
    // Values are fetched by column, not by position, so text7 can be read before value6 although
    // the list names them the other way round.
    return appendRows(columns, noticeId, ownerId, kind, {u"GetAccessory get Abend", u"GetAccessory Abend"}, out,
                      [](auto& row, stAccessory& accessory) {
                          row.number(A::accessoryId, accessory.accessoryId);
                          row.text(A::text5, kTextSize, accessory.text5);
                          row.text(A::text7, kTextSize, accessory.text7);
                          row.number(A::value6, accessory.value6);
                      });
}

// Writes nothing until the plan runs, and an empty list adds no step. The fields are built from
// the addresses of the contacts' values and of the three ids, so keep all of them alive and
// unchanged until then; planNoticeLists takes its roles from a static array.
void planContacts(WritePlan& plan, const std::list<stContact>& contacts, const uint32_t& noticeId,
                  const uint32_t& ownerId, const uint32_t& role, int ownerFrom, bool noticeToo) {
    planEach(
        plan, kContactTable, contacts, [&](const stContact& c) { return contactFields(c, noticeId, ownerId, role); },
        ownerFrom, noticeToo, kContactAddAbend);
}

void planAccessories(WritePlan& plan, const std::list<stAccessory>& accessories, const uint32_t& noticeId,
                     const uint32_t& ownerId, const uint32_t& kind, int ownerFrom, bool noticeToo) {
    planEach(
        plan, kAccessoryTable, accessories,
        [&](const stAccessory& a) { return accessoryFields(a, noticeId, ownerId, kind); }, ownerFrom, noticeToo,
        kAccessoryAddAbend);
}

// Belongs before the adds for the same role, as in updateNoticeSteps: the filter matches on ids
// and role alone, so an erase run after them would remove the new rows too.
void planContactErase(WritePlan& plan, uint32_t noticeId, uint32_t ownerId, uint32_t role) {
    plan.erase(kContactTable, OwnedBy<ContactColumn>(noticeId, ownerId, role), kContactEraseAbend);
}

// Covers one kind only: erasing kind 0 of an owner leaves its rows of kinds 1 and 2.
void planAccessoryErase(WritePlan& plan, uint32_t noticeId, uint32_t ownerId, uint32_t kind) {
    plan.erase(kAccessoryTable, OwnedBy<AccessoryColumn>(noticeId, ownerId, kind), kAccessoryEraseAbend);
}

}  // namespace zandrel
