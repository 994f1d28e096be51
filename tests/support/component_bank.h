// Support for the component's own tests: a data bank of its own, and readers that show what a
// table holds without going through the library.
#pragma once

#include <gtest/gtest.h>
#include <tessik/tessik.h>

#include <string>
#include <vector>

#include "core/columns.h"
#include "support/fixture.h"

namespace ctest {

namespace db = VORLAN_PC_DATABASE;

constexpr int kNotices = zandrel::kNoticeTable;
constexpr int kTasks = zandrel::kTaskTable;
constexpr int kContacts = zandrel::kContactTable;
constexpr int kAccessories = zandrel::kAccessoryTable;

// The tables' columns, named as the library names them.
using N = zandrel::NoticeColumn;
using T = zandrel::TaskColumn;
using C = zandrel::ContactColumn;
using A = zandrel::AccessoryColumn;

// The number the component takes for a named column.
template <zandrel::TableColumn Column>
constexpr uint32_t col(Column column) {
    return zandrel::columnNumber(column);
}

// A fresh data directory with one user's data bank open in it.
class BankTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    db::CTable& table(int n) { return *bank_->table(n); }
    // The table a named column belongs to, and the column's field (its name and type).
    template <zandrel::TableColumn Column>
    db::CTable& tableOf(Column) {
        return table(zandrel::TableOf<Column>::table);
    }
    template <zandrel::TableColumn Column>
    db::stField field(Column column) {
        return tableOf(column).getField(col(column));
    }

    ztest::TempDir dir_;
    db::CDatabank* bank_ = nullptr;
};

struct Contact {
    uint32_t person = 0;
    uint32_t notice = 0;
    uint32_t owner = 0;
    uint32_t role = 0;
    std::u16string name;
    std::u16string text7;
};

// Adds the contact row; returns its generated id, 0 when the add failed.
uint32_t addContact(db::CDatabank* bank, const Contact& c);

// One condition of a filter on `table`.
db::stCondition when(int table, uint32_t column, uint32_t comparison, const void* value, uint32_t type);
template <zandrel::TableColumn Column>
db::stCondition when(Column column, uint32_t comparison, const void* value, uint32_t type) {
    return when(zandrel::TableOf<Column>::table, col(column), comparison, value, type);
}

// The row id of every row that passes the groups (null: no filter), in the order read. *rc gets
// get's result.
std::vector<uint32_t> idsWhere(db::CTable& table, std::vector<db::stGroup>* groups, int* rc = nullptr);

// Every row of the table, every column, as "v0|v1|..." in the order read (texts in UTF-8; a failed
// get or an error ending the rows shows as a row).
std::vector<std::string> dump(db::CDatabank* bank, int table);

}  // namespace ctest
