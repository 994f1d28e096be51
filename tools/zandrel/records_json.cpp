/*
 * Converts the library's records to JSON and back, and parses document text so that a syntax error
 * names a line and column. A set of describe overloads lists the fields of a record type once;
 * Writer walks that list to build an object, and Reader walks it to fill a record and to learn
 * which keys are allowed. Both recurse through value or read for nested records, lists and arrays,
 * carrying a JSON path on the reading side for messages. A notice's summary and tasks are not in
 * its describe list, so the stNotice forms of toJson and fromJson handle those two keys
 * themselves.
 */
#include "records_json.h"

#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "errors.h"
#include "text.h"

namespace zcli {
namespace {

// Ignoring const lets one describe overload serve both directions: Writer passes a const record
// and Reader a mutable one.
template <class T, class R>
concept Is = std::same_as<std::remove_const_t<T>, R>;

// One description per record, walked by the writer and by the reader alike, so the two
// directions cannot drift apart.
// The server's contacts and accessories are the local ones less value1 and accessoryId.
template <class V, class C>
requires Is<C, stContact> || Is<C, stServerContact>
void describe(V& v, C& c) {
    // The order of the calls is the order of the keys in the written document, because Json is an
    // ordered type. When reading, it decides which wrong field is reported first.
    v("extraWord1", c.extraWord1);
    v("extraWord2", c.extraWord2);
    v("extraValue1", c.extraValue1);
    v("extraWord3", c.extraWord3);
    v("extraWord4", c.extraWord4);
    // The discarded branch is never instantiated for stServerContact, so that type compiles
    // without the member.
    if constexpr (Is<C, stContact>) v("value1", c.value1);
    v("userName", c.userName);
    v("text7", c.text7);
}

template <class V, class A>
requires Is<A, stAccessory> || Is<A, stServerAccessory>
void describe(V& v, A& a) {
    v("text5", a.text5);
    v("text7", a.text7);
    v("value6", a.value6);
    if constexpr (Is<A, stAccessory>) v("accessoryId", a.accessoryId);
}

template <class V, class P>
requires Is<P, stPairedText> || Is<P, stServerPairedText>
void describe(V& v, P& p) {
    v("firstText", p.firstText);
    v("word", p.word);
    v("secondText", p.secondText);
}

template <class V, class B>
requires Is<B, stTextBlock> || Is<B, stServerTextBlock>
void describe(V& v, B& b) {
    v("firstText", b.firstText);
    v("secondText", b.secondText);
    v("firstWord", b.firstWord);
    v("secondWord", b.secondWord);
    v("value", b.value);
}

// stNoticeInfo and stServerNotice share their 25 fields and their names.
template <class V, class N>
requires Is<N, stNoticeInfo> || Is<N, stServerNotice>
void describe(V& v, N& n) {
    v("extraText1", n.extraText1);
    v("extraByte1", n.extraByte1);
    v("extraByte2", n.extraByte2);
    v("sendMark", n.sendMark);
    v("extraByte3", n.extraByte3);
    v("roleContacts", n.roleContacts);
    v("text8", n.text8);
    v("startTime", n.startTime);
    v("endTime", n.endTime);
    v("accessories", n.accessories);
    v("text16", n.text16);
    v("word22", n.word22);
    v("pairedText1", n.pairedText1);
    v("extraWord1", n.extraWord1);
    v("role5Contacts", n.role5Contacts);
    v("text9", n.text9);
    v("textBlock1", n.textBlock1);
    v("extraWord2", n.extraWord2);
    v("word30", n.word30);
    v("extraWord3", n.extraWord3);
    v("extraValue1", n.extraValue1);
    v("extraText2", n.extraText2);
    v("pairedText2", n.pairedText2);
    v("textBlock2", n.textBlock2);
    v("extraWord4", n.extraWord4);
}

template <class V, Is<stNotice> N>
void describe(V& v, N& n) {
    // vSummary and vTask are not visited here. A reader has to allow their keys by hand, as
    // fromJson for a notice does, or they would be refused as unknown.
    v("noticeId", n.noticeId);
    v("category", n.category);
    v("state", n.state);
    v("value4", n.value4);
    v("value5", n.value5);
    using Info = std::conditional_t<std::is_const_v<N>, const stNoticeInfo, stNoticeInfo>;
    // Is matches the exact type, so without the cast this call would pick the same overload again
    // and recurse without end. The cast keeps the constness of N, and the shared fields land in
    // the same flat object, after the five above.
    describe(v, static_cast<Info&>(n));
}

template <class V, Is<stSummary> S>
void describe(V& v, S& s) {
    v("extraText1", s.extraText1);
    v("extraText2", s.extraText2);
    v("content", s.content);
    v("accessories", s.accessories);
    v("contacts", s.contacts);
    v("state", s.state);
    v("value11", s.value11);
    v("extraValue1", s.extraValue1);
    v("noticeId", s.noticeId);
}

template <class V, Is<stTask> T>
void describe(V& v, T& t) {
    v("taskId", t.taskId);
    v("noticeId", t.noticeId);
    v("extraText1", t.extraText1);
    v("extraWord1", t.extraWord1);
    v("extraWord2", t.extraWord2);
    v("extraWord3", t.extraWord3);
    v("extraText2", t.extraText2);
    v("text1", t.text1);
    v("role7Contacts", t.role7Contacts);
    v("role8Contacts", t.role8Contacts);
    v("texts", t.texts);
    v("byte10", t.byte10);
    v("accessories", t.accessories);
    v("pairedText", t.pairedText);
    v("textBlock", t.textBlock);
    v("extraWord4", t.extraWord4);
    v("extraByte1", t.extraByte1);
    v("state", t.state);
    v("value4", t.value4);
    v("extraValue1", t.extraValue1);
}

// Builds one JSON object. describe calls the operator once per field, and the overload of value
// that fits the member's type makes the JSON; a nested record gets a Writer of its own.
struct Writer {
    Json& out;

