/*
 * Converts notices, summaries and tasks between the library's records and their JSON documents.
 * Writer, LineWriter and Reader are visitors handed to the describe functions, so field names and
 * their order come from one place for both directions. Writing goes through a tree (toJson) or
 * straight to text (appendJsonLine), and the two must give the same bytes. Reading a notice tries
 * readNoticeLine first; a text it declines is parsed into a tree, where a FieldError names the
 * field by its pointer and recordFrom adds line and column. Host columns, calendar and to-do
 * fields are not part of the described records and are merged in or taken out around them.
 */
#include "formats/records_json.h"

#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "formats/calendar_json.h"
#include "formats/notice_line.h"
#include "formats/record_fields.h"
#include "formats/strict_json.h"
#include "host/errors.h"
#include "host/text.h"
#include "text/code_points.h"
#include "time/dates.h"

namespace zcli {
namespace {

using namespace fields;

// Builds the tree for one object: describe calls it with each field in turn, and the overloads of
// value pick the form by the member's type. The Storage mark is ignored, so unstored fields are
// written too, which lets Reader compare a whole value with the empty one.
struct Writer {
    Json& out;

    template <class T>
    void operator()(const char* name, const T& member, Storage = kStored) {
        out[name] = value(member);
    }

    // The number stays unsigned in the tree, which Reader's is_number_unsigned test relies on when
    // such a value is read back.
    template <std::unsigned_integral N>
    static Json value(N number) {
        return number;
    }
    static Json value(const std::u16string& text) { return toUtf8(text); }
    static Json value(const std::string& narrow) { return narrowToUtf8(narrow); }
    template <class E>
    static Json value(const std::list<E>& list) {
        // Made an array at the start so that an empty list is written as [] and not as null, which
        // the reader would refuse.
        Json array = Json::array();
        for (const E& element : list) array.push_back(value(element));
        return array;
    }
    // All N entries are written, empty ones included, so the role lists come out at the exact
    // length the reader asks for.
    template <class E, std::size_t N>
    static Json value(const E (&entries)[N]) {
        Json array = Json::array();
        for (const E& element : entries) array.push_back(value(element));
        return array;
    }
    // Strings and lists are classes as well, but the plain string overloads and the more
    // specialised list template win for them, so this one is left with the records.
    template <class R>
    requires std::is_class_v<R>
    static Json value(const R& record) {
        Json object = Json::object();
        Writer writer{object};
        describe(writer, record);
        return object;
    }
};

// The text toJson(...).dump() gives, written straight from the record, with no tree between:
// the same names in the same order, the same escapes (the two-character ones, \u00xx in lower
// case for the other control characters, everything else as it is, UTF-8 included) and numbers.
struct LineWriter {
    std::string& out;
    // True until the object has its first key. It is a member because appendJsonLine goes on
    // adding keys after describe has returned and must know whether a comma is due.
    bool first = true;

    template <class T>
    void operator()(const char* name, const T& member, Storage = kStored) {
        key(out, name, first);
        value(out, member);
    }

    // Takes first by reference instead of using the member, so a key can be written before there
    // is a LineWriter, as appendJsonLine does for the uid.
    static void key(std::string& out, const char* name, bool& first) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += name;  // the records' field names: plain letters and digits
        out += "\":";
    }

