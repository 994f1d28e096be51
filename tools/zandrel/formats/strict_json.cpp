/*
 * Reads JSON text in one recursive pass into ordered trees, and turns a byte offset or a JSON
 * pointer into a line and column. Each parse builds a short-lived Parser whose position moves
 * forward as value() picks a reader by the next byte, and objects and arrays call value() again
 * one level deeper. Readers report trouble by throwing a SyntaxError with an offset; the parse
 * functions at the end catch it and throw an input error instead. Looking up a place parses the
 * same text again with a wanted pointer and notes where that value starts.
 */
#include "formats/strict_json.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "host/errors.h"
#include "text/code_points.h"

namespace zcli {
namespace {

using Json = nlohmann::ordered_json;
// An object's members in their order, appended to without a search by key.
using Members = std::vector<std::pair<const std::string, Json>>;

// Bounds the recursion of value() through object() and array(), so that deep nesting ends in an
// error and not in an exhausted stack. The outermost value of a document has depth 0, so a value
// at depth 256 is still read and one at 257 is not.
constexpr int kDeepest = 256;

// Thrown inside the parser only. The offset counts bytes from the start of the text; turning it
// into a line and column waits until an error is really reported.
struct SyntaxError {
    std::size_t offset;
    std::string why;
    bool syntax = true;  // false: well-formed, but nothing the tool may take
};

// Holds the state of a single parse: position, current path and found place are not reset, so each
// parse needs a new Parser. The text and the wanted pointer are not copied and must outlive it.
class Parser {
public:
    Parser(const std::string& text, const std::string* wanted) : text_(text), wanted_(wanted) {}

    Json document() {
        Json result = value(0);
        skipBlanks();
        if (at_ != text_.size()) fail("bytes after the end of the document");
        return result;
    }
    std::optional<std::size_t> found() const { return found_; }

    // Reads one value from the middle of a longer text. Blanks before the value are skipped, those
    // after it are not, so at ends just past its last byte. When the value is refused, the
    // exception leaves at unchanged.
    Json valueAt(std::size_t& at, int depth) {
        at_ = at;
        Json result = value(depth);
        at = at_;
        return result;
    }

private:
    [[noreturn]] void fail(const std::string& why) const { throw SyntaxError{at_, why}; }
    // For text that follows the JSON grammar but is still not accepted, such as a repeated key or
    // a number too large; the message then says "is refused" instead of "is not valid JSON".
    [[noreturn]] void refuse(const std::string& why) const { throw SyntaxError{at_, why, false}; }

    void skipBlanks() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // Gives a zero byte at the end of the text, which spares the readers a bounds check. A real
    // zero byte in the text looks the same, so code that must tell them apart compares at_ with
    // the size.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    void expect(char c, const char* what) {
        skipBlanks();
        if (peek() != c)
            fail(at_ == text_.size() ? std::string("the document ends where ") + what + " should be"
                                     : std::string("expected ") + what);
        ++at_;
    }

    Json value(int depth) {
        skipBlanks();
        // Tested after the blanks, so the place is the value's first byte, and before the depth
        // check and the parsing. The empty pointer matches the outermost value, as path_ is empty
        // there.
        if (wanted_ && !found_ && path_ == *wanted_) found_ = at_;
        if (depth > kDeepest) fail("the document is nested more than " + std::to_string(kDeepest) + " levels deep");
        switch (peek()) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': return string();
            case 't': return word("true", true);
            case 'f': return word("false", false);
            case 'n': return word("null", nullptr);
            case '\0':
                if (at_ == text_.size()) fail("the document ends where a value should be");
                [[fallthrough]];
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
                fail("expected a value");
        }
    }

    Json word(const char* spelled, Json result) {
        std::size_t n = std::char_traits<char>::length(spelled);
        // Compares only the spelling: "truex" passes here and fails in the caller, which finds x
        // where a comma, a closing bracket or the end should be.
        if (text_.compare(at_, n, spelled) != 0) fail("expected a value");
        at_ += n;
        return result;
    }

    Json object(int depth) {
        ++at_;
        Json result = Json::object();
        skipBlanks();
        if (peek() == '}') {
            ++at_;
            return result;
        }
        // Each round must start with a key, so a comma before the closing brace, as in {"a":1,},
        // fails with "expected a key".
        for (;;) {
            skipBlanks();
            if (peek() != '"') fail(at_ == text_.size() ? "the document ends inside an object" : "expected a key");
            std::size_t keyAt = at_;
            std::string key = text();
            // The ordered object is a vector of pairs underneath. Appending through that base
            // skips the key search of its own emplace, which the loop below has already done.
            auto& members = static_cast<Members&>(result.get_ref<Json::object_t&>());
            for (const auto& member : members)
                if (member.first == key) {
                    at_ = keyAt;
                    refuse("the key \"" + key + "\" appears twice in one object");
                }
            expect(':', "':' after the key");
            std::size_t pathLength = path_.size();
            // The path is kept only when a place is wanted, so plain parsing doesn't pay for it.
            // For "/tasks/2" the object appends "/tasks", the array "/2", and each cuts its part
            // off again after the value.
            if (wanted_) path_ += "/" + key;
            Json member = value(depth + 1);
            members.emplace_back(std::move(key), std::move(member));
            path_.resize(pathLength);
            skipBlanks();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect('}', "',' or '}' in the object");
            return result;
        }
    }

