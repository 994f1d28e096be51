/*
 * Reads and writes rows of the component's tables for one user's data bank, and turns its result
 * numbers into Failures worded for a person. A read builds groups of conditions, has a table's get
 * or the bank's getMany fill a record set, and hands each row to the caller's callback through
 * takeRows. The writes of single rows give the component's result back, so their callers must
 * check it. ReadScope and WriteScope hold the transaction around such calls, and a write is kept
 * only if commit is reached. The text buffer, the result words and the write steps are shared by
 * the whole process, without a lock.
 */
#include <tessik/tessik.h>
#include <zandrel/store.h>

#include <algorithm>

namespace zandrel::store {
namespace {

namespace db = VORLAN_PC_DATABASE;

// Texts are read through one buffer this long; a text that fills it may be longer and is
// refused rather than cut.
constexpr std::size_t kTextRoom = std::size_t{1} << 20;

// The columns of each table, column 0 the row id: the component's layout, which the callers'
// column numbers are.
constexpr uint32_t kColumnCounts[] = {31, 11, 8, 9, 8, 8};
// Tables 0 to 3 can be named by a caller; the two calendar tables, 4 and 5, have column counts and
// names here but are turned away by hostTable and hostTableNamed.
constexpr int kHostTables = 4;

// One character longer than kTextRoom, for the closing zero. takeRows copies each text out before
// it calls anyone, so a read started inside a callback may use the buffer again.
std::u16string& textBuffer() {
    static std::u16string buffer(kTextRoom + 1, u'\0');
    return buffer;
}

// Empty until wordResultsWith fills it; resultInWords tests for that before it calls.
std::function<std::string(int)>& resultWords() {
    static std::function<std::string(int)> words;
    return words;
}

// Either step may be empty, so each is tested before it is called.
struct WriteSteps {
    std::function<void(uint32_t)> begun, rolledBack;
};
WriteSteps& writeSteps() {
    static WriteSteps steps;
    return steps;
}

// Only builds the Failure; the caller throws it.
Failure refused(const std::string& sentence) { return Failure(kRefused, sentence); }

// The bank is looked up anew at each call and stays the component's own: no caller here frees it.
db::CDatabank& sessionBank(uint32_t userId) {
    db::CDatabank* bank = CMeetingDatabase::getObject(userId);
    if (!bank) throw refused("no data directory could be resolved");
    return *bank;
}

int number(Table table) { return static_cast<int>(table); }

db::CTable& tableOf(uint32_t userId, Table table) {
    db::CTable* found = sessionBank(userId).table(number(table));
    if (!found) throw refused("the component has no table " + std::to_string(number(table)));
    return *found;
}

// The values as the component takes them, each of its column's kind.
std::vector<db::stFieldData> fieldData(db::CTable& access, const std::vector<uint32_t>& columns,
                                       const std::vector<Value>& values) {
    // The entries point into values, which must stay unchanged until the component's call returns.
    // Type 8 is handed over as text, any other type as a number of kind 5. values needs an entry
    // for each column, in the same order.
    std::vector<db::stFieldData> fields;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        uint32_t type = access.getField(columns[i]).type;
        fields.push_back({columns[i], type == 8 ? 8u : 5u,
                          type == 8 ? static_cast<const void*>(values[i].text.c_str()) : &values[i].number});
    }
    return fields;
}

// The rows of a get that found some, whole, handed on one by one to their end.
void takeRows(db::CTable& access, Table table, const std::vector<uint32_t>& columns, CTessikRecordSet& rows,
              const std::function<void(const Row&)>& take) {
    // Looked up once, ahead of the rows; the order of columns is the order of the values in each
    // Row.
    std::vector<db::stField> fields;
    for (uint32_t c : columns) fields.push_back(access.getField(c));
    std::u16string& buffer = textBuffer();
    // One Row serves all the rows of the read, so a callback must copy what it wants to keep.
    Row row(fields.size());
    int moved = 0;
    // The get already stands on the first row, so the values are read before the first MoveNext.
    do {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const db::stField& field = fields[i];
            Value& value = row[i];
            int read = 0;
            if (field.type == 8) {
                // Emptied first, so that a read which writes nothing cannot leave the text before
                // it in this value.
                buffer[0] = 0;
                // The size is told in bytes: 1,048,577 characters of two bytes are 2,097,154.
                read = rows.GetValue(field.name, buffer.data(), static_cast<int>(buffer.size() * sizeof(char16_t)));
                value.text.assign(buffer.c_str());
                // A text of 1,048,575 characters passes; at 1,048,576 the buffer is full but for
                // its zero, and whether more followed can't be told.
                if (value.text.size() >= kTextRoom)
                    throw refused("a text of " + tableName(table) + " column " + std::to_string(field.column) +
                                  " is longer than " + std::to_string(kTextRoom - 1) +
                                  " characters, more than the store reads whole");
            } else {
                read = rows.GetValue(field.name, &value.number, sizeof value.number);
            }
            // A failure here comes after the earlier rows were handed on, so a callback may have
            // seen part of the table before the throw.
            if (read != 0)
                throw refused("column " + std::to_string(field.column) + " of " + tableName(table) +
                              " could not be read (result " + std::to_string(read) + ")");
        }
        take(row);
        moved = rows.MoveNext();
    } while (moved == 0 || moved == 1);
    // The rows end at 100; any other answer is the engine's error, and what was read is not all.
    if (moved != 100) throw refused(tableName(table) + " could not be read to its end: " + resultInWords(moved));
}