    template <class T>
    void operator()(const char* name, const T& member) {
        out[name] = value(member);
    }

    template <std::unsigned_integral N>
    static Json value(N number) {
        return number;
    }
    static Json value(const std::u16string& text) { return toUtf8(text); }
    // Reader has no counterpart for std::string, so a record with such a field can be written but
    // not read back.
    static Json value(const std::string& narrow) { return narrowToUtf8(narrow); }
    template <class E>
    static Json value(const std::list<E>& list) {
        Json array = Json::array();
        for (const E& element : list) array.push_back(value(element));
        return array;
    }
    // Writes all N entries, empty ones included, so that an entry's index in the document stays
    // its index in the record.
    template <class E, std::size_t N>
    static Json value(const E (&entries)[N]) {
        Json array = Json::array();
        for (const E& element : entries) array.push_back(value(element));
        return array;
    }
    template <class R>
    requires std::is_class_v<R>
    static Json value(const R& record) {
        Json object = Json::object();
        Writer writer{object};
        describe(writer, record);
        return object;
    }
};

// Fills one record from one JSON object. It refers to the object without copying it, so the
// document must outlive the reader; path is the object's place in the document and is empty at the
// root.
struct Reader {
    const Json& in;
    std::string path;
    // Starts with the extra names the caller allows and gains the name of each visited field,
    // whether or not the document has it.
    std::vector<std::string> known;

    template <class T>
    void operator()(const char* name, T& member) {
        known.emplace_back(name);
        auto found = in.find(name);
        // A missing key leaves the member untouched. A key holding null is not missing: it goes to
        // read and fails the type check there.
        if (found != in.end()) read(*found, path + "/" + name, member);
    }

    [[noreturn]] static void wrong(const std::string& at, const std::string& expected) {
        throw inputError("the document's field " + at + " must be " + expected);
    }