    template <std::unsigned_integral N>
    static void value(std::string& out, N number) {
        // The largest 64-bit number has 20 digits, so to_chars cannot run out of room and its
        // error code needs no look.
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(number)).ptr;
        out.append(digits, end);
    }
    // As toUtf8 gives it (a lone surrogate replaced), in one pass with no string between: into
    // room for the longest form (6 bytes a unit, as \u00xx), cut to what was written.
    static void value(std::string& out, const std::u16string& text) {
        const std::size_t n = text.size(), start = out.size();
        // A text of 3 units gets 20 bytes, two of them for the quotes. From here to the last
        // resize nothing may append to out: to points into its buffer, and growth could move it.
        out.resize(start + 6 * n + 2);
        char* to = out.data() + start;
        *to++ = '"';
        for (std::size_t i = 0; i < n;) {
            char32_t c = text[i++];
            if (c < 0x80) {
                if (c >= 0x20 && c != u'"' && c != u'\\') {
                    *to++ = static_cast<char>(c);
                } else {
                    // escape appends to a string, while this loop writes through a pointer into
                    // out, so the escape is made apart and copied in.
                    std::string escaped;
                    escape(escaped, static_cast<unsigned char>(c));
                    to = std::copy(escaped.begin(), escaped.end(), to);
                }
                continue;
            }
            if (unicode::isSurrogate(static_cast<char16_t>(c))) {
                // A high surrogate counts only with a low one right behind it, which is then
                // consumed too: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
                // lone one becomes the replacement character, and the unit after it is read for
                // itself.
                const bool pair = c < 0xDC00 && i < n && text[i] >= 0xDC00 && text[i] <= 0xDFFF;
                c = pair ? 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00) : unicode::kReplacement;
            }
            // The branches write the lead byte and the middle ones; the last six bits are common
            // to all three forms and follow below. 0xE9 becomes 0xC3 here and 0xA9 there.
            if (c < 0x800) {
                *to++ = static_cast<char>(0xC0 | (c >> 6));
            } else if (c < 0x10000) {
                *to++ = static_cast<char>(0xE0 | (c >> 12));
                *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            } else {
                *to++ = static_cast<char>(0xF0 | (c >> 18));
                *to++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            }
            *to++ = static_cast<char>(0x80 | (c & 0x3F));
        }
        *to++ = '"';
        // Gives back the unused part of the room taken above; without it the text would be
        // followed by zero bytes.
        out.resize(static_cast<std::size_t>(to - out.data()));
    }
    template <class E>
    static void value(std::string& out, const std::vector<E>& list) {
        elements(out, list);
    }
    template <class E>
    static void value(std::string& out, const std::list<E>& list) {
        elements(out, list);
    }
    template <class List>
    static void elements(std::string& out, const List& list) {
        out += '[';
        for (bool firstElement = true; const auto& element : list) {
            if (!firstElement) out += ',';
            firstElement = false;
            value(out, element);
        }
        out += ']';
    }
    template <class E, std::size_t N>
    static void value(std::string& out, const E (&entries)[N]) {
        out += '[';
        for (std::size_t i = 0; i < N; ++i) {
            if (i) out += ',';
            value(out, entries[i]);
        }
        out += ']';
    }
    // A nested record gets a LineWriter of its own, whose fresh first keeps a comma from being put
    // before its first field.
    template <class R>
    requires std::is_class_v<R>
    static void value(std::string& out, const R& record) {
        out += '{';
        LineWriter writer{out};
        describe(writer, record);
        out += '}';
    }

    // A UTF-8 text as a JSON string.
    static void string(std::string& out, std::string_view text) {
        out += '"';
        // For ab"c the run ab is copied when the quote is met, then the escape is written, and the
        // run starts again at c, which the append after the loop copies. A text with nothing to
        // escape is one single copy.
        std::size_t run = 0;  // the start of the bytes copied as they are
        for (std::size_t i = 0; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out.append(text, run, i - run);
            run = i + 1;
            escape(out, c);
        }
        out.append(text, run, text.size() - run);
        out += '"';
    }

    // A character JSON escapes: a quote, a backslash or a control character.
    static void escape(std::string& out, unsigned char c) {
        static constexpr char kHex[] = "0123456789abcdef";
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
    }
};

// UTF-8 the strict reader has already checked, as UTF-16: plain ASCII copied in runs.
void utf8ToUtf16(const std::string& utf8, std::u16string& out) {
    // UTF-16 never needs more units than UTF-8 has bytes (four bytes become two units at most), so
    // out[k] stays in range and the final resize only shortens.
    out.resize(utf8.size());
    const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0, k = 0;
    while (i < n) {
        unsigned char lead = in[i];
        if (lead < 0x80) {
            out[k++] = lead;
            ++i;
            continue;
        }
        char32_t code = 0;
        // The lead byte alone decides the length, and the bytes after it are read without
        // comparing i with n. The function may therefore be called only with whole, valid
        // sequences.
        if (lead < 0xE0) {
            code = ((lead & 0x1Fu) << 6) | (in[i + 1] & 0x3Fu);
            i += 2;
        } else if (lead < 0xF0) {
            code = ((lead & 0x0Fu) << 12) | ((in[i + 1] & 0x3Fu) << 6) | (in[i + 2] & 0x3Fu);
            i += 3;
        } else {
            code =
                ((lead & 0x07u) << 18) | ((in[i + 1] & 0x3Fu) << 12) | ((in[i + 2] & 0x3Fu) << 6) | (in[i + 3] & 0x3Fu);
            i += 4;
        }
        if (code >= 0x10000) {
            out[k++] = unicode::highSurrogateOf(code);
            out[k++] = unicode::lowSurrogateOf(code);
        } else {
            out[k++] = static_cast<char16_t>(code);
        }
    }
    out.resize(k);
}

// Where a value sits in a document; its JSON pointer is spelled only when a refusal names it.
struct Place {
    // Places form a chain on the stack from the innermost value outwards, so a parent must outlive
    // the places that point to it. Entry 2 of tasks with the key uid gives /tasks/2/uid; a place
    // with an empty key adds nothing.
    const Place* parent = nullptr;
    std::string_view key;  // empty for the document itself and for an array's entry
    // Meaningful only when entry is true; 0 is a real position, so it cannot itself stand for no
    // index.
    std::size_t index = 0;
    bool entry = false;

    std::string pointer() const {
        std::string up = parent ? parent->pointer() : std::string();
        if (entry) return up + "/" + std::to_string(index);
        return key.empty() ? up : up + "/" + std::string(key);
    }
};

// The names a record's description gives, for the rare document with a field it does not know.
struct Names {
    std::vector<std::string_view> names;
    template <class T>
    void operator()(const char* name, T&, Storage = kStored) {
        names.emplace_back(name);
    }
};

// Fills one record from one object of the tree. describe calls it with each field, find looks the
// name up, and read converts by the member's type. A field the document leaves out keeps the value
// the record came in with, so records are handed in with their defaults. It holds references only
// and must not outlive the object or the place.
struct Reader {
    const Json::object_t& in;
    const Place& place;
    std::size_t next = 0;     // documents give the fields in the description's order: tried first
    std::size_t matched = 0;  // fields of the document the description named

