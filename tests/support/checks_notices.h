// Notices, summaries, tasks and contacts written straight through the component, in the
// column layout the library reads, so the checks are tested apart from the writers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace ztest {

struct RawNotice {
    RawNotice(uint32_t state, std::u16string endTime = {}, std::u16string summary = {}, uint32_t summaryState = 0,
              std::u16string sendMark = {})
        : state(state),
          endTime(std::move(endTime)),
          summary(std::move(summary)),
          summaryState(summaryState),
          sendMark(std::move(sendMark)) {}

    uint32_t state;
    std::u16string endTime;
    std::u16string summary;  // no summary while empty
    uint32_t summaryState;
    std::u16string sendMark;
};

uint32_t addNoticeRow(const RawNotice& notice);
uint32_t addTaskRow(uint32_t noticeId, uint32_t state, uint8_t byte10);
// A contact of a notice (owner = the notice) or of a task (owner = the task).
uint32_t addContactRow(uint32_t noticeId, uint32_t ownerId, uint32_t role, const std::u16string& userName);

}  // namespace ztest
