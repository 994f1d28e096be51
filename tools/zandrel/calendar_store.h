// The calendar columns of a notice (calendar_columns.h) in the notice table and in the JSON form.
#pragma once

#include "calendar_columns.h"
#include "records_json.h"
#include "table_rows.h"

namespace zcli {

// From a whole row of the notice table (every column, in order).
CalendarColumns calendarColumnsOf(const Row& row);
// Writes the columns of notice id, inside the caller's transaction; throws a refusal.
void storeCalendarColumns(uint32_t userId, uint32_t noticeId, const CalendarColumns& columns);

// {"sequence":..., ...} with only what is set; null when nothing is.
Json calendarJson(const CalendarColumns& columns);
// Reads "calendar" of a document; a FieldError names a wrong field.
CalendarColumns calendarFromJson(const Json& calendar);

}  // namespace zcli
