#include "minutes/task_writing.h"

#include <iterator>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/table_access.h"
#include "core/write_plan.h"
#include "records/contact_storage.h"

namespace zandrel {
namespace {

// texts[0] to texts[4] into their columns.
void appendTexts(const stTask& task, std::vector<db::stFieldData>& fields) {
    for (size_t i = 0; i < std::size(kTaskTexts); ++i)
        fields.push_back(field(kTaskTexts[i], kText, task.texts[i].c_str()));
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
    using T = TaskColumn;
    std::vector<db::stFieldData> fields = {field(T::text1, kText, task.text1.c_str()),
                                           field(T::noticeId, kNumber, noticeId), field(T::state, kNumber, &task.state),
                                           field(T::value4, kNumber, &task.value4)};
    appendTexts(task, fields);
    fields.push_back(field(T::byte10, kByte, &task.byte10));
    // The check, the row and its child rows, sent together: the child rows take the id the row
    // is given.
    WritePlan plan;
    // A task of no notice would be reached by nothing and deleted with nothing. False also when
    // the notice table cannot be read.
    Filter notice(kNoticeTable);
    notice.where(NoticeColumn::noticeId, noticeId, kNumber);
    plan.check(kNoticeTable, notice, u"AddNewTask add Abend");
    const size_t row = plan.add(kTaskTable, std::move(fields), u"AddNewTask add Abend");
    const uint32_t unknownYet = 0;
    const int from = static_cast<int>(row);
    planContacts(plan, task.role7Contacts, *noticeId, unknownYet, kTaskRole7, from, false);
    planContacts(plan, task.role8Contacts, *noticeId, unknownYet, kTaskRole8, from, false);
    planAccessories(plan, task.accessories, *noticeId, unknownYet, kTaskAccessory, from, false);
    plan.run();
    const size_t failed = plan.logFailures();
    // Without the generated id the child rows could not name their owner.
    if (failed <= row || plan.step(row).sequences.empty()) {
        if (failed > row) WriteLog(u"AddNewTask add Abend");
        return 0;
    }
    task.taskId = plan.step(row).id;
    if (failed != plan.size() || !transaction.commit()) {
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
    WritePlan plan;
    plan.update(kTaskTable, filter, fields, u"UpdateTask update Abend");
    // All six calls are made whatever the earlier ones returned; each logs its own failure.
    plan.group(false);
    planContactErase(plan, noticeId, taskId, kTaskRole7);
    plan.group(false);
    planContactErase(plan, noticeId, taskId, kTaskRole8);
    plan.group(false);
    planAccessoryErase(plan, noticeId, taskId, kTaskAccessory);
    plan.group(false);
    planContacts(plan, task.role7Contacts, noticeId, taskId, kTaskRole7);
    plan.group(false);
    planContacts(plan, task.role8Contacts, noticeId, taskId, kTaskRole8);
    plan.group(false);
    planAccessories(plan, task.accessories, noticeId, taskId, kTaskAccessory);
    plan.run();
    return plan.logFailures() == plan.size();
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
