#include "support/component_bank.h"

#include <cstdio>

namespace ctest {

void BankTest::SetUp() {
    db::fault::reset();
    CMeetingDatabase::setDataDirectory(dir_.path());
    bank_ = CMeetingDatabase::getObject(7);
    ASSERT_NE(bank_, nullptr);
    ASSERT_EQ(bank_->open(), 0);
}

void BankTest::TearDown() {
    db::fault::reset();
    if (bank_->inTransaction()) bank_->rollback();
    bank_->close();
    CMeetingDatabase::setDataDirectory("");
}

uint32_t addContact(db::CDatabank* bank, const Contact& c) {
    std::vector<db::stSequenceData> seq;
    int rc = bank->table(kContacts)->add({{col(C::value1), 5, &c.person},
                                          {col(C::noticeId), 5, &c.notice},
                                          {col(C::ownerId), 5, &c.owner},
                                          {col(C::role), 4, &c.role},
                                          {col(C::userName), 8, c.name.c_str()},
                                          {col(C::text7), 8, c.text7.c_str()}},
                                         seq);
    return rc == 0 && !seq.empty() ? seq.front().value : 0;
}

db::stCondition when(int table, uint32_t column, uint32_t comparison, const void* value, uint32_t type) {
    return {column, comparison, value, type, static_cast<uint32_t>(table)};
}

std::vector<uint32_t> idsWhere(db::CTable& table, std::vector<db::stGroup>* groups, int* rc) {
    CTessikRecordSet rows;
    int got = table.get({zandrel::kRowIdColumn}, {groups, 0}, rows);
    if (rc) *rc = got;
    std::vector<uint32_t> ids;
    if (got != 0) return ids;
    const std::u16string name = table.getField(zandrel::kRowIdColumn).name;
    do {
        uint32_t id = 0;
        rows.GetValue(name, &id, 4);
        ids.push_back(id);
    } while (rows.MoveNext() == 0);
    return ids;
}

std::vector<std::string> dump(db::CDatabank* bank, int table) {
    db::CTable& t = *bank->table(table);
    std::vector<uint32_t> columns;
    std::vector<db::stField> fields;
    for (uint32_t c = 0; !t.getField(c).name.empty(); ++c) {
        columns.push_back(c);
        fields.push_back(t.getField(c));
    }
    std::vector<std::string> out;
    CTessikRecordSet rows;
    if (t.get(columns, {nullptr, 0}, rows) != 0) return out;
    do {
        std::string line;
        for (const db::stField& f : fields) {
            if (!line.empty()) line += '|';
            if (f.type == 8) {
                char16_t text[1024] = {};
                rows.GetValue(f.name, text, sizeof text);
                for (const char16_t* p = text; *p; ++p) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(*p));
                    line += *p < 0x80 ? std::string(1, static_cast<char>(*p)) : std::string(esc);
                }
            } else {
                uint32_t v = 0;
                rows.GetValue(f.name, &v, 4);
                line += std::to_string(v);
            }
        }
        out.push_back(line);
    } while (rows.MoveNext() == 0);
    return out;
}

}  // namespace ctest
