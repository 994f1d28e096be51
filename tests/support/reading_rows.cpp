#include "support/reading_rows.h"

#include <tessik/tessik.h>

#include "support/fixture.h"

namespace ztest {
namespace {

namespace db = VORLAN_PC_DATABASE;

db::CTable* table(int number) {
    uint32_t user = 0;
    GetUserID(&user);
    return CMeetingDatabase::getObject(user)->table(number);
}

}  // namespace

std::string utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<std::string> dumpRows(int number, const std::vector<uint32_t>& columns) {
    std::vector<std::string> out;
    db::CTable* t = table(number);
    std::vector<db::stGroup> none;
    CTessikRecordSet rows;
    if (t->get(columns, db::stFilter{&none, 0}, rows) != 0) return out;
    for (;;) {
        std::string line;
        for (size_t i = 0; i < columns.size(); ++i) {
            db::stField field = t->getField(columns[i]);
            if (i) line += '|';
            if (field.type == 8) {
                char16_t text[4096] = {};
                rows.GetValue(field.name, text, sizeof text);
                line += utf8(text);
            } else {
                uint32_t value = 0;
                uint8_t byte = 0;
                uint16_t word = 0;
                if (field.type == 1) {
                    rows.GetValue(field.name, &byte, 1);
                    value = byte;
                } else if (field.type == 3) {
                    rows.GetValue(field.name, &word, 2);
                    value = word;
                } else {
                    rows.GetValue(field.name, &value, 4);
                }
                line += std::to_string(value);
            }
        }
        out.push_back(line);
        int rc = rows.MoveNext();
        if (rc != 0 && rc != 1) break;
    }
    return out;
}

std::vector<std::string> contactRows() { return dumpRows(2, {2, 3, 5, 1, 6, 7}); }
std::vector<std::string> accessoryRows() { return dumpRows(3, {1, 2, 3, 5, 6, 7, 8}); }

uint32_t addNoticeRow(const std::u16string& text8, const std::u16string& summary) {
    return addRaw(0, {{8, 8, text8.c_str()}, {12, 8, summary.c_str()}});
}

uint32_t addTaskRow(uint32_t noticeId, const std::u16string& text1) {
    return addRaw(1, {{2, 5, &noticeId}, {1, 8, text1.c_str()}});
}

uint32_t addContactRow(uint32_t noticeId, uint32_t ownerId, uint32_t role, uint32_t value1,
                       const std::u16string& userName, const std::u16string& text7) {
    return addRaw(2, {{2, 5, &noticeId},
                      {3, 5, &ownerId},
                      {5, 4, &role},
                      {1, 4, &value1},
                      {6, 8, userName.c_str()},
                      {7, 8, text7.c_str()}});
}

uint32_t addAccessoryRow(uint32_t noticeId, uint32_t ownerId, uint32_t kind, const std::u16string& text5,
                         uint32_t value6) {
    return addRaw(3, {{1, 5, &noticeId}, {2, 5, &ownerId}, {3, 5, &kind}, {5, 8, text5.c_str()}, {6, 5, &value6}});
}

void failOnce(VORLAN_PC_DATABASE::fault::Call call, int table, int nth) {
    VORLAN_PC_DATABASE::fault::reset();
    // MoveNext's 1 would stand for a further row: it fails with an error of the engine.
    VORLAN_PC_DATABASE::fault::arm(call, table, nth, call == VORLAN_PC_DATABASE::fault::Call::moveNext ? 11 : 1);
}

stContact contact(uint32_t value1, const std::u16string& userName) {
    stContact c;
    c.value1 = value1;
    c.userName = userName;
    return c;
}

stAccessory accessory(const std::u16string& text5, const std::u16string& text7, uint32_t value6) {
    stAccessory a;
    a.text5 = text5;
    a.text7 = text7;
    a.value6 = value6;
    return a;
}

}  // namespace ztest
