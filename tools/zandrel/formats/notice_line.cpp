#include "formats/notice_line.h"

#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "formats/calendar_json.h"
#include "formats/record_fields.h"
#include "formats/strict_json.h"
#include "host/text.h"
#include "text/code_points.h"

namespace zcli {
namespace {

using fields::describe;
using fields::kStored;
using fields::kUnstored;
using fields::Storage;

// Where the text is not taken. Nothing is worded here: the tree reader says why and where.
struct NotTaken {};
[[noreturn]] void notTaken() { throw NotTaken{}; }

// Whether a field holds its default value, the only one an unstored field may be given.
template <std::unsigned_integral N>
bool isDefault(N number);
bool isDefault(const std::u16string& text);
template <class E>
bool isDefault(const std::list<E>& list);
template <class E, std::size_t N>
bool isDefault(const E (&entries)[N]);
template <class R>
requires std::is_class_v<R>
bool isDefault(const R& record);

struct AllEmpty {
    bool all = true;
    template <class T>
    void operator()(const char*, const T& member, Storage = kStored) {
        all = all && isDefault(member);
    }
};

template <std::unsigned_integral N>
bool isDefault(N number) {
    return number == 0;
}
bool isDefault(const std::u16string& text) { return text.empty(); }
template <class E>
bool isDefault(const std::list<E>& list) {
    return list.empty();
}
template <class E, std::size_t N>
bool isDefault(const E (&entries)[N]) {
    for (const E& entry : entries)
        if (!isDefault(entry)) return false;
    return true;
}
template <class R>
requires std::is_class_v<R>
bool isDefault(const R& record) {
    AllEmpty fields;
    describe(fields, record);
    return fields.all;
}

// One pass over a document's text, each value read into the record field it names. The grammar
// and its refusals are the strict reader's (strict_json.cpp), and each field takes what the tree
// reader (records_json.cpp) takes: the two are compared on every kind of text by the tests.
class LineReader {
public:
    explicit LineReader(const std::string& text) : text_(text), p_(text.data()), end_(text.data() + text.size()) {}

    // The byte after any blanks, '\0' at the end.
    char next() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
        return p_ < end_ ? *p_ : '\0';
    }

    void end() {
        next();
        if (p_ != end_) notTaken();
    }

    bool null() {
        if (next() != 'n' || end_ - p_ < 4 || std::string_view(p_, 4) != "null") return false;
        p_ += 4;
        return true;
    }

    // A record's object: each key that names one of its fields is read into it, each other key
    // is offered to extra(key), which reads its value and says whether it took the key.
    template <class R, class Extra>
    void record(R& into, Extra&& extra) {
        std::uint64_t seen = 0;
        std::size_t hint = 0;
        object([&](std::string_view key) {
            // Documents give the fields in the description's order: the expected one is tried first.
            Field<true> expected{*this, key, seen, hint};
            describe(expected, into);
            if (expected.done) return;
            Field<false> any{*this, key, seen, hint};
            describe(any, into);
            if (!any.done && !extra(key)) notTaken();
        });
    }
    template <class R>
    void record(R& into) {
        record(into, [](std::string_view) { return false; });
    }

    template <class Element>
    void array(Element&& element) {
        take('[');
        if (next() == ']') {
            ++p_;
            return;
        }
        for (std::size_t i = 0;; ++i) {
            element(i);
            char c = next();
            if (c == ',') {
                ++p_;
                continue;
            }
            if (c != ']') notTaken();
            ++p_;
            return;
        }
    }

    // The value here as a tree, for the small parts of a document read from one.
    Json tree() {
        next();
        std::size_t at = static_cast<std::size_t>(p_ - text_.data());
        Json value = parseStrictValue(text_, at, 1);
        p_ = text_.data() + at;
        return value;
    }