    // Falls back to a scan of the whole object when the name is not at the expected position, then
    // goes on from behind the match. If the description has a, b, c and the document b, c, the
    // scan for a finds nothing and next stays 0, so b and c are met at once. begin()[i] needs an
    // object type with random access, which keeps the document's order.
    const Json* find(std::string_view name) {
        if (next < in.size() && in.begin()[next].first == name) {
            ++matched;
            return &in.begin()[next++].second;
        }
        for (std::size_t i = 0; i < in.size(); ++i)
            if (in.begin()[i].first == name) {
                next = i + 1;
                ++matched;
                return &in.begin()[i].second;
            }
        return nullptr;
    }

    template <class T>
    void operator()(const char* name, T& member, Storage storage = kStored) {
        const Json* found = find(name);
        if (!found) return;
        // Only the empty value is taken; given whole (as export writes it), it needs no reading.
        static const Json empty = Writer::value(T{});
        if (storage == kUnstored && *found == empty) return;
        Place at{&place, name};
        read(*found, at, member);
        // The value is written back and compared because an empty one may be spelled in short: {}
        // for an unstored text block differs from the full form above, but once read it is written
        // as that same form and is taken. With a nonzero value in it the two differ and the
        // document is refused.
        if (storage == kUnstored && Writer::value(member) != empty) {
            std::string pointer = at.pointer();
            throw FieldError(pointer, "the document's field " + pointer +
                                          " is not stored by the library: leave it out, or give it its empty value");
        }
    }

    // The pointer of the whole document is empty and shown as / in the message, while the error
    // itself keeps the empty path for placeOf.
    [[noreturn]] static void wrong(const std::string& at, const std::string& expected) {
        throw FieldError(at, "the document's field " + (at.empty() ? std::string("/") : at) + " must be " + expected);
    }
    [[noreturn]] static void wrong(const Place& at, const std::string& expected) { wrong(at.pointer(), expected); }

    template <std::unsigned_integral N>
    static void read(const Json& j, const Place& at, N& number) {
        // Negative numbers and fractions fail the unsigned test. The limit is compared in 64 bits
        // before the cast, so 256 for a one-byte field is refused instead of turning into 0.
        constexpr auto most = std::numeric_limits<N>::max();
        if (!j.is_number_unsigned() || j.get<std::uint64_t>() > most)
            wrong(at, "a whole number from 0 to " + std::to_string(most));
        number = static_cast<N>(j.get<std::uint64_t>());
    }
    static void read(const Json& j, const Place& at, std::u16string& text) {
        if (!j.is_string()) wrong(at, "a text");
        const std::string& utf8 = j.get_ref<const std::string&>();
        // The component stores a text up to its first zero character: what follows would be lost.
        if (utf8.find('\0') != std::string::npos) wrong(at, "a text without a zero character (\\u0000)");
        utf8ToUtf16(utf8, text);
    }
    template <class E>
    static void read(const Json& j, const Place& at, std::list<E>& list) {
        if (!j.is_array()) wrong(at, "an array");
        // Each entry is appended first and then filled in place, so the list must come in empty or
        // the document's entries would follow the old ones.
        for (std::size_t i = 0; i < j.size(); ++i) read(j[i], Place{&at, {}, i, true}, list.emplace_back());
    }
    // A shorter array fills the leading entries and leaves the others as they were; a longer one
    // is refused, since the record has no room for it. The role lists are held to the exact
    // length.
    template <class E, std::size_t N>
    static void read(const Json& j, const Place& at, E (&entries)[N]) {
        if constexpr (std::is_same_v<E, std::list<stContact>>) {
            // Five role lists, roles 0 to 4: a shorter array would leave a role out unnoticed.
            if (!j.is_array() || j.size() != N) wrong(at, "an array of exactly " + std::to_string(N) + " arrays");
        } else if (!j.is_array() || j.size() > N) {
            wrong(at, "an array of at most " + std::to_string(N) + " entries");
        }
        for (std::size_t i = 0; i < j.size(); ++i) read(j[i], Place{&at, {}, i, true}, entries[i]);
    }
    // alsoAllowed names the fields that are legal here but are not part of the record's
    // description; they are let through without being read, and the caller deals with them.
    template <class R>
    requires std::is_class_v<R>
    static void read(const Json& j, const Place& at, R& record, std::vector<std::string_view> alsoAllowed = {}) {
        if (!j.is_object()) wrong(at, "an object");
        const Json::object_t& object = j.get_ref<const Json::object_t&>();
        Reader reader{object, at};
        describe(reader, record);
        std::size_t allowed = 0;
        for (std::string_view name : alsoAllowed)
            for (const auto& item : object) allowed += item.first == name;
        // Counting spares the search through names for a good document: two described fields and a
        // uid give 2 + 1 = 3, the object's size. One field more makes the sum fall short, and only
        // then are the known names collected to find which one it is.
        if (reader.matched + allowed == object.size()) return;
        Names known;
        describe(known, record);
        known.names.insert(known.names.end(), alsoAllowed.begin(), alsoAllowed.end());
        for (const auto& item : object)
            if (std::find(known.names.begin(), known.names.end(), item.first) == known.names.end()) {
                std::string pointer = Place{&at, item.first}.pointer();
                throw FieldError(pointer, "the document has an unknown field " + pointer);
            }
    }
    // A whole document, or a part at a pointer of one level.
    template <class R>
    static void readAt(const Json& j, const char* key, R& record, std::vector<std::string_view> alsoAllowed = {}) {
        // With an empty key both places add nothing and a field is named /state; with the key
        // summary it is /summary/state.
        Place root;
        read(j, Place{&root, key}, record, std::move(alsoAllowed));
    }
};

