#include "formats/icalendar.h"

#include <libical/ical.h>
#include <strings.h>
#include <utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include <unistd.h>

#include "host/errors.h"
#include "host/text.h"
#include "text/code_points.h"
#include "time/dates.h"

namespace zcli::ics {
namespace {

// How many UTF-16 units the library's readers give back of each text (the size their buffers
// offer): a longer text is cut on import to what a host will see, and the import says so.
constexpr std::size_t kNoticeTextUnits = 510;  // notice columns, read with 1023 bytes
constexpr std::size_t kLongTextUnits = 1022;   // minutes and task texts, 2047 bytes
constexpr std::size_t kChildTextUnits = 1023;  // contact and accessory texts, 2048 bytes
constexpr std::size_t kMaxUidBytes = 1000;

constexpr const char* kProductId = "-//Zandrel//zandrel meeting notices//EN";
constexpr std::string_view kUserUri = "urn:x-zandrel:user:";
constexpr std::string_view kFileUri = "urn:x-zandrel:file:";
constexpr const char* kLineProperty = "X-ZANDREL-SOURCE-LINE";
constexpr std::string_view kOurPrefix = "X-ZANDREL-";

struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
bool startsWithWord(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && sameWord(text.substr(0, prefix.size()), prefix);
}

// ---- wall-clock times ----------------------------------------------------------------------

struct WallClock {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool startsDay() const { return hour == 0 && minute == 0 && second == 0; }
    bool endsDay() const { return hour == 23 && minute == 59 && second == 0; }
    long dayKey() const { return (year * 100L + month) * 100L + day; }
};

// The library's date-time text, "YYYY-MM-DD HH:MM:SS"; nullopt for anything else.
std::optional<WallClock> parseWallClock(const std::string& text) {
    if (text.size() != 19) return std::nullopt;
    for (std::size_t i = 0; i < 19; ++i) {
        char c = text[i];
        char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (expected == '0' ? (c < '0' || c > '9') : c != expected) return std::nullopt;
    }
    auto digits = [&](std::size_t at, std::size_t n) { return std::atoi(text.substr(at, n).c_str()); };
    WallClock w{digits(0, 4), digits(5, 2), digits(8, 2), digits(11, 2), digits(14, 2), digits(17, 2)};
    if (w.year < 1 || w.month < 1 || w.month > 12 || w.day < 1 || w.day > daysInMonth(w.year, w.month) || w.hour > 23 ||
        w.minute > 59 || w.second > 59)
        return std::nullopt;
    return w;
}
std::optional<WallClock> parseWallClock(const std::u16string& text) { return parseWallClock(toUtf8(text)); }

std::string wallText(const WallClock& w) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", w.year, w.month, w.day, w.hour, w.minute,
                  w.second);
    return text;
}

// The moment a local wall clock names; in a gap of a daylight-saving change, the moment an
// hour later (as mktime reads it).
std::time_t localMoment(const WallClock& w) {
    std::tm tm{};
    tm.tm_year = w.year - 1900;
    tm.tm_mon = w.month - 1;
    tm.tm_mday = w.day;
    tm.tm_hour = w.hour;
    tm.tm_min = w.minute;
    tm.tm_sec = w.second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

WallClock localWallClock(std::time_t moment) {
    std::tm tm{};
    localtime_r(&moment, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

WallClock fieldsOf(const icaltimetype& t) { return {t.year, t.month, t.day, t.hour, t.minute, t.second}; }

icaltimetype utcTime(const WallClock& local) {
    return icaltime_from_timet_with_zone(localMoment(local), 0, icaltimezone_get_utc_timezone());
}

icaltimetype dateOnly(const WallClock& w, int addDays = 0) {
    icaltimetype date = icaltime_null_date();
    date.year = w.year;
    date.month = w.month;
    date.day = w.day;
    icaltime_adjust(&date, addDays, 0, 0, 0);
    return date;
}

// ---- percent-encoding of texts inside our URIs ---------------------------------------------

using zandrel::store::percentEncoded;

// A percent-decoded text of ours: nullopt for a broken escape or for bytes that are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::optional<std::string> out = zandrel::store::percentDecoded(text);
    if (out && utf8::find_invalid(out->begin(), out->end()) != out->end()) return std::nullopt;
    return out;
}

// ---- properties and parameters -------------------------------------------------------------

std::string xName(icalproperty* property) {
    const char* name = icalproperty_get_x_name(property);
    return name ? name : "";
}

// The first property of ours with that name.
icalproperty* findX(icalcomponent* component, std::string_view name) {
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(component, ICAL_X_PROPERTY))
        if (sameWord(xName(p), name)) return p;
    return nullptr;
}

std::vector<icalproperty*> allX(icalcomponent* component, std::string_view name) {
    std::vector<icalproperty*> found;
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(component, ICAL_X_PROPERTY))
        if (sameWord(xName(p), name)) found.push_back(p);
    return found;
}

std::vector<icalproperty*> all(icalcomponent* component, icalproperty_kind kind) {
    std::vector<icalproperty*> found;
    for (icalproperty* p = icalcomponent_get_first_property(component, kind); p;
         p = icalcomponent_get_next_property(component, kind))
        found.push_back(p);
    return found;
}

icalproperty* newX(const char* name, const std::string& value) {
    icalproperty* property = icalproperty_new_x(value.c_str());
    icalproperty_set_x_name(property, name);
    return property;
}

const char* xParameter(icalproperty* property, std::string_view name) {
    for (icalparameter* p = icalproperty_get_first_parameter(property, ICAL_X_PARAMETER); p;
         p = icalproperty_get_next_parameter(property, ICAL_X_PARAMETER)) {
        const char* pname = icalparameter_get_xname(p);
        if (pname && sameWord(pname, name)) return icalparameter_get_xvalue(p);
    }
    return nullptr;
}

void addXParameter(icalproperty* property, const char* name, const std::string& value) {
    icalparameter* parameter = icalparameter_new_x(value.c_str());
    icalparameter_set_xname(parameter, name);
    icalproperty_add_parameter(property, parameter);
}

template <class N>
std::optional<N> wholeNumber(const char* text) {
    if (!text || !*text || std::strlen(text) > 10) return std::nullopt;
    for (const char* c = text; *c; ++c)
        if (*c < '0' || *c > '9') return std::nullopt;
    unsigned long long value = std::strtoull(text, nullptr, 10);
    if (value > std::numeric_limits<N>::max()) return std::nullopt;
    return static_cast<N>(value);
}

// The text of a property: TEXT values unescaped by libical, our X- properties as written.
std::string valueText(icalproperty* property) {
    icalvalue* value = icalproperty_get_value(property);
    if (!value) return "";
    const char* text = icalvalue_isa(value) == ICAL_TEXT_VALUE ? icalvalue_get_text(value)
                       : icalvalue_isa(value) == ICAL_X_VALUE  ? icalvalue_get_x(value)
                                                               : icalproperty_get_value_as_string(property);
    return text ? text : "";
}

// ---- what a read notes ---------------------------------------------------------------------

// What the file's own lines say of its components beyond what libical gives: keyed by the line
// each component begins on.
struct FileFacts {
    std::map<std::size_t, std::string> badDates;  // why a date in it is no date of the calendar
    // The texts libical would give back without the blanks they begin or end with, as written
    // (still escaped), by property name.
    std::map<std::size_t, std::map<std::string, std::string>> edgedTexts;
};

// A TEXT value as iCalendar escapes it (RFC 5545 3.3.11), unescaped.
std::string unescapedText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        out += next == 'n' || next == 'N' ? '\n' : next;
    }
    return out;
}

struct Reading {
    CalendarRead& out;
    icalcomponent* calendar;
    std::size_t line;
    bool ours = false;
    const FileFacts* facts = nullptr;

    // A text property's value as written, when libical would not give it so.
    std::optional<std::string> asWritten(const char* name) const {
        if (!facts) return std::nullopt;
        auto component = facts->edgedTexts.find(line);
        if (component == facts->edgedTexts.end()) return std::nullopt;
        auto text = component->second.find(name);
        if (text == component->second.end()) return std::nullopt;
        return unescapedText(text->second);
    }

    void note(const std::string& sentence) { out.notes.push_back("line " + std::to_string(line) + ": " + sentence); }

    // The text as the library will give it back: at most units UTF-16 units, never half a
    // surrogate pair.
    std::u16string cut(const std::string& utf8, std::size_t units, const std::string& what) {
        std::u16string text = toUtf16(utf8);
        if (text.size() <= units) return text;
        std::size_t n = units;
        if (n > 0 && unicode::isHighSurrogate(text[n - 1])) --n;
        note(what + " cut from " + std::to_string(text.size()) + " to " + std::to_string(n) +
             " characters, as the library keeps it");
        text.resize(n);
        return text;
    }
};

// ---- one description of each record, walked by the writer and the reader alike -------------

template <class V, class N>
void describeNotice(V& v, N& n) {
    v.text(ICAL_SUMMARY_PROPERTY, "SUMMARY", n.text8, kNoticeTextUnits, true);
    v.text(ICAL_LOCATION_PROPERTY, "LOCATION", n.text16, kNoticeTextUnits);
    v.text(ICAL_DESCRIPTION_PROPERTY, "DESCRIPTION", n.text9, kNoticeTextUnits);
    v.number("X-ZANDREL-STATE", n.state, true);
    v.number("X-ZANDREL-CATEGORY", n.category);
    v.number("X-ZANDREL-VALUE4", n.value4);
    v.number("X-ZANDREL-VALUE5", n.value5);
    v.xtext("X-ZANDREL-SEND-MARK", n.sendMark, kNoticeTextUnits);
    v.number("X-ZANDREL-WORD22", n.word22);
    v.number("X-ZANDREL-WORD30", n.word30);
    v.xtext("X-ZANDREL-PAIRED-TEXT", n.pairedText1.firstText, kNoticeTextUnits);
    v.number("X-ZANDREL-PAIRED-WORD", n.pairedText1.word);
}

template <class V, class T>
void describeTask(V& v, T& t) {
    v.text(ICAL_SUMMARY_PROPERTY, "SUMMARY", t.text1, kLongTextUnits, true);
    v.text(ICAL_DESCRIPTION_PROPERTY, "DESCRIPTION", t.texts[0], kLongTextUnits);
    v.xtext("X-ZANDREL-TEXT2", t.texts[1], kLongTextUnits);
    v.xtext("X-ZANDREL-TEXT3", t.texts[2], kLongTextUnits);
    v.xtext("X-ZANDREL-TEXT4", t.texts[3], kLongTextUnits);
    v.xtext("X-ZANDREL-TEXT5", t.texts[4], kLongTextUnits);
    v.number("X-ZANDREL-STATE", t.state, true);
    v.number("X-ZANDREL-VALUE4", t.value4);
    v.number("X-ZANDREL-BYTE10", t.byte10);
}

// A text holds control characters that iCalendar text cannot (all but a tab and a line break,
// which is written escaped): it is written with them replaced (U+FFFD), and the text as stored
// travels beside it percent-encoded, so that this program reads back what it wrote.
constexpr const char* kExactParameter = "X-ZANDREL-EXACT";

bool fitsICalendarText(const std::string& utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) return false;
        // C1 controls, U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F.
        if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) return false;
    }
    return true;
}

icalproperty* withExactText(icalproperty* property, const std::string& utf8) {
    if (!fitsICalendarText(utf8)) addXParameter(property, kExactParameter, percentEncoded(utf8));
    return property;
}

std::string iCalendarText(const std::string& utf8) {
    if (fitsICalendarText(utf8)) return utf8;
    std::string shown = readable(utf8);
    // readable keeps a line break and a tab; a carriage return is none of iCalendar's.
    for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at))
        shown.replace(at, 1, "\xEF\xBF\xBD");
    return shown;
}

struct PropertyWriter {
    icalcomponent* component;

