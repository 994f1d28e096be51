#include "minutes/task_reading.h"

#include <exception>
#include <iterator>

#include "core/log.h"
#include "core/table_access.h"
#include "records/contact_storage.h"

namespace zandrel {
namespace {

// Task texts: the buffer less one byte.
constexpr int kTaskTextSize = 2047;

}  // namespace

int getTask(const uint32_t* taskId, const uint32_t* noticeId, stTask* out) {
    if (!taskId || !noticeId || !out) {
        WriteLog(u"GetTask Abend");
        return 0;
    }
    // The row and its child rows from one moment, also while another process writes.
    ReadTransaction transaction;
    const std::vector<uint32_t> columns{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Filter filter(kTaskTable);
    filter.where(0, taskId, kNumber).where(2, noticeId, kNumber);
    CTessikRecordSet rows;
    int rc = getRows(kTaskTable, columns, filter, rows);
    if (rc == 100) return 1;
    if (rc != 0) {
        WriteLog(u"GetTask get Abend");
        return 0;
    }
    const ColumnNames names(kTaskTable, columns);
    TextBuffer text;
    stTask& task = *out;
    int end = 0;
    do {
        try {
            readNumber(rows, names[0], task.taskId);
            text.read(rows, names[1], kTaskTextSize, task.text1);
            readNumber(rows, names[2], task.noticeId);
            readNumber(rows, names[3], task.state);
            readNumber(rows, names[4], task.value4);
            for (size_t i = 0; i < std::size(task.texts); ++i)
                text.read(rows, names[5 + i], kTaskTextSize, task.texts[i]);
            readNumber(rows, names[10], task.byte10);
        } catch (const std::exception&) {
            WriteLog(u"GetTask Abend");
            return 0;
        }
    } while (nextRow(rows, end));
    if (end != kNoFurtherRow) {
        WriteLog(u"GetTask Abend");
        return 0;
    }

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
    static stTask cache;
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
    ReadTransaction transaction;
    const std::vector<uint32_t> columns{0};
    Filter filter(kTaskTable);
    filter.where(2, &noticeId, kNumber);
    CTessikRecordSet rows;
    int rc = getRows(kTaskTable, columns, filter, rows);
    if (rc == 100) return 1;
    if (rc != 0) {
        WriteLog(u"GetAllTask get Abend");
        return 0;
    }
    const ColumnNames names(kTaskTable, columns);
    std::vector<uint32_t> taskIds;
    int end = 0;
    try {
        do {
            uint32_t taskId = 0;
            readNumber(rows, names[0], taskId);
            taskIds.push_back(taskId);
        } while (nextRow(rows, end));
    } catch (const std::exception&) {
        WriteLog(u"GetAllTask Abend");
        return 0;
    }
    if (end != kNoFurtherRow) {
        WriteLog(u"GetAllTask Abend");
        return 0;
    }
    if (taskIds.size() > kTasksPerNotice) taskIds.resize(kTasksPerNotice);
    for (const uint32_t& taskId : taskIds) {
        stTask task;
        if (getTask(&taskId, &noticeId, &task) == 0) return 0;
        out.push_back(std::move(task));
    }
    return 1;
}

}  // namespace zandrel
