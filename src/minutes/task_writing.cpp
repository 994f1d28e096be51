#include "minutes/task_writing.h"

#include <iterator>
#include <vector>

#include "core/log.h"
#include "core/table_access.h"
#include "records/contact_storage.h"

namespace zandrel {
namespace {

// texts[0] to texts[4] into their columns.
void appendTexts(const stTask& task, std::vector<db::stFieldData>& fields) {
    for (size_t i = 0; i < std::size(kTaskTexts); ++i)
        fields.push_back(field(kTaskTexts[i], kText, task.texts[i].c_str()));
}

// False also when the notice table cannot be read.
bool noticeExists(uint32_t noticeId) {
    Filter filter(kNoticeTable);
    filter.where(NoticeColumn::noticeId, &noticeId, kNumber);
    CTessikRecordSet rows;
    return getRows(kNoticeTable, {columnNumber(NoticeColumn::noticeId)}, filter, rows) == 0;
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
    using T = TaskColumn;
    std::vector<db::stFieldData> fields = {field(T::text1, kText, task.text1.c_str()),
                                           field(T::noticeId, kNumber, noticeId), field(T::state, kNumber, &task.state),
                                           field(T::value4, kNumber, &task.value4)};
    appendTexts(task, fields);
    fields.push_back(field(T::byte10, kByte, &task.byte10));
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
        // A task that may be stored keeps its id, by which the caller can look for it.
        if (!transaction.outcomeUnknown()) task.taskId = passedId;
        WriteLog(u"AddNewTask Abend");
        return 0;
    }
    return 1;
}

bool updateTaskSteps(const stTask& task, uint32_t taskId, uint32_t noticeId) {
    std::vector<db::stFieldData> fields;
    appendTexts(task, fields);
    fields.push_back(field(TaskColumn::byte10, kByte, &task.byte10));
    Filter filter(kTaskTable);
    filter.where(TaskColumn::taskId, &taskId, kNumber);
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