    void text(icalproperty_kind kind, const char*, const std::u16string& field, std::size_t, bool always = false) {
        if (field.empty() && !always) return;
        std::string utf8 = toUtf8(field);
        icalproperty* property = icalproperty_new(kind);
        icalproperty_set_value(property, icalvalue_new_text(iCalendarText(utf8).c_str()));
        icalcomponent_add_property(component, withExactText(property, utf8));
    }
    void xtext(const char* name, const std::u16string& field, std::size_t) {
        // libical drops an X- property without a value; an empty text is the absent property.
        std::string utf8 = toUtf8(field);
        if (!field.empty()) icalcomponent_add_property(component, withExactText(newX(name, iCalendarText(utf8)), utf8));
    }
    template <class N>
    void number(const char* name, N value, bool always = false) {
        if (value != 0 || always) icalcomponent_add_property(component, newX(name, std::to_string(value)));
    }
};

struct PropertyReader {
    icalcomponent* component;
    Reading& reading;

    // The text as this program wrote it, when it could not be written as iCalendar text.
    std::optional<std::string> exact(icalproperty* p) {
        const char* encoded = xParameter(p, kExactParameter);
        std::optional<std::string> text = encoded ? percentDecoded(encoded) : std::nullopt;
        if (text) reading.ours = true;
        return text;
    }
    void text(icalproperty_kind kind, const char* name, std::u16string& field, std::size_t units, bool = false) {
        if (icalproperty* p = icalcomponent_get_first_property(component, kind)) {
            std::optional<std::string> text = exact(p);
            field = reading.cut(text ? *text : reading.asWritten(name).value_or(valueText(p)), units, name);
        }
    }
    void xtext(const char* name, std::u16string& field, std::size_t units) {
        if (icalproperty* p = findX(component, name)) {
            reading.ours = true;
            field = reading.cut(exact(p).value_or(valueText(p)), units, name);
        }
    }
    template <class N>
    void number(const char* name, N& field, bool = false) {
        icalproperty* p = findX(component, name);
        if (!p) return;
        reading.ours = true;
        std::string text = valueText(p);
        if (auto value = wholeNumber<N>(text.c_str()))
            field = *value;
        else
            reading.note(std::string(name) + " \"" + text + "\" is not a whole number from 0 to " +
                         std::to_string(std::numeric_limits<N>::max()) + "; left at " + std::to_string(field));
    }
};

// ---- contacts: ORGANIZER, ATTENDEE and our minutes' X-ZANDREL-MINUTES-ATTENDEE -------------

struct Address {
    std::string uri;
    std::string commonName;
};

// "Name <someone@host>" and "someone@host" become mailto: addresses; any other name a URI of
// ours that gives it back unchanged.
Address addressOf(const std::u16string& userName) {
    std::string name = toUtf8(userName);
    auto plainAddress = [](std::string_view text) {
        return !text.empty() && text.find('@') != std::string_view::npos && text.find_first_of(" \t<>\"") == text.npos;
    };
    if (plainAddress(name)) return {"mailto:" + name, ""};
    std::size_t open = name.rfind(" <");
    if (open != std::string::npos && open > 0 && name.back() == '>') {
        std::string display = name.substr(0, open), address = name.substr(open + 2, name.size() - open - 3);
        if (plainAddress(address) && display.find('"') == std::string::npos) return {"mailto:" + address, display};
    }
    return {std::string(kUserUri) + percentEncoded(name), name};
}

std::string userNameOf(const std::string& uri, const char* commonName) {
    std::string display = commonName ? commonName : "";
    if (startsWithWord(uri, kUserUri)) {
        if (auto name = percentDecoded(std::string_view(uri).substr(kUserUri.size()))) return *name;
    }
    if (startsWithWord(uri, "mailto:")) {
        std::string address = percentDecoded(std::string_view(uri).substr(7)).value_or(uri.substr(7));
        return display.empty() || display == address ? address : display + " <" + address + ">";
    }
    return display.empty() ? uri : display;
}

icalproperty* contactProperty(icalproperty* property, const stContact& contact, const Address& address) {
    if (!address.commonName.empty()) {
        // A parameter holds no control character, nor a line break: the name itself travels in
        // the URI of ours, or in the address.
        std::string shown = iCalendarText(address.commonName);
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        icalproperty_add_parameter(property, icalparameter_new_cn(shown.c_str()));
    }
    if (contact.value1 != 0) addXParameter(property, "X-ZANDREL-NUMBER", std::to_string(contact.value1));
    if (!contact.text7.empty()) addXParameter(property, "X-ZANDREL-TEXT7", toUtf8(contact.text7));
    return property;
}

icalproperty* attendee(const stContact& contact, icalparameter_role role, int ourRole) {
    Address address = addressOf(contact.userName);
    icalproperty* property = icalproperty_new_attendee(address.uri.c_str());
    icalproperty_add_parameter(property, icalparameter_new_role(role));
    addXParameter(property, "X-ZANDREL-ROLE", std::to_string(ourRole));
    return contactProperty(property, contact, address);
}

stContact contactFrom(icalproperty* property, const std::string& uri, Reading& reading) {
    stContact contact;
    icalparameter* cn = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER);
    contact.userName =
        reading.cut(userNameOf(uri, cn ? icalparameter_get_cn(cn) : nullptr), kChildTextUnits, "a contact's name");
    if (auto number = wholeNumber<uint32_t>(xParameter(property, "X-ZANDREL-NUMBER"))) contact.value1 = *number;
    if (const char* text7 = xParameter(property, "X-ZANDREL-TEXT7"))
        contact.text7 = reading.cut(text7, kChildTextUnits, "a contact's second text");
    return contact;
}

icalparameter_role roleParameter(icalproperty* property) {
    icalparameter* role = icalproperty_get_first_parameter(property, ICAL_ROLE_PARAMETER);
    return role ? icalparameter_get_role(role) : ICAL_ROLE_REQPARTICIPANT;
}

bool declined(icalproperty* property) {
    icalparameter* partstat = icalproperty_get_first_parameter(property, ICAL_PARTSTAT_PARAMETER);
    return partstat && icalparameter_get_partstat(partstat) == ICAL_PARTSTAT_DECLINED;
}

std::optional<uint32_t> ourRole(icalproperty* property, uint32_t lowest, uint32_t highest) {
    auto role = wholeNumber<uint32_t>(xParameter(property, "X-ZANDREL-ROLE"));
    if (role && *role >= lowest && *role <= highest) return role;
    return std::nullopt;
}

// Roles 0-4 of a notice: 0 the organizer (the first as ORGANIZER, more as CHAIR), 1 CHAIR,
// 2 REQ-PARTICIPANT, 3 OPT-PARTICIPANT, 4 NON-PARTICIPANT; role 5 NON-PARTICIPANT too.
// X-ZANDREL-ROLE keeps the role exact on a round trip.
constexpr icalparameter_role kNoticeRoles[6] = {ICAL_ROLE_CHAIR,          ICAL_ROLE_CHAIR,
                                                ICAL_ROLE_REQPARTICIPANT, ICAL_ROLE_OPTPARTICIPANT,
                                                ICAL_ROLE_NONPARTICIPANT, ICAL_ROLE_NONPARTICIPANT};

void writeNoticeContacts(icalcomponent* event, const stNoticeInfo& notice) {
    bool organizerWritten = false;
    for (int role = 0; role <= 5; ++role) {
        for (const stContact& contact : role < 5 ? notice.roleContacts[role] : notice.role5Contacts) {
            if (role == 0 && !organizerWritten) {
                Address address = addressOf(contact.userName);
                icalcomponent_add_property(
                    event, contactProperty(icalproperty_new_organizer(address.uri.c_str()), contact, address));
                organizerWritten = true;
            } else {
                icalcomponent_add_property(event, attendee(contact, kNoticeRoles[role], role));
            }
        }
    }
}

void readNoticeContacts(icalcomponent* event, stNoticeInfo& notice, Reading& reading) {
    std::string organizer;
    if (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY)) {
        organizer = icalproperty_get_organizer(p) ? icalproperty_get_organizer(p) : "";
        notice.roleContacts[ourRole(p, 0, 4).value_or(0)].push_back(contactFrom(p, organizer, reading));
    }
    for (icalproperty* p : all(event, ICAL_ATTENDEE_PROPERTY)) {
        std::string uri = icalproperty_get_attendee(p) ? icalproperty_get_attendee(p) : "";
        std::optional<uint32_t> role = ourRole(p, 0, 5);
        if (!role) {
            // Invitations often list the organizer among the attendees as well.
            if (!organizer.empty() && sameWord(uri, organizer)) continue;
            switch (roleParameter(p)) {
                case ICAL_ROLE_CHAIR: role = 1; break;
                case ICAL_ROLE_OPTPARTICIPANT: role = 3; break;
                case ICAL_ROLE_NONPARTICIPANT: role = 4; break;
                default: role = 2; break;
            }
            if (declined(p)) role = 4;
        }
        stContact contact = contactFrom(p, uri, reading);
        (*role < 5 ? notice.roleContacts[*role] : notice.role5Contacts).push_back(contact);
    }
}

// Roles 7 (who does the task) and 8 (who helps) of a task.
void writeTaskContacts(icalcomponent* todo, const stTask& task) {
    for (const stContact& contact : task.role7Contacts)
        icalcomponent_add_property(todo, attendee(contact, ICAL_ROLE_REQPARTICIPANT, 7));
    for (const stContact& contact : task.role8Contacts)
        icalcomponent_add_property(todo, attendee(contact, ICAL_ROLE_OPTPARTICIPANT, 8));
}

void readTaskContacts(icalcomponent* todo, stTask& task, Reading& reading) {
    if (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_ORGANIZER_PROPERTY)) {
        std::string uri = icalproperty_get_organizer(p) ? icalproperty_get_organizer(p) : "";
        (ourRole(p, 7, 8).value_or(8) == 7 ? task.role7Contacts : task.role8Contacts)
            .push_back(contactFrom(p, uri, reading));
    }
    for (icalproperty* p : all(todo, ICAL_ATTENDEE_PROPERTY)) {
        std::string uri = icalproperty_get_attendee(p) ? icalproperty_get_attendee(p) : "";
        icalparameter_role given = roleParameter(p);
        uint32_t fallback = given == ICAL_ROLE_OPTPARTICIPANT || given == ICAL_ROLE_NONPARTICIPANT ? 8 : 7;
        (ourRole(p, 7, 8).value_or(fallback) == 7 ? task.role7Contacts : task.role8Contacts)
            .push_back(contactFrom(p, uri, reading));
    }
}

// ---- accessories: ATTACH, and our minutes' X-ZANDREL-MINUTES-ATTACH ------------------------

bool isUri(const std::string& text) {
    std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 2 || text.find_first_of(" \t\r\n") != std::string::npos) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalpha(c) && !(i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'))) return false;
    }
    return true;
}

// A first text that is a URI is the attachment's address; any other travels in a URI of ours.
void describeAttachment(icalproperty* property, const stAccessory& accessory, bool named) {
    std::string text5 = toUtf8(accessory.text5);
    if (named && !isUri(text5)) icalproperty_add_parameter(property, icalparameter_new_filename(text5.c_str()));
    if (!accessory.text7.empty()) addXParameter(property, "X-ZANDREL-TEXT7", toUtf8(accessory.text7));
    if (accessory.value6 != 0) addXParameter(property, "X-ZANDREL-NUMBER", std::to_string(accessory.value6));
}

std::string attachmentUri(const stAccessory& accessory) {
    std::string text5 = toUtf8(accessory.text5);
    return isUri(text5) ? text5 : std::string(kFileUri) + percentEncoded(text5);
}

void writeAttachments(icalcomponent* component, const std::list<stAccessory>& accessories) {
    for (const stAccessory& accessory : accessories) {
        icalattach* attach = icalattach_new_from_url(attachmentUri(accessory).c_str());
        icalproperty* property = icalproperty_new_attach(attach);
        icalattach_unref(attach);
        describeAttachment(property, accessory, true);
        icalcomponent_add_property(component, property);
    }
}

