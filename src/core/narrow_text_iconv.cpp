// The conversions through iconv, for every codeset the direct loops do not stand in for.
#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "core/narrow_text.h"
#include "text/code_points.h"

namespace zandrel {
namespace {

static_assert(std::endian::native == std::endian::little, "wide text is handed to iconv as UTF-16LE");

// One conversion descriptor per thread and direction: iconv keeps state in it.
class Converter {
public:
    Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (valid()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }
    // Converts what it can; returns false with errno set at the first input it cannot take.
    bool run(const char*& in, size_t& inLeft, std::string& out) {
        while (inLeft > 0) {
            size_t used = out.size();
            if (out.capacity() - used < 64) out.reserve(out.capacity() * 2 + 64);
            out.resize(out.capacity());
            char* outPtr = out.data() + used;
            size_t outLeft = out.size() - used;
            size_t rc = iconv(cd_, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
            out.resize(static_cast<size_t>(outPtr - out.data()));
            if (rc != static_cast<size_t>(-1)) break;
            if (errno != E2BIG) return false;
        }
        return true;
    }
    void finish(std::string& out) {
        char tail[16];
        char* outPtr = tail;
        size_t outLeft = sizeof tail;
        iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
        out.append(tail, static_cast<size_t>(outPtr - tail));
    }

private:
    iconv_t cd_;
};

Converter& wideToNarrow() {
    thread_local Converter c(narrowCodeset() + "//TRANSLIT", "UTF-16LE");
    return c;
}

Converter& narrowToWide() {
    thread_local Converter c("UTF-16LE", narrowCodeset());
    return c;
}

// Converts the whole text, replacing what cannot be converted by '?'.
std::string convertAll(Converter& c, std::u16string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    const char* in = reinterpret_cast<const char*>(text.data());
    size_t inLeft = text.size() * 2;
    while (!c.run(in, inLeft, out)) {
        // A character the codeset lacks and cannot transliterate, or an unpaired surrogate.
        size_t at = text.size() - inLeft / 2;
        size_t skip = unicode::unitsAt(text, at) * 2;
        if (skip > inLeft) skip = inLeft;
        c.finish(out);
        out += '?';
        in += skip;
        inLeft -= skip;
    }
    c.finish(out);
    return out;
}

// Without a converter for the codeset, ASCII is all that is sure to be right.
std::string asciiOnly(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i += unicode::unitsAt(text, i))
        out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

std::u16string_view beforeZero(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }
std::string_view beforeZero(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

namespace iconv_path {

std::string toNarrow(std::u16string_view text, size_t maxBytes) {
    text = beforeZero(text);
    Converter& c = wideToNarrow();
    if (!c.valid()) {
        std::string out = asciiOnly(text);
        if (out.size() > maxBytes) out.resize(maxBytes);
        return out;
    }
    c.reset();
    std::string out = convertAll(c, text);
    if (out.size() <= maxBytes) return out;

    // Too long: take whole characters, one at a time, while they fit.
    out.clear();
    for (size_t i = 0; i < text.size();) {
        size_t n = unicode::unitsAt(text, i);
        c.reset();
        std::string piece = convertAll(c, text.substr(i, n));
        if (out.size() + piece.size() > maxBytes) break;
        out += piece;
        i += n;
    }
    return out;
}

std::u16string toWide(std::string_view text) {
    text = beforeZero(text);
    std::u16string wide;
    Converter& c = narrowToWide();
    if (!c.valid()) {
        for (unsigned char b : text) wide += b < 0x80 ? static_cast<char16_t>(b) : unicode::kReplacement;
        return wide;
    }
    c.reset();
    std::string bytes;
    bytes.reserve(text.size() * 2 + 16);
    const char* in = text.data();
    size_t inLeft = text.size();
    while (!c.run(in, inLeft, bytes)) {
        // An invalid or cut-off byte sequence: one replacement character per bad byte.
        bytes.append(reinterpret_cast<const char*>(&unicode::kReplacement), 2);
        c.reset();
        ++in;
        --inLeft;
    }
    c.finish(bytes);
    wide.resize(bytes.size() / 2);
    std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
    return wide;
}

}  // namespace iconv_path

}  // namespace zandrel
