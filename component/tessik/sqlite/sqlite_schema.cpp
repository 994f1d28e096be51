#include "sqlite/sqlite_schema.h"

#include "core/schema.h"
#include "sqlite/sqlite_sql.h"

namespace tessik_detail::sqlite {

namespace {

// A column's type and default, as a new table or an added column has it.
void appendColumnType(std::string& sql, const ColumnDef& column) {
    sql += column.type == ColumnType::text ? " TEXT NOT NULL DEFAULT ''" : " INTEGER NOT NULL DEFAULT 0";
}

std::string createTablesSql() {
    std::string sql;
    for (int t = 0; t < kTableCount; ++t) {
        const TableDef& def = *tableDef(t);
        sql += "CREATE TABLE IF NOT EXISTS ";
        appendName(sql, def.name);
        sql += '(';
        for (size_t c = 0; c < def.columns.size(); ++c) {
            if (c) sql += ',';
            appendName(sql, def.columns[c].name);
            if (c == 0)
                sql += " INTEGER PRIMARY KEY AUTOINCREMENT";
            else
                appendColumnType(sql, def.columns[c]);
        }
        sql += ");";
    }
    return sql;
}

// The indexes of the first layout, which a file of version 1 carries.
constexpr const char* kVersion1Indexes =
    "CREATE INDEX IF NOT EXISTS contacts_by_owner ON contacts(notice_id,owner_id,role);"
    "CREATE INDEX IF NOT EXISTS contacts_by_user ON contacts(user_name,role);"
    "CREATE INDEX IF NOT EXISTS accessories_by_owner ON accessories(notice_id,owner_id,kind);"
    "CREATE INDEX IF NOT EXISTS tasks_by_notice ON tasks(notice_id);";

// Version 2. The child reads find every selected column in the index they seek (the row id
// follows the filter columns, so the index order is the rows' order), and the notice searches
// have indexes of their own. IF NOT EXISTS: two processes may find the same file to lay out or
// to migrate, and the second finds the work done once it gets the write lock.
constexpr const char* kVersion2Indexes =
    "DROP INDEX IF EXISTS contacts_by_owner;"
    "DROP INDEX IF EXISTS accessories_by_owner;"
    "CREATE INDEX IF NOT EXISTS contacts_by_owner_covering ON "
    "contacts(notice_id,owner_id,role,contact_id,user_name,text7,person_number);"
    "CREATE INDEX IF NOT EXISTS contacts_by_user ON contacts(user_name,role);"
    "CREATE INDEX IF NOT EXISTS accessories_by_owner_covering ON "
    "accessories(notice_id,owner_id,kind,accessory_id,text5,value6,text7);"
    "CREATE INDEX IF NOT EXISTS tasks_by_notice ON tasks(notice_id);"
    "CREATE INDEX IF NOT EXISTS notices_by_start ON notices(start_time COLLATE NOCASE);"
    // lower() folds ASCII letters only, as the scan's comparison does; the trigram index then
    // compares case-sensitively, so that no other letter is folded.
    "CREATE VIRTUAL TABLE IF NOT EXISTS notices_text USING fts5(title,text16,text9,"
    "tokenize='trigram case_sensitive 1');"
    // Triggers run inside the statement that writes the row, so index and row commit together.
    "CREATE TRIGGER IF NOT EXISTS notices_text_add AFTER INSERT ON notices BEGIN "
    "INSERT INTO notices_text(rowid,title,text16,text9) "
    "VALUES(new.notice_id,lower(new.title),lower(new.text16),lower(new.text9)); END;"
    "CREATE TRIGGER IF NOT EXISTS notices_text_erase AFTER DELETE ON notices BEGIN "
    "DELETE FROM notices_text WHERE rowid=old.notice_id; END;"
    "CREATE TRIGGER IF NOT EXISTS notices_text_change AFTER UPDATE OF notice_id,title,text16,text9 ON notices "
    "BEGIN DELETE FROM notices_text WHERE rowid=old.notice_id; "
    "INSERT INTO notices_text(rowid,title,text16,text9) "
    "VALUES(new.notice_id,lower(new.title),lower(new.text16),lower(new.text9)); END;";

// Version 3: the store's own tables. Their rows go with their notice or task in the statement
// that deletes it, whoever deletes it (a host's DeleteNotice as well).
constexpr const char* kVersion3Objects =
    "CREATE INDEX IF NOT EXISTS calendar_by_notice ON calendar(notice_id);"
    "CREATE INDEX IF NOT EXISTS calendar_by_uid ON calendar(uid);"
    "CREATE TRIGGER IF NOT EXISTS calendar_of_notice AFTER DELETE ON notices BEGIN "
    "DELETE FROM calendar WHERE notice_id=old.notice_id; END;"
    "CREATE INDEX IF NOT EXISTS task_calendar_by_task ON task_calendar(task_id);"
    "CREATE INDEX IF NOT EXISTS task_calendar_by_notice ON task_calendar(notice_id);"
    "CREATE TRIGGER IF NOT EXISTS task_calendar_of_task AFTER DELETE ON tasks BEGIN "
    "DELETE FROM task_calendar WHERE task_id=old.task_id; END;";

// The columns a later layout added to the store's tables, for a file of version `from` that has
// the tables without them; dropped again for the tests' earlier layouts.
std::string addedColumnsSql(int64_t from, bool add) {
    std::string sql;
    if (from < kStoreTablesSince) return sql;
    for (int t = kHostTableCount; t < kTableCount; ++t) {
        const TableDef& def = *tableDef(t);
        for (const ColumnDef& column : def.columns) {
            if (column.since <= from) continue;
            sql += "ALTER TABLE ";
            appendName(sql, def.name);
            sql += add ? " ADD COLUMN " : " DROP COLUMN ";
            appendName(sql, column.name);
            if (add) appendColumnType(sql, column);
            sql += ';';
        }
    }
    return sql;
}

std::string versionSql() { return "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";"; }

// Every object kVersion2Indexes makes that a row's insert must keep up to date, apart from the
// search table itself (its rows stay; only the trigger that adds to it goes) and the tasks' index
// by notice. Each notice's own rows stay found by the notice (a write of one of its lists first
// erases the list it replaces): the contacts and accessories by a narrow index of the notice
// alone, which rows added in the notices' order extend at its end.
constexpr const char* kBulkDrops =
    "DROP INDEX IF EXISTS contacts_by_owner_covering;"
    "DROP INDEX IF EXISTS contacts_by_user;"
    "DROP INDEX IF EXISTS accessories_by_owner_covering;"
    "DROP INDEX IF EXISTS notices_by_start;"
    "DROP TRIGGER IF EXISTS notices_text_add;"
    "CREATE INDEX bulk_contacts_by_notice ON contacts(notice_id);"
    "CREATE INDEX bulk_accessories_by_notice ON accessories(notice_id);";

constexpr const char* kBulkNarrowDrops =
    "DROP INDEX IF EXISTS bulk_contacts_by_notice;"
    "DROP INDEX IF EXISTS bulk_accessories_by_notice;";

}  // namespace

std::string bulkStartSql() { return kBulkDrops; }

std::string bulkFinishSql() { return std::string(kBulkNarrowDrops) + kVersion2Indexes; }

// kBulkDrops names objects of the hosts' four tables alone.
bool indexedThroughBulk(int table) { return table == kCalendarTable || table == kTaskCalendarTable; }

// The hosts' tables after the notices' own: tasks, contacts, accessories.
int bulkNoticeColumn(int table) { return table > 0 && table < kHostTableCount ? kTableKeys[table].notice : -1; }

// The same text as the add trigger's, for the rows the trigger did not see: an update of a new
// notice's texts meanwhile gave it its search row already (the change trigger stayed).
std::string bulkFillSearchSql() {
    return "INSERT INTO notices_text(rowid,title,text16,text9) "
           "SELECT notice_id,lower(title),lower(text16),lower(text9) FROM notices WHERE notice_id>?1 "
           "AND notice_id NOT IN (SELECT rowid FROM notices_text WHERE rowid>?1)";
}

std::string noticeCountSql() { return "SELECT count(*) FROM notices"; }

std::string highestNoticeSql() { return "SELECT coalesce(max(notice_id),0) FROM notices"; }

std::string createSchemaSql() { return createTablesSql() + kVersion2Indexes + kVersion3Objects + versionSql(); }

// From version 1: the new indexes over the rows already there. DELETE first: a half-done
// migration never commits, but the search table may exist from a file laid out anew meanwhile.
// From version 2: the store's tables, empty. From version 3: the task calendar's later columns,
// empty in the rows there (ALTER TABLE: no row is rewritten).
std::string migrateSql(int64_t from) {
    std::string sql = createTablesSql();
    if (from < 2)
        sql += std::string(kVersion2Indexes) +
               "DELETE FROM notices_text;"
               "INSERT INTO notices_text(rowid,title,text16,text9) "
               "SELECT notice_id,lower(title),lower(text16),lower(text9) FROM notices;";
    return sql + addedColumnsSql(from, true) + kVersion3Objects + versionSql();
}

// Back to the first layout, data kept: for tests of the migration.
std::string version1Sql() {
    return version2Sql() +
           "DROP TRIGGER IF EXISTS notices_text_add;DROP TRIGGER IF EXISTS notices_text_erase;"
           "DROP TRIGGER IF EXISTS notices_text_change;DROP TABLE IF EXISTS notices_text;"
           "DROP INDEX IF EXISTS notices_by_start;DROP INDEX IF EXISTS contacts_by_owner_covering;"
           "DROP INDEX IF EXISTS accessories_by_owner_covering;" +
           std::string(kVersion1Indexes) + "PRAGMA user_version=1;";
}

std::string version3Sql() { return addedColumnsSql(kStoreTablesSince, false) + "PRAGMA user_version=3;"; }

std::string version2Sql() {
    return "DROP TRIGGER IF EXISTS calendar_of_notice;DROP TABLE IF EXISTS calendar;"
           "DROP TRIGGER IF EXISTS task_calendar_of_task;DROP TABLE IF EXISTS task_calendar;PRAGMA user_version=2;";
}

}  // namespace tessik_detail::sqlite
