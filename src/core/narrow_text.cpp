// Which way each text goes: the direct loops where they give what iconv gives, iconv otherwise.
#include "core/narrow_text.h"

#include <algorithm>

#include "core/narrow_text_loops.h"
#include "text/codeset.h"

namespace zandrel {
namespace {

namespace loops = narrow_loops;
constexpr auto kLanes = loops::kLanes;

// iconv first: a conversion run from another file's static initializer before kPath is set
// finds it zero, and iconv is right for every codeset.
enum class Path {
    iconv,  // iconv, every text
    ascii,  // a text of ASCII alone copied, any other through iconv
    utf8,   // the UTF-8 loops, every text
};

// Codesets whose bytes 1..0x7F are those ASCII characters, each alone, both ways.
bool asciiIsItself(const std::string& codeset) {
    return codeset == "ANSI_X3.4-1968" || codeset == "GB18030" || codeset == "GBK";
}

Path pathFor(const std::string& codeset) {
    if (unicode::isUtf8Codeset(codeset)) return Path::utf8;
    return asciiIsItself(codeset) ? Path::ascii : Path::iconv;
}

const Path kPath = pathFor(narrowCodeset());

// Texts up to this size are converted on the stack and copied into the destination once, at
// their exact length: sizing the destination for the worst case first costs more.
constexpr size_t kStackUnits = 1024;

// A destination with room enough keeps it; else a new text of the exact size takes its place,
// which costs less than assign's way of growing a wide one (not so for a narrow one).
void assignText(std::u16string* out, const char16_t* text, size_t size) {
    if (out->capacity() >= size)
        out->assign(text, size);
    else
        *out = std::u16string(text, size);
}

// Runs convert(text, buffer, room) into a buffer of room bytes and kNarrowSlack more, and
// assigns what it wrote.
template <typename Convert>
void narrowInto(std::u16string_view text, size_t room, std::string* out, Convert convert) {
    if (room <= kStackUnits * 2) {
        char bytes[kStackUnits * 2 + loops::kNarrowSlack];
        out->assign(bytes, convert(text, bytes, room));
        return;
    }
    out->resize(room + loops::kNarrowSlack);
    out->resize(convert(text, out->data(), room));
}

template <typename Convert>
void wideInto(std::string_view text, std::u16string* out, Convert convert) {
    if (text.size() <= kStackUnits) {
        char16_t units[kStackUnits + loops::kWideSlack];
        assignText(out, units, convert(text, units));
        return;
    }
    out->resize(text.size() + loops::kWideSlack);
    out->resize(convert(text, out->data()));
}

}  // namespace

const std::string& narrowCodeset() {
    static const std::string codeset = unicode::environmentCodeset();
    return codeset;
}

void toNarrow(std::u16string_view text, size_t maxBytes, std::string* out) {
    if (kPath == Path::utf8)
        return narrowInto(text, std::min(text.size() * 3, maxBytes), out, loops::utf8FromWide<kLanes>);
    if (kPath == Path::ascii) {
        const size_t room = std::min(text.size(), maxBytes);
        bool whole = true;
        narrowInto(text, room, out, [&whole](std::u16string_view t, char* bytes, size_t r) {
            const size_t n = loops::asciiFromWide<kLanes>(t, bytes, r);
            whole = n == r || t[n] == 0;
            return n;
        });
        if (whole) return;
    }
    *out = iconv_path::toNarrow(text, maxBytes);
}

void toWide(std::string_view text, std::u16string* out) {
    if (kPath == Path::utf8) return wideInto(text, out, loops::wideFromUtf8<kLanes>);
    if (kPath == Path::ascii) {
        bool whole = true;
        wideInto(text, out, [&whole](std::string_view t, char16_t* units) {
            const size_t n = loops::wideFromAscii<kLanes>(t, units);
            whole = n == t.size() || t[n] == 0;
            return n;
        });
        if (whole) return;
    }
    *out = iconv_path::toWide(text);
}

std::string toNarrow(std::u16string_view text, size_t maxBytes) {
    std::string out;
    toNarrow(text, maxBytes, &out);
    return out;
}

std::u16string toWide(std::string_view text) {
    std::u16string out;
    toWide(text, &out);
    return out;
}

}  // namespace zandrel
