/*
 * Gives a test a bank in its own directory and reads tables back as plain values. SetUp opens the
 * bank that the test body and TearDown reach through bank_; the free functions take a bank or
 * table instead, so code outside the fixture can call them too, as the forked writer does with
 * addContact.
 */
#include "support/component_bank.h"

#include "support/rows.h"

namespace ctest {

void BankTest::SetUp() {
    db::fault::reset();
    // Set before getObject and open, so that the bank is opened under this test's directory.
    CMeetingDatabase::setDataDirectory(dir_.path());
    bank_ = CMeetingDatabase::getObject(7);
    ASSERT_NE(bank_, nullptr);
    ASSERT_EQ(bank_->open(), 0);
}

void BankTest::TearDown() {
    db::fault::reset();
    // A test may end inside a transaction; it is rolled back before the bank is closed.
    if (bank_->inTransaction()) bank_->rollback();
    bank_->close();
    CMeetingDatabase::setDataDirectory("");
}

uint32_t addContact(db::CDatabank* bank, const Contact& c) {
    return ztest::addRow<C>(*bank->table(kContacts), {{C::value1, c.person},
                                                      {C::noticeId, c.notice},
                                                      {C::ownerId, c.owner},
                                                      {C::role, c.role},
                                                      {C::userName, c.name},
                                                      {C::text7, c.text7}});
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
    // After a successful get the first row is already current, so it is read before MoveNext.
    do {
        uint32_t id = 0;
        rows.GetValue(name, &id, 4);
        ids.push_back(id);
    } while (rows.MoveNext() == 0);
    return ids;
}

std::vector<std::string> dump(db::CDatabank* bank, int table) {
    db::CTable& t = *bank->table(table);
    std::vector<std::string> out;
    for (const ztest::Cells& row : ztest::readCells(t, ztest::allColumns(t))) out.push_back(ztest::joined(row));
    return out;
}

}  // namespace ctest
