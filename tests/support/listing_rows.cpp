#include "support/listing_rows.h"

#include <vector>

#include "support/fixture.h"

namespace ztest {

namespace db = VORLAN_PC_DATABASE;

uint32_t addNoticeRow(const NoticeRow& row) {
    return addRaw(0, {
                         db::stFieldData{1, 5, &row.category},
                         db::stFieldData{4, 5, &row.value4},
                         db::stFieldData{5, 5, &row.value5},
                         db::stFieldData{8, 8, row.text8.c_str()},
                         db::stFieldData{9, 8, row.text9.c_str()},
                         db::stFieldData{14, 8, row.startTime.c_str()},
                         db::stFieldData{15, 8, row.endTime.c_str()},
                         db::stFieldData{16, 8, row.text16.c_str()},
                         db::stFieldData{20, 8, row.pairedText.c_str()},
                     });
}

uint32_t addContactRow(const ContactRow& row) {
    return addRaw(2, {
                         db::stFieldData{1, 4, &row.value1},
                         db::stFieldData{2, 5, &row.noticeId},
                         db::stFieldData{3, 5, &row.ownerId},
                         db::stFieldData{5, 4, &row.role},
                         db::stFieldData{6, 8, row.userName.c_str()},
                         db::stFieldData{7, 8, row.text7.c_str()},
                     });
}

}  // namespace ztest