// Empty, or "YYYY-MM-DD HH:MM:SS" or a leading part of it that ends after a whole number, with
// values a calendar and a clock have.
bool isStoredTime(const std::u16string& text) {
    static const char16_t kPattern[] = u"dddd-dd-dd dd:dd:dd";
    constexpr std::size_t kFull = 19;
    if (text.empty()) return true;
    if (text.size() > kFull) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= u'0' && text[i] <= u'9';
        if (kPattern[i] == u'd' ? !digit : text[i] != kPattern[i]) return false;
    }
    // The text must end on a digit, and the pattern must not go on with another: 2024-05 passes,
    // 2024- ends on a separator, and 2024-0 stops inside the month.
    if (kPattern[text.size() - 1] != u'd' || (text.size() < kFull && kPattern[text.size()] == u'd')) return false;
    // Gives -1 for a part the text does not reach. The digits need no check, as the pattern loop
    // has done it.
    auto number = [&](std::size_t at, std::size_t digits) {
        if (text.size() < at + digits) return -1;
        int n = 0;
        for (std::size_t i = at; i < at + digits; ++i) n = n * 10 + (text[i] - u'0');
        return n;
    };
    // A missing part, being -1, passes the tests below: the month is refused only for 0 or above
    // 12, the clock parts have upper limits only, and the day is skipped by name.
    int year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2), minute = number(14, 2),
        second = number(17, 2);
    // The days the tool's own date reader takes, year 0 none of them.
    if (year == 0 || month == 0 || month > 12) return false;
    if (day != -1 && !realDay(year, month, day)) return false;
    return hour <= 23 && minute <= 59 && second <= 59;
}

// Parses a text and lets fill turn the tree into a record. Errors of the parse itself pass
// unchanged, as they arise outside the try; a FieldError from fill is given its line and column,
// counted from firstLine so that one line of a longer source is named by its own number. fill is a
// plain function pointer, so it cannot carry captured values.
template <class R>
R recordFrom(const std::string& text, const std::string& source, std::size_t firstLine, void (*fill)(const Json&, R&)) {
    Json document = parseStrictJson(text, source, firstLine);
    R record;
    try {
        fill(document, record);
    } catch (const FieldError& error) {
        std::optional<JsonPlace> place = placeOf(text, error.path(), firstLine);
        // When no position is found for the pointer, the error goes on as it was, still naming the
        // field.
        if (!place) throw;
        throw inputError(std::string(error.what()) + " (" + source + " line " + std::to_string(place->line) +
                         ", column " + std::to_string(place->column) + ")");
    }
    return record;
}

}  // namespace

Json toJson(const stContact& contact) { return Writer::value(contact); }
Json toJson(const stSummary& summary) { return Writer::value(summary); }
Json toJson(const stTask& task) { return Writer::value(task); }
Json toJson(const stServerNotice& server) { return Writer::value(server); }

// The summary is the first entry of vSummary and is left out when there is none, while tasks is
// written even when empty. appendJsonLine follows the same rule and order.
Json toJson(const stNotice& notice) {
    Json document = Writer::value(notice);
    if (!notice.vSummary.empty()) document["summary"] = toJson(notice.vSummary.front());
    Json tasks = Json::array();
    for (const stTask& task : notice.vTask) tasks.push_back(toJson(task));
    document["tasks"] = tasks;
    return document;
}

// The columns of the notice table left to hosts. A change here must go along with textColumn,
// which splits the list at 26, and with the numbers spelled out in the refusal of
// otherColumnsFromJson.
const std::vector<uint32_t>& otherNoticeColumns() {
    static const std::vector<uint32_t> columns{13, 18, 19, 21, 23, 24, 25, 26, 27, 28, 29};
    return columns;
}

// Of the columns listed above, 13 to 25 hold texts and 26 to 29 numbers; for a column outside that
// list the answer means nothing.
bool textColumn(uint32_t otherColumn) { return otherColumn < 26; }

Json otherColumnsJson(const std::map<uint32_t, Json>& columns) {
    Json json = Json::object();
    for (const auto& [column, value] : columns) json[std::to_string(column)] = value;
    return json;
}

// The lists for contacts and files are equal, yet they are chosen by table because takeRowColumns
// words its refusal by table too.
const std::vector<uint32_t>& otherRowColumns(bool contact) {
    static const std::vector<uint32_t> contacts{4}, accessories{4};  // a file's 8 is the library's copy of value6
    return contact ? contacts : accessories;
}

