#include "host/text.h"

#include <iconv.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utf8.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "host/errors.h"
#include "text/code_points.h"
#include "text/codeset.h"

namespace zcli {

std::u16string toUtf16(const std::string& utf8) {
    try {
        return utf8::utf8to16(utf8);
    } catch (const utf8::exception&) {
        throw inputError("the text \"" + utf8::replace_invalid(utf8) + "\" is not valid UTF-8");
    }
}

std::string toUtf8(const std::u16string& utf16) {
    try {
        return utf8::utf16to8(utf16);
    } catch (const utf8::exception&) {
        // A lone surrogate read from a database file: show it replaced rather than refuse.
        std::u16string mended;
        for (std::size_t i = 0, n; i < utf16.size(); i += n) {
            n = unicode::unitsAt(utf16, i);
            if (n == 1 && unicode::isSurrogate(utf16[i]))
                mended += unicode::kReplacement;
            else
                mended.append(utf16, i, n);
        }
        return utf8::utf16to8(mended);
    }
}

std::string narrowToUtf8(const std::string& narrow) {
    // The library converts with the codeset the environment names, not the process's "C" locale.
    const std::string codeset = unicode::environmentCodeset();
    std::unique_ptr<void, int (*)(iconv_t)> cd(iconv_open("UTF-8", codeset.c_str()), iconv_close);
    if (cd.get() == reinterpret_cast<iconv_t>(-1)) return utf8::replace_invalid(narrow);
    std::string out;
    char* in = const_cast<char*>(narrow.data());
    std::size_t inLeft = narrow.size();
    char buffer[256];
    while (inLeft > 0) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        std::size_t done = iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &dst, &dstLeft);
        out.append(buffer, dst);
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += '?';
            ++in;
            --inLeft;
        }
    }
    return out;
}

namespace {

const locale_t& utf8Locale() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return utf8;
}

bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

bool isZeroWidth(char32_t c) { return (c >= 0x0300 && c <= 0x036F) || c == 0x200B || (c >= 0xFE00 && c <= 0xFE0F); }

// Columns as the C library's wcwidth counts them in a UTF-8 locale (emoji and CJK two, marks
// none); a character it gives no width (a control) counts one. The table above stands in when
// the system has no UTF-8 locale.
std::size_t columnsOf(char32_t c) {
    const locale_t utf8 = utf8Locale();
    if (!utf8) return isZeroWidth(c) ? 0 : isWide(c) ? 2 : 1;
    locale_t previous = uselocale(utf8);
    int width = wcwidth(static_cast<wchar_t>(c));
    uselocale(previous);
    return width < 0 ? 1 : static_cast<std::size_t>(width);
}

}  // namespace

std::size_t displayWidth(const std::string& utf8) {
    std::size_t width = 0;
    for (char32_t c : utf8::utf8to32(utf8::replace_invalid(utf8))) width += columnsOf(c);
    return width;
}

std::string readable(const std::string& text) {
    bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\n' && c != '\t') || byte >= 0x7F;
    });
    if (plain) return text;
    std::u32string chars = utf8::utf8to32(utf8::replace_invalid(text));
    for (char32_t& c : chars)
        if (isControl(c) && c != U'\n' && c != U'\t') c = unicode::kReplacement;
    return utf8::utf32to8(chars);
}

std::string fitToWidth(const std::string& text, std::size_t width) {
    std::u32string chars = utf8::utf8to32(utf8::replace_invalid(text));
    // Line breaks and tabs become blanks; other control characters, which a terminal would take
    // as commands (a title from someone else's calendar can hold ESC sequences), are shown replaced.
    for (char32_t& c : chars)
        if (c == U'\n' || c == U'\r' || c == U'\t')
            c = U' ';
        else if (isControl(c))
            c = unicode::kReplacement;
    std::size_t total = 0;
    for (char32_t c : chars) total += columnsOf(c);
    std::u32string kept;
    std::size_t used = 0;
    if (total <= width) {
        kept = chars;
        used = total;
    } else if (width > 0) {
        for (char32_t c : chars) {
            if (used + columnsOf(c) > width - 1) break;
            kept += c;
            used += columnsOf(c);
        }
        kept += U'\u2026';
        ++used;
    }
    return utf8::utf32to8(kept) + std::string(width - used, ' ');
}

namespace {

// Upper then lower: the letters whose capital has two small forms (Σ: σ, ς) meet in one.
std::u32string folded(const std::string& text) {
    std::u32string chars = utf8::utf8to32(utf8::replace_invalid(text));
    const locale_t utf8 = utf8Locale();
    for (char32_t& c : chars) {
        if (c < 0x80)
            c = c >= U'A' && c <= U'Z' ? c + 32 : c;
        else if (utf8)
            c = static_cast<char32_t>(towlower_l(towupper_l(static_cast<wint_t>(c), utf8), utf8));
    }
    return chars;
}

}  // namespace

bool containsFolded(const std::string& text, const std::string& part) {
    return folded(text).find(folded(part)) != std::u32string::npos;
}

bool onTerminal() { return isatty(STDOUT_FILENO) == 1; }

std::size_t terminalWidth() {
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        long value = std::strtol(columns, nullptr, 10);
        if (value > 20) return static_cast<std::size_t>(value);
    }
    return 120;
}

}  // namespace zcli
