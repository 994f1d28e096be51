#include "minutes/task_writing.h"

#include <vector>

#include "core/log.h"
#include "core/table_access.h"
#include "records/contact_storage.h"

namespace zandrel {
namespace {

// False also when the notice table cannot be read.
bool noticeExists(uint32_t noticeId) {
    Filter filter(kNoticeTable);
    filter.where(0, &noticeId, kNumber);
    CTessikRecordSet rows;
    return getRows(kNoticeTable, {0}, filter, rows) == 0;
}

}  // namespace

int addNewTask(const uint32_t* noticeId, stTask* record) {
    if (!noticeId || !record) {
        WriteLog(u"AddNewTask add Abend");
        return 0;
    }
    stTask& task = *record;
    // Only a committed add hands back its id: a rolled-back one is given to the next add.
    const uint32_t passedId = task.taskId;
    WriteTransaction transaction;
    if (transaction.notBegun()) {
        WriteLog(u"AddNewTask Abend");
        return 0;
    }
    // A task of no notice would be reached by nothing and deleted with nothing.
    if (!noticeExists(*noticeId)) {
        WriteLog(u"AddNewTask add Abend");
        return 0;
    }
    const std::vector<db::stFieldData> fields = {
        {1, kText, task.text1.c_str()},    {2, kNumber, noticeId},
        {3, kNumber, &task.state},         {4, kNumber, &task.value4},
        {5, kText, task.texts[0].c_str()}, {6, kText, task.texts[1].c_str()},
        {7, kText, task.texts[2].c_str()}, {8, kText, task.texts[3].c_str()},
        {9, kText, task.texts[4].c_str()}, {10, kByte, &task.byte10},
    };
    std::vector<db::stSequenceData> sequences;
    // Without the generated id the child rows could not name their owner.
    if (addRow(kTaskTable, fields, sequences) != 0 || sequences.empty()) {
        WriteLog(u"AddNewTask add Abend");
        return 0;
    }
    task.taskId = sequences.front().value;
    const bool children = AddContactEx(task.role7Contacts, *noticeId, task.taskId, kTaskRole7) &&
                          AddContactEx(task.role8Contacts, *noticeId, task.taskId, kTaskRole8) &&
                          AddAccessoryEx(task.accessories, *noticeId, task.taskId, kTaskAccessory);
    if (!children || !transaction.commit()) {
        task.taskId = passedId;
        WriteLog(u"AddNewTask Abend");
        return 0;
    }
    return 1;
}

bool updateTaskSteps(const stTask& task, uint32_t taskId, uint32_t noticeId) {
    const std::vector<db::stFieldData> fields = {
        {5, kText, task.texts[0].c_str()}, {6, kText, task.texts[1].c_str()}, {7, kText, task.texts[2].c_str()},
        {8, kText, task.texts[3].c_str()}, {9, kText, task.texts[4].c_str()}, {10, kByte, &task.byte10},
    };
    Filter filter(kTaskTable);
    filter.where(0, &taskId, kNumber);
    if (updateRows(kTaskTable, filter, fields) != 0) {
        WriteLog(u"UpdateTask update Abend");
        return false;
    }
    // All six calls are made whatever the earlier ones returned; each logs its own failure.
    bool replaced = DeleteContactEx(noticeId, taskId, kTaskRole7);
    replaced = DeleteContactEx(noticeId, taskId, kTaskRole8) && replaced;
    replaced = DeleteAccessoryEx(noticeId, taskId, kTaskAccessory) && replaced;
    replaced = AddContactEx(task.role7Contacts, noticeId, taskId, kTaskRole7) && replaced;
    replaced = AddContactEx(task.role8Contacts, noticeId, taskId, kTaskRole8) && replaced;
    replaced = AddAccessoryEx(task.accessories, noticeId, taskId, kTaskAccessory) && replaced;
    return replaced;
}

void updateTask(const stTask* task, uint32_t taskId, uint32_t noticeId) {
    if (!task) {
        WriteLog(u"UpdateTask update Abend");
        return;
    }
    WriteTransaction transaction;
    if (transaction.notBegun()) {
        WriteLog(u"UpdateTask update Abend");
        return;
    }
    if (updateTaskSteps(*task, taskId, noticeId) && !transaction.commit()) WriteLog(u"UpdateTask update Abend");
}

}  // namespace zandrel
