#include "core/schema.h"

namespace tessik_detail {
namespace {

using T = ColumnType;

// Column numbers are the callers' contract; names are what a person reading the file sees.
const TableDef kTables[kTableCount] = {
    {"notices",
     {{"notice_id", T::u32},        {"category", T::u32},    {"send_mark", T::text},    {"state", T::u32},
      {"value4", T::u32},           {"value5", T::u32},      {"created_at", T::text},   {"changed_at", T::text},
      {"title", T::text},           {"text9", T::text},      {"summary_state", T::u32}, {"summary_value11", T::u32},
      {"summary_content", T::text}, {"reserved13", T::text}, {"start_time", T::text},   {"end_time", T::text},
      {"text16", T::text},          {"paired_word", T::u16}, {"reserved18", T::text},   {"reserved19", T::text},
      {"paired_text", T::text},     {"reserved21", T::text}, {"word22", T::u16},        {"reserved23", T::text},
      {"reserved24", T::text},      {"reserved25", T::text}, {"reserved26", T::u32},    {"reserved27", T::u32},
      {"reserved28", T::u32},       {"reserved29", T::u32},  {"word30", T::u16}}},
    {"tasks",
     {{"task_id", T::u32},
      {"text1", T::text},
      {"notice_id", T::u32},
      {"state", T::u32},
      {"value4", T::u32},
      {"text_a", T::text},
      {"text_b", T::text},
      {"text_c", T::text},
      {"text_d", T::text},
      {"text_e", T::text},
      {"byte10", T::u8}}},
    {"contacts",
     {{"contact_id", T::u32},
      {"person_number", T::u32},
      {"notice_id", T::u32},
      {"owner_id", T::u32},
      {"unused4", T::u32},
      {"role", T::u32},
      {"user_name", T::text},
      {"text7", T::text}}},
    {"accessories",
     {{"accessory_id", T::u32},
      {"notice_id", T::u32},
      {"owner_id", T::u32},
      {"kind", T::u32},
      {"unused4", T::u32},
      {"text5", T::text},
      {"value6", T::u32},
      {"text7", T::text},
      {"value8", T::u32}}},
    // What the store of whole notices keeps beyond the host's columns, one row per notice (row
    // id apart from the notice's, so that the engines' generic id and copy code serves it). Its
    // rows go with their notice whoever deletes it: a trigger in each engine.
    {"calendar",
     {{"calendar_id", T::u32},
      {"notice_id", T::u32},
      {"uid", T::text},
      {"sequence", T::u32},
      {"recurrence", T::text},
      {"properties", T::text},
      {"series", T::text},
      {"zone", T::text}}},
    // What a task has beyond the host's columns, one row per task that has any of it, gone with the
    // task whoever deletes it: its UID, and (layout 4) its due and completion times, its priority
    // and the properties and alarms of its to-do that other programs wrote.
    {"task_calendar",
     {{"task_calendar_id", T::u32},
      {"task_id", T::u32},
      {"notice_id", T::u32},
      {"uid", T::text},
      {"due", T::text, 4},
      {"completed", T::text, 4},
      {"priority", T::u32, 4},
      {"properties", T::text, 4}}},
};

}  // namespace

const TableDef* tableDef(int table) {
    if (table < 0 || table >= kTableCount) return nullptr;
    return &kTables[table];
}

uint64_t maxValue(ColumnType type) {
    switch (type) {
        case T::u8: return 0xFFu;
        case T::u16: return 0xFFFFu;
        case T::u32: return 0xFFFFFFFFu;
        case T::text: return 0;
    }
    return 0;
}

std::u16string wideName(std::string_view name) { return std::u16string(name.begin(), name.end()); }

}  // namespace tessik_detail