stAccessory accessoryFrom(icalproperty* property, const std::optional<std::string>& uri, Reading& reading) {
    stAccessory accessory;
    icalparameter* filename = icalproperty_get_first_parameter(property, ICAL_FILENAME_PARAMETER);
    const char* name = filename ? icalparameter_get_filename(filename) : xParameter(property, "X-FILENAME");
    std::string text5, text7;
    if (!uri) {
        text5 = name ? name : "attachment";
        reading.note("the content of an attached file (" + text5 + ") is not kept, only its name");
    } else if (startsWithWord(*uri, kFileUri)) {
        text5 = percentDecoded(std::string_view(*uri).substr(kFileUri.size())).value_or(*uri);
    } else {
        text5 = *uri;
        if (name) text7 = name;
    }
    if (const char* ours = xParameter(property, "X-ZANDREL-TEXT7")) text7 = ours;
    accessory.text5 = reading.cut(text5, kChildTextUnits, "an attachment's name");
    accessory.text7 = reading.cut(text7, kChildTextUnits, "an attachment's second text");
    if (auto number = wholeNumber<uint32_t>(xParameter(property, "X-ZANDREL-NUMBER")))
        accessory.value6 = *number;
    else if (icalparameter* size = icalproperty_get_first_parameter(property, ICAL_SIZE_PARAMETER))
        accessory.value6 = wholeNumber<uint32_t>(icalparameter_get_size(size)).value_or(0);
    return accessory;
}

void readAttachments(icalcomponent* component, std::list<stAccessory>& accessories, Reading& reading) {
    for (icalproperty* p : all(component, ICAL_ATTACH_PROPERTY)) {
        icalattach* attach = icalproperty_get_attach(p);
        std::optional<std::string> uri;
        if (attach && icalattach_get_is_url(attach) && icalattach_get_url(attach)) uri = icalattach_get_url(attach);
        accessories.push_back(accessoryFrom(p, uri, reading));
    }
}

// ---- minutes: X-ZANDREL-MINUTES with their contacts and files ------------------------------

void writeMinutes(icalcomponent* event, const stNotice& notice) {
    if (notice.vSummary.empty() || notice.vSummary.front().content.empty()) return;
    const stSummary& minutes = notice.vSummary.front();
    std::string content = toUtf8(minutes.content);
    icalproperty* property = withExactText(newX("X-ZANDREL-MINUTES", iCalendarText(content)), content);
    addXParameter(property, "X-ZANDREL-STATE", std::to_string(minutes.state));
    if (minutes.value11 != 0) addXParameter(property, "X-ZANDREL-VALUE11", std::to_string(minutes.value11));
    icalcomponent_add_property(event, property);
    for (const stContact& contact : minutes.contacts) {
        Address address = addressOf(contact.userName);
        icalcomponent_add_property(event,
                                   contactProperty(newX("X-ZANDREL-MINUTES-ATTENDEE", address.uri), contact, address));
    }
    for (const stAccessory& accessory : minutes.accessories) {
        icalproperty* file = newX("X-ZANDREL-MINUTES-ATTACH", attachmentUri(accessory));
        describeAttachment(file, accessory, false);
        icalcomponent_add_property(event, file);
    }
}

void readMinutes(icalcomponent* event, stNotice& notice, Reading& reading) {
    icalproperty* property = findX(event, "X-ZANDREL-MINUTES");
    if (!property) return;
    reading.ours = true;
    stSummary& minutes = notice.vSummary.emplace_back();
    const char* exact = xParameter(property, kExactParameter);
    std::optional<std::string> content = exact ? percentDecoded(exact) : std::nullopt;
    minutes.content = reading.cut(content ? *content : valueText(property), kLongTextUnits, "X-ZANDREL-MINUTES");
    if (auto state = wholeNumber<uint32_t>(xParameter(property, "X-ZANDREL-STATE"))) minutes.state = *state;
    if (auto value = wholeNumber<uint32_t>(xParameter(property, "X-ZANDREL-VALUE11"))) minutes.value11 = *value;
    for (icalproperty* p : allX(event, "X-ZANDREL-MINUTES-ATTENDEE"))
        minutes.contacts.push_back(contactFrom(p, valueText(p), reading));
    for (icalproperty* p : allX(event, "X-ZANDREL-MINUTES-ATTACH"))
        minutes.accessories.push_back(accessoryFrom(p, valueText(p), reading));
}

// ---- times ---------------------------------------------------------------------------------

// A stored time that is not a date-time text travels as itself, in double quotes (an empty
// text has no other form).
icalproperty* rawTime(const char* name, const std::u16string& text) { return newX(name, "\"" + toUtf8(text) + "\""); }

std::u16string rawTimeFrom(icalproperty* property) {
    std::string text = valueText(property);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return toUtf16(text);
}

// A stored time as a moment: the whole form, or a leading part of it of at least a date (the
// missing fields 0); dateOnly when it is a date alone.
struct StoredTime {
    WallClock clock;
    bool whole = false, dateOnly = false;
};

std::optional<StoredTime> storedTime(const std::u16string& stored) {
    std::string text = toUtf8(stored);
    static const std::string kRest = "2000-01-01 00:00:00";
    if (text.size() != 10 && text.size() != 13 && text.size() != 16 && text.size() != 19) return std::nullopt;
    std::optional<WallClock> clock = parseWallClock(text + kRest.substr(text.size()));
    if (!clock) return std::nullopt;
    return StoredTime{*clock, text.size() == 19, text.size() == 10};
}

constexpr const char* kUtcName = "UTC";

// A zone by its name; zone null for none (the local zone's wall clocks).
struct SeriesZone {
    icaltimezone* zone = nullptr;
    std::string name;
    std::shared_ptr<icaltimezone> owned = {};  // a zone a file defined (VTIMEZONE), kept alive
};

// A VTIMEZONE as a zone of its own, under name; none when libical cannot use it.
SeriesZone zoneOfVtimezone(icalcomponent* vtimezone, const std::string& name) {
    Component own(icalcomponent_new_clone(vtimezone));
    icaltimezone* zone = icaltimezone_new();
    if (!icaltimezone_set_component(zone, own.get())) {
        icaltimezone_free(zone, 1);
        return {};
    }
    own.release();  // the zone's own now
    return {zone, name, std::shared_ptr<icaltimezone>(zone, [](icaltimezone* z) { icaltimezone_free(z, 1); })};
}

// The zone a series' stored lines name, as libical reckons in it; none when they name none, or
// one that is not known or whose VTIMEZONE does not read.
SeriesZone storedZoneOf(const std::string& recurrence) {
    std::optional<zandrel::store::SeriesZoneText> named = zandrel::store::seriesZoneText(recurrence);
    if (!named) return {};
    if (named->name == kUtcName) return {icaltimezone_get_utc_timezone(), named->name};
    if (named->vtimezone.empty()) {
        icaltimezone* known = icaltimezone_get_builtin_timezone(named->name.c_str());
        return known ? SeriesZone{known, named->name} : SeriesZone{};
    }
    Component defined(icalparser_parse_string(named->vtimezone.c_str()));
    bool usable = defined && icalcomponent_isa(defined.get()) == ICAL_VTIMEZONE_COMPONENT;
    return usable ? zoneOfVtimezone(defined.get(), named->name) : SeriesZone{};
}

// The lines that name zone among a series' lines; a zone a file defined with its VTIMEZONE.
std::string storedZoneLines(const SeriesZone& zone) {
    std::string vtimezone;
    if (zone.owned) {
        char* text = icalcomponent_as_ical_string_r(icaltimezone_get_component(zone.zone));
        vtimezone = text ? text : "";
        std::free(text);
    }
    return zandrel::store::seriesZoneLines({zone.name, vtimezone});
}

// The zone a series is written in: the local zone by name, so that its occurrences keep their
// wall-clock time over daylight-saving changes; none when the local zone has no name (UTC).
using WriteZone = SeriesZone;

icalproperty* timeProperty(icalproperty_kind kind, const WallClock& local, const WriteZone& zone) {
    icalproperty* property = icalproperty_new(kind);
    if (!zone.zone) {
        icalproperty_set_value(property, icalvalue_new_datetime(utcTime(local)));
        return property;
    }
    WallClock wall = fieldsOf(icaltime_from_timet_with_zone(localMoment(local), 0, zone.zone));
    icaltimetype time = icaltime_null_time();
    time.year = wall.year, time.month = wall.month, time.day = wall.day;
    time.hour = wall.hour, time.minute = wall.minute, time.second = wall.second;
    icalproperty_set_value(property, icalvalue_new_datetime(time));
    icalproperty_add_parameter(property, icalparameter_new_tzid(zone.name.c_str()));
    return property;
}

void writeTimes(icalcomponent* event, const stNotice& notice, const WriteZone& zone, std::vector<std::string>* notes) {
    std::optional<StoredTime> start = storedTime(notice.startTime), end = storedTime(notice.endTime);
    if (start && end && start->whole && end->whole && start->clock.startsDay() && end->clock.endsDay() &&
        end->clock.dayKey() >= start->clock.dayKey()) {
        icalcomponent_add_property(event, icalproperty_new_dtstart(dateOnly(start->clock)));
        icalcomponent_add_property(event, icalproperty_new_dtend(dateOnly(end->clock, 1)));
        return;
    }
    if (!start) {
        icalcomponent_add_property(event, rawTime("X-ZANDREL-START-TIME", notice.startTime));
        icalcomponent_add_property(event, rawTime("X-ZANDREL-END-TIME", notice.endTime));
        if (notes)
            notes->push_back("notice " + std::to_string(notice.noticeId) + " has no start time in the form " +
                             "YYYY-MM-DD HH:MM:SS (\"" + toUtf8(notice.startTime) +
                             "\"): its event has no DTSTART, and calendar programs may leave it out");
        return;
    }
    // A part of the form travels as itself too, so that it comes back as stored.
    bool exact = start->whole && end && end->whole;
    if (!exact) {
        icalcomponent_add_property(event, rawTime("X-ZANDREL-START-TIME", notice.startTime));
        icalcomponent_add_property(event, rawTime("X-ZANDREL-END-TIME", notice.endTime));
    }
    if (start->dateOnly) {
        // An all-day event: DTEND (the day after its last) only of a date, as RFC 5545 wants.
        icalcomponent_add_property(event, icalproperty_new_dtstart(dateOnly(start->clock)));
        if (end && end->clock.dayKey() > start->clock.dayKey())
            icalcomponent_add_property(event, icalproperty_new_dtend(dateOnly(end->clock, 1)));
        return;
    }
    icalcomponent_add_property(event, timeProperty(ICAL_DTSTART_PROPERTY, start->clock, zone));
    if (end) icalcomponent_add_property(event, timeProperty(ICAL_DTEND_PROPERTY, end->clock, zone));
}

icaltimezone* zoneNamed(icalcomponent* calendar, const char* tzid) {
    if (icaltimezone* zone = icalcomponent_get_timezone(calendar, tzid)) return zone;
    if (icaltimezone* zone = icaltimezone_get_builtin_timezone(tzid)) return zone;
    return icaltimezone_get_builtin_timezone_from_tzid(tzid);
}

// The earliest onset of a VTIMEZONE's observances (their DTSTART, a wall clock of the zone);
// null when it has none.
icaltimetype firstOnset(icalcomponent* calendar, const char* tzid) {
    icaltimetype first = icaltime_null_time();
    for (icalcomponent* zone = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT); zone;
         zone = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
        icalproperty* id = icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
        if (!id || !icalproperty_get_tzid(id) || std::strcmp(icalproperty_get_tzid(id), tzid) != 0) continue;
        for (icalcomponent* rule = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT); rule;
             rule = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
            icalproperty* onset = icalcomponent_get_first_property(rule, ICAL_DTSTART_PROPERTY);
            if (!onset) continue;
            icaltimetype t = icalproperty_get_dtstart(onset);
            if (icaltime_is_null_time(first) || icaltime_compare(t, first) < 0) first = t;
        }
    }
    return first;
}

