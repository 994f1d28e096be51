/*
 * Fills a data bank through the library's own calls and turns its content into text or rows that
 * can be compared, for example before and after a disturbance. fillThroughLibrary returns the ids
 * it stored, and readThroughLibrary takes them to ask for the same notices and tasks again.
 * dumpExact goes below those calls and reads the tables column by column. The show functions give
 * one fixed text form, so two readings differ where a shown value, a list's order or a return code
 * differs. readBytes and writeBytes handle whole files.
 */
#include "support/reliability_files.h"

#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/columns.h"
#include "support/writing_rows.h"

namespace ztest::reliability {
namespace {

std::string show(const std::u16string& text) { return showText(text); }

// The brackets keep an empty list visible and neighbouring lists apart: one contact 7, Ann, x
// gives [7:Ann:x;] and none gives [].
std::string showContacts(const std::list<stContact>& contacts) {
    std::string out = "[";
    for (const auto& c : contacts) out += std::to_string(c.value1) + ":" + show(c.userName) + ":" + show(c.text7) + ";";
    return out + "]";
}

std::string showAccessories(const std::list<stAccessory>& accessories) {
    std::string out = "[";
    for (const auto& a : accessories)
        out += std::to_string(a.accessoryId) + ":" + show(a.text5) + ":" + show(a.text7) + ":" +
               std::to_string(a.value6) + ";";
    return out + "]";
}

std::string showTask(const stTask& t) {
    std::string out = std::to_string(t.taskId) + " " + std::to_string(t.noticeId) + " " + show(t.text1) + " " +
                      std::to_string(t.state) + " " + std::to_string(t.value4) + " " + std::to_string(t.byte10);
    for (const auto& text : t.texts) out += " " + show(text);
    // The two contact lists follow each other without a label, so their order here is what tells
    // them apart.
    return out + " " + showContacts(t.role7Contacts) + showContacts(t.role8Contacts) + showAccessories(t.accessories);
}

std::string showNotice(const stNotice& n) {
    std::string out = std::to_string(n.noticeId) + " " + std::to_string(n.category) + " " + show(n.sendMark) + " " +
                      std::to_string(n.state) + " " + std::to_string(n.value4) + " " + std::to_string(n.value5) + " " +
                      show(n.text8) + " " + show(n.text9) + " " + show(n.text16) + " " + show(n.startTime) + " " +
                      show(n.endTime) + " " + std::to_string(n.word30) + " " + std::to_string(n.word22) + " " +
                      std::to_string(n.pairedText1.word) + " " + show(n.pairedText1.firstText);
    for (const auto& role : n.roleContacts) out += showContacts(role);
    out += showContacts(n.role5Contacts) + showAccessories(n.accessories);
    for (const auto& s : n.vSummary) out += " summary " + show(s.content) + showContacts(s.contacts);
    for (const auto& t : n.vTask) out += " task " + showTask(t);
    return out;
}

}  // namespace

std::string showText(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            // Backslash, u, four digits and the terminator take 7 of the 8 bytes.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        }
    }
    return out;
}

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives empty bytes, the same as an empty file; fileExists tells
    // the two apart.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

Stored fillThroughLibrary(int notices) {
    Stored stored;
    for (int i = 0; i < notices; ++i) {
        stNotice notice = writing::sampleNotice(i, 2);
        // The Add calls report success as 1. The notice goes first, because its summary and tasks
        // are stored under the noticeId read from it afterwards. A failure returns an empty
        // Stored, though rows added so far remain.
        if (AddNewNotice(&notice) != 1) return {};
        stored.notices.push_back(notice.noticeId);
        stSummary summary;
        summary.content = writing::wide("minutes of meeting " + std::to_string(i));
        // Values follow from i, so a mixed-up row shows: notice 3 gets state 3, value11 33 and
        // tasks built from 30 and 31.
        summary.state = static_cast<uint32_t>(i);
        summary.value11 = static_cast<uint32_t>(11 * i);
        summary.contacts = notice.roleContacts[1];
        summary.accessories = notice.accessories;
        if (AddNewSummary(&summary, &notice.noticeId) != 1) return {};
        for (int k = 0; k < 2; ++k) {
            stTask task = writing::sampleTask(10 * i + k);
            if (AddNewTask(&notice.noticeId, &task) != 1) return {};
            stored.tasks.push_back({notice.noticeId, task.taskId});
        }
    }
    return stored;
}