void addRowColumns(Json& document, const std::map<std::string, std::map<uint32_t, uint32_t>>& rowColumns) {
    for (const auto& [at, columns] : rowColumns) {
        const Json::json_pointer pointer(at);
        // A pointer whose row is not in the document is passed over. Without this test the
        // non-const [] could create the missing parts and put a made-up row into the output.
        if (!document.contains(pointer) || !document[pointer].is_object()) continue;
        Json& row = document[pointer];
        Json& others = row["otherColumns"] = Json::object();
        for (const auto& [column, value] : columns) others[std::to_string(column)] = value;
    }
}

namespace {

// Each contact and file row of a notice document, with its JSON pointer and whether it is a
// contact: the lists the document form has, in its order.
template <class J, class Visit>
void eachRowOf(J& document, Visit visit) {
    // Gives null for a missing key and also for a parent that is not an object. The walk runs
    // before the document has been checked, so a wrong shape must be skipped quietly here and left
    // for Reader to refuse.
    auto member = [](J& j, const char* key) -> J* {
        if (!j.is_object()) return nullptr;
        auto found = j.find(key);
        return found == j.end() ? nullptr : &*found;
    };
    // The pointer handed to visit, such as /tasks/0/accessories/2, is the key used in rowColumns
    // and the one addRowColumns resolves later, so both must spell it alike.
    auto list = [&](J* rows, const std::string& at, bool contact) {
        if (!rows || !rows->is_array()) return;
        for (std::size_t k = 0; k < rows->size(); ++k) visit((*rows)[k], at + "/" + std::to_string(k), contact);
    };
    // A list of contacts or files added to the document form must be added to this walk as well;
    // otherwise otherColumns in its rows would reach Reader and be refused as an unknown field.
    if (J* roles = member(document, "roleContacts"); roles && roles->is_array())
        for (std::size_t role = 0; role < roles->size(); ++role)
            list(&(*roles)[role], "/roleContacts/" + std::to_string(role), true);
    list(member(document, "role5Contacts"), "/role5Contacts", true);
    list(member(document, "accessories"), "/accessories", false);
    if (J* summary = member(document, "summary")) {
        list(member(*summary, "contacts"), "/summary/contacts", true);
        list(member(*summary, "accessories"), "/summary/accessories", false);
    }
    if (J* tasks = member(document, "tasks"); tasks && tasks->is_array())
        for (std::size_t i = 0; i < tasks->size(); ++i) {
            const std::string at = "/tasks/" + std::to_string(i);
            list(member((*tasks)[i], "role7Contacts"), at + "/role7Contacts", true);
            list(member((*tasks)[i], "role8Contacts"), at + "/role8Contacts", true);
            list(member((*tasks)[i], "accessories"), at + "/accessories", false);
        }
}

// Asked first by fromJson, so that a document without such columns is read without being copied.
bool anyRowColumns(const Json& document) {
    bool any = false;
    eachRowOf(document, [&](const Json& row, const std::string&, bool) {
        any = any || (row.is_object() && row.contains("otherColumns"));
    });
    return any;
}

// Takes the rows' "otherColumns" out of the document, checked.
std::map<std::string, std::map<uint32_t, uint32_t>> takeRowColumns(Json& document) {
    std::map<std::string, std::map<uint32_t, uint32_t>> found;
    eachRowOf(document, [&](Json& row, const std::string& at, bool contact) {
        if (!row.is_object()) return;
        auto others = row.find("otherColumns");
        if (others == row.end()) return;
        const std::string where = at + "/otherColumns";
        if (!others->is_object()) Reader::wrong(where, "an object");
        const std::vector<uint32_t>& known = otherRowColumns(contact);
        std::map<uint32_t, uint32_t> columns;
        for (const auto& item : others->items()) {
            const std::string place = where + "/" + item.key();
            // Compared as spelled, so the key 4 is taken and 04 is not.
            auto column =
                std::find_if(known.begin(), known.end(), [&](uint32_t c) { return item.key() == std::to_string(c); });
            if (column == known.end())
                throw FieldError(place, "the document's field " + place + " names no column of the " +
                                            (contact ? "contacts table that is left to hosts (4)"
                                                     : "accessories table that is left to hosts (4)"));
            if (!item.value().is_number_unsigned() || item.value().get<std::uint64_t>() > 0xFFFFFFFFull)
                Reader::wrong(place, "a whole number from 0 to 4294967295");
            // Zero counts as not given: a row with {"4": 0} leaves no entry, while {"4": 7} in the
            // first file is kept as column 4 = 7 under /accessories/0.
            if (uint32_t value = item.value().get<uint32_t>(); value != 0) columns[*column] = value;
        }
        // Removed because Reader does not know the name. The erase touches the row's own members
        // and not the list being walked; others is invalid after it.
        row.erase(others);
        if (!columns.empty()) found[at] = std::move(columns);
    });
    return found;
}

}  // namespace

