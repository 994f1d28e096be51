// The calendar's fields of a notice (calendar_columns.h) in the JSON form, as "calendar".
#pragma once

#include "formats/calendar_columns.h"
#include "formats/records_json.h"

namespace zcli {

// {"sequence":..., ...} with only what is set (each task's UID is its own object's); null when
// nothing is.
Json calendarJson(const CalendarColumns& columns);
// Reads "calendar" of a document; a FieldError names a wrong field.
CalendarColumns calendarFromJson(const Json& calendar);

}  // namespace zcli
