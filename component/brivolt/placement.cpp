// The placement of users over several databases: a small file every desktop and the tool read.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <tessik/tessik.h>

namespace VORLAN_PC_DATABASE {
namespace {

// A user id in decimal, the whole of `text`.
bool userIdOf(const std::string& text, uint32_t& out) {
    // Ten digits are the length of 4294967295, the largest id, so strtoull cannot overflow here
    // and the comparison below refuses 4294967296. The digit test also keeps out signs and leading
    // blanks, which strtoull would accept.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long long id = std::strtoull(text.c_str(), nullptr, 10);
    if (id > UINT32_MAX) return false;
    out = static_cast<uint32_t>(id);
    return true;
}

}  // namespace

// Lines are gathered in a local list and handed over only once the whole file has parsed: on
// false, ranges is empty and why holds the reason; on true, ranges holds at least one entry, in
// file order.
bool readPlacement(const std::string& file, std::vector<PlacedRange>& ranges, std::string& why) {
    ranges.clear();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        why = "the placement file " + file + " cannot be read: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "the placement file " + file + " is not a plain file";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = "the placement file " + file + " may be written by group or others; it decides where every user's " +
              "data lies (chmod go-w)";
        return false;
    }
    std::ifstream in(file);
    if (!in) {
        why = "the placement file " + file + " cannot be read";
        return false;
    }
    std::vector<PlacedRange> read;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        size_t start = line.find_first_not_of(" \t");
        // Skipped lines have been counted already, so the number in a message is the line's place
        // in the file.
        if (start == std::string::npos || line[start] == '#') continue;
        size_t end = line.find_first_of(" \t", start);
        size_t urlStart = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
        PlacedRange range;
        std::string ids = line.substr(start, end - start);
        size_t dash = ids.find('-');
        // Without a dash both ends come from the same text: "7" gives 7 to 7. "5-" fails on its
        // empty end, and "1-2-3" because "2-3" is not all digits.
        bool ok = urlStart != std::string::npos && userIdOf(ids.substr(0, dash), range.first) &&
                  userIdOf(dash == std::string::npos ? ids : ids.substr(dash + 1), range.last) &&
                  range.first <= range.last;
        if (!ok) {
            why = "line " + std::to_string(number) + " of the placement file " + file +
                  " is not \"FIRST[-LAST] CONNECTION-STRING\" with FIRST <= LAST";
            return false;
        }
        range.url = line.substr(urlStart);
        // A connection string may hold blanks itself, so the rest of the line is kept and only its
        // tail trimmed, with the carriage return of CRLF files.
        while (!range.url.empty() && (range.url.back() == ' ' || range.url.back() == '\t' || range.url.back() == '\r'))
            range.url.pop_back();
        // The lookup is one step deep: getObject gives the url found here straight to CDatabank.
        if (range.url.rfind(kPlacementScheme, 0) == 0) {
            why = "line " + std::to_string(number) + " of the placement file " + file + " names another placement";
            return false;
        }
        read.push_back(std::move(range));
    }
    if (read.empty()) {
        why = "the placement file " + file + " places no user";
        return false;
    }
    ranges = std::move(read);
    return true;
}

// The first match in file order wins: with 1-100 listed before 50-60, user 55 gets the url of
// 1-100. An empty result means no range holds the user, and getObject then returns null.
std::string placedUrl(const std::vector<PlacedRange>& ranges, uint32_t userId) {
    for (const PlacedRange& range : ranges)
        if (userId >= range.first && userId <= range.last) return range.url;
    return {};
}

}  // namespace VORLAN_PC_DATABASE