std::map<uint32_t, Json> otherColumnsFromJson(const Json& j) {
    std::map<uint32_t, Json> columns;
    if (!j.is_object()) Reader::wrong("/otherColumns", "an object");
    const std::vector<uint32_t>& known = otherNoticeColumns();
    for (const auto& item : j.items()) {
        std::string at = "/otherColumns/" + item.key();
        uint32_t column = 0;
        // At most two digits keep stoul from throwing or overflowing. As the lowest known column
        // is 13, a key with a leading zero matches none, so each column has one spelling.
        bool number = !item.key().empty() && item.key().size() < 3 &&
                      item.key().find_first_not_of("0123456789") == std::string::npos;
        if (number) column = static_cast<uint32_t>(std::stoul(item.key()));
        if (!number || std::find(known.begin(), known.end(), column) == known.end())
            throw FieldError(at, "the document's field " + at +
                                     " names no column of the notice table that is left to hosts (13, 18, 19, 21, "
                                     "23 to 29)");
        const Json& v = item.value();
        if (textColumn(column)) {
            if (!v.is_string() || v.get_ref<const std::string&>().find('\0') != std::string::npos)
                Reader::wrong(at, "a text without a zero character (\\u0000)");
        } else if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFull) {
            Reader::wrong(at, "a whole number from 0 to 4294967295");
        }
        // The value is kept as given, with 0 and the empty text included, unlike the row columns,
        // where 0 is dropped.
        columns[column] = v;
    }
    return columns;
}

namespace {

// A task's to-do fields in its document: "due" and "completed" in their stored form, "priority",
// and "toDoLines" (the to-do's other properties and alarms as iCalendar lines).
Json toDoJson(const ToDoFields& t) {
    Json json = Json::object();
    if (!t.due.empty()) json["due"] = t.due;
    if (!t.completed.empty()) json["completed"] = t.completed;
    if (t.priority) json["priority"] = t.priority;
    if (!t.properties.empty()) json["toDoLines"] = t.properties;
    return json;
}

// Goes from the task's place to its UID and from there to its to-do fields. The list of UIDs may
// be shorter than that of the tasks; a place beyond it, a UID without fields and fields that are
// all empty give null alike.
const ToDoFields* toDoAt(const NoticeDocument& document, std::size_t k) {
    const std::vector<std::string>& uids = document.calendar.taskUids;
    if (k >= uids.size()) return nullptr;
    auto found = document.calendar.toDos.find(uids[k]);
    return found == document.calendar.toDos.end() || found->second.empty() ? nullptr : &found->second;
}

bool digitsAt(const std::string& text, std::initializer_list<std::size_t> places) {
    for (std::size_t at : places)
        if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    return true;
}

// "YYYY-MM-DD", or with "THH:MM:SS" and, when utc or given so, "Z": a real date and time.
bool toDoTimeForm(const std::string& text, bool day, bool utc) {
    // The length is tested first, which keeps the fixed positions after it in range, and the digit
    // test keeps stoi below from throwing.
    bool date = text.size() >= 10 && digitsAt(text, {0, 1, 2, 3, 5, 6, 8, 9}) && text[4] == '-' && text[7] == '-';
    if (!date) return false;
    if (!realDay(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2))))
        return false;
    if (text.size() == 10) return day;
    // Second 60 passes, as iCalendar allows for a leap second; isStoredTime stops at 59.
    bool time = text.size() >= 19 && text[10] == 'T' && digitsAt(text, {11, 12, 14, 15, 17, 18}) && text[13] == ':' &&
                text[16] == ':' && std::stoi(text.substr(11, 2)) < 24 && std::stoi(text.substr(14, 2)) < 60 &&
                std::stoi(text.substr(17, 2)) < 61;
    if (!time) return false;
    // Without the Z a time is local: 2024-05-01T10:00:00 is taken for due and refused for
    // completed, which must be in UTC.
    if (text.size() == 19) return !utc;
    return text.size() == 20 && text[19] == 'Z';
}

ToDoFields toDoFromJson(const Json& task, const std::string& at) {
    ToDoFields t;
    // Cleared first, because the loop below only adds bits. A name that is present counts as
    // carried even when its value is null, so a property set to nothing can be told from one not
    // mentioned.
    t.carried = 0;
    const unsigned kCarried[] = {ToDoFields::kDue, ToDoFields::kCompleted, ToDoFields::kPriority,
                                 ToDoFields::kProperties};
    // Runs parallel to kCarried: the name and the bit at the same position belong together.
    const char* const kNames[] = {"due", "completed", "priority", "toDoLines"};
    for (std::size_t i = 0; i < 4; ++i)
        if (task.contains(kNames[i])) t.carried |= kCarried[i];
    // utc decides both choices at once: a property in UTC takes neither a bare day nor a time
    // without the Z.
    auto text = [&](const char* name, std::string& into, bool utc, const char* form) {
        auto found = task.find(name);
        if (found == task.end() || found->is_null()) return;
        if (!found->is_string() || !toDoTimeForm(found->get<std::string>(), !utc, utc))
            Reader::wrong(at + "/" + name, form);
        into = found->get<std::string>();
    };
    text("due", t.due, false, "a day \"YYYY-MM-DD\", a time in UTC \"YYYY-MM-DDTHH:MM:SSZ\" or one without the Z");
    text("completed", t.completed, true, "a time in UTC, \"YYYY-MM-DDTHH:MM:SSZ\"");
    if (auto found = task.find("priority"); found != task.end() && !found->is_null()) {
        if (!found->is_number_unsigned() || found->get<uint64_t>() > 9)
            Reader::wrong(at + "/priority", "a whole number from 0 (none) and 1 (highest) to 9 (lowest)");
        t.priority = found->get<uint32_t>();
    }
    if (auto found = task.find("toDoLines"); found != task.end() && !found->is_null()) {
        if (!found->is_string()) Reader::wrong(at + "/toDoLines", "iCalendar lines, each ended by CRLF");
        t.properties = found->get<std::string>();
    }
    return t;
}

}  // namespace