    template <std::unsigned_integral N>
    void value(N& number) {
        number = static_cast<N>(whole(std::numeric_limits<N>::max()));
    }
    // A text, without a zero character: the component would keep only what comes before one.
    void value(std::u16string& out);
    template <class E>
    void value(std::list<E>& list) {
        array([&](std::size_t) { value(list.emplace_back()); });
    }
    template <class E, std::size_t N>
    void value(E (&entries)[N]) {
        std::size_t given = 0;
        array([&](std::size_t i) {
            if (i >= N) notTaken();
            value(entries[i]);
            given = i + 1;
        });
        // Five role lists, roles 0 to 4: a shorter array would leave a role out unnoticed.
        if constexpr (std::is_same_v<E, std::list<stContact>>)
            if (given != N) notTaken();
    }
    template <class R>
    requires std::is_class_v<R>
    void value(R& into) { record(into); }

private:
    template <bool kExpectedOnly>
    struct Field {
        LineReader& reader;
        std::string_view key;
        std::uint64_t& seen;
        std::size_t& hint;
        std::size_t index = 0;
        bool done = false;

        template <class T>
        void operator()(const char* name, T& member, Storage storage = kStored) {
            const std::size_t i = index++;
            if (done || (kExpectedOnly && i != hint) || key != name) return;
            done = true;
            hint = i + 1;
            const std::uint64_t bit = std::uint64_t{1} << i;
            if (seen & bit) notTaken();  // the key twice in one object
            seen |= bit;
            reader.value(member);
            if (storage == kUnstored && !isDefault(member)) notTaken();
        }
    };

    void take(char c) {
        if (next() != c) notTaken();
        ++p_;
    }

    template <class Member>
    void object(Member&& member) {
        take('{');
        if (next() == '}') {
            ++p_;
            return;
        }
        std::string decoded;
        for (;;) {
            if (next() != '"') notTaken();
            std::string_view key = name(decoded);
            take(':');
            member(key);
            char c = next();
            if (c == ',') {
                ++p_;
                continue;
            }
            if (c != '}') notTaken();
            ++p_;
            return;
        }
    }

    // A key. The records' names are plain ASCII: one spelled otherwise is decoded, and names no
    // field when it holds anything beyond ASCII.
    std::string_view name(std::string& decoded) {
        const char* start = p_ + 1;
        for (const char* q = start; q < end_; ++q) {
            const unsigned char c = static_cast<unsigned char>(*q);
            if (c == '"') {
                p_ = q + 1;
                return {start, static_cast<std::size_t>(q - start)};
            }
            if (c < 0x20 || c >= 0x7F || c == '\\') break;
        }
        std::u16string wide;
        value(wide);
        decoded.clear();
        for (char16_t unit : wide) {
            if (unit >= 0x80) notTaken();
            decoded += static_cast<char>(unit);
        }
        return decoded;
    }

    std::uint64_t whole(std::uint64_t most) {
        char c = next();
        if (c < '0' || c > '9') notTaken();  // a sign: no field holds a negative number
        std::uint64_t n = 0;
        if (c == '0') {
            ++p_;
        } else {
            for (; p_ < end_ && *p_ >= '0' && *p_ <= '9'; ++p_) {
                const unsigned digit = static_cast<unsigned>(*p_ - '0');
                if (n > (most - digit) / 10) notTaken();  // wider than the field
                n = n * 10 + digit;
            }
        }
        // A fraction or an exponent makes it a number no whole field takes.
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) notTaken();
        return n;
    }