std::vector<std::string> readThroughLibrary(const Stored& stored) {
    std::vector<std::string> lines;
    // The starting values here and below are markers: one that turns up in the lines means the
    // call wrote nothing. The return codes of the count, id and field calls are not recorded.
    int count = -1;
    GetAllMeetingCount(&count);
    lines.push_back("count " + std::to_string(count));
    // The id put in beforehand shows in the line if GetAllID adds to the vector rather than
    // replacing its content.
    std::vector<uint32_t> ids{999999};
    GetAllID(&ids, 0);
    std::string all = "ids";
    for (uint32_t id : ids) all += " " + std::to_string(id);
    lines.push_back(all);
    for (uint32_t id : stored.notices) {
        stNotice* n = nullptr;
        int rc = GetNotice(id, &n, 0);
        lines.push_back(std::to_string(rc) + " notice " + showNotice(*n));
        const int signedId = static_cast<int>(id);
        using N = zandrel::NoticeColumn;
        // These columns are read one at a time as well, so the field calls are covered beside the
        // whole record from GetNotice.
        for (N named : {N::sendMark, N::text8, N::text9, N::startTime, N::endTime, N::text16, N::pairedText}) {
            const int column = static_cast<int>(zandrel::columnNumber(named));
            std::u16string text = u"(unread)";
            GetFieldVaulesString(zandrel::kNoticeTable, column, 0, signedId, &text);
            lines.push_back("notice " + std::to_string(id) + " column " + std::to_string(column) + " " + show(text));
        }
        // Prints as 3735928559 if the call leaves it alone.
        uint32_t state = 0xdeadbeef;
        GetFieldVaules(zandrel::kNoticeTable, static_cast<int>(zandrel::columnNumber(N::state)), 0, signedId, &state);
        lines.push_back("notice " + std::to_string(id) + " state " + std::to_string(state));
        std::vector<stSummary> summaries;
        rc = GetSummary(&summaries, id, 0);
        std::string line = std::to_string(rc) + " summary " + std::to_string(id);
        for (const auto& s : summaries)
            line += " " + show(s.content) + " " + std::to_string(s.state) + " " + std::to_string(s.value11) + " " +
                    showContacts(s.contacts) + showAccessories(s.accessories);
        lines.push_back(line);
    }
    for (const StoredTask& t : stored.tasks) {
        stTask task;
        int rc = GetTask(&t.taskId, &t.noticeId, &task);
        lines.push_back(std::to_string(rc) + " task " + showTask(task));
    }
    return lines;
}

// Finds the current user's bank, asks each of tables 0 to 3 for its columns, then reads the rows
// with no filter. Column types and names come from the table itself, so no layout is repeated
// here.
Tables dumpExact() {
    namespace db = VORLAN_PC_DATABASE;
    uint32_t user = 0;
    GetUserID(&user);
    db::CDatabank* bank = CMeetingDatabase::getObject(user);
    // Room for 4000000 units and a terminator, allocated once and reused for the text values.
    std::vector<char16_t> buffer(4000001);
    Tables tables;
    for (int t = 0; t < 4; ++t) {
        db::CTable* table = bank->table(t);
        std::vector<db::stField> fields;
        for (uint32_t c = 0;; ++c) {
            db::stField f = table->getField(c);
            // A field without a name marks the end of the table's columns.
            if (f.name.empty()) break;
            fields.push_back(f);
        }
        std::vector<uint32_t> columns;
        for (const auto& f : fields) columns.push_back(f.column);
        CTessikRecordSet set;
        int rc = table->get(columns, db::stFilter{nullptr, 0}, set);
        // 100 is taken as a table without rows, and nothing is added for it. Another code is kept
        // as a row of its own, so that a comparison shows the failure.
        if (rc == 100) continue;
        if (rc != 0) {
            tables[t].push_back({u"get failed " + writing::wide(std::to_string(rc))});
            continue;
        }
        int next = 0;
        // get already stands on the first row, so the row is read before MoveNext is called.
        do {
            Row row;
            for (const auto& f : fields) {
                if (f.type == 8) {
                    // Emptied first, so that a value that is not delivered reads as empty text and
                    // not as the previous one.
                    buffer[0] = u'\0';
                    set.GetValue(f.name, buffer.data(), static_cast<int>(buffer.size() * 2));
                    row.emplace_back(buffer.data());
                } else {
                    uint32_t number = 0;
                    // The size follows the column type: 1 byte for type 1, 2 for type 3, otherwise
                    // 4. number starts at 0 because a narrow value fills just part of it.
                    set.GetValue(f.name, &number, f.type == 1 ? 1 : f.type == 3 ? 2 : 4);
                    row.push_back(writing::wide(std::to_string(number)));
                }
            }
            tables[t].push_back(std::move(row));
            next = set.MoveNext();
        } while (next == 0 || next == 1);
    }
    return tables;
}

}  // namespace ztest::reliability