// A DATE-TIME as the local wall clock: from its zone or UTC converted, floating taken as it is.
// A file's VTIMEZONE that has no rule yet for the time (it begins later) gives way to the system's
// zone of the same name, said in notes. nullopt with why when the zone is unknown.
std::optional<WallClock> localFrom(icalproperty* property, icaltimetype time, icalcomponent* calendar, std::string* why,
                                   std::vector<std::string>* notes = nullptr) {
    if (icaltime_is_utc(time)) return localWallClock(icaltime_as_timet_with_zone(time, nullptr));
    icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!tzid) return fieldsOf(time);
    const char* name = icalparameter_get_tzid(tzid);
    icaltimezone* zone = name ? zoneNamed(calendar, name) : nullptr;
    if (!zone) {
        *why = std::string(icalproperty_kind_to_string(icalproperty_isa(property))) + " names the time zone \"" +
               (name ? name : "") + "\", which neither the file (VTIMEZONE) nor this system knows";
        return std::nullopt;
    }
    if (zone == icalcomponent_get_timezone(calendar, name)) {
        icaltimetype first = firstOnset(calendar, name);
        icaltimetype wall = time;
        wall.zone = nullptr;
        if (!icaltime_is_null_time(first) && icaltime_compare(wall, first) < 0) {
            icaltimezone* system = icaltimezone_get_builtin_timezone(name);
            if (system && notes)
                notes->push_back(std::string(icalproperty_kind_to_string(icalproperty_isa(property))) +
                                 ": the file's VTIMEZONE " + name + " has no rule for " + wallText(fieldsOf(time)) +
                                 " (its first begins " + wallText(fieldsOf(first)) +
                                 "); the system's zone of that name (tzdata) was used");
            if (system) zone = system;
        }
    }
    return localWallClock(icaltime_as_timet_with_zone(time, zone));
}

struct Span {
    std::u16string start, end;
};

// DTSTART and DTEND (or DURATION) as the notice's two local times; nullopt with why when they
// cannot be.
std::optional<Span> readTimes(icalcomponent* event, Reading& reading, std::string* why) {
    Span span;
    std::vector<std::string> zoneNotes;
    icalproperty* startProperty = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    icalproperty* endProperty = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY);
    icalproperty* durationProperty = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY);
    icalproperty* rawStart = findX(event, "X-ZANDREL-START-TIME");
    icalproperty* rawEnd = findX(event, "X-ZANDREL-END-TIME");
    if (icalcomponent_count_properties(event, ICAL_DTSTART_PROPERTY) > 1)
        reading.note("the event has " + std::to_string(icalcomponent_count_properties(event, ICAL_DTSTART_PROPERTY)) +
                     " DTSTART lines; the first was read");
    if (!startProperty) {
        if (!rawStart) {
            *why = "it has no DTSTART";
            return std::nullopt;
        }
        reading.ours = true;
        span.start = rawTimeFrom(rawStart);
        span.end = rawEnd ? rawTimeFrom(rawEnd) : u"";
        return span;
    }
    icaltimetype start = icalproperty_get_dtstart(startProperty);
    if (icaltime_is_null_time(start)) {
        *why = "its DTSTART is not a date or date-time";
        return std::nullopt;
    }
    bool allDay = icaltime_is_date(start);
    std::optional<WallClock> from =
        allDay ? fieldsOf(start) : localFrom(startProperty, start, reading.calendar, why, &zoneNotes);
    if (!from) return std::nullopt;
    span.start = toUtf16(wallText(*from));
    auto dayEnd = [&](WallClock last) {
        if (last.dayKey() < from->dayKey()) last = *from;
        last.hour = 23, last.minute = 59, last.second = 0;
        return toUtf16(wallText(last));
    };
    if (endProperty) {
        icaltimetype end = icalproperty_get_dtend(endProperty);
        if (icaltime_is_date(end)) {
            icaltime_adjust(&end, -1, 0, 0, 0);  // DTEND of a date is the first day after
            span.end = dayEnd(fieldsOf(end));
        } else {
            std::optional<WallClock> to = localFrom(endProperty, end, reading.calendar, why, &zoneNotes);
            if (!to) return std::nullopt;
            span.end = allDay ? dayEnd(*to) : toUtf16(wallText(*to));
        }
    } else if (durationProperty) {
        icaltimetype end = icaltime_add(start, icalproperty_get_duration(durationProperty));
        if (allDay) {
            icaltime_adjust(&end, -1, 0, 0, 0);
            span.end = dayEnd(fieldsOf(end));
        } else {
            std::optional<WallClock> to = localFrom(startProperty, end, reading.calendar, why, &zoneNotes);
            if (!to) return std::nullopt;
            span.end = toUtf16(wallText(*to));
        }
    } else if (rawEnd) {
        reading.ours = true;
        span.end = rawTimeFrom(rawEnd);
    } else {
        // Without an end an event ends when it starts, or with its day.
        span.end = allDay ? dayEnd(*from) : span.start;
    }
    for (const std::string& sentence : zoneNotes) reading.note(sentence);
    // Ours gives a stored time that is a part of the form (a date alone) as it was stored.
    if (rawStart) span.start = rawTimeFrom(rawStart), reading.ours = true;
    if (rawEnd) span.end = rawTimeFrom(rawEnd), reading.ours = true;
    return span;
}

std::string localText(icalproperty* property, icaltimetype time, icalcomponent* calendar) {
    if (icaltime_is_null_time(time)) return "";
    std::string ignored;
    if (icaltime_is_date(time)) return wallText(fieldsOf(time));
    std::optional<WallClock> local = localFrom(property, time, calendar, &ignored);
    return local ? wallText(*local) : "";
}

// An occurrence's time as a part of a UID that does not depend on the local zone: in UTC when
// it has a zone, as written when it is floating or a date.
std::string occurrenceText(icalproperty* property, icaltimetype time, icalcomponent* calendar) {
    char text[32];
    if (icaltime_is_date(time)) {
        std::snprintf(text, sizeof text, "%04d%02d%02d", time.year, time.month, time.day);
        return text;
    }
    icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    const char* name = tzid ? icalparameter_get_tzid(tzid) : nullptr;
    icaltimezone* zone = icaltime_is_utc(time) ? icaltimezone_get_utc_timezone()
                         : name                ? zoneNamed(calendar, name)
                                               : nullptr;
    if (!zone) {
        std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", time.year, time.month, time.day, time.hour,
                      time.minute, time.second);
        return text;
    }
    std::time_t moment = icaltime_as_timet_with_zone(time, zone);
    std::tm utc{};
    gmtime_r(&moment, &utc);
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// ---- what an event carries beyond the notice: its series and the properties kept ----------

std::string icalText(icalproperty* property) {
    char* text = icalproperty_as_ical_string_r(property);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

std::string icalText(icalcomponent* component) {
    char* text = icalcomponent_as_ical_string_r(component);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// Stored iCalendar lines (CalendarColumns) as the properties and components of one VEVENT.
Component parsedLines(const std::string& lines) {
    if (lines.empty()) return Component(icalcomponent_new(ICAL_VEVENT_COMPONENT));
    Component parsed(icalparser_parse_string(("BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n").c_str()));
    if (!parsed) return Component(icalcomponent_new(ICAL_VEVENT_COMPONENT));
    return parsed;
}

icaltimetype floating(const WallClock& w) {
    icaltimetype t = icaltime_null_time();
    t.year = w.year, t.month = w.month, t.day = w.day, t.hour = w.hour, t.minute = w.minute, t.second = w.second;
    return t;
}

// The zone a series repeats in: its DTSTART's, so that "every Monday at 08:00 in Tokyo" stays
// that for a user in New York. A zone the system knows by name (tzdata) is kept by its name; one
// only the file defines (Outlook's "W. Europe Standard Time") is kept with its VTIMEZONE; a
// series in UTC repeats in UTC. Its times, UNTIL and the EXDATEs included, are kept as wall
// clocks of that zone; a floating series (no zone) as wall clocks of the local zone.
icalcomponent* vtimezoneNamed(icalcomponent* parent, const char* tzid) {
    for (icalcomponent* zone = icalcomponent_get_first_component(parent, ICAL_VTIMEZONE_COMPONENT); zone;
         zone = icalcomponent_get_next_component(parent, ICAL_VTIMEZONE_COMPONENT)) {
        icalproperty* id = icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
        if (id && icalproperty_get_tzid(id) && std::strcmp(icalproperty_get_tzid(id), tzid) == 0) return zone;
    }
    return nullptr;
}

SeriesZone seriesZoneOf(icalproperty* start, icalcomponent* calendar) {
    if (!start) return {};
    if (icaltime_is_utc(icalproperty_get_dtstart(start))) return {icaltimezone_get_utc_timezone(), kUtcName};
    icalparameter* tzid = icalproperty_get_first_parameter(start, ICAL_TZID_PARAMETER);
    const char* name = tzid ? icalparameter_get_tzid(tzid) : nullptr;
    if (!name) return {};
    icaltimezone* zone = icaltimezone_get_builtin_timezone(name);
    if (!zone) zone = icaltimezone_get_builtin_timezone_from_tzid(name);
    if (const char* location = zone ? icaltimezone_get_location(zone) : nullptr) return {zone, location};
    if (icalcomponent* own = calendar ? vtimezoneNamed(calendar, name) : nullptr) return zoneOfVtimezone(own, name);
    return {};
}

WallClock wallOf(std::time_t moment, icaltimezone* zone) {
    return zone ? fieldsOf(icaltime_from_timet_with_zone(moment, 0, zone)) : localWallClock(moment);
}

std::time_t momentOf(const WallClock& wall, icaltimezone* zone) {
    return zone ? icaltime_as_timet_with_zone(floating(wall), zone) : localMoment(wall);
}

// A time of the event as a wall clock of zone (the local one when none), without a zone; dates
// and floating times as they are.
std::optional<icaltimetype> wallIn(icalproperty* property, icaltimetype time, icalcomponent* calendar,
                                   icaltimezone* zone, std::string* why) {
    if (icaltime_is_null_time(time)) return std::nullopt;
    if (icaltime_is_date(time)) return time;
    if (icaltime_is_utc(time)) return floating(wallOf(icaltime_as_timet_with_zone(time, nullptr), zone));
    icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!tzid) return floating(fieldsOf(time));
    if (!zone) {
        std::optional<WallClock> local = localFrom(property, time, calendar, why);
        if (!local) return std::nullopt;
        return floating(*local);
    }
    const char* name = icalparameter_get_tzid(tzid);
    icaltimezone* from = name ? zoneNamed(calendar, name) : nullptr;
    if (!from) {
        *why = std::string("the time zone \"") + (name ? name : "") + "\" is unknown";
        return std::nullopt;
    }
    return floating(wallOf(icaltime_as_timet_with_zone(time, from), zone));
}

// RRULE, RDATE and EXDATE (UNTIL too), and the RECURRENCE-ID of a changed occurrence, in the
// wall clock of the series' zone (the first line names it) or of the local zone.
// The DTSTART of the series a changed occurrence (RECURRENCE-ID) belongs to, when the calendar
// holds it; the event's own otherwise: the series' zone is the one its times are compared in.
icalproperty* seriesStart(icalcomponent* event, icalcomponent* calendar) {
    icalproperty* own = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    icalproperty* uid = icalcomponent_get_first_property(event, ICAL_UID_PROPERTY);
    if (!icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) || !uid || !icalproperty_get_uid(uid))
        return own;
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        icalproperty* id = icalcomponent_get_first_property(c, ICAL_UID_PROPERTY);
        if (c == event || !id || !icalproperty_get_uid(id) ||
            std::strcmp(icalproperty_get_uid(id), icalproperty_get_uid(uid)) != 0 ||
            icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY))
            continue;
        if (icalproperty* start = icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY)) return start;
    }
    return own;
}

