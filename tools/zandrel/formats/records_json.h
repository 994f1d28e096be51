// The JSON form of the library's records. Field names are the records' own; numbers are JSON
// integers within the field's width; texts are UTF-8; roleContacts and texts are arrays of
// their five entries. A notice document may carry "summary" (one object) and "tasks".
#pragma once

#include <zandrel/zandrel.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/calendar_columns.h"
#include "host/errors.h"

namespace zcli {

using Json = nlohmann::ordered_json;

// A notice as a document carries it: the record with its summary and tasks, and its stable
// identity (identity.h); an empty uid when the document carries none.
struct NoticeDocument {
    std::string uid;
    stNotice notice;
    CalendarColumns calendar = {};  // "calendar": what a calendar event carries beyond the record
    bool calendarCarried = true;    // false: a document without "calendar" leaves the stored one
    // "otherColumns": what a host stored in the notice's columns that no field names, by column
    // number (a JSON number or text), so that nothing it stored is refused or lost on the way.
    std::map<uint32_t, Json> otherColumns = {};
    bool otherColumnsCarried = false;
    // The zone its times were written in ("" unknown: the local zone). Not in the JSON form, whose
    // times are wall clocks read in the zone of the process that reads them.
    std::string zone = {};  // false: a document without them (iCalendar) leaves the stored ones
    // "otherColumns" of a contact or a file: what a host stored in the row's columns that no field
    // names (a contact's 4 and a file's 4, numbers), by the JSON pointer of the row in the
    // document ("/roleContacts/0/1", "/tasks/2/accessories/0") and column; only rows with one.
    std::map<std::string, std::map<uint32_t, uint32_t>> rowColumns = {};
};

// The columns of a contact row (contact true) or a file row that no field names.
const std::vector<uint32_t>& otherRowColumns(bool contact);
// Puts each row's other columns into the document's JSON form, as "otherColumns" of the row.
void addRowColumns(Json& document, const std::map<std::string, std::map<uint32_t, uint32_t>>& rowColumns);

// The notice table's columns that no field of a document names (besides the times of add and
// change, which the library keeps), and whether a column holds text.
const std::vector<uint32_t>& otherNoticeColumns();
bool textColumn(uint32_t otherColumn);
Json otherColumnsJson(const std::map<uint32_t, Json>& columns);
// Reads "otherColumns" of a document; a FieldError names a wrong field.
std::map<uint32_t, Json> otherColumnsFromJson(const Json& otherColumns);

// A refused field of a document, with the JSON pointer of the field.
class FieldError : public Failure {
public:
    FieldError(std::string path, const std::string& sentence)
        : Failure(kInputError, sentence), path_(std::move(path)) {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

Json toJson(const stContact& contact);
Json toJson(const stSummary& summary);
Json toJson(const stTask& task);
// The notice with its first summary as "summary" (when it has one) and its tasks as "tasks".
Json toJson(const stNotice& notice);
Json toJson(const stServerNotice& server);
// "uid" first, then the notice as above.
Json toJson(const NoticeDocument& document);
// The same document as toJson(document).dump() and a line end, appended to out straight from
// the records (no tree): what export writes for each notice.
void appendJsonLine(const NoticeDocument& document, std::string& out);

// Fill a default record from a document; throw a FieldError naming the JSON path of the first
// field that is unknown, of the wrong type or out of range, that sets a field the library does
// not store, or a text holding a zero character. Fields left out keep their defaults.
void fromJson(const Json& document, stSummary& summary);
void fromJson(const Json& document, stTask& task);
// The notice's own fields, its summary into vSummary, its tasks into vTask, its "uid"; the times
// are checked as checkTimes does.
void fromJson(const Json& document, NoticeDocument& notice, bool force = false);
void fromJson(const Json& document, stNotice& notice);

// startTime and endTime each empty or the stored form "YYYY-MM-DD HH:MM:SS" or a leading part of
// it with real values; unless force, the end not before the start. Throws a FieldError.
void checkTimes(const stNoticeInfo& notice, bool force);

// One document from its text: parsed strictly (strict_json.h) and read as above; every refusal
// names source, line and column, and the JSON path of a refused field.
NoticeDocument noticeFromText(const std::string& text, const std::string& source, std::size_t firstLine = 1,
                              bool force = false);
stSummary summaryFromText(const std::string& text, const std::string& source);
stTask taskFromText(const std::string& text, const std::string& source);
// The to-do fields a task's document gives (ToDoFields::carried says which), read as taskFromText
// reads the task; and a task's document with them.
ToDoFields toDoFromText(const std::string& text, const std::string& source);
Json toJson(const stTask& task, const ToDoFields* toDo);

// Parses one document strictly; a syntax error becomes an input error naming source, line and
// column.
Json parseDocument(const std::string& text, const std::string& source, std::size_t firstLine = 1);

}  // namespace zcli