// Does not return: callers rely on the throw and go on as if the read had succeeded.
void readFailed(Table table, int got) { throw refused(tableName(table) + " could not be read: " + resultInWords(got)); }

// The one loop over a table's rows: every row the groups pass, whole, in ascending row id.
void eachRow(uint32_t userId, Table table, const std::vector<uint32_t>& columns, std::vector<db::stGroup>& groups,
             const std::function<void(const Row&)>& take) {
    // The filter only points at groups, which the caller keeps until the rows are read.
    db::CTable& access = tableOf(userId, table);
    db::stFilter filter{&groups, 0};
    CTessikRecordSet rows;
    int got = access.get(columns, filter, rows);
    // 100 from the get itself means that no row matched: no failure, and take is not called.
    if (got == 100) return;
    if (got != 0) readFailed(table, got);
    takeRows(access, table, columns, rows, take);
}

}  // namespace

// An empty function brings back the plain form, such as "result 5".
void wordResultsWith(std::function<std::string(int)> words) { resultWords() = std::move(words); }

std::string resultInWords(int result) {
    if (resultWords()) return resultWords()(result);
    return "result " + std::to_string(result);
}

// Replaces both steps at once. begun runs inside the transaction just opened, rolledBack after it
// was undone.
void onEveryWrite(std::function<void(uint32_t)> begun, std::function<void(uint32_t)> rolledBack) {
    writeSteps() = {std::move(begun), std::move(rolledBack)};
}

// 0 for a table outside the layout, so hasColumn refuses every column of it. Table 0 has 31
// columns, numbered 0 to 30.
uint32_t columnCount(Table table) {
    int at = number(table);
    return at >= 0 && at < static_cast<int>(std::size(kColumnCounts)) ? kColumnCounts[at] : 0;
}

// Takes a long so that a negative or too large number is refused before the cast.
std::optional<Table> hostTable(long number) {
    if (number < 0 || number >= kHostTables) return std::nullopt;
    return static_cast<Table>(number);
}

bool hasColumn(Table table, long column) { return column >= 0 && column < static_cast<long>(columnCount(table)); }

std::string tableName(Table table) {
    static const char* const kNames[] = {"the notices table",     "the tasks table",    "the contacts table",
                                         "the accessories table", "the calendar table", "the task calendar table"};
    int at = number(table);
    return at >= 0 && at < 6 ? kNames[at] : "table " + std::to_string(at);
}

void forEachRow(uint32_t userId, Table table, const std::vector<uint32_t>& columns, int column, uint32_t equals,
                const std::function<void(const Row&)>& take) {
    // A negative column leaves the groups empty, which reads the whole table. The condition points
    // at the parameter equals, alive until eachRow returns.
    std::vector<db::stGroup> groups;
    if (column >= 0)
        groups.push_back({{{static_cast<uint32_t>(column), 0, &equals, 5, static_cast<uint32_t>(number(table))}}, 0});
    eachRow(userId, table, columns, groups, take);
}

