#include "support/checks_notices.h"

#include "support/fixture.h"

namespace ztest {

uint32_t addNoticeRow(const RawNotice& n) {
    return addRaw(0, {{3, 5, &n.state},
                      {15, 8, n.endTime.c_str()},
                      {12, 8, n.summary.c_str()},
                      {10, 5, &n.summaryState},
                      {2, 8, n.sendMark.c_str()}});
}

uint32_t addTaskRow(uint32_t noticeId, uint32_t state, uint8_t byte10) {
    return addRaw(1, {{2, 5, &noticeId}, {3, 5, &state}, {10, 1, &byte10}});
}

uint32_t addContactRow(uint32_t noticeId, uint32_t ownerId, uint32_t role, const std::u16string& userName) {
    return addRaw(2, {{2, 5, &noticeId}, {3, 5, &ownerId}, {5, 5, &role}, {6, 8, userName.c_str()}});
}

}  // namespace ztest
