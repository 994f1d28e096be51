#include "postgres/postgres_text.h"

namespace tessik_detail::pg {
namespace {

constexpr char32_t kEscape = 0xFFFF;
constexpr char32_t kLoneBase = 0xE000;

void put(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void putUnit(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// The code point starting at i (the server's texts are valid UTF-8); i moves past it.
char32_t next(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    char32_t c = b & (0x3F >> more);
    for (int k = 0; k < more && i < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return c;
}

}  // namespace

void toStored(std::u16string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                   text[i + 1] <= 0xDFFF) {
            put(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            put(out, kEscape);
            put(out, kLoneBase + (u - 0xD800));
        } else if (u == kEscape) {
            put(out, kEscape);
            put(out, kEscape);
        } else {
            put(out, u);
        }
    }
}

void fromStored(std::string_view stored, std::u16string& out) {
    out.clear();
    out.reserve(stored.size());
    for (size_t i = 0; i < stored.size();) {
        if (static_cast<unsigned char>(stored[i]) < 0x80) {
            out += static_cast<char16_t>(stored[i++]);
            continue;
        }
        char32_t c = next(stored, i);
        if (c == kEscape && i < stored.size()) {
            char32_t e = next(stored, i);
            putUnit(out, e == kEscape ? kEscape : 0xD800 + (e - kLoneBase));
        } else {
            putUnit(out, c);
        }
    }
}

void asciiLower(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

std::string likePattern(std::string_view lowered, bool contains) {
    std::string p;
    p.reserve(lowered.size() + 4);
    if (contains) p += '%';
    for (char c : lowered) {
        if (c == '%' || c == '_' || c == '\\') p += '\\';
        p += c;
    }
    p += '%';
    return p;
}

bool prefixHighBound(std::string_view lowered, std::string& out) {
    if (lowered.empty()) return false;
    size_t start = lowered.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(lowered[start]) & 0xC0) == 0x80) --start;
    size_t i = start;
    char32_t last = next(lowered, i);
    if (last >= 0x10FFFF) return false;
    char32_t raised = last == 0xD7FF ? 0xE000 : last + 1;
    out.assign(lowered.substr(0, start));
    put(out, raised);
    return true;
}

void appendIdentifier(std::string& sql, std::string_view name) {
    sql += '"';
    for (char c : name) {
        if (c == '"') sql += '"';
        sql += c;
    }
    sql += '"';
}

}  // namespace tessik_detail::pg