void forEachRowWithText(uint32_t userId, Table table, const std::vector<uint32_t>& columns, uint32_t column,
                        const std::u16string& equals, const std::function<void(const Row&)>& take) {
    std::vector<db::stGroup> groups{{{{column, 0, equals.c_str(), 8, static_cast<uint32_t>(number(table))}}, 0}};
    eachRow(userId, table, columns, groups, take);
}

std::vector<Row> readRows(uint32_t userId, Table table, const std::vector<uint32_t>& columns, int column,
                          uint32_t equals) {
    // Each row is copied, as the one handed over is filled again for the next.
    std::vector<Row> result;
    forEachRow(userId, table, columns, column, equals, [&](const Row& row) { result.push_back(row); });
    return result;
}

int updateRow(uint32_t userId, Table table, uint32_t rowId, const std::vector<uint32_t>& columns,
              const std::vector<Value>& values) {
    db::CTable& access = tableOf(userId, table);
    std::vector<db::stFieldData> fields = fieldData(access, columns, values);
    // Column 0 is the row id, so the update is confined to that one row.
    std::vector<db::stGroup> groups{{{{0, 0, &rowId, 5, static_cast<uint32_t>(number(table))}}, 0}};
    return access.update(db::stFilter{&groups, 0}, fields);
}

int eraseRows(uint32_t userId, Table table, uint32_t column, uint32_t value) {
    return eraseRows(userId, table, {{column, value}});
}

int eraseRows(uint32_t userId, Table table, const std::vector<std::pair<uint32_t, uint32_t>>& equal) {
    std::vector<db::stCondition> conditions;
    // The condition keeps the address of value, so the binding must be a reference into equal; a
    // copy would be gone before the erase.
    for (const auto& [column, value] : equal)
        conditions.push_back({column, 0, &value, 5, static_cast<uint32_t>(number(table))});
    std::vector<db::stGroup> groups{{conditions, 0}};
    return tableOf(userId, table).erase(db::stFilter{&groups, 0});
}

int addRow(uint32_t userId, Table table, const std::vector<uint32_t>& columns, const std::vector<Value>& values,
           uint32_t* rowId) {
    db::CTable& access = tableOf(userId, table);
    std::vector<db::stFieldData> fields = fieldData(access, columns, values);
    std::vector<db::stSequenceData> sequences;
    int rc = access.add(fields, sequences);
    // The add succeeded but gave no row id, so the caller gets 1, a result other than success.
    // rowId is set only on success, and may be null.
    if (rc == 0 && sequences.empty()) return 1;  // a row no one can name
    if (rc == 0 && rowId) *rowId = sequences.front().value;
    return rc;
}

// Joins a transaction that is already open and leaves its end to whoever began it; only a scope
// that began one becomes its owner.
ReadScope::ReadScope(uint32_t userId) : userId_(userId) {
    db::CDatabank& bank = sessionBank(userId);
    if (bank.inTransaction()) return;
    if (int begun = bank.begin(); begun != 0)
        throw refused("no read transaction could be started: " + resultInWords(begun));
    owner_ = true;
}

ReadScope::~ReadScope() {
    if (!owner_) return;
    // A read has nothing to keep, so it ends by rollback. The bank is fetched without sessionBank,
    // whose throw would end the program in a destructor.
    if (db::CDatabank* bank = CMeetingDatabase::getObject(userId_)) bank->rollback();
}