// A date-time against an all-day series is taken by its date as written, as calendar programs
// match them.
icaltimetype dateAsWritten(icaltimetype time) { return dateOnly(fieldsOf(time)); }

std::string recurrenceOf(icalcomponent* event, Reading& reading) {
    std::string lines;
    icalproperty* start = seriesStart(event, reading.calendar);
    bool allDay = start && icaltime_is_date(icalproperty_get_dtstart(start));
    SeriesZone zone = allDay ? SeriesZone{} : seriesZoneOf(start, reading.calendar);
    std::string why;
    for (icalproperty* p : all(event, ICAL_RRULE_PROPERTY)) {
        icalrecurrencetype rule = icalproperty_get_rrule(p);
        if (!icaltime_is_null_time(rule.until) && !icaltime_is_date(rule.until)) {
            // A floating UNTIL is a wall clock of the start's zone.
            WallClock until = icaltime_is_utc(rule.until)
                                  ? wallOf(icaltime_as_timet_with_zone(rule.until, nullptr), zone.zone)
                              : start && !zone.zone
                                  ? localFrom(start, rule.until, reading.calendar, &why).value_or(fieldsOf(rule.until))
                                  : fieldsOf(rule.until);
            rule.until = allDay ? dateAsWritten(rule.until) : floating(until);
        }
        icalproperty* local = icalproperty_new_rrule(rule);
        lines += icalText(local);
        icalproperty_free(local);
    }
    for (icalproperty* p : all(event, ICAL_RDATE_PROPERTY)) {
        icaldatetimeperiodtype value = icalproperty_get_rdate(p);
        icaltimetype time = icaltime_is_null_time(value.time) ? value.period.start : value.time;
        std::optional<icaltimetype> wall = wallIn(p, time, reading.calendar, zone.zone, &why);
        if (!wall) {
            reading.note("an RDATE could not be read (" + why + "); left out");
            continue;
        }
        icaldatetimeperiodtype written{};
        written.time = *wall;
        written.period = icalperiodtype_null_period();
        icalproperty* property = icalproperty_new_rdate(written);
        lines += icalText(property);
        icalproperty_free(property);
    }
    for (icalproperty_kind kind : {ICAL_EXDATE_PROPERTY, ICAL_RECURRENCEID_PROPERTY}) {
        for (icalproperty* p : all(event, kind)) {
            icaltimetype time =
                kind == ICAL_EXDATE_PROPERTY ? icalproperty_get_exdate(p) : icalproperty_get_recurrenceid(p);
            std::optional<icaltimetype> wall = allDay && !icaltime_is_null_time(time) && !icaltime_is_date(time)
                                                   ? dateAsWritten(time)
                                                   : wallIn(p, time, reading.calendar, zone.zone, &why);
            if (!wall) {
                reading.note(std::string(icalproperty_kind_to_string(kind)) + " could not be read (" + why +
                             "); left out");
                continue;
            }
            icalproperty* property =
                kind == ICAL_EXDATE_PROPERTY ? icalproperty_new_exdate(*wall) : icalproperty_new_recurrenceid(*wall);
            // A change to this and the later occurrences keeps saying so.
            if (icalparameter* range = icalproperty_get_first_parameter(p, ICAL_RANGE_PARAMETER);
                range && icalparameter_get_range(range) == ICAL_RANGE_THISANDFUTURE)
                icalproperty_add_parameter(property, icalparameter_new_range(ICAL_RANGE_THISANDFUTURE));
            lines += icalText(property);
            icalproperty_free(property);
        }
    }
    if (lines.empty() || !zone.zone) return lines;
    return storedZoneLines(zone) + lines;
}

// What a notice has a field for, or the export writes itself, is not kept as it came.
bool mappedProperty(icalproperty* property) {
    switch (icalproperty_isa(property)) {
        case ICAL_UID_PROPERTY:
        case ICAL_DTSTAMP_PROPERTY:
        case ICAL_CREATED_PROPERTY:
        case ICAL_LASTMODIFIED_PROPERTY:
        case ICAL_SEQUENCE_PROPERTY:
        case ICAL_SUMMARY_PROPERTY:
        case ICAL_LOCATION_PROPERTY:
        case ICAL_DESCRIPTION_PROPERTY:
        case ICAL_DTSTART_PROPERTY:
        case ICAL_DTEND_PROPERTY:
        case ICAL_DURATION_PROPERTY:
        case ICAL_ORGANIZER_PROPERTY:
        case ICAL_ATTENDEE_PROPERTY:
        case ICAL_ATTACH_PROPERTY:
        case ICAL_RRULE_PROPERTY:
        case ICAL_RDATE_PROPERTY:
        case ICAL_EXDATE_PROPERTY:
        case ICAL_RECURRENCEID_PROPERTY:
        case ICAL_XLICERROR_PROPERTY: return true;
        case ICAL_X_PROPERTY: return startsWithWord(xName(property), kOurPrefix);
        default: return false;
    }
}

// The line that records which state the kept STATUS went with: the export writes the kept one
// (or none, as it came) while the notice's state is still that one.
constexpr const char* kStatusStateProperty = "X-ZANDREL-STATUS-STATE";

// CLASS, TRANSP, CATEGORIES, URL, GEO, STATUS, PRIORITY, other programs' X- properties and the
// VALARMs, as they came.
// A notice's state 1 (a draft its organizer may still edit) is TENTATIVE; states 2, 3 and 4
// (sent, under way, over) are CONFIRMED; others have none.
icalproperty_status statusOfState(uint32_t state) {
    return state == 1 ? ICAL_STATUS_TENTATIVE : state >= 2 && state <= 4 ? ICAL_STATUS_CONFIRMED : ICAL_STATUS_NONE;
}

void writeNoticeStatus(icalcomponent* event, uint32_t state) {
    if (statusOfState(state) != ICAL_STATUS_NONE)
        icalcomponent_add_property(event, icalproperty_new_status(statusOfState(state)));
}

// ours: an event this program wrote, whose STATUS follows its state unless it says otherwise.
std::string keptProperties(icalcomponent* event, uint32_t state, bool ours) {
    icalproperty* status = icalcomponent_get_first_property(event, ICAL_STATUS_PROPERTY);
    bool derived = ours && (status ? icalproperty_get_status(status) : ICAL_STATUS_NONE) == statusOfState(state);
    std::string lines;
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY))
        if (!mappedProperty(p) && !(derived && p == status)) lines += icalText(p);
    for (icalcomponent* c = icalcomponent_get_first_component(event, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(event, ICAL_ANY_COMPONENT))
        lines += icalText(c);
    if (derived) return lines;
    return lines + kStatusStateProperty + ":" + std::to_string(state) + "\r\n";
}

