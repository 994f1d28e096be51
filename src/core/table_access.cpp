#include "core/table_access.h"

#include <algorithm>

#include "core/module_state.h"

namespace zandrel {
namespace {

db::CTable* openTable(int table) {
    db::CDatabank* bank = openDataBank();
    return bank ? bank->table(table) : nullptr;
}

}  // namespace

Filter& Filter::group(int flag) {
    groups_.push_back(db::stGroup{{}, flag});
    return *this;
}

Filter& Filter::where(uint32_t column, const void* value, uint32_t type, uint32_t comparison) {
    if (groups_.empty()) group(0);
    groups_.back().conditions.push_back(
        db::stCondition{column, comparison, value, type, static_cast<uint32_t>(table_)});
    return *this;
}

int getRows(int table, const std::vector<uint32_t>& columns, const Filter& filter, CTessikRecordSet& rows) {
    db::CTable* t = openTable(table);
    return t ? t->get(columns, filter.get(), rows) : kNoDataBank;
}

int addRow(int table, const std::vector<db::stFieldData>& fields, std::vector<db::stSequenceData>& sequences) {
    db::CTable* t = openTable(table);
    return t ? t->add(fields, sequences) : kNoDataBank;
}

int updateRows(int table, const Filter& filter, const std::vector<db::stFieldData>& fields) {
    db::CTable* t = openTable(table);
    return t ? t->update(filter.get(), fields) : kNoDataBank;
}

int eraseRows(int table, const Filter& filter) {
    db::CTable* t = openTable(table);
    return t ? t->erase(filter.get()) : kNoDataBank;
}

ColumnNames::ColumnNames(int table, const std::vector<uint32_t>& columns) {
    db::CTable* t = openTable(table);
    names_.reserve(columns.size());
    for (uint32_t c : columns) names_.push_back(t ? t->getField(c).name : std::u16string());
}

void TextBuffer::read(CTessikRecordSet& rows, const std::u16string& name, int size, std::u16string& out) {
    // The component writes the text with its terminator, or nothing: only a read that fails
    // leaves the buffer as it was, and then it must read as empty, not as the last text.
    buffer_[0] = u'\0';
    size = std::min(size, static_cast<int>(sizeof buffer_));
    rows.GetValue(name, buffer_, size);
    size_t n = 0;
    while (n < static_cast<size_t>(kCharacters) && buffer_[n]) ++n;
    out.assign(buffer_, n);
}

ReadTransaction::ReadTransaction() {
    db::CDatabank* bank = openDataBank();
    if (bank && !bank->inTransaction() && bank->begin() == 0) bank_ = bank;
}

ReadTransaction::~ReadTransaction() {
    if (bank_) bank_->commit();
}

WriteTransaction::WriteTransaction() {
    db::CDatabank* bank = openDataBank();
    if (!bank) return;
    bank_ = bank;
    if (bank->inTransaction()) return;
    owner_ = bank->begin() == 0;
    // A write that could not get its transaction must not go on unprotected and then count
    // as committed.
    failed_ = !owner_;
}

WriteTransaction::~WriteTransaction() {
    if (owner_ && !done_) bank_->rollback();
}

bool WriteTransaction::commit() {
    if (failed_) return false;
    if (!owner_) return true;
    done_ = true;
    return bank_->commit() == 0;
}

}  // namespace zandrel
