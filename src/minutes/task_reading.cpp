#include "minutes/task_reading.h"

#include <iterator>

#include "core/log.h"
#include "core/table_access.h"
#include "records/contact_storage.h"

namespace zandrel {
namespace {

// Task texts: the buffer less one byte.
constexpr int kTaskTextSize = 2047;

// The task GetTaskEx hands out: built at its first call, kept until unload.
stTask& taskCache() {
    static stTask cache;
    return cache;
}

}  // namespace

int getTask(const uint32_t* taskId, const uint32_t* noticeId, stTask* out) {
    if (!taskId || !noticeId || !out) {
        WriteLog(u"GetTask Abend");
        return 0;
    }
    using T = TaskColumn;
    static const ColumnList<T> columns{T::taskId, T::text1, T::noticeId, T::state, T::value4, T::text5,
                                       T::text6,  T::text7, T::text8,    T::text9, T::byte10};
    // The row and its child rows from one moment, also while another process writes.
    ReadTransaction transaction;
    Filter filter(kTaskTable);
    filter.where(T::taskId, taskId, kNumber).where(T::noticeId, noticeId, kNumber);
    stTask& task = *out;
    const ReadResult read =
        readRows(columns, filter, {u"GetTask get Abend", u"GetTask Abend"}, OnThrow::stop, [&](Row& row) {
            row.number(T::taskId, task.taskId);
            row.text(T::text1, kTaskTextSize, task.text1);
            row.number(T::noticeId, task.noticeId);
            row.number(T::state, task.state);
            row.number(T::value4, task.value4);
            for (size_t i = 0; i < std::size(kTaskTexts); ++i) row.text(kTaskTexts[i], kTaskTextSize, task.texts[i]);
            row.number(T::byte10, task.byte10);
        });
    if (read == ReadResult::noRow) return 1;
    if (read == ReadResult::failed) return 0;

    // The child rows are addressed by the arguments, not by the values just read.
    bool children = GetContact(task.role7Contacts, *noticeId, *taskId, kTaskRole7) == 1 &&
                    GetContact(task.role8Contacts, *noticeId, *taskId, kTaskRole8) == 1 &&
                    GetAccessory(task.accessories, *noticeId, *taskId, kTaskAccessory) == 1;
    return children ? 1 : 0;
}

int getvTask(const uint32_t* taskId, const uint32_t* noticeId, std::vector<stTask>* out) {
    if (!out) {
        WriteLog(u"GetTask Abend");
        return 0;
    }
    stTask task;
    if (getTask(taskId, noticeId, &task) == 0) return 0;
    out->push_back(std::move(task));
    return 1;
}

int getTaskEx(const uint32_t* taskId, const uint32_t* noticeId, stTask** out) {
    stTask& cache = taskCache();
    if (!out) {
        WriteLog(u"GetTask Abend");
        return 0;
    }
    *out = &cache;
    cache.accessories.clear();
    cache.role7Contacts.clear();
    cache.role8Contacts.clear();
    // What getTask reported: a task handed out with its child lists missing must not pass as read.
    return getTask(taskId, noticeId, &cache);
}

int clearvTask(stNotice* notice) {
    if (notice) notice->vTask.clear();
    return 1;
}

void getTaskId() {}

int getAllTask(std::vector<stTask>& out, uint32_t noticeId) {
    using T = TaskColumn;
    static const ColumnList<T> columns{T::taskId};
    ReadTransaction transaction;
    Filter filter(kTaskTable);
    filter.where(T::noticeId, &noticeId, kNumber);
    std::vector<uint32_t> taskIds;
    const ReadResult read =
        readRows(columns, filter, {u"GetAllTask get Abend", u"GetAllTask Abend"}, OnThrow::stop, [&](Row& row) {
            uint32_t taskId = 0;
            row.number(T::taskId, taskId);
            taskIds.push_back(taskId);
        });
    if (read == ReadResult::noRow) return 1;
    if (read == ReadResult::failed) return 0;
    if (taskIds.size() > kTasksPerNotice) taskIds.resize(kTasksPerNotice);
    for (const uint32_t& taskId : taskIds) {
        stTask task;
        if (getTask(&taskId, &noticeId, &task) == 0) return 0;
        out.push_back(std::move(task));
    }
    return 1;
}

}  // namespace zandrel