// With bulkNotices 0 an ordinary write is begun, otherwise a bulk write told that number. When the
// constructor returns, the transaction is open and the begun step has run.
WriteScope::WriteScope(uint32_t userId, uint64_t bulkNotices) : userId_(userId) {
    using db::code;
    using db::Result;
    db::CDatabank& bank = sessionBank(userId);
    const int begun = bulkNotices ? bank.beginBulkWrite(bulkNotices) : bank.beginWrite();
    if (begun == code(Result::busy) || begun == code(Result::locked) || begun == code(Result::readOnly))
        throw refused("the database could not be locked for writing: " + resultInWords(begun) +
                      "; nothing was written");
    if (begun == code(Result::moved)) throw refused(bank.refusal() + "; nothing was written");
    if (begun != 0)
        throw refused("no transaction could be started (" + resultInWords(begun) + "); nothing was written");
    // Set before the begun step, since rollback does nothing while open_ is false.
    open_ = true;
    if (!writeSteps().begun) return;
    try {
        writeSteps().begun(userId);
    } catch (const Failure& failure) {
        // A constructor that throws gets no destructor call, so the transaction must be undone by
        // hand here and in the branch below.
        rollback();
        throw Failure(failure.code(), std::string(failure.what()) + "; nothing was written");
    } catch (...) {
        rollback();
        throw;
    }
}

// Does nothing after a commit or an earlier rollback, as open_ is false by then.
WriteScope::~WriteScope() { rollback(); }

void WriteScope::rollback() {
    if (!open_) return;
    // Cleared before the work, so a second call, from the step or the destructor, can't undo twice
    // or repeat the step.
    open_ = false;
    if (db::CDatabank* bank = CMeetingDatabase::getObject(userId_)) bank->rollback();
    if (writeSteps().rolledBack) writeSteps().rolledBack(userId_);
}

void WriteScope::commit() {
    // The scope is finished whatever the commit answers: the destructor then neither rolls back
    // nor calls rolledBack.
    open_ = false;
    int committed = sessionBank(userId_).commit();
    // Tested ahead of the other failures, because "nothing was written" can't be claimed when the
    // answer is unknown.
    if (db::resultOf(committed) == db::Result::outcomeUnknown)
        throw Failure(kOutcomeUnknown,
                      "outcome unknown: the server did not confirm the commit and could not be asked again (" +
                          resultInWords(committed) + "); look at what the command wrote before running it again");
    // A bulk write onto a server meets the server's refusal of its last rows here.
    if (committed != 0)
        throw refused("the changes could not be committed: " + resultInWords(committed) + "; nothing was written");
}

// When write throws, scope is destroyed before the catch runs, so the rollback has happened by the
// time the message says so. Exceptions other than Failure pass through unchanged, after the same
// rollback.
void writeWhole(uint32_t userId, const std::function<void()>& write) {
    try {
        WriteScope scope(userId);
        write();
        scope.commit();
    } catch (const Failure& failure) {
        std::string what = failure.what();
        // The scope's own failures already end in these words; rethrowing them as they are avoids
        // saying it twice.
        if (failure.code() == kOutcomeUnknown || what.find("nothing was written") != std::string::npos) throw;
        throw Failure(failure.code(), what + "; nothing was written");
    }
}

// ---- lists and single fields ---------------------------------------------------------------

namespace {

// Values per statement: well inside what either engine binds in one statement, and few enough
// that a statement's conditions stay cheap to plan.
constexpr std::size_t kValuesPerRead = 200;

}  // namespace

void forEachRowWithAny(uint32_t userId, Table table, const std::vector<uint32_t>& columns, uint32_t column,
                       const std::vector<uint32_t>& given, const std::function<void(const Row&)>& take) {
    // Each value once, so that no row is in two statements' answers.
    std::vector<uint32_t> values = given;
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    // 450 distinct values make three statements, of 200, 200 and 50. Row ids ascend within each
    // statement, not across them. Without values nothing is read.
    for (std::size_t first = 0; first < values.size(); first += kValuesPerRead) {
        std::vector<db::stGroup> groups(1);
        groups[0].flag = 1;  // any one suffices
        // The conditions point into values, which must not change from here on.
        for (std::size_t i = first; i < values.size() && i < first + kValuesPerRead; ++i)
            groups[0].conditions.push_back({column, 0, &values[i], 5, static_cast<uint32_t>(number(table))});
        eachRow(userId, table, columns, groups, take);
    }
}

