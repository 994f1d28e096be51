/*
 * Turns a notice's calendar fields into a JSON object and back. Writing leaves out fields that are
 * zero or empty, and reading starts from the same defaults, so a left-out field comes back
 * unchanged. Reading is strict: a wrong type, an out-of-range number or an unknown key throws a
 * FieldError with the path of the field. Task UIDs are accepted on reading but not written here.
 */
#include "formats/calendar_json.h"

#include "host/text.h"

namespace zcli {
namespace {

// The path is passed on its own as well as inside the message, so a caller can use it without
// parsing the text.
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

Json calendarJson(const CalendarColumns& c) {
    // Works on a copy without the task UIDs, because empty() counts them: a notice with nothing
    // but task UIDs would otherwise give an empty object instead of null.
    CalendarColumns own = c;
    own.taskUids.clear();  // each task carries its own
    if (own.empty()) return nullptr;
    Json json = Json::object();
    if (c.sequence) json["sequence"] = c.sequence;
    if (!c.recurrence.empty()) json["recurrence"] = c.recurrence;
    if (!c.properties.empty()) json["properties"] = c.properties;
    if (!c.series.empty()) json["series"] = c.series;
    return json;
}
CalendarColumns calendarFromJson(const Json& j) {
    CalendarColumns c;
    // Null is what calendarJson gives when there is nothing to write, so it reads back as the
    // defaults.
    if (j.is_null()) return c;
    if (!j.is_object()) wrong("/calendar", "an object");
    for (const auto& item : j.items()) {
        std::string at = "/calendar/" + item.key();
        const Json& v = item.value();
        if (item.key() == "sequence") {
            // Compared as 64 bits before narrowing, so 4294967296 is refused instead of wrapping
            // to 0. Negative numbers and fractions fail the unsigned test.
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
            // Empty texts are kept, because a UID belongs to the task at the same position.
            for (std::size_t i = 0; i < v.size(); ++i) {
                std::string uid = textAt(v[i], at + "/" + std::to_string(i));
                if (uid.find('\n') != std::string::npos) wrong(at + "/" + std::to_string(i), "a text on one line");
                c.taskUids.push_back(uid);
            }
        } else {
            // An unknown key is an error, so a misspelt field is not silently lost.
            throw FieldError(at, "the document has an unknown field " + at);
        }
    }
    return c;
}

}  // namespace zcli