// The components (VALARMs) of kept lines into the component written.
void moveComponents(icalcomponent* from, icalcomponent* to) {
    std::vector<icalcomponent*> components;
    for (icalcomponent* c = icalcomponent_get_first_component(from, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(from, ICAL_ANY_COMPONENT))
        components.push_back(c);
    for (icalcomponent* c : components) {
        icalcomponent_remove_component(from, c);
        icalcomponent_add_component(to, c);
    }
}

// The kept properties back into the event, and its STATUS: the kept one while the state is the
// one it came with, else the state's own.
void writeKept(icalcomponent* event, const CalendarColumns* calendar, uint32_t state) {
    Component kept = parsedLines(calendar ? calendar->properties : "");
    icalproperty* stateLine = findX(kept.get(), kStatusStateProperty);
    bool sameState = stateLine && wholeNumber<uint32_t>(valueText(stateLine).c_str()) == state;
    if (!sameState) writeNoticeStatus(event, state);
    // STATUS first, where the export writes its own.
    std::vector<icalproperty*> properties = all(kept.get(), ICAL_STATUS_PROPERTY);
    for (icalproperty* p = icalcomponent_get_first_property(kept.get(), ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(kept.get(), ICAL_ANY_PROPERTY))
        if (icalproperty_isa(p) != ICAL_STATUS_PROPERTY) properties.push_back(p);
    for (icalproperty* p : properties) {
        icalcomponent_remove_property(kept.get(), p);
        bool drop = p == stateLine || (!sameState && icalproperty_isa(p) == ICAL_STATUS_PROPERTY) ||
                    icalproperty_isa(p) == ICAL_XLICERROR_PROPERTY ||
                    (icalproperty_isa(p) == ICAL_X_PROPERTY && startsWithWord(xName(p), kOurPrefix));
        if (drop)
            icalproperty_free(p);
        else
            icalcomponent_add_property(event, p);
    }
    moveComponents(kept.get(), event);
}

// A marker among the kept properties of the notice that holds a calendar's tasks without a
// meeting: it is written as its VTODOs alone.
constexpr const char* kTaskListProperty = "X-ZANDREL-TASK-LIST";

// The stored recurrence lines back in the zone the event is written in.
// zone is the series' own, or the local one by name; the stored times are its wall clocks.
void writeRecurrence(icalcomponent* event, const std::string& recurrence, const WriteZone& zone) {
    Component stored = parsedLines(recurrence);
    const SeriesZone series = storedZoneOf(recurrence);
    icaltimezone* reference = series.zone;
    auto inZone = [&](icalproperty* property, icaltimetype wall) {
        if (icaltime_is_date(wall)) return wall;
        if (zone.zone) {
            icalproperty_add_parameter(property, icalparameter_new_tzid(zone.name.c_str()));
            return wall;
        }
        return icaltime_from_timet_with_zone(momentOf(fieldsOf(wall), reference), 0, icaltimezone_get_utc_timezone());
    };
    for (icalproperty* p = icalcomponent_get_first_property(stored.get(), ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(stored.get(), ICAL_ANY_PROPERTY)) {
        icalproperty* written = nullptr;
        switch (icalproperty_isa(p)) {
            case ICAL_RRULE_PROPERTY: {
                icalrecurrencetype rule = icalproperty_get_rrule(p);
                if (!icaltime_is_null_time(rule.until) && !icaltime_is_date(rule.until))  // UTC with a zoned start
                    rule.until = icaltime_from_timet_with_zone(momentOf(fieldsOf(rule.until), reference), 0,
                                                               icaltimezone_get_utc_timezone());
                written = icalproperty_new_rrule(rule);
                break;
            }
            case ICAL_RDATE_PROPERTY: {
                icaldatetimeperiodtype value = icalproperty_get_rdate(p);
                written = icalproperty_new_rdate(value);
                value.time = inZone(written, value.time);
                icalproperty_set_rdate(written, value);
                break;
            }
            case ICAL_EXDATE_PROPERTY:
                written = icalproperty_new_exdate(icalproperty_get_exdate(p));
                icalproperty_set_exdate(written, inZone(written, icalproperty_get_exdate(p)));
                break;
            case ICAL_RECURRENCEID_PROPERTY:
                written = icalproperty_new_recurrenceid(icalproperty_get_recurrenceid(p));
                icalproperty_set_recurrenceid(written, inZone(written, icalproperty_get_recurrenceid(p)));
                if (zandrel::store::changesLaterToo(recurrence))
                    icalproperty_add_parameter(written, icalparameter_new_range(ICAL_RANGE_THISANDFUTURE));
                break;
            default: continue;
        }
        icalcomponent_add_property(event, written);
    }
}

// ---- states --------------------------------------------------------------------------------

uint32_t noticeStateOf(icalcomponent* event, Reading& reading) {
    icalproperty* p = icalcomponent_get_first_property(event, ICAL_STATUS_PROPERTY);
    switch (p ? icalproperty_get_status(p) : ICAL_STATUS_NONE) {
        case ICAL_STATUS_TENTATIVE: return 1;
        case ICAL_STATUS_CANCELLED:
            reading.note("the event is cancelled (STATUS:CANCELLED): its notice has state 0");
            return 0;
        default: return 3;
    }
}

// A done task (byte10 10, the mark `task done` sets) is a completed to-do, as every to-do program
// shows it: STATUS:COMPLETED with its COMPLETED time (the notice's last change, when known).
constexpr uint8_t kDoneMark = 10;

icaltimetype stampOf(const std::string& local);

icaltimetype toDoTime(const std::string& stored);

void writeTaskStatus(icalcomponent* todo, const stTask& task, const Revision& revision, const ToDoFields* toDo) {
    if (task.byte10 == kDoneMark) {
        icalcomponent_add_property(todo, icalproperty_new_status(ICAL_STATUS_COMPLETED));
        icaltimetype completed = toDo ? toDoTime(toDo->completed) : icaltime_null_time();
        if (icaltime_is_null_time(completed) || icaltime_is_date(completed)) completed = stampOf(revision.modified);
        icalcomponent_add_property(todo, icalproperty_new_completed(completed));
        return;
    }
    if (task.state == 1) icalcomponent_add_property(todo, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
    if (task.state == 2 || task.state == 3)
        icalcomponent_add_property(todo, icalproperty_new_status(ICAL_STATUS_INPROCESS));
}

// Another program's completed to-do (STATUS:COMPLETED, or a COMPLETED time) is a done task; ours
// says its mark itself (X-ZANDREL-BYTE10).
bool completedTodo(icalcomponent* todo) {
    icalproperty* status = icalcomponent_get_first_property(todo, ICAL_STATUS_PROPERTY);
    return (status && icalproperty_get_status(status) == ICAL_STATUS_COMPLETED) ||
           icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY) != nullptr;
}

uint32_t taskStateOf(icalcomponent* todo) {
    icalproperty* p = icalcomponent_get_first_property(todo, ICAL_STATUS_PROPERTY);
    switch (p ? icalproperty_get_status(p) : ICAL_STATUS_NONE) {
        case ICAL_STATUS_INPROCESS:
        case ICAL_STATUS_COMPLETED: return 2;
        case ICAL_STATUS_CANCELLED: return 0;
        default: return 1;
    }
}

// ---- what a to-do program keeps of a to-do ----------------------------------------------------

// A to-do's time as stored (ToDoFields): a day "YYYY-MM-DD", an instant "YYYY-MM-DDTHH:MM:SSZ",
// or a floating time without the Z; from and to libical's basic form, which differs only by the
// separators.
std::string toDoText(const std::string& basic) {
    if (basic.size() == 8) return basic.substr(0, 4) + "-" + basic.substr(4, 2) + "-" + basic.substr(6, 2);
    if (basic.size() < 15) return "";
    return basic.substr(0, 4) + "-" + basic.substr(4, 2) + "-" + basic.substr(6, 2) + "T" + basic.substr(9, 2) + ":" +
           basic.substr(11, 2) + ":" + basic.substr(13, 2) + basic.substr(15);
}

icaltimetype toDoTime(const std::string& stored) {
    std::string basic;
    for (char c : stored)
        if (c != '-' && c != ':') basic += c;
    if (basic.empty()) return icaltime_null_time();
    icaltimetype t = icaltime_from_string(basic.c_str());
    if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t)) return icaltime_null_time();
    if (basic.back() == 'Z') t = icaltime_convert_to_zone(t, icaltimezone_get_utc_timezone());
    return t;
}

bool toDoProperty(icalproperty* p) {
    switch (icalproperty_isa(p)) {
        case ICAL_DUE_PROPERTY:
        case ICAL_COMPLETED_PROPERTY:
        case ICAL_PRIORITY_PROPERTY:
        case ICAL_STATUS_PROPERTY:
        case ICAL_RELATEDTO_PROPERTY: return true;
        default: return false;
    }
}

std::string occurrenceText(icalproperty* property, icaltimetype time, icalcomponent* calendar);
std::string icalText(icalproperty* property);
std::string icalText(icalcomponent* component);
bool mappedProperty(icalproperty* property);

// DUE in UTC (a day as a day, a floating time as written), COMPLETED in UTC, PRIORITY, and the
// other properties and the VALARMs as they came. A DUE in a zone no one knows is kept as written
// among the other properties.
ToDoFields toDoFieldsOf(icalcomponent* todo, icalcomponent* calendar) {
    ToDoFields fields;
    std::string unknownDue;
    if (icalproperty* due = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY)) {
        fields.due = toDoText(occurrenceText(due, icalproperty_get_due(due), calendar));
        if (fields.due.empty()) unknownDue = icalText(due);
    }
    if (icalproperty* completed = icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY))
        fields.completed = toDoText(occurrenceText(completed, icalproperty_get_completed(completed), calendar));
    if (icalproperty* priority = icalcomponent_get_first_property(todo, ICAL_PRIORITY_PROPERTY)) {
        int value = icalproperty_get_priority(priority);
        fields.priority = value >= 1 && value <= 9 ? static_cast<uint32_t>(value) : 0;
    }
    fields.properties = unknownDue;
    for (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(todo, ICAL_ANY_PROPERTY))
        if (!mappedProperty(p) && !toDoProperty(p)) fields.properties += icalText(p);
    for (icalcomponent* c = icalcomponent_get_first_component(todo, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(todo, ICAL_ANY_COMPONENT))
        fields.properties += icalText(c);
    return fields;
}

Component parsedLines(const std::string& lines);
void moveComponents(icalcomponent* from, icalcomponent* to);

void writeToDoFields(icalcomponent* todo, const ToDoFields& fields) {
    if (icaltimetype due = toDoTime(fields.due); !icaltime_is_null_time(due)) {
        icalproperty* p = icalproperty_new_due(due);
        if (icaltime_is_date(due)) icalproperty_add_parameter(p, icalparameter_new_value(ICAL_VALUE_DATE));
        icalcomponent_add_property(todo, p);
    }
    if (fields.priority) icalcomponent_add_property(todo, icalproperty_new_priority(static_cast<int>(fields.priority)));
    Component kept = parsedLines(fields.properties);
    std::vector<icalproperty*> properties;
    for (icalproperty* p = icalcomponent_get_first_property(kept.get(), ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(kept.get(), ICAL_ANY_PROPERTY))
        properties.push_back(p);
    for (icalproperty* p : properties) {
        icalcomponent_remove_property(kept.get(), p);
        if (icalproperty_isa(p) == ICAL_XLICERROR_PROPERTY)
            icalproperty_free(p);
        else
            icalcomponent_add_property(todo, p);
    }
    moveComponents(kept.get(), todo);
}

// ---- identity and revision -----------------------------------------------------------------

icaltimetype stampOf(const std::string& local) {
    if (auto w = parseWallClock(local)) return utcTime(*w);
    return icaltime_current_time_with_zone(icaltimezone_get_utc_timezone());
}

void writeRevision(icalcomponent* component, const Revision& revision, const std::string& uid) {
    icalcomponent_add_property(component, icalproperty_new_uid(uid.c_str()));
    icalcomponent_add_property(component, icalproperty_new_dtstamp(stampOf(revision.modified)));
    if (parseWallClock(revision.created))
        icalcomponent_add_property(component, icalproperty_new_created(stampOf(revision.created)));
    if (parseWallClock(revision.modified))
        icalcomponent_add_property(component, icalproperty_new_lastmodified(stampOf(revision.modified)));
    icalcomponent_add_property(component, icalproperty_new_sequence(static_cast<int>(revision.sequence)));
}

// The later of LAST-MODIFIED and DTSTAMP, as calendar programs compare revisions (RFC 5546).
std::string latestStamp(icalcomponent* component, icalcomponent* calendar) {
    std::string modified;
    if (icalproperty* p = icalcomponent_get_first_property(component, ICAL_LASTMODIFIED_PROPERTY))
        modified = localText(p, icalproperty_get_lastmodified(p), calendar);
    if (icalproperty* stamp = icalcomponent_get_first_property(component, ICAL_DTSTAMP_PROPERTY)) {
        std::string stamped = localText(stamp, icalproperty_get_dtstamp(stamp), calendar);
        std::optional<WallClock> a = parseWallClock(stamped), b = parseWallClock(modified);
        if (a && (!b || localMoment(*a) > localMoment(*b))) modified = stamped;
    }
    return modified;
}

Revision readRevision(icalcomponent* component, Reading& reading, const std::u16string& start,
                      const std::u16string& summary) {
    Revision revision;
    icalproperty* uid = icalcomponent_get_first_property(component, ICAL_UID_PROPERTY);
    revision.uid = uid && icalproperty_get_uid(uid) ? icalproperty_get_uid(uid) : "";
    if (revision.uid.empty()) {
        revision.uid = "zandrel-import-" + fingerprint(toUtf8(start) + "\n" + toUtf8(summary)) + "@zandrel";
        reading.note("it has no UID; it was given " + revision.uid + ", made from its start and summary");
    }
    if (icalproperty* p = icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY)) {
        revision.uid += "-" + occurrenceText(p, icalproperty_get_recurrenceid(p), reading.calendar);
        reading.note("one changed occurrence of a repeating event (RECURRENCE-ID) becomes a notice of its own, " +
                     revision.uid);
    }
    if (icalproperty* p = icalcomponent_get_first_property(component, ICAL_SEQUENCE_PROPERTY))
        revision.sequence = static_cast<uint32_t>(std::max(0, icalproperty_get_sequence(p)));
    if (icalproperty* p = icalcomponent_get_first_property(component, ICAL_CREATED_PROPERTY))
        revision.created = localText(p, icalproperty_get_created(p), reading.calendar);
    revision.modified = latestStamp(component, reading.calendar);
    return revision;
}

// ---- whole components ----------------------------------------------------------------------

std::string libicalProblems(icalcomponent* component) {
    std::string problems;
    for (icalproperty* p : all(component, ICAL_XLICERROR_PROPERTY)) {
        const char* text = icalproperty_get_xlicerror(p);
        problems += std::string(problems.empty() ? "" : "; ") + (text ? text : "");
    }
    return problems;
}

// A component whose lines name a date the calendar does not have is refused, naming the line.
bool refusedForItsDates(const char* kind, Reading& reading) {
    if (!reading.facts) return false;
    auto bad = reading.facts->badDates.find(reading.line);
    if (bad == reading.facts->badDates.end()) return false;
    reading.out.refused.push_back({reading.line, std::string(kind) + " refused: " + bad->second});
    return true;
}

void readEvent(icalcomponent* event, Reading& reading) {
    if (refusedForItsDates("VEVENT", reading)) return;
    EventRead read;
    read.line = reading.line;
    std::string why;
    std::optional<Span> span = readTimes(event, reading, &why);
    if (!span) {
        std::string problems = libicalProblems(event);
        reading.out.refused.push_back(
            {reading.line, "VEVENT refused: " + why + (problems.empty() ? "" : " (libical: " + problems + ")")});
        return;
    }
    if (span->end < span->start && parseWallClock(span->end) && parseWallClock(span->start)) {
        reading.out.refused.push_back({reading.line, "VEVENT refused: it ends (" + toUtf8(span->end) +
                                                         ") before it starts (" + toUtf8(span->start) + ")"});
        return;
    }
    stNotice& notice = read.notice;
    notice.startTime = span->start;
    notice.endTime = span->end;
    notice.state = noticeStateOf(event, reading);
    PropertyReader reader{event, reading};
    describeNotice(reader, notice);
    readNoticeContacts(event, notice, reading);
    readAttachments(event, notice.accessories, reading);
    readMinutes(event, notice, reading);
    read.revision = readRevision(event, reading, notice.startTime, notice.text8);
    if (read.revision.uid.size() > kMaxUidBytes) {
        reading.out.refused.push_back(
            {reading.line, "VEVENT refused: its UID is longer than " + std::to_string(kMaxUidBytes) + " bytes"});
        return;
    }
    read.calendar.sequence = read.revision.sequence;
    read.calendar.recurrence = recurrenceOf(event, reading);
    if (icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
        icalproperty* uid = icalcomponent_get_first_property(event, ICAL_UID_PROPERTY);
        read.calendar.series = uid && icalproperty_get_uid(uid) ? icalproperty_get_uid(uid) : "";
    }
    read.calendar.properties = keptProperties(event, notice.state, reading.ours);
    bool summaryRead = false;
    for (icalproperty* p : all(event, ICAL_SUMMARY_PROPERTY)) summaryRead = summaryRead || !valueText(p).empty();
    std::string problems = libicalProblems(event);
    if (!summaryRead && !problems.empty()) {
        reading.note("its SUMMARY could not be read (libical: " + problems + "); its subject is empty");
        problems.clear();
    }
    if (!problems.empty())
        reading.note("libical could not read every property (" + problems + "); the others were read");
    read.ours = reading.ours;
    reading.out.events.push_back(std::move(read));
}