Json toJson(const NoticeDocument& document) {
    Json notice = toJson(document.notice);
    // Starting the object with uid makes it the first key; update then appends the notice's fields
    // behind it in their order.
    Json json = {{"uid", document.uid}};
    json.update(notice);
    // Each task with its UID, which stays with it whatever is done to the document's tasks.
    const std::vector<std::string>& uids = document.calendar.taskUids;
    for (std::size_t k = 0; k < json["tasks"].size() && k < uids.size(); ++k) {
        if (!uids[k].empty()) json["tasks"][k]["uid"] = uids[k];
        if (const ToDoFields* toDo = toDoAt(document, k)) json["tasks"][k].update(toDoJson(*toDo));
    }
    if (Json calendar = calendarJson(document.calendar); !calendar.is_null()) json["calendar"] = calendar;
    if (!document.otherColumns.empty()) json["otherColumns"] = otherColumnsJson(document.otherColumns);
    // Comes last because the pointers lead into lists that must already be in the tree.
    addRowColumns(json, document.rowColumns);
    return json;
}

// Appends one document and its newline to what out already holds. The keys must follow the order
// of toJson(const NoticeDocument&), so a field added to one belongs at the same place in the
// other.
void appendJsonLine(const NoticeDocument& document, std::string& out) {
    // Rows with columns of a host's are rare: they take the tree's way.
    if (!document.rowColumns.empty()) {
        out += toJson(document).dump();
        out += '\n';
        return;
    }
    out += '{';
    bool first = true;
    LineWriter::key(out, "uid", first);
    LineWriter::string(out, document.uid);
    const stNotice& notice = document.notice;
    // Takes over first, which the uid has already made false, so the notice's first field gets its
    // comma. From here on writer.first is the one to use.
    LineWriter writer{out, first};
    describe(writer, notice);
    if (!notice.vSummary.empty()) writer("summary", notice.vSummary.front());
    // Each task with its UID last, as toJson gives it.
    LineWriter::key(out, "tasks", writer.first);
    out += '[';
    const std::vector<std::string>& uids = document.calendar.taskUids;
    for (std::size_t k = 0; k < notice.vTask.size(); ++k) {
        if (k) out += ',';
        out += '{';
        LineWriter task{out};
        describe(task, notice.vTask[k]);
        if (k < uids.size() && !uids[k].empty()) {
            LineWriter::key(out, "uid", task.first);
            LineWriter::string(out, uids[k]);
        }
        if (const ToDoFields* toDo = toDoAt(document, k)) {
            const Json fields = toDoJson(*toDo);
            for (auto item = fields.begin(); item != fields.end(); ++item) {
                // The comma needs no test, since the task's described fields already stand before
                // it in this object.
                out += ",\"";
                out += item.key();  // plain letters
                out += "\":";
                out += item.value().dump();
            }
        }
        out += '}';
    }
    out += ']';
    if (Json calendar = calendarJson(document.calendar); !calendar.is_null()) {
        LineWriter::key(out, "calendar", writer.first);
        out += calendar.dump();
    }
    if (!document.otherColumns.empty()) {
        LineWriter::key(out, "otherColumns", writer.first);
        out += otherColumnsJson(document.otherColumns).dump();
    }
    out += "}\n";
}

void fromJson(const Json& document, stSummary& summary) { Reader::readAt(document, "", summary); }
// A task document may name its UID (as show writes it); the task keeps the one it has.
void fromJson(const Json& document, stTask& task) {
    Reader::readAt(document, "", task, {"uid", "due", "completed", "priority", "toDoLines"});
}

