// How the PostgreSQL engine stores the component's UTF-16 texts and writes its patterns: pure
// functions, tested without a server.
#pragma once

#include <string>
#include <string_view>

namespace tessik_detail::pg {

// UTF-16 as the UTF-8 the server accepts. A server text cannot hold half of a surrogate pair,
// which SQLite keeps as given, so one is stored as U+FFFF and a private-use character
// (U+E000 + its distance from U+D800), and U+FFFF itself as two of it; fromStored undoes both.
void toStored(std::u16string_view text, std::string& out);
void fromStored(std::string_view stored, std::u16string& out);

// Folds ASCII letters only, as the comparisons do.
void asciiLower(std::string& text);

// The LIKE pattern of comparison 7 (contains) or 8 (starts with) for an already stored and
// ASCII-lowered value: every character literal, escaped with a backslash.
std::string likePattern(std::string_view lowered, bool contains);

// The bound above every text that starts with the lowered prefix, in code point (byte) order:
// the prefix with its last character raised by one. False when there is none.
bool prefixHighBound(std::string_view lowered, std::string& out);

// The SQL of a name, in double quotes.
void appendIdentifier(std::string& sql, std::string_view name);

}  // namespace tessik_detail::pg
