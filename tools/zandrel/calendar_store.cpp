/*
 * Carries a notice's calendar fields between three forms: the CalendarColumns struct, five columns
 * of the notice table and the "calendar" object of a JSON document. Texts are UTF-8 in the struct
 * and in JSON and are converted on the way to and from a row. The task UIDs are a list in the
 * struct and an array in JSON, but share one column as text with a newline between them, so the
 * JSON reader refuses a UID that contains one. A bad document ends in a FieldError that names the
 * field's path, a failed update in a refusal.
 */
#include "calendar_store.h"

#include "errors.h"
#include "text.h"

namespace zcli {
namespace {

// Undoes joined(): "a\n\nb" gives "a", "" and "b". The empty entry has to stay, because a UID
// belongs to the task at the same place in the notice. An empty text gives no entries, not one
// empty entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::size_t at = 0;
    while (true) {
        std::size_t end = text.find('\n', at);
        // For the last piece end is npos, and substr cuts the oversized length to what is left.
        out.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string>& uids) {
    std::string text;
    for (std::size_t i = 0; i < uids.size(); ++i) text += (i ? "\n" : "") + uids[i];
    return text;
}

[[noreturn]] void wrong(const std::string& at, const std::string& expected) {
    throw FieldError(at, "the document's field " + at + " must be " + expected);
}

std::string textAt(const Json& j, const std::string& at) {
    if (!j.is_string()) wrong(at, "a text");
    const std::string& text = j.get_ref<const std::string&>();
    if (text.find('\0') != std::string::npos) wrong(at, "a text without a zero character (\\u0000)");
    return text;
}

}  // namespace

CalendarColumns calendarColumnsOf(const Row& row) {
    CalendarColumns c;
    c.sequence = row[kSequenceColumn].number;
    c.recurrence = toUtf8(row[kRecurrenceColumn].text);
    c.properties = toUtf8(row[kPropertiesColumn].text);
    c.series = toUtf8(row[kSeriesColumn].text);
    c.taskUids = lines(toUtf8(row[kTaskUidsColumn].text));
    return c;
}

// values and the column list of updateRow are matched by position, so a new column has to go into
// the same place in both, and the size of values has to grow with it.
void storeCalendarColumns(uint32_t userId, uint32_t noticeId, const CalendarColumns& c) {
    std::vector<Value> values(5);
    values[0].number = c.sequence;
    values[1].text = toUtf16(c.recurrence);
    values[2].text = toUtf16(c.properties);
    values[3].text = toUtf16(c.series);
    values[4].text = toUtf16(joined(c.taskUids));
    if (int rc =
            updateRow(userId, kNoticeTable, noticeId,
                      {kSequenceColumn, kRecurrenceColumn, kPropertiesColumn, kSeriesColumn, kTaskUidsColumn}, values);
        rc != 0)
        throw refused("the calendar fields of notice " + std::to_string(noticeId) +
                      " could not be written: " + resultInWords(rc));
}

Json calendarJson(const CalendarColumns& c) {
    if (c.empty()) return nullptr;
    Json json = Json::object();
    // A sequence of 0 is left out just as an empty text is.
    if (c.sequence) json["sequence"] = c.sequence;
    if (!c.recurrence.empty()) json["recurrence"] = c.recurrence;
    if (!c.properties.empty()) json["properties"] = c.properties;
    if (!c.series.empty()) json["series"] = c.series;
    if (!c.taskUids.empty()) json["taskUids"] = c.taskUids;
    return json;
}

CalendarColumns calendarFromJson(const Json& j) {
    CalendarColumns c;
    if (j.is_null()) return c;
    if (!j.is_object()) wrong("/calendar", "an object");
    for (const auto& item : j.items()) {
        std::string at = "/calendar/" + item.key();
        const Json& v = item.value();
        if (item.key() == "sequence") {
            // The range is tested on 64 bits before the cast, which would otherwise turn
            // 4294967296 into 0. Negative numbers and fractions already fail the unsigned test.
            if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFull)
                wrong(at, "a whole number from 0 to 4294967295");
            c.sequence = static_cast<uint32_t>(v.get<std::uint64_t>());
        } else if (item.key() == "recurrence") {
            c.recurrence = textAt(v, at);
        } else if (item.key() == "properties") {
            c.properties = textAt(v, at);
        } else if (item.key() == "series") {
            c.series = textAt(v, at);
        } else if (item.key() == "taskUids") {
            if (!v.is_array()) wrong(at, "an array of texts");
            for (std::size_t i = 0; i < v.size(); ++i) {
                // An empty UID is accepted: it holds the place of a task that has none of its own.
                std::string uid = textAt(v[i], at + "/" + std::to_string(i));
                if (uid.find('\n') != std::string::npos) wrong(at + "/" + std::to_string(i), "a text on one line");
                c.taskUids.push_back(uid);
            }
        } else {
            // An unknown key is an error, so a misspelt field is not dropped in silence.
            throw FieldError(at, "the document has an unknown field " + at);
        }
    }
    return c;
}

}  // namespace zcli
