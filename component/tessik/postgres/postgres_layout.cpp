/*
 * Builds the SQL text that lays out a data bank on the server, and runs none of it. Names, column
 * definitions and tables are put together from the TableDef entries, so a column is written the
 * same way whether its table is created or it is added later. Indexes and cascade triggers are
 * separate strings that refer to the tables, so those must exist first. Each statement ends in a
 * semicolon, so that the strings can be joined.
 */
#include "postgres/postgres_layout.h"

#include "postgres/postgres_text.h"

namespace tessik_detail::pg {
namespace {

// Only these 26 letters are folded, whatever the collation: "Ä" stays as it is.
constexpr const char* kLowerFrom = "'ABCDEFGHIJKLMNOPQRSTUVWXYZ'";
constexpr const char* kLowerTo = "'abcdefghijklmnopqrstuvwxyz'";

// PostgreSQL has no unsigned integers, so each goes into the next wider signed type: 4294967295
// does not fit integer, which ends at 2147483647, but fits bigint.
std::string sqlType(ColumnType type) {
    switch (type) {
        case ColumnType::u8: return "smallint";
        case ColumnType::u16: return "integer";
        case ColumnType::u32: return "bigint";
        case ColumnType::text: return "text";
    }
    return "text";
}

}  // namespace

// The schema is spliced in as given, so it must already be written as an identifier; only the
// table's name is made one here.
std::string qualified(const std::string& schema, std::string_view table) {
    std::string s = schema + ".";
    appendIdentifier(s, table);
    return s;
}

std::string columnName(const TableDef& def, int column) {
    std::string s;
    appendIdentifier(s, def.columns[column].name);
    return s;
}

// An expression index serves only queries that write the same expression, so a search has to build
// its side with this function too.
std::string lowered(const std::string& column) {
    return std::string("translate(") + column + "," + kLowerFrom + "," + kLowerTo + ")";
}

std::string columnSql(const TableDef& def, size_t column) {
    std::string name = columnName(def, static_cast<int>(column));
    ColumnType type = def.columns[column].type;
    std::string sql = name + " " + sqlType(type);
    if (column == 0) return sql + " PRIMARY KEY CHECK(" + name + " BETWEEN 1 AND 4294967295)";
    // The default also fills the rows already there when the column is added to an existing table.
    if (type == ColumnType::text) return sql + " NOT NULL DEFAULT ''";
    return sql + " NOT NULL DEFAULT 0 CHECK(" + name + " BETWEEN 0 AND " + std::to_string(maxValue(type)) + ")";
}

std::string tableSql(const std::string& schema, const TableDef& def) {
    std::string sql = "CREATE TABLE " + qualified(schema, def.name) + "(";
    for (size_t c = 0; c < def.columns.size(); ++c) {
        if (c) sql += ",";
        sql += columnSql(def, c);
    }
    return sql + ");";
}

// With from = 4, a column since 5 is added or dropped and one since 4 is left alone.
std::string addedColumnsSql(const std::string& schema, int64_t from, bool add) {
    std::string sql;
    if (from < kStoreTablesSince) return sql;
    for (int t = kHostTableCount; t < kTableCount; ++t) {
        const TableDef& def = *tableDef(t);
        for (size_t c = 0; c < def.columns.size(); ++c) {
            if (def.columns[c].since <= from) continue;
            sql += "ALTER TABLE " + qualified(schema, def.name) + (add ? " ADD COLUMN " : " DROP COLUMN ") +
                   (add ? columnSql(def, c) : columnName(def, static_cast<int>(c))) + ";";
        }
    }
    return sql;
}

// Runs once per statement: gone holds all its deleted parent rows, joined by a key column named
// alike in both tables. An AFTER trigger's return value is ignored.
std::string triggerBody(const std::string& schema, const CascadeTrigger& t) {
    return "BEGIN DELETE FROM " + qualified(schema, tableDef(t.table)->name) + " c USING gone g WHERE c." + t.key +
           "=g." + t.key + "; RETURN NULL; END";
}

std::string storeTablesSql(const std::string& schema) {
    std::string calendar = qualified(schema, "calendar");
    std::string sql = "CREATE INDEX calendar_by_notice ON " + calendar + "(notice_id);" +
                      "CREATE INDEX calendar_by_uid ON " + calendar + " USING hash(uid);" +
                      "CREATE INDEX task_calendar_by_task ON " + qualified(schema, "task_calendar") + "(task_id);" +
                      "CREATE INDEX task_calendar_by_notice ON " + qualified(schema, "task_calendar") + "(notice_id);";
    for (const CascadeTrigger& t : kCascadeTriggers) {
        std::string function = qualified(schema, t.name);
        // With the search path fixed to pg_catalog, the body finds its tables only by their
        // qualified names.
        sql += "CREATE FUNCTION " + function + "() RETURNS trigger LANGUAGE plpgsql SET search_path=pg_catalog AS $f$" +
               triggerBody(schema, t) + "$f$;" + "CREATE TRIGGER " + t.name + " AFTER DELETE ON " +
               qualified(schema, t.parent) + " REFERENCING OLD TABLE AS gone FOR EACH STATEMENT EXECUTE FUNCTION " +
               function + "();";
    }
    return sql;
}

std::string indexesSql(const std::string& schema, const std::string& trgm) {
    // The child reads seek by notice and owner in row order; texts stay out of the btree keys so
    // that no text is too long for an index entry (equality on a name is a hash).
    std::string sql =
        "CREATE INDEX contacts_by_owner ON " + qualified(schema, "contacts") + "(notice_id,owner_id,role,contact_id);";
    sql += "CREATE INDEX contacts_by_user ON " + qualified(schema, "contacts") + " USING hash(user_name);";
    sql += "CREATE INDEX accessories_by_owner ON " + qualified(schema, "accessories") +
           "(notice_id,owner_id,kind,accessory_id);";
    sql += "CREATE INDEX tasks_by_notice ON " + qualified(schema, "tasks") + "(notice_id,task_id);";
    // The cut bounds the key's length, and text_pattern_ops lets a prefix LIKE use the index under
    // any collation.
    sql += "CREATE INDEX notices_by_start ON " + qualified(schema, "notices") + "(left(" + lowered("start_time") + "," +
           std::to_string(kPrefixIndexed) + ") text_pattern_ops);";
    if (!trgm.empty()) {
        std::string ops = " " + trgm + ".gin_trgm_ops";
        sql += "CREATE INDEX notices_text ON " + qualified(schema, "notices") + " USING gin(" + lowered("title") + ops +
               "," + lowered("text16") + ops + "," + lowered("text9") + ops + ");";
    }
    return sql;
}

}  // namespace tessik_detail::pg
