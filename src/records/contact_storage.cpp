#include "records/contact_storage.h"

#include <exception>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/table_access.h"

namespace zandrel {
namespace {

// Texts of contacts and accessories may fill the whole buffer (its length in bytes).
constexpr int kTextSize = 2 * TextBuffer::kCharacters;

// One row per element, in list order; stops at the first failing add.
template <class Element, class FieldsOf>
int addEach(int table, const std::list<Element>& elements, FieldsOf fieldsOf, std::u16string_view addAbend) {
    std::vector<db::stSequenceData> sequences;
    for (const Element& element : elements) {
        if (addRow(table, fieldsOf(element), sequences) != 0) {
            WriteLog(addAbend);
            return 0;
        }
        sequences.clear();
    }
    return 1;
}

// Appends one element per matching row. Only the reading of a row's values is guarded: the
// elements of earlier rows stay in out.
template <class Element, class ReadRow>
int appendRows(int table, const std::vector<uint32_t>& columns, const Filter& filter, std::list<Element>& out,
               ReadRow readRow, std::u16string_view getAbend, std::u16string_view readAbend) {
    CTessikRecordSet rows;
    int rc = getRows(table, columns, filter, rows);
    if (rc == 100) return 1;
    if (rc != 0) {
        WriteLog(getAbend);
        return 0;
    }
    const ColumnNames names(table, columns);
    TextBuffer text;
    int end = 0;
    do {
        Element element;
        try {
            readRow(rows, names, text, element);
        } catch (const std::exception&) {
            WriteLog(readAbend);
            return 0;
        }
        out.push_back(std::move(element));
    } while (nextRow(rows, end));
    if (end != kNoFurtherRow) {
        WriteLog(readAbend);
        return 0;
    }
    return 1;
}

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
        kContactTable, contacts,
        [&](const stContact& contact) {
            return std::vector<db::stFieldData>{{2, kNumber, &noticeId},
                                                {3, kNumber, &ownerId},
                                                {6, kText, contact.userName.c_str()},
                                                {5, kNumber4, &role},
                                                {1, kNumber4, &contact.value1}};
        },
        u"AddContactEx add Abend");
}

int DeleteContactEx(uint32_t noticeId, uint32_t ownerId, uint32_t role) {
    Filter filter(kContactTable);
    filter.where(2, &noticeId, kNumber).where(3, &ownerId, kNumber).where(5, &role, kNumber);
    // The message names the adding operation; stored logs and their readers know it so.
    return eraseOwned(kContactTable, filter, u"AddContactEx erase Abend");
}

int GetContact(std::list<stContact>& out, uint32_t noticeId, uint32_t ownerId, uint32_t role) {
    const std::vector<uint32_t> columns{6, 7, 1};
    Filter filter(kContactTable);
    filter.where(2, &noticeId, kNumber).where(3, &ownerId, kNumber).where(5, &role, kNumber);
    return appendRows(
        kContactTable, columns, filter, out,
        [](CTessikRecordSet& rows, const ColumnNames& names, TextBuffer& text, stContact& contact) {
            text.read(rows, names[0], kTextSize, contact.userName);
            text.read(rows, names[1], kTextSize, contact.text7);
            readNumber(rows, names[2], contact.value1);
        },
        u"GetContact get Abend", u"GetContact Abend");
}

int AddAccessoryEx(const std::list<stAccessory>& accessories, const uint32_t& noticeId, const uint32_t& ownerId,
                   const uint32_t& kind) {
    // Column 8 repeats column 6: both carry value6.
    return addEach(
        kAccessoryTable, accessories,
        [&](const stAccessory& accessory) {
            return std::vector<db::stFieldData>{{1, kNumber, &noticeId},
                                                {2, kNumber, &ownerId},
                                                {3, kNumber, &kind},
                                                {5, kText, accessory.text5.c_str()},
                                                {7, kText, accessory.text7.c_str()},
                                                {8, kNumber, &accessory.value6},
                                                {6, kNumber, &accessory.value6}};
        },
        u"AddAccessoryEx add Abend");
}

int DeleteAccessoryEx(uint32_t noticeId, uint32_t ownerId, uint32_t kind) {
    Filter filter(kAccessoryTable);
    filter.where(1, &noticeId, kNumber).where(2, &ownerId, kNumber).where(3, &kind, kNumber);
    // Spelled as stored logs have always carried it, leading blank included.
    return eraseOwned(kAccessoryTable, filter, u" DeleteAccessoryExerase Abend");
}

int GetAccessory(std::list<stAccessory>& out, uint32_t noticeId, uint32_t ownerId, uint32_t kind) {
    const std::vector<uint32_t> columns{0, 5, 6, 7};
    Filter filter(kAccessoryTable);
    filter.where(1, &noticeId, kNumber).where(2, &ownerId, kNumber).where(3, &kind, kNumber);
    return appendRows(
        kAccessoryTable, columns, filter, out,
        [](CTessikRecordSet& rows, const ColumnNames& names, TextBuffer& text, stAccessory& accessory) {
            readNumber(rows, names[0], accessory.accessoryId);
            text.read(rows, names[1], kTextSize, accessory.text5);
            text.read(rows, names[3], kTextSize, accessory.text7);
            readNumber(rows, names[2], accessory.value6);
        },
        u"GetAccessory get Abend", u"GetAccessory Abend");
}

}  // namespace zandrel
