#include "minutes/task_reading.h"

#include <iterator>

#include "core/log.h"
#include "core/table_access.h"
#include "records/contact_storage.h"
#include "records/spare_nodes.h"

namespace zandrel {
namespace {

// Task texts: the buffer less one byte.
constexpr int kTaskTextSize = 2047;

// The task GetTaskEx hands out: built at its first call, kept until unload.
stTask& taskCache() {
    static stTask cache;
    return cache;
}

// Records of emptied task lists, for the next load that appends a task.
std::vector<stTask>& spareTasks() {
    static auto* spare = new std::vector<stTask>();  // never destroyed: a record may outlive statics
    return *spare;
}

// As a newly made task, its texts' room and its lists' nodes kept.
void resetKeepingRoom(stTask& task) {
    std::u16string* texts[] = {&task.extraText1,
                               &task.extraText2,
                               &task.text1,
                               &task.pairedText.firstText,
                               &task.pairedText.secondText,
                               &task.textBlock.firstText,
                               &task.textBlock.secondText};
    for (std::u16string* text : texts) text->clear();
    for (std::u16string& text : task.texts) text.clear();
    emptyKeepingNodes(task.role7Contacts);
    emptyKeepingNodes(task.role8Contacts);
    emptyKeepingNodes(task.accessories);
    task.extraWord1 = task.extraWord2 = task.extraWord3 = task.extraWord4 = 0;
    task.pairedText.word = 0;
    task.textBlock.firstWord = task.textBlock.secondWord = 0;
    task.textBlock.value = 0;
    task.byte10 = task.extraByte1 = 0;
    task.state = task.value4 = task.extraValue1 = task.noticeId = task.taskId = 0;
}

// A task record as newly made, on the room of an emptied one where there is one.
void appendFreshTask(std::vector<stTask>& out) {
    std::vector<stTask>& spare = spareTasks();
    if (spare.empty()) {
        out.emplace_back();
        return;
    }
    out.push_back(std::move(spare.back()));
    spare.pop_back();
    resetKeepingRoom(out.back());
}

}  // namespace

void emptyKeepingRoom(std::vector<stTask>& tasks) {
    std::vector<stTask>& spare = spareTasks();
    for (stTask& task : tasks) spare.push_back(std::move(task));
    tasks.clear();
}

void eraseKeepingRoom(std::vector<stTask>& tasks, bool (*erase)(const stTask&, const void*), const void* context) {
    std::vector<stTask>& spare = spareTasks();
    size_t kept = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (erase(tasks[i], context)) {
            spare.push_back(std::move(tasks[i]));
            continue;
        }
        if (kept != i) tasks[kept] = std::move(tasks[i]);
        ++kept;
    }
    tasks.resize(kept);
}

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
    stTask& task = *out;
    auto readValues = [&](auto& row) {
        row.number(T::taskId, task.taskId);
        row.text(T::text1, kTaskTextSize, task.text1);
        row.number(T::noticeId, task.noticeId);
        row.number(T::state, task.state);
        row.number(T::value4, task.value4);
        for (size_t i = 0; i < std::size(kTaskTexts); ++i) row.text(kTaskTexts[i], kTaskTextSize, task.texts[i]);
        row.number(T::byte10, task.byte10);
    };
    const ReadMessages messages{u"GetTask get Abend", u"GetTask Abend"};
    const NoticeRows which{kTaskTable, *noticeId, 0, 0, true, *taskId};
    const ReadResult read = readRows(columns, which, messages, OnThrow::stop, readValues);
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
    emptyKeepingNodes(cache.accessories);
    emptyKeepingNodes(cache.role7Contacts);
    emptyKeepingNodes(cache.role8Contacts);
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
    std::vector<uint32_t> taskIds;
    auto readValues = [&](auto& row) {
        uint32_t taskId = 0;
        row.number(T::taskId, taskId);
        taskIds.push_back(taskId);
    };
    const ReadMessages messages{u"GetAllTask get Abend", u"GetAllTask Abend"};
    const ReadResult read = readRows(columns, NoticeRows{kTaskTable, noticeId}, messages, OnThrow::stop, readValues);
    if (read == ReadResult::noRow) return 1;
    if (read == ReadResult::failed) return 0;
    if (taskIds.size() > kTasksPerNotice) taskIds.resize(kTasksPerNotice);
    // Read into the record appended, which goes again where its read fails.
    for (const uint32_t& taskId : taskIds) {
        appendFreshTask(out);
        if (getTask(&taskId, &noticeId, &out.back()) == 0) {
            spareTasks().push_back(std::move(out.back()));
            out.pop_back();
            return 0;
        }
    }
    return 1;
}

}  // namespace zandrel
