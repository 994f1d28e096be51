// A JSON reader that refuses what a lenient one lets through: a key twice in one object, a number
// no field can hold (2^64, 1e400), a control character or invalid UTF-8 in a text, a lone
// surrogate escape, anything after the document. Every refusal names line and column.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zcli {

struct JsonPlace {
    std::size_t line = 1;
    std::size_t column = 1;  // in characters, from 1
};

// The value of a hexadecimal digit, -1 for any other character.
constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The document; throws an input error "<source> is not valid JSON at line L, column C: why".
// firstLine is the number of the text's first line in its file.
nlohmann::ordered_json parseStrictJson(const std::string& text, const std::string& source, std::size_t firstLine = 1);

// The value that starts at offset at of text (blanks before it skipped), read as parseStrictJson
// reads one nested depth levels deep in a document; at is left just past it. A refusal is an
// input error without a place: the caller words where.
nlohmann::ordered_json parseStrictValue(const std::string& text, std::size_t& at, int depth);

// Where the value at a JSON pointer ("/tasks/0/state", "" for the whole document) starts in a
// text that parseStrictJson accepted.
std::optional<JsonPlace> placeOf(const std::string& text, const std::string& pointer, std::size_t firstLine = 1);

}  // namespace zcli