    unsigned hex4(const char* limit) {
        if (limit - p_ < 4) notTaken();
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(*p_++);
            if (digit < 0) notTaken();
            unit = unit << 4 | static_cast<unsigned>(digit);
        }
        return unit;
    }

    // The escape at p_ (its backslash), before limit.
    char32_t escaped(const char* limit) {
        ++p_;
        switch (*p_++) {
            case '"': return '"';
            case '\\': return '\\';
            case '/': return '/';
            case 'b': return '\b';
            case 'f': return '\f';
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            case 'u': {
                const unsigned code = hex4(limit);
                if (unicode::isLowSurrogate(code)) notTaken();
                if (!unicode::isHighSurrogate(code)) return code;
                if (limit - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') notTaken();
                p_ += 2;
                const unsigned low = hex4(limit);
                if (!unicode::isLowSurrogate(low)) notTaken();
                return unicode::fromSurrogates(static_cast<char16_t>(code), static_cast<char16_t>(low));
            }
            default: notTaken();
        }
    }

    // The code point of the UTF-8 sequence at p_, before limit: shortest forms only, no
    // surrogates, nothing beyond U+10FFFF.
    char32_t sequence(const char* limit) {
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        const std::size_t left = static_cast<std::size_t>(limit - p_);
        auto tail = [&](std::size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
        const unsigned lead = s[0];
        if (lead >= 0xC2 && lead <= 0xDF && tail(1)) {
            p_ += 2;
            return ((lead & 0x1Fu) << 6) | (s[1] & 0x3Fu);
        }
        if (lead >= 0xE0 && lead <= 0xEF && tail(1) && tail(2) && !(lead == 0xE0 && s[1] < 0xA0) &&
            !(lead == 0xED && s[1] > 0x9F)) {
            p_ += 3;
            return ((lead & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
        }
        if (lead >= 0xF0 && lead <= 0xF4 && tail(1) && tail(2) && tail(3) && !(lead == 0xF0 && s[1] < 0x90) &&
            !(lead == 0xF4 && s[1] > 0x8F)) {
            p_ += 4;
            return ((lead & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
        }
        notTaken();
    }

    const std::string& text_;
    const char* p_;
    const char* end_;
};

void LineReader::value(std::u16string& out) {
    if (next() != '"') notTaken();
    const char* q = ++p_;
    while (q < end_ && *q != '"') {
        if (*q != '\\') {
            ++q;
        } else if (end_ - q < 2) {
            notTaken();
        } else {
            q += 2;
        }
    }
    if (q == end_) notTaken();  // the text does not end
    // No form takes fewer bytes than the UTF-16 units it stands for.
    out.resize(static_cast<std::size_t>(q - p_));
    char16_t* to = out.data();
    while (p_ < q) {
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (c >= 0x20 && c < 0x80 && c != '\\') {
            *to++ = c;
            ++p_;
            continue;
        }
        if (c < 0x20) notTaken();  // a control character must be an escape
        const char32_t code = c == '\\' ? escaped(q) : sequence(q);
        if (code == 0) notTaken();
        if (code >= 0x10000) {
            *to++ = unicode::highSurrogateOf(code);
            *to++ = unicode::lowSurrogateOf(code);
        } else {
            *to++ = static_cast<char16_t>(code);
        }
    }
    p_ = q + 1;
    out.resize(static_cast<std::size_t>(to - out.data()));
}

std::string utf8Text(LineReader& reader) {
    std::u16string text;
    reader.value(text);
    return toUtf8(text);
}

}  // namespace

bool readNoticeLine(const std::string& text, NoticeDocument& into, bool force) {
    try {
        LineReader reader(text);
        stNotice& notice = into.notice;
        std::vector<std::string> taskUids;
        bool anyTaskUid = false;
        enum : unsigned { kUid = 1, kSummary = 2, kTasks = 4, kCalendar = 8, kOtherColumns = 16 };
        unsigned given = 0;
        auto once = [&](unsigned key) {
            if (given & key) notTaken();
            given |= key;
        };
        reader.record(notice, [&](std::string_view key) {
            if (key == "uid") {
                once(kUid);
                into.uid = utf8Text(reader);
            } else if (key == "summary") {
                once(kSummary);
                if (!reader.null()) reader.record(notice.vSummary.emplace_back());
            } else if (key == "tasks") {
                once(kTasks);
                reader.array([&](std::size_t) {
                    stTask& task = notice.vTask.emplace_back();
                    std::string& uid = taskUids.emplace_back();
                    bool uidGiven = false;
                    reader.record(task, [&](std::string_view taskKey) {
                        if (taskKey != "uid") return false;
                        if (uidGiven) notTaken();
                        uidGiven = anyTaskUid = true;
                        uid = utf8Text(reader);
                        return true;
                    });
                });
            } else if (key == "calendar") {
                once(kCalendar);
                into.calendar = calendarFromJson(reader.tree());
            } else if (key == "otherColumns") {
                once(kOtherColumns);
                into.otherColumns = otherColumnsFromJson(reader.tree());
            } else {
                return false;
            }
            return true;
        });
        reader.end();
        into.calendarCarried = given & kCalendar;
        into.otherColumnsCarried = given & kOtherColumns;
        // The tasks' own UIDs stand over a list of them from a document of an earlier release.
        if (anyTaskUid) into.calendar.taskUids = std::move(taskUids);
        checkTimes(notice, force);
        return true;
    } catch (const NotTaken&) {
        return false;
    } catch (const Failure&) {
        return false;
    }
}

}  // namespace zcli
