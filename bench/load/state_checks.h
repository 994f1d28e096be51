// The state checks a host asks of a notice, by name, each on the notice with that id: for the
// programs and tests that measure them one after another.
#pragma once

#include <zandrel/zandrel.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace zbench {

// out: where those that hand out the notice put it.
inline std::vector<std::pair<const char*, std::function<void(uint32_t)>>> stateChecks(stNotice*& out) {
    return {
        {"GetNoticeEdit", [&out](uint32_t id) { GetNoticeEdit(id, &out); }},
        {"GetNoticeSend", [&out](uint32_t id) { GetNoticeSend(id, &out); }},
        {"GetNoticeUpDate", [&out](uint32_t id) { GetNoticeUpDate(id, &out); }},
        {"CheckClose", [](uint32_t id) { CheckClose(id); }},
        {"GetNoticeCancelClose", [&out](uint32_t id) { GetNoticeCancelClose(id, &out); }},
        {"MeetingIsSend", [](uint32_t id) { MeetingIsSend(id); }},
        {"CheckMeetingEnd", [](uint32_t id) { CheckMeetingEnd(id); }},
    };
}

}  // namespace zbench
