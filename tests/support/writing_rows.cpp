/*
 * Takes snapshots of whole tables as sorted text rows and builds sample records computed from a
 * tag. The snapshots hold every column, so a change in a single cell makes two of them differ;
 * expectFailureLeavesTables relies on this when it compares the tables before and after a call
 * with faults armed. The sample records depend on their arguments alone, so a test can build the
 * same record again as its expectation.
 */
#include "support/writing_rows.h"

#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fixture.h"
#include "support/rows.h"

namespace ztest::writing {
namespace {

namespace db = VORLAN_PC_DATABASE;

// Sorts as text from column 0 on, so the id 10 comes before 9: a stable order, not a numeric one.
Rows readRows(int table, const uint32_t* where, uint32_t value) {
    Rows rows = readCells(table, allColumns(table), where, value);
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace

Rows tableRows(int table) { return readRows(table, nullptr, 0); }

Rows tableRows(int table, uint32_t column, uint32_t value) { return readRows(table, &column, value); }

std::array<Rows, 4> dumpTables() { return {tableRows(0), tableRows(1), tableRows(2), tableRows(3)}; }

std::string cell(int table, uint32_t id, uint32_t column) {
    Rows rows = tableRows(table, zandrel::kRowIdColumn, id);
    // No row, several rows or a column past the row's end give the empty text.
    return rows.size() == 1 && column < rows[0].size() ? rows[0][column] : "";
}

// Each char becomes one UTF-16 unit, which suits ASCII only.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void expectFailureLeavesTables(const std::vector<Fault>& faults, const std::vector<std::string>& messages,
                               const std::function<void()>& call) {
    // Dumped before the faults are armed, since the dump's own reads could set them off or use up
    // the nth call.
    const auto before = dumpTables();
    db::fault::reset();
    for (const Fault& f : faults) db::fault::arm(f.call, f.table, f.nth);
    LogWatch log;
    call();
    EXPECT_EQ(log.messages(), messages);
    EXPECT_EQ(dumpTables(), before);
    uint32_t user = 0;
    GetUserID(&user);
    EXPECT_FALSE(CMeetingDatabase::getObject(user)->inTransaction());
}

stNotice sampleNotice(int tag, int k) {
    const std::string t = std::to_string(tag);
    stNotice n;
    n.category = 2;
    n.state = 100 + tag;
    n.value4 = 200 + tag;
    n.value5 = 300 + tag;
    n.sendMark = wide("sent " + t);
    n.text8 = wide("title " + t);
    n.text9 = wide("place " + t);
    n.text16 = wide("agenda " + t);
    n.startTime = wide("2026-03-0" + std::to_string(tag % 10) + " 09:00:00");
    n.endTime = wide("2026-03-0" + std::to_string(tag % 10) + " 10:30:00");
    n.word22 = static_cast<uint16_t>(22 + tag);
    n.word30 = static_cast<uint16_t>(30 + tag);
    n.pairedText1.word = static_cast<uint16_t>(17 + tag);
    n.pairedText1.firstText = wide("paired " + t);
    // Role 5 has a list of its own. With k = 1 the roles 0 to 5 get 1 to 6 contacts, so swapped
    // roles differ in their counts too.
    for (int role = 0; role <= 5; ++role) {
        auto& list = role < 5 ? n.roleContacts[role] : n.role5Contacts;
        for (int i = 0; i < role + k; ++i) {
            stContact c;
            // Tag 2, role 3, i 1 gives 2031.
            c.value1 = static_cast<uint32_t>(1000 * tag + 10 * role + i);
            c.userName = wide("user" + std::to_string(role) + "." + std::to_string(i) + "@" + t);
            list.push_back(c);
        }
    }
    for (int i = 0; i <= k; ++i) {
        stAccessory a;
        a.text5 = wide("file" + std::to_string(i) + "@" + t + ".pdf");
        a.text7 = wide("/files/" + t + "/" + std::to_string(i));
        a.value6 = static_cast<uint32_t>(500 + 10 * tag + i);
        n.accessories.push_back(a);
    }
    return n;
}

stTask sampleTask(int tag) {
    const std::string t = std::to_string(tag);
    stTask task;
    task.text1 = wide("task " + t);
    // Stays within 1 to 3: tags 1, 2 and 3 give 2, 3 and 1.
    task.state = static_cast<uint32_t>(1 + tag % 3);
    task.value4 = 40 + tag;
    for (int i = 0; i < 5; ++i) task.texts[i] = wide("text" + std::to_string(5 + i) + "@" + t);
    task.byte10 = static_cast<uint8_t>(10 + tag);
    for (int i = 0; i < 2; ++i) {
        stContact c;
        c.value1 = static_cast<uint32_t>(70 + 10 * tag + i);
        c.userName = wide("doer" + std::to_string(i) + "@" + t);
        task.role7Contacts.push_back(c);
    }
    stContact checker;
    checker.value1 = static_cast<uint32_t>(80 + tag);
    checker.userName = wide("checker@" + t);
    task.role8Contacts.push_back(checker);
    stAccessory a;
    a.text5 = wide("minutes@" + t + ".doc");
    a.text7 = wide("/tasks/" + t);
    a.value6 = static_cast<uint32_t>(90 + tag);
    task.accessories.push_back(a);
    return task;
}

}  // namespace ztest::writing