    template <std::unsigned_integral N>
    static void read(const Json& j, const std::string& at, N& number) {
        constexpr auto most = std::numeric_limits<N>::max();
        // Negative numbers and fractions, even 7.0, are not stored as unsigned by the parser and
        // are refused. The limit is compared in 64 bits before the cast: for a uint8_t field 255
        // passes, while 256 is refused instead of wrapping to 0.
        if (!j.is_number_unsigned() || j.get<std::uint64_t>() > most)
            wrong(at, "a whole number from 0 to " + std::to_string(most));
        number = static_cast<N>(j.get<std::uint64_t>());
    }
    static void read(const Json& j, const std::string& at, std::u16string& text) {
        if (!j.is_string()) wrong(at, "a text");
        text = toUtf16(j.get<std::string>());
    }
    template <class E>
    static void read(const Json& j, const std::string& at, std::list<E>& list) {
        if (!j.is_array()) wrong(at, "an array");
        // Appends a default element and fills it in place, so entries already in the list stay
        // ahead of the new ones.
        for (std::size_t i = 0; i < j.size(); ++i) read(j[i], at + "/" + std::to_string(i), list.emplace_back());
    }
    template <class E, std::size_t N>
    static void read(const Json& j, const std::string& at, E (&entries)[N]) {
        // A shorter array is accepted: with N = 5, two entries fill indexes 0 and 1 and leave 2 to
        // 4 as they were, while six entries are refused.
        if (!j.is_array() || j.size() > N) wrong(at, "an array of at most " + std::to_string(N) + " entries");
        for (std::size_t i = 0; i < j.size(); ++i) read(j[i], at + "/" + std::to_string(i), entries[i]);
    }
    // alsoAllowed names keys that pass the unknown-field check although describe does not visit
    // them; the caller has to read them itself.
    template <class R>
    requires std::is_class_v<R>
    static void read(const Json& j, const std::string& at, R& record, std::vector<std::string> alsoAllowed = {}) {
        if (!j.is_object()) wrong(at.empty() ? "/" : at, "an object");
        Reader reader{j, at, std::move(alsoAllowed)};
        // Must run before the loop below, since it is what fills reader.known. A wrong type is
        // therefore reported ahead of an unknown key in the same object.
        describe(reader, record);
        for (const auto& item : j.items()) {
            bool isKnown = false;
            for (const std::string& name : reader.known) isKnown = isKnown || name == item.key();
            if (!isKnown) throw inputError("the document has an unknown field " + at + "/" + item.key());
        }
    }
};

}  // namespace

Json toJson(const stContact& contact) { return Writer::value(contact); }
Json toJson(const stSummary& summary) { return Writer::value(summary); }
Json toJson(const stTask& task) { return Writer::value(task); }
Json toJson(const stServerNotice& server) { return Writer::value(server); }

Json toJson(const stNotice& notice) {
    Json document = Writer::value(notice);
    if (!notice.vSummary.empty()) document["summary"] = toJson(notice.vSummary.front());
    Json tasks = Json::array();
    for (const stTask& task : notice.vTask) tasks.push_back(toJson(task));
    // Written even when there are no tasks, as an empty array, whereas "summary" is left out when
    // the notice has none.
    document["tasks"] = tasks;
    return document;
}

void fromJson(const Json& document, stSummary& summary) { Reader::read(document, "", summary); }
void fromJson(const Json& document, stTask& task) { Reader::read(document, "", task); }

void fromJson(const Json& document, stNotice& notice) {
    Reader::read(document, "", notice, {"summary", "tasks"});
    // The read above has already refused a document that is not an object. A null summary counts
    // as absent, but a null "tasks" is refused below because it is not an array.
    if (auto summary = document.find("summary"); summary != document.end() && !summary->is_null())
        Reader::read(*summary, "/summary", notice.vSummary.emplace_back());
    if (auto tasks = document.find("tasks"); tasks != document.end()) {
        if (!tasks->is_array()) Reader::wrong("/tasks", "an array");
        for (std::size_t i = 0; i < tasks->size(); ++i)
            Reader::read((*tasks)[i], "/tasks/" + std::to_string(i), notice.vTask.emplace_back());
    }
}

// firstLine is the number that the first line of text has within source, for a document that
// starts further down in a larger input.
Json parseDocument(const std::string& text, const std::string& source, std::size_t firstLine) {
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& error) {
        // error.byte counts from 1 and points just past the offending character.
        std::size_t end = error.byte == 0 ? 0 : std::min<std::size_t>(error.byte - 1, text.size());
        std::size_t line = firstLine, column = 1;
        for (std::size_t i = 0; i < end; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        std::string reason = error.what();
        if (auto colon = reason.rfind(": "); colon != std::string::npos) reason = reason.substr(colon + 2);
        throw inputError(source + " is not valid JSON at line " + std::to_string(line) + ", column " +
                         std::to_string(column) + ": " + reason);
    }
}

}  // namespace zcli