void fromJson(const Json& document, NoticeDocument& into, bool force) {
    if (anyRowColumns(document)) {
        // The columns are taken out of a copy, as the document itself is const. The call below
        // then finds no such rows left, so it goes only one level deep, and the columns are stored
        // once the rest has been accepted.
        Json rest = document;
        std::map<std::string, std::map<uint32_t, uint32_t>> rowColumns = takeRowColumns(rest);
        fromJson(rest, into, force);
        into.rowColumns = std::move(rowColumns);
        return;
    }
    stNotice& notice = into.notice;
    Reader::readAt(document, "", notice, {"summary", "tasks", "uid", "calendar", "otherColumns"});
    auto calendar = document.find("calendar");
    // Whether the key was there is kept apart from the value, so an empty calendar differs from
    // one not given.
    into.calendarCarried = calendar != document.end();
    // Must come before the tasks, which put their to-do fields and UIDs into this calendar;
    // assigned later, it would wipe them.
    if (into.calendarCarried) into.calendar = calendarFromJson(*calendar);
    auto others = document.find("otherColumns");
    into.otherColumnsCarried = others != document.end();
    if (into.otherColumnsCarried) into.otherColumns = otherColumnsFromJson(*others);
    if (auto uid = document.find("uid"); uid != document.end()) {
        std::u16string text;
        // Read as UTF-16 to get the checks other texts get (a string, no zero character), then
        // turned back.
        Reader::read(*uid, Place{nullptr, "uid"}, text);
        into.uid = toUtf8(text);
    }
    if (auto summary = document.find("summary"); summary != document.end() && !summary->is_null())
        Reader::readAt(*summary, "summary", notice.vSummary.emplace_back());
    if (auto tasks = document.find("tasks"); tasks != document.end()) {
        static const Place kTasks{nullptr, "tasks"};
        if (!tasks->is_array()) Reader::wrong("/tasks", "an array");
        // One slot for each task, left empty where a task names no UID, so that positions stay in
        // step with vTask.
        std::vector<std::string> uids(tasks->size());
        bool anyUid = false;
        for (std::size_t i = 0; i < tasks->size(); ++i) {
            Place at{&kTasks, {}, i, true};
            // Refuses an entry that is not an object, so the search for uid below has an object to
            // look in. The to-do names are let through here and read further down.
            Reader::read((*tasks)[i], at, notice.vTask.emplace_back(),
                         {"uid", "due", "completed", "priority", "toDoLines"});
            if (auto uid = (*tasks)[i].find("uid"); uid != (*tasks)[i].end()) {
                std::u16string text;
                Reader::read(*uid, Place{&at, "uid"}, text);
                uids[i] = toUtf8(text);
                anyUid = true;
            }
            if ((*tasks)[i].is_object())
                if (ToDoFields toDo = toDoFromJson((*tasks)[i], at.pointer()); toDo.carried) {
                    // Kept by the task's UID: one that has none is a task of this document alone.
                    if (uids[i].empty() && !toDo.empty())
                        Reader::wrong(at.pointer() + "/uid", "given where the task has due, completed or priority");
                    // Fields that are carried but all empty are dropped without a complaint when
                    // the task has no UID, as there is no key to keep them under.
                    if (!uids[i].empty()) into.calendar.toDos[uids[i]] = std::move(toDo);
                }
        }
        // Documents of earlier releases gave them as one list, by the tasks' places.
        if (anyUid) into.calendar.taskUids = std::move(uids);
    }
    // Runs once both times have been read; force lifts only the test of their order.
    checkTimes(notice, force);
}

void fromJson(const Json& document, stNotice& notice) {
    // Read into a document of its own, so notice stays untouched when the document is refused. The
    // uid, calendar and host columns are checked and then dropped.
    NoticeDocument read;
    fromJson(document, read);
    notice = std::move(read.notice);
}

void checkTimes(const stNoticeInfo& notice, bool force) {
    const char* const kForm = "empty, or \"YYYY-MM-DD HH:MM:SS\" or a leading part of it, with a real date and time";
    if (!isStoredTime(notice.startTime)) Reader::wrong("/startTime", kForm);
    if (!isStoredTime(notice.endTime)) Reader::wrong("/endTime", kForm);
    // Only the part both times have is compared; with fixed widths, text order is time order. A
    // start of 2024-05-10 with an end of 2024-05 agrees in 7 characters and passes, an end of
    // 2024-04 is refused, and with either time empty nothing is compared.
    std::size_t common = std::min(notice.startTime.size(), notice.endTime.size());
    if (!force && common > 0 && notice.endTime.compare(0, common, notice.startTime, 0, common) < 0)
        throw FieldError("/endTime",
                         "the document's field /endTime is before its /startTime (--force writes it anyway)");
}

NoticeDocument noticeFromText(const std::string& text, const std::string& source, std::size_t firstLine, bool force) {
    // Straight into the records; a tree is built only to say why and where a text is refused.
    if (NoticeDocument document; readNoticeLine(text, document, force)) return document;
    // Starts over with a fresh document, since readNoticeLine may have left the first one half
    // filled. There are two lambdas because a function pointer cannot capture force.
    return recordFrom<NoticeDocument>(
        text, source, firstLine,
        force ? +[](const Json& j, NoticeDocument& d) { fromJson(j, d, true); }
              : +[](const Json& j, NoticeDocument& d) { fromJson(j, d, false); });
}

stSummary summaryFromText(const std::string& text, const std::string& source) {
    return recordFrom<stSummary>(
        text, source, 1, +[](const Json& j, stSummary& s) { fromJson(j, s); });
}

stTask taskFromText(const std::string& text, const std::string& source) {
    return recordFrom<stTask>(
        text, source, 1, +[](const Json& j, stTask& t) { fromJson(j, t); });
}

ToDoFields toDoFromText(const std::string& text, const std::string& source) {
    // Looks at the four to-do names and ignores others, so a whole task document can be given. The
    // empty pointer makes a refusal name /due and not a place under /tasks.
    return recordFrom<ToDoFields>(
        text, source, 1, +[](const Json& j, ToDoFields& t) { t = toDoFromJson(j, ""); });
}

Json toJson(const stTask& task, const ToDoFields* toDo) {
    Json json = toJson(task);
    if (toDo) json.update(toDoJson(*toDo));
    return json;
}

Json parseDocument(const std::string& text, const std::string& source, std::size_t firstLine) {
    return parseStrictJson(text, source, firstLine);
}

}  // namespace zcli