    Json array(int depth) {
        ++at_;
        Json result = Json::array();
        skipBlanks();
        if (peek() == ']') {
            ++at_;
            return result;
        }
        for (std::size_t index = 0;; ++index) {
            std::size_t pathLength = path_.size();
            if (wanted_) path_ += "/" + std::to_string(index);
            result.push_back(value(depth + 1));
            path_.resize(pathLength);
            skipBlanks();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect(']', "',' or ']' in the array");
            return result;
        }
    }

    // Reads four digits from the highest down: 00E9 gives 0, 0, 0xE, then 0xE9. A wrong digit
    // leaves at_ on itself, so the error points there and not at the backslash.
    unsigned hex4() {
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            const int digit = hexDigit(peek());
            if (digit < 0) fail("\\u needs four hexadecimal digits");
            unit = unit << 4 | static_cast<unsigned>(digit);
        }
        return unit;
    }

    static void appendUtf8(std::string& out, unsigned code) {
        char bytes[4];
        out.append(bytes, unicode::putUtf8(code, bytes));
    }

    // The length of the valid UTF-8 sequence at at_, or 0.
    std::size_t utf8Length() const {
        // The caller has made sure that at_ is inside the text. The tail test checks the bounds
        // before it reads, so a sequence cut off by the end counts as invalid.
        const std::size_t left = text_.size() - at_;
        const auto* p = reinterpret_cast<const unsigned char*>(text_.data()) + at_;
        auto tail = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
        unsigned lead = p[0];
        // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
        if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
        if (lead >= 0xE0 && lead <= 0xEF) {
            if (!tail(1) || !tail(2)) return 0;
            // The second byte decides two cases: after E0, below A0 is an overlong form; after ED,
            // above 9F is a surrogate, so ED A0 80 (U+D800) is refused.
            if ((lead == 0xE0 && p[1] < 0xA0) || (lead == 0xED && p[1] > 0x9F)) return 0;
            return 3;
        }
        if (lead >= 0xF0 && lead <= 0xF4) {
            if (!tail(1) || !tail(2) || !tail(3)) return 0;
            // After F0 a second byte below 90 is overlong; after F4 one above 8F lies beyond
            // U+10FFFF, the last code point.
            if ((lead == 0xF0 && p[1] < 0x90) || (lead == 0xF4 && p[1] > 0x8F)) return 0;
            return 4;
        }
        return 0;
    }

    Json string() { return text(); }

    // Starts on the opening quote and ends just past the closing one. Also used for keys, so keys
    // and text values follow the same rules.
    std::string text() {
        ++at_;
        std::string out;
        for (;;) {
            if (at_ >= text_.size()) fail("the document ends inside a text");
            unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return out;
            }
            if (c < 0x20) fail("a control character in a text must be written as an escape");
            if (c != '\\') {
                // A run of plain characters at once: ASCII, and whole UTF-8 sequences.
                std::size_t start = at_;
                const std::size_t size = text_.size();
                // The first byte is known to be plain, so the run either moves forward or fails,
                // and the outer loop can't spin. A quote, backslash or control character ends the
                // run and is handled by the next outer round.
                while (at_ < size) {
                    unsigned char next = static_cast<unsigned char>(text_[at_]);
                    if (next < 0x80) {
                        if (next < 0x20 || next == '"' || next == '\\') break;
                        ++at_;
                        continue;
                    }
                    std::size_t n = utf8Length();
                    if (n == 0) fail("a text holds bytes that are not UTF-8");
                    at_ += n;
                }
                out.append(text_, start, at_ - start);
                continue;
            }
            std::size_t escapeAt = at_;
            ++at_;
            char e = peek();
            // At the end of the text this steps past it, but peek() gave a zero byte, so the
            // default case puts at_ back on the backslash before failing.
            ++at_;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned code = hex4();
                    if (unicode::isLowSurrogate(code)) {
                        at_ = escapeAt;
                        fail("a lone low surrogate \\u escape");
                    }
                    if (unicode::isHighSurrogate(code)) {
                        if (text_.compare(at_, 2, "\\u") != 0) {
                            at_ = escapeAt;
                            fail("a high surrogate \\u escape without its low half");
                        }
                        at_ += 2;
                        unsigned low = hex4();
                        if (!unicode::isLowSurrogate(low)) {
                            at_ = escapeAt;
                            fail("a high surrogate \\u escape without its low half");
                        }
                        code = unicode::fromSurrogates(static_cast<char16_t>(code), static_cast<char16_t>(low));
                    }
                    appendUtf8(out, code);
                    break;
                }
                default: at_ = escapeAt; fail("an unknown escape in a text");
            }
        }
    }

    // Checks the JSON grammar by hand before converting, because the strto functions also take
    // forms JSON forbids, such as a leading plus or hexadecimal. After a leading 0 no digit is
    // read, so 012 stops at the 1 and the caller refuses it.
    Json number() {
        std::size_t start = at_;
        bool negative = peek() == '-';
        if (negative) ++at_;
        if (peek() == '0') {
            ++at_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9') ++at_;
        } else {
            fail("expected a digit");
        }
        bool whole = true;
        if (peek() == '.') {
            whole = false;
            ++at_;
            if (!(peek() >= '0' && peek() <= '9')) fail("expected a digit after the decimal point");
            while (peek() >= '0' && peek() <= '9') ++at_;
        }
        if (peek() == 'e' || peek() == 'E') {
            whole = false;
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (!(peek() >= '0' && peek() <= '9')) fail("expected a digit in the exponent");
            while (peek() >= '0' && peek() <= '9') ++at_;
        }
        std::string spelled = text_.substr(start, at_ - start);
        std::size_t end = at_;
        at_ = start;  // a refusal points at the number
        // The strto functions set errno on a range error but don't clear it on success, so an old
        // value would refuse a good number.
        errno = 0;
        // The spelling picks the stored type: 5 becomes unsigned, -5 signed, and 5.0 or 5e0 a
        // double. Unsigned integers thus reach 18446744073709551615, and negative ones go down to
        // -9223372036854775808.
        if (whole && !negative) {
            unsigned long long n = std::strtoull(spelled.c_str(), nullptr, 10);
            if (errno == ERANGE) refuse("the number " + spelled + " is too large for any field");
            at_ = end;
            return static_cast<std::uint64_t>(n);
        }
        if (whole) {
            long long n = std::strtoll(spelled.c_str(), nullptr, 10);
            if (errno == ERANGE) refuse("the number " + spelled + " is too large for any field");
            at_ = end;
            return static_cast<std::int64_t>(n);
        }
        double d = std::strtod(spelled.c_str(), nullptr);
        // ERANGE also reports numbers too close to zero. Only overflow to infinity is refused;
        // something like 1e-400 is kept as the tiny or zero result.
        if (errno == ERANGE && std::isinf(d)) refuse("the number " + spelled + " is too large for any field");
        at_ = end;
        return d;
    }

    const std::string& text_;
    const std::string* wanted_;
    // The JSON pointer of the value being read; stays empty when no place is wanted.
    std::string path_;
    std::size_t at_ = 0;
    std::optional<std::size_t> found_;
};

