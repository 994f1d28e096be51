// Support for the reliability tests: a user's file filled through the library, its bytes, and
// what the library reads back from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ztest::reliability {

using Bytes = std::vector<unsigned char>;

Bytes readBytes(const std::string& path);
void writeBytes(const std::string& path, const Bytes& bytes);
bool fileExists(const std::string& path);

struct StoredTask {
    uint32_t noticeId;
    uint32_t taskId;
};

// The text in ASCII, every other character as \uXXXX.
std::string showText(const std::u16string& text);

// Ids of what fillThroughLibrary wrote.
struct Stored {
    std::vector<uint32_t> notices;
    std::vector<StoredTask> tasks;
};

// Writes `notices` sample notices, each with minutes and two tasks, through the library's
// writers into the open database. Empty ids when a writer failed.
Stored fillThroughLibrary(int notices);

// Everything the library's readers deliver for the stored ids, one line per read, each line
// starting with the read's result. Readers that return nothing report what they filled in.
std::vector<std::string> readThroughLibrary(const Stored& stored);

// Every row of the four tables, every column whole (texts up to 4,000,000 characters), read
// straight through the component in row order. A failed get stands as one row holding its result.
using Row = std::vector<std::u16string>;
using Tables = std::array<std::vector<Row>, 4>;
Tables dumpExact();

}  // namespace ztest::reliability