void readTodo(icalcomponent* todo, Reading& reading) {
    if (refusedForItsDates("VTODO", reading)) return;
    TaskRead read;
    read.line = reading.line;
    stTask& task = read.task;
    task.state = taskStateOf(todo);
    if (completedTodo(todo)) task.byte10 = kDoneMark;
    PropertyReader reader{todo, reading};
    describeTask(reader, task);
    readTaskContacts(todo, task, reading);
    readAttachments(todo, task.accessories, reading);
    icalproperty* uid = icalcomponent_get_first_property(todo, ICAL_UID_PROPERTY);
    read.uid = uid && icalproperty_get_uid(uid) ? icalproperty_get_uid(uid) : "";
    for (icalproperty* p : all(todo, ICAL_RELATEDTO_PROPERTY)) {
        icalparameter* type = icalproperty_get_first_parameter(p, ICAL_RELTYPE_PARAMETER);
        if (type && icalparameter_get_reltype(type) != ICAL_RELTYPE_PARENT) continue;
        read.relatedTo = icalproperty_get_relatedto(p) ? icalproperty_get_relatedto(p) : "";
        break;
    }
    icalproperty* name = findX(reading.calendar, "X-WR-CALNAME");
    icalproperty* product = icalcomponent_get_first_property(reading.calendar, ICAL_PRODID_PROPERTY);
    read.calendarName = name                                          ? valueText(name)
                        : product && icalproperty_get_prodid(product) ? icalproperty_get_prodid(product)
                                                                      : "";
    read.modified = latestStamp(todo, reading.calendar);
    read.toDo = toDoFieldsOf(todo, reading.calendar);
    read.ours = reading.ours;
    reading.out.tasks.push_back(std::move(read));
}

std::size_t sourceLine(icalcomponent* component) {
    icalproperty* line = findX(component, kLineProperty);
    std::size_t number = line ? std::strtoul(valueText(line).c_str(), nullptr, 10) : 0;
    if (line) {
        icalcomponent_remove_property(component, line);
        icalproperty_free(line);
    }
    return number;
}

// Checks the file as a whole and hands libical its lines, each component of a calendar with
// the line it begins on (X-ZANDREL-SOURCE-LINE), so that what is refused can be named by line.
// With mended (--keep-going), components without a calendar around them are read as one, a
// misspelt END closes what is open, and a component cut short is left out: each said in mended.
// The dates and times of one value of a date property (a list, a PERIOD, or an RRULE with its
// UNTIL) checked against the calendar: "" when each is a real one or no date at all (libical
// judges those), else why not.
std::string impossibleDate(std::string_view name, std::string_view value) {
    std::vector<std::string_view> parts;
    if (sameWord(name, "RRULE")) {
        for (std::size_t at = 0; at < value.size();) {
            std::size_t end = std::min(value.find(';', at), value.size());
            std::string_view part = value.substr(at, end - at);
            if (startsWithWord(part, "UNTIL=")) parts.push_back(part.substr(6));
            at = end + 1;
        }
    } else {
        for (std::size_t at = 0; at < value.size();) {
            std::size_t end = std::min(value.find_first_of(",/", at), value.size());
            parts.push_back(value.substr(at, end - at));
            at = end + 1;
        }
    }
    for (std::string_view part : parts) {
        auto digits = [&](std::size_t at, std::size_t n) {
            for (std::size_t i = at; i < at + n; ++i)
                if (i >= part.size() || part[i] < '0' || part[i] > '9') return -1;
            return std::atoi(std::string(part.substr(at, n)).c_str());
        };
        bool date = part.size() == 8,
             dateTime = (part.size() == 15 || (part.size() == 16 && part[15] == 'Z')) && part[8] == 'T';
        if (!date && !dateTime) continue;
        int year = digits(0, 4), month = digits(4, 2), day = digits(6, 2);
        if (year < 0 || month < 0 || day < 0) continue;
        std::string why;
        if (year == 0)
            why = "the year 0000, which the calendar does not have";
        else if (month < 1 || month > 12)
            why = "month " + std::to_string(month) + ", which no year has";
        else if (day < 1 || day > daysInMonth(year, month))
            why = "day " + std::to_string(day) + " of a month of " + std::to_string(daysInMonth(year, month)) + " days";
        else if (dateTime && (digits(9, 2) > 23 || digits(11, 2) > 59 || digits(13, 2) > 60))
            why = "a time of day no day has";
        if (!why.empty()) return std::string(name) + " " + std::string(part) + " names " + why;
    }
    return "";
}

// The blanks a text value begins or ends with are lost to libical: the values of the top
// components that have them, as written, by the line each component begins on.
void edgedTexts(const std::string& lines, FileFacts& facts) {
    static const char* const kTexts[] = {"SUMMARY", "LOCATION", "DESCRIPTION"};
    std::size_t depth = 0, component = 0;
    auto take = [&](const std::string& logical) {
        std::size_t nameEnd = logical.find_first_of(":;");
        if (nameEnd == std::string::npos) return;
        std::string_view name(logical.data(), nameEnd);
        if (sameWord(name, "BEGIN")) {
            ++depth;
            return;
        }
        if (sameWord(name, "END")) {
            depth = depth > 0 ? depth - 1 : 0;
            return;
        }
        if (depth != 2) return;
        if (sameWord(name, kLineProperty)) {
            component = std::strtoul(logical.c_str() + nameEnd + 1, nullptr, 10);
            return;
        }
        for (const char* text : kTexts) {
            if (!sameWord(name, text)) continue;
            // The value begins after the first colon outside a quoted parameter value.
            bool quoted = false;
            std::size_t colon = nameEnd;
            for (; colon < logical.size(); ++colon) {
                if (logical[colon] == '"') quoted = !quoted;
                if (logical[colon] == ':' && !quoted) break;
            }
            if (colon >= logical.size()) return;
            std::string value = logical.substr(colon + 1);
            bool edged = !value.empty() &&
                         (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t');
            if (edged) facts.edgedTexts[component].emplace(text, value);
        }
    };
    std::string logical;
    for (std::size_t at = 0; at < lines.size();) {
        std::size_t end = lines.find("\r\n", at);
        if (end == std::string::npos) end = lines.size();
        std::string_view line(lines.data() + at, end - at);
        at = end + 2;
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            logical += line.substr(1);
            continue;
        }
        take(logical);
        logical.assign(line);
    }
    take(logical);
}

std::string prepared(const std::string& in, const std::string& source, std::vector<std::string>* mended,
                     std::vector<Refusal>& leftOut, FileFacts& facts) {
    auto lineOf = [&](std::size_t offset) {
        return std::to_string(1 + std::count(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
    };
    if (in.size() > kMaxFileBytes)
        throw inputError(source + " is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB; split it");
    if (auto nul = in.find('\0'); nul != std::string::npos)
        throw inputError(source + " line " + lineOf(nul) + " holds a NUL byte: it is not iCalendar text");
    if (auto bad = utf8::find_invalid(in.begin(), in.end()); bad != in.end())
        throw inputError(source + " is not valid UTF-8 at line " + lineOf(static_cast<std::size_t>(bad - in.begin())) +
                         ": iCalendar text is UTF-8");
    std::string out;
    out.reserve(in.size() + in.size() / 8);
    struct Open {
        std::string name;
        std::size_t line;
        std::size_t offset;     // in out, of its BEGIN line
        bool supplied = false;  // a calendar the file did not begin
    };
    std::vector<Open> open;
    bool seenCalendar = false, skipping = false;
    auto say = [&](std::size_t line, const std::string& sentence) {
        mended->push_back("line " + std::to_string(line) + ": " + sentence);
    };
    std::size_t components = 0, number = 0, pos = in.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < in.size()) {
        std::size_t end = in.find('\n', pos);
        if (end == std::string::npos) end = in.size();
        std::string_view line(in.data() + pos, end - pos);
        pos = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string at = source + " line " + std::to_string(number);
        if (line.size() > kMaxLineBytes)
            throw inputError(at + " is longer than " + std::to_string(kMaxLineBytes) +
                             " bytes (iCalendar folds its lines at 75)");
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (!skipping && !open.empty()) (out += line) += "\r\n";
            continue;
        }
        skipping = false;
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        if (open.empty() && !startsWithWord(line, "BEGIN:VCALENDAR") && mended) {
            if (!startsWithWord(line, "BEGIN:")) {
                say(number, "\"" + std::string(line.substr(0, 60)) + "\" is outside any calendar; left out");
                continue;
            }
            say(number, "the file holds no BEGIN:VCALENDAR; what follows was read as one calendar");
            open.push_back({"VCALENDAR", number, out.size(), true});
            out += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:" + source.substr(source.rfind('/') + 1) + "\r\n";
            seenCalendar = true;
        }
        if (open.empty() && !startsWithWord(line, "BEGIN:VCALENDAR"))
            throw inputError(seenCalendar
                                 ? at + " follows the end of the calendar (END:VCALENDAR)"
                                 : source +
                                       " is not an iCalendar file: it must begin with BEGIN:VCALENDAR, "
                                       "and line " +
                                       std::to_string(number) + " reads \"" + std::string(line.substr(0, 60)) + "\"");
        if (startsWithWord(line, kLineProperty)) {
            skipping = true;
            continue;
        }
        std::size_t lineStart = out.size();
        (out += line) += "\r\n";
        std::size_t nameEnd = line.find_first_of(":;");
        std::string_view property = line.substr(0, nameEnd);
        bool begins = sameWord(property, "BEGIN"), ends = sameWord(property, "END");
        if (!begins && !ends) {
            static const char* const kDated[] = {"DTSTART", "DTEND", "DUE",   "RECURRENCE-ID",
                                                 "EXDATE",  "RDATE", "RRULE", "COMPLETED"};
            std::size_t colon = line.find(':');
            if (open.size() >= 2 && colon != std::string_view::npos &&
                std::any_of(std::begin(kDated), std::end(kDated),
                            [&](const char* n) { return sameWord(property, n); })) {
                std::string why = impossibleDate(property, line.substr(colon + 1));
                if (!why.empty()) facts.badDates.emplace(open[1].line, "line " + std::to_string(number) + ": " + why);
            }
            continue;
        }
        if (nameEnd == std::string_view::npos || line[nameEnd] != ':')
            throw inputError(at + ": " + (begins ? "BEGIN" : "END") + " takes no parameters, only \":\" and a name");
        std::string name(line.substr(begins ? 6 : 4));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (begins) {
            bool topKind =
                name == "VEVENT" || name == "VTODO" || name == "VJOURNAL" || name == "VFREEBUSY" || name == "VTIMEZONE";
            if (mended && topKind && open.size() >= 2) {
                // A component never holds one of these: what is open was not ended.
                out.resize(lineStart);
                while (open.size() >= 2) {
                    say(open.back().line, "BEGIN:" + open.back().name + " has no END:" + open.back().name +
                                              "; closed by the BEGIN:" + name + " of line " + std::to_string(number));
                    out += "END:" + open.back().name + "\r\n";
                    open.pop_back();
                }
                lineStart = out.size();
                out += std::string(line) + "\r\n";
            }
            open.push_back({name, number, lineStart, false});
            seenCalendar = true;
            if (open.size() > 2 && (name == "VEVENT" || name == "VTODO"))
                out += std::string(kLineProperty) + ":" + std::to_string(number) + "\r\n";
            if (open.size() == 2) {
                out += std::string(kLineProperty) + ":" + std::to_string(number) + "\r\n";
                if ((name == "VEVENT" || name == "VTODO") && ++components > kMaxComponents)
                    throw inputError(source + " holds more than " + std::to_string(kMaxComponents) +
                                     " events and tasks (line " + std::to_string(number) +
                                     " begins one more); split it into smaller files");
            }
        } else if (mended && (open.empty() || open.back().name != name)) {
            out.resize(lineStart);
            auto inner = std::find_if(open.rbegin(), open.rend(), [&](const Open& o) { return o.name == name; });
            if (inner != open.rend()) {
                // Closes one further out: what is open inside it is closed first.
                while (open.back().name != name) {
                    say(open.back().line, "BEGIN:" + open.back().name + " has no END:" + open.back().name +
                                              "; closed by the END:" + name + " of line " + std::to_string(number));
                    out += "END:" + open.back().name + "\r\n";
                    open.pop_back();
                }
                out += "END:" + name + "\r\n";
                open.pop_back();
            } else if (open.size() >= 2 || (!open.empty() && (name.rfind(open.back().name, 0) == 0 ||
                                                              open.back().name.rfind(name, 0) == 0))) {
                // No component of that name is open: a misspelt END of the one that is.
                say(number, "END:" + name + " was read as END:" + open.back().name);
                out += "END:" + open.back().name + "\r\n";
                open.pop_back();
            } else {
                say(number, "END:" + name + " closes nothing that is open; left out");
            }
        } else if (open.empty() || open.back().name != name) {
            throw inputError(at + ": END:" + name +
                             (open.empty() ? " closes nothing"
                                           : " does not close BEGIN:" + open.back().name + " of line " +
                                                 std::to_string(open.back().line)));
        } else {
            open.pop_back();
        }
    }
    if (!seenCalendar) throw inputError(source + " is empty: it holds no BEGIN:VCALENDAR");
    while (mended && !open.empty()) {
        // A calendar is closed at the end of the file; a component cut short is left out.
        if (open.size() == 1) {
            if (!open.back().supplied)
                say(open.back().line, "BEGIN:VCALENDAR has no END:VCALENDAR; the calendar ends with the file");
            out += "END:VCALENDAR\r\n";
        } else {
            if (open.size() == 2) {
                // A meeting or a task left out is counted among those refused.
                if (open.back().name == "VEVENT" || open.back().name == "VTODO")
                    leftOut.push_back({open.back().line, open.back().name + " refused: BEGIN:" + open.back().name +
                                                             " has no END:" + open.back().name +
                                                             " before the file ends"});
                else
                    say(open.back().line,
                        "BEGIN:" + open.back().name + " has no END:" + open.back().name + "; left out");
            }
            out.resize(open.back().offset);
        }
        open.pop_back();
    }
    if (!open.empty())
        throw inputError(source + " is cut short: BEGIN:" + open.back().name + " of line " +
                         std::to_string(open.back().line) + " has no END:" + open.back().name);
    return out;
}