// Sends all the reads to the bank in one request, then hands out their rows read by read, in the
// order given. No callback runs until getMany has returned.
void forEachRowOfEach(uint32_t userId, const std::vector<RowRead>& reads) {
    // Each statement of the request: its read, its values (kept here, where the filter points).
    struct Statement {
        const RowRead* read;
        std::vector<uint32_t> values;
        std::vector<db::stGroup> groups;
    };
    std::vector<Statement> statements;
    for (const RowRead& read : reads) {
        if (read.column < 0) {
            statements.push_back({&read, {}, {}});
            continue;
        }
        // A read that names a column but gives no values adds no statement, so it finds no rows
        // rather than all of them.
        std::vector<uint32_t> values = read.values;
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        for (std::size_t first = 0; first < values.size(); first += kValuesPerRead)
            statements.push_back({&read,
                                  std::vector<uint32_t>(values.begin() + static_cast<std::ptrdiff_t>(first),
                                                        values.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                             values.size(), first + kValuesPerRead))),
                                  {}});
    }
    if (statements.empty()) return;
    // Sized once, like statements by now: the gets below hold addresses of elements of both, which
    // a growing vector would move.
    std::vector<CTessikRecordSet> rows(statements.size());
    std::vector<db::stRead> gets;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        Statement& statement = statements[i];
        const uint32_t table = static_cast<uint32_t>(number(statement.read->table));
        if (!statement.values.empty()) {
            statement.groups.resize(1);
            statement.groups[0].flag = 1;  // any one suffices
            // By reference, since the condition points at the value held in the statement.
            for (const uint32_t& value : statement.values)
                statement.groups[0].conditions.push_back(
                    {static_cast<uint32_t>(statement.read->column), 0, &value, 5, table});
        }
        gets.push_back({table, statement.read->columns, db::stFilter{&statement.groups, 0}, &rows[i], 0});
    }
    // This result is for the request as a whole, so the message can only name the first read's
    // table; each get has its own result, tested below.
    if (int sent = sessionBank(userId).getMany(gets); sent != 0) readFailed(statements.front().read->table, sent);
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const RowRead& read = *statements[i].read;
        if (gets[i].result == 100) continue;
        // Rows of the statements before this one have been handed out by now.
        if (gets[i].result != 0) readFailed(read.table, gets[i].result);
        takeRows(tableOf(userId, read.table), read.table, read.columns, rows[i], read.take);
    }
}

// Takes the exact word or the bare number: "contacts" and "2" give the same table, while "4" is
// refused.
Table hostTableNamed(const std::string& name) {
    static const char* const kWords[] = {"notices", "tasks", "contacts", "accessories"};
    for (int n = 0; n < kHostTables; ++n)
        if (name == kWords[n] || name == std::to_string(n)) return static_cast<Table>(n);
    throw Failure(kBadInput, "unknown table \"" + name + "\": use 0-3 or notices, tasks, contacts, accessories");
}

// Finds a column by number or by its exact schema name. With anyNumber, a number beyond the known
// layout is accepted too, with an empty name and as no text.
ColumnInfo columnNamed(uint32_t userId, Table table, const std::string& given, bool anyNumber) {
    db::CTable& access = tableOf(userId, table);
    // A number is digits alone, as many as a column number can have.
    std::optional<uint32_t> asNumber;
    // The digits and the length are tested first, so stoull can't throw: ten digits fit in 64
    // bits. "4294967295" is still a number; "4294967296" is looked up as a name and so refused.
    if (!given.empty() && given.size() <= 10 && given.find_first_not_of("0123456789") == std::string::npos &&
        std::stoull(given) <= UINT32_MAX)
        asNumber = static_cast<uint32_t>(std::stoull(given));
    std::string names;
    for (uint32_t n = 0; n < columnCount(table); ++n) {
        db::stField field = access.getField(n);
        std::string name(field.name.begin(), field.name.end());  // the schema's names are ASCII
        if (asNumber ? *asNumber == n : name == given) return {n, name, field.type == 8};
        // Gathered along the way for the failure below, as "0 name, 1 name".
        names += (n ? ", " : "") + std::to_string(n) + " " + name;
    }
    if (asNumber && anyNumber) return {*asNumber, "", false};
    throw Failure(kBadInput,
                  "table " + std::to_string(number(table)) + " has no column \"" + given + "\"; its columns: " + names);
}

}  // namespace zandrel::store