JsonPlace placeAt(const std::string& text, std::size_t offset, std::size_t firstLine) {
    JsonPlace place{firstLine, 1};
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++place.line;
            place.column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++place.column;
        }
    }
    return place;
}

}  // namespace

Json parseStrictJson(const std::string& text, const std::string& source, std::size_t firstLine) {
    try {
        return Parser(text, nullptr).document();
    } catch (const SyntaxError& error) {
        JsonPlace place = placeAt(text, error.offset, firstLine);
        throw inputError(source + (error.syntax ? " is not valid JSON" : " is refused") + " at line " +
                         std::to_string(place.line) + ", column " + std::to_string(place.column) + ": " + error.why);
    }
}

// The depth is the nesting the caller is already in, so the limit holds for the whole document.
// The error carries only the reason, without source or place.
Json parseStrictValue(const std::string& text, std::size_t& at, int depth) {
    try {
        return Parser(text, nullptr).valueAt(at, depth);
    } catch (const SyntaxError& error) {
        throw inputError(error.why);
    }
}

// Parses from the start again, so it costs a full parse for each call. Gives nothing when no value
// has that pointer, for instance for a field that was left out.
std::optional<JsonPlace> placeOf(const std::string& text, const std::string& pointer, std::size_t firstLine) {
    Parser parser(text, &pointer);
    try {
        parser.document();
    } catch (const SyntaxError&) {
        // Only texts that parsed are asked about; a place found before the error still stands.
    }
    if (!parser.found()) return std::nullopt;
    return placeAt(text, *parser.found(), firstLine);
}

}  // namespace zcli