// A meeting or a task inside another component is none of the calendar's: refused with its line,
// not carried along unseen among the kept properties of the one around it.
void refuseNested(icalcomponent* component, Reading& reading) {
    std::vector<icalcomponent*> inner;
    for (icalcomponent* c = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
        if (icalcomponent_isa(c) == ICAL_VEVENT_COMPONENT || icalcomponent_isa(c) == ICAL_VTODO_COMPONENT)
            inner.push_back(c);
    for (icalcomponent* c : inner) {
        icalcomponent_remove_component(component, c);
        std::string kind = icalcomponent_kind_to_string(icalcomponent_isa(c));
        reading.out.refused.push_back({sourceLine(c), kind + " refused: it lies inside the " +
                                                          icalcomponent_kind_to_string(icalcomponent_isa(component)) +
                                                          " of line " + std::to_string(reading.line)});
        icalcomponent_free(c);
    }
}

struct LibicalSetup {
    LibicalSetup() { icalerror_set_errors_are_fatal(0); }
};
void setUpLibical() { static LibicalSetup once; }

}  // namespace

// The local zone is `zone` while it lives (nothing changes for ""): a notice's stored wall clocks
// are read in the zone they were written in, whatever the zone of the process that exports them.
class ZoneOfNotice {
public:
    explicit ZoneOfNotice(const std::string& zone) {
        if (zone.empty()) return;
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (tz) previous_ = tz;
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
        active_ = true;
    }
    ~ZoneOfNotice() {
        if (!active_) return;
        if (hadTz_)
            ::setenv("TZ", previous_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ZoneOfNotice(const ZoneOfNotice&) = delete;
    ZoneOfNotice& operator=(const ZoneOfNotice&) = delete;

private:
    std::string previous_;
    bool hadTz_ = false, active_ = false;
};

WriteZone localWriteZone() {
    std::string name = localZoneName();
    return {name.empty() ? nullptr : icaltimezone_get_builtin_timezone(name.c_str()), name};
}

std::string writeCalendar(const std::vector<NoticeToWrite>& notices, std::vector<std::string>* notes) {
    setUpLibical();
    Component calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(kProductId));
    icalcomponent_add_property(calendar.get(), icalproperty_new_calscale("GREGORIAN"));
    // A series, and a changed occurrence of one, are written in the series' zone, else in the
    // local zone by name (UTC when it has none); each zone used with its VTIMEZONE, first.
    std::vector<WriteZone> zones;  // by notice
    std::vector<std::string> written;
    for (const NoticeToWrite& item : notices) {
        WriteZone& zone = zones.emplace_back();
        if (!item.calendar || item.calendar->recurrence.empty()) continue;
        ZoneOfNotice itsZone(item.zone);
        const WriteZone local = localWriteZone();
        SeriesZone own = storedZoneOf(item.calendar->recurrence);
        zone = own.zone ? own : local;
        icalcomponent* builtin = zone.zone ? icaltimezone_get_component(zone.zone) : nullptr;
        if (!builtin) {
            zone = {};
            continue;
        }
        if (std::find(written.begin(), written.end(), zone.name) != written.end()) continue;
        written.push_back(zone.name);
        icalcomponent* vtimezone = icalcomponent_new_clone(builtin);
        if (icalproperty* id = icalcomponent_get_first_property(vtimezone, ICAL_TZID_PROPERTY))
            icalproperty_set_tzid(id, zone.name.c_str());
        icalcomponent_add_component(calendar.get(), vtimezone);
    }
    std::size_t place = 0;
    for (const NoticeToWrite& item : notices) {
        const WriteZone& zone = zones[place++];
        ZoneOfNotice itsZone(item.zone);
        const stNotice& notice = *item.notice;
        const CalendarColumns* kept = item.calendar;
        Component keptLines = parsedLines(kept ? kept->properties : "");
        bool taskList = findX(keptLines.get(), kTaskListProperty) != nullptr;
        if (!taskList) {
            icalcomponent* event = icalcomponent_new(ICAL_VEVENT_COMPONENT);
            // A changed occurrence is written under its series' UID with its RECURRENCE-ID.
            writeRevision(event, item.revision, kept && !kept->series.empty() ? kept->series : item.revision.uid);
            writeTimes(event, notice, zone, notes);
            if (kept) writeRecurrence(event, kept->recurrence, zone);
            PropertyWriter writer{event};
            describeNotice(writer, notice);
            writeNoticeContacts(event, notice);
            writeAttachments(event, notice.accessories);
            writeMinutes(event, notice);
            writeKept(event, kept, notice.state);
            icalcomponent_add_component(calendar.get(), event);
        }
        std::size_t k = 0;
        for (const stTask& task : notice.vTask) {
            icalcomponent* todo = icalcomponent_new(ICAL_VTODO_COMPONENT);
            std::string uid = kept && k < kept->taskUids.size() && !kept->taskUids[k].empty()
                                  ? kept->taskUids[k]
                                  : item.revision.uid + "-task-" + std::to_string(k + 1);
            ++k;
            writeRevision(todo, item.revision, uid);
            icalcomponent_add_property(todo, icalproperty_new_relatedto(item.revision.uid.c_str()));
            auto toDo = kept ? kept->toDos.find(uid) : std::map<std::string, ToDoFields>::const_iterator();
            const ToDoFields* fields = kept && toDo != kept->toDos.end() ? &toDo->second : nullptr;
            writeTaskStatus(todo, task, item.revision, fields);
            if (fields) writeToDoFields(todo, *fields);
            PropertyWriter taskWriter{todo};
            describeTask(taskWriter, task);
            writeTaskContacts(todo, task);
            writeAttachments(todo, task.accessories);
            icalcomponent_add_component(calendar.get(), todo);
        }
    }
    char* text = icalcomponent_as_ical_string_r(calendar.get());
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

CalendarRead readCalendar(const std::string& text, const std::string& source, bool keepGoing) {
    setUpLibical();
    std::vector<std::string> mended;
    std::vector<Refusal> leftOut;
    FileFacts facts;
    std::string lines = prepared(text, source, keepGoing ? &mended : nullptr, leftOut, facts);
    edgedTexts(lines, facts);
    Component root(icalparser_parse_string(lines.c_str()));
    if (!root) throw inputError(source + " could not be read as iCalendar: " + icalerror_strerror(icalerrno));
    std::vector<icalcomponent*> calendars;
    if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
        calendars.push_back(root.get());
    } else {
        for (icalcomponent* c = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT); c;
             c = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT))
            calendars.push_back(c);
    }
    if (calendars.empty()) throw inputError(source + " holds no VCALENDAR that libical could read");
    CalendarRead result;
    result.notes = std::move(mended);
    result.refused = std::move(leftOut);
    for (icalcomponent* calendar : calendars) {
        std::vector<icalcomponent*> children;
        for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_ANY_COMPONENT); c;
             c = icalcomponent_get_next_component(calendar, ICAL_ANY_COMPONENT))
            children.push_back(c);
        for (icalcomponent* child : children) {
            Reading reading{result, calendar, sourceLine(child), false, &facts};
            refuseNested(child, reading);
            switch (icalcomponent_isa(child)) {
                case ICAL_VEVENT_COMPONENT: readEvent(child, reading); break;
                case ICAL_VTODO_COMPONENT: readTodo(child, reading); break;
                case ICAL_VTIMEZONE_COMPONENT: break;
                default:
                    reading.note(std::string(icalcomponent_kind_to_string(icalcomponent_isa(child))) +
                                 " is not a meeting or a task; it was left out");
            }
        }
    }
    return result;
}

Newer newerSide(const Revision& incoming, const Revision& stored) {
    if (incoming.sequence != stored.sequence)
        return incoming.sequence > stored.sequence ? Newer::incoming : Newer::stored;
    std::optional<WallClock> in = parseWallClock(incoming.modified), have = parseWallClock(stored.modified);
    if (!in) return Newer::tie;
    if (!have) return Newer::incoming;
    std::time_t a = localMoment(*in), b = localMoment(*have);
    return a > b ? Newer::incoming : a < b ? Newer::stored : Newer::tie;
}

std::string fingerprint(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

std::string localZoneName() {
    std::string name;
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        name = tz[0] == ':' ? tz + 1 : tz;
    } else {
        char link[4096];
        ssize_t n = readlink("/etc/localtime", link, sizeof link - 1);
        if (n > 0) name.assign(link, static_cast<std::size_t>(n));
    }
    if (auto at = name.find("zoneinfo/"); at != std::string::npos) name = name.substr(at + 9);
    if (name.empty() || name == "UTC" || name == "Etc/UTC" || name == "UTC0" || name == "GMT") return "";
    return icaltimezone_get_builtin_timezone(name.c_str()) ? name : "";
}

}  // namespace zcli::ics
