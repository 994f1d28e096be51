#include "notices/meeting_end.h"

#include <cstdlib>
#include <tuple>

#include "core/narrow_text.h"
#include "notices/notice_loading.h"

namespace zandrel {
namespace {

// A field of the end time: at most `width` characters from `first`, read as atoi reads them.
uint16_t sliceValue(const std::u16string& text, size_t first, size_t width) {
    const std::u16string slice = first <= text.size() ? text.substr(first, width) : std::u16string();
    // Transliteration may widen a character into several bytes; the digits lead anyway.
    const std::string narrow = toNarrow(slice, 64);
    // strtol reads like atoi but stays defined where the value overflows an int.
    return static_cast<uint16_t>(std::strtol(narrow.c_str(), nullptr, 10));
}

auto minuteOf(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute) {
    return std::make_tuple(year, month, day, hour, minute);
}

}  // namespace

MeetingTime parseEndTime(std::u16string text) {
    MeetingTime t;
    t.year = sliceValue(text, 0, 4);
    t.month = sliceValue(text, 5, 2);
    t.day = sliceValue(text, 8, 2);
    t.hour = sliceValue(text, 11, 2);
    t.minute = sliceValue(text, 14, 2);
    t.second = sliceValue(text, 17, 2);
    return t;
}

bool hasEnded(const MeetingTime& end, const LocalTime& now) {
    auto u16 = [](int v) { return static_cast<uint16_t>(v); };
    return minuteOf(u16(now.year), u16(now.month), u16(now.day), u16(now.hour), u16(now.minute)) >=
           minuteOf(end.year, end.month, end.day, end.hour, end.minute);
}

namespace {

bool noticeEnded(const stNotice& notice) { return hasEnded(parseEndTime(notice.endTime), localNow()); }

}  // namespace

std::optional<bool> meetingEnded(uint32_t noticeId) {
    stNotice* notice = nullptr;
    if (getNotice(noticeId, &notice, 0) == 0) return std::nullopt;
    return noticeEnded(*notice);
}

int checkMeetingEnd(uint32_t noticeId) {
    // The end time is in the notice's own row: a child list that failed does not change it.
    stNotice* notice = nullptr;
    if (loadNotice(noticeId, &notice) == NoticeRead::none) return 0;
    return noticeEnded(*notice) ? 1 : 0;
}

}  // namespace zandrel
