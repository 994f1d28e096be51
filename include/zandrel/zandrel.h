// Zandrel: the data layer of the meeting host.
//
// Call SetUserID, then OpenDB, then any other export, then CloseDB, all from one thread.
// Readers and writers return 1 for success and 0 for failure unless said otherwise; every
// failure writes one line to the daily log <exe dir>/LOG/<MMDD>/Zandrel.log. Exports that need
// the database fail that way when no database is open, without touching it.
//
// Pointers handed out (stNotice**, stTask**, stSummary**) point at records owned by the
// library. The pointer stays valid until the process ends; the content only until the next call
// that refills that record. The host never frees them.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <zandrel/records.h>
#include <zandrel/server_records.h>

#if defined(ZANDREL_BUILDING)
#define ZANDREL_API __attribute__((visibility("default")))
#else
#define ZANDREL_API
#endif

extern "C" {

// ---- user context --------------------------------------------------------------------------

// Turns the log on, stores the user's id and name (at most 29 characters). Returns 0 when the
// name was stored. A null name or one of 30 or more characters is refused: the id is still
// stored, the current name becomes empty (never a cut-off or an earlier user's name) and
// matches no contact until a name is stored, and the result is 1.
ZANDREL_API int SetUserID(uint32_t userId, const char16_t* name);
// Writes the current user id (0 before SetUserID) to *out and returns out.
ZANDREL_API uint32_t* GetUserID(uint32_t* out);
// Opens the current user's database; returns the component's result (0 on success).
ZANDREL_API int OpenDB();
// Closes the open database; returns the component's result, non-zero when none was opened.
ZANDREL_API int CloseDB();

// ---- notice reading ------------------------------------------------------------------------

// Reads notice noticeId with its contacts (roles 0-4), accessories, minutes and up to 30 tasks
// into the notice cache and points *out at it. cachedOnly 1: no read, returns 1. Returns 0 when
// the notice is missing, its row cannot be read, or any of its child reads failed (the cache
// then holds what was read).
ZANDREL_API int GetNotice(uint32_t noticeId, stNotice** out, int cachedOnly);
// Points *out at the notice cache without reading. Returns 1.
ZANDREL_API int GetNoticePoint(stNotice** out);
// Reads the notice and returns the number of its tasks (at most 30); 0 when it cannot be read.
ZANDREL_API int GetNoticeTaskCount(uint32_t noticeId);
// Reads the notice and returns the number of its minutes (0 or 1); 0 when it cannot be read.
ZANDREL_API int GetNoticeSummaryCount(uint32_t noticeId);
// Sets every byte of the sizeof(stNotice) bytes at out to zero and returns out. Pass raw
// storage only: a constructed stNotice would have its texts and lists overwritten.
ZANDREL_API stNotice* GetInfoByID(uint32_t noticeId, stNotice* out);
// The light read for lists: texts 8, 9, 16, start and end time, value5 and roles 0-4 into the
// display cache (separate from the notice cache). The id of the last read that succeeded is
// not read again (a failed read is); flag non-zero forgets the remembered id and reads nothing. A missing notice
// returns 1 and leaves the cache as it was.
ZANDREL_API int GetDisplayNotice(uint32_t noticeId, stNotice** out, int flag);

// ---- notice writing (each call is all or nothing) ------------------------------------------

// Adds the notice with its contacts (roles 0-5) and accessories; on success notice->noticeId
// holds the new id. On failure nothing is stored and noticeId is as the caller passed it, except
// when a data bank on a server could not tell whether the commit took (its answer was lost and
// the server could not be asked, tessik.h): then noticeId holds the id the notice has if it was
// stored, for the caller to look for it (GetNotice) before adding it again.
ZANDREL_API int AddNewNotice(stNotice* notice);
// Rewrites the editable columns of notice noticeId and replaces its contacts (roles 0-5) and
// accessories. category, state, value4, value5 and sendMark are never changed.
ZANDREL_API int UpdateNotice(const stNotice* notice, uint32_t noticeId);
// Removes the notice with its minutes, tasks, contacts and accessories. Returns 1, also for an
// id without rows; 0 when it could not delete (then nothing was removed).
ZANDREL_API int DeleteNotice(uint32_t noticeId);

// ---- state checks --------------------------------------------------------------------------

// 1 when the current user's name equals the userName of a contact in the list.
ZANDREL_API int CheckContactIn(const std::list<stContact>& contacts);
// Load the notice into the notice cache, point *out at it and prune it to the parts that may be
// edited / sent / updated; 1 when anything was kept.
ZANDREL_API int GetNoticeEdit(uint32_t noticeId, stNotice** out);
ZANDREL_API int GetNoticeSend(uint32_t noticeId, stNotice** out);
ZANDREL_API int GetNoticeUpDate(uint32_t noticeId, stNotice** out);
// 1 when the notice may be closed: nothing of it may be updated and it has minutes.
ZANDREL_API int CheckClose(uint32_t noticeId);
// Loads the notice; 1 when the current user is among its contacts of role 0 or 1.
ZANDREL_API int GetNoticeCancelClose(uint32_t noticeId, stNotice** out);
// 1 when the notice's send mark is not empty.
ZANDREL_API int MeetingIsSend(uint32_t noticeId);
// 1 when the meeting's end time has passed (to the minute); 0 when it has not or the notice's
// row cannot be read (a failed child list does not change the answer). Reloads the notice cache.
ZANDREL_API int CheckMeetingEnd(uint32_t noticeId);

// ---- minutes -------------------------------------------------------------------------------

// Appends the notice's minutes, if it has any (non-empty content), to *out.
ZANDREL_API int GetSummary(std::vector<stSummary>* out, uint32_t noticeId, int unused);
// Writes the minutes into notice *noticeId and replaces their contacts and accessories.
ZANDREL_API int AddNewSummary(const stSummary* summary, const uint32_t* noticeId);
// Empties notice->vSummary. Returns 1.
ZANDREL_API int ClearvSummary(stNotice* notice);

// ---- tasks ---------------------------------------------------------------------------------

// Reads task *taskId of notice *noticeId into *out, appending to its lists. A missing task
// returns 1 and leaves *out untouched.
ZANDREL_API int GetTask(const uint32_t* taskId, const uint32_t* noticeId, stTask* out);
// Reads the task into a fresh record and appends it to *out; 0 leaves *out unchanged.
ZANDREL_API int GetvTask(const uint32_t* taskId, const uint32_t* noticeId, std::vector<stTask>* out);
// Reads the task into the task cache and points *out at it. Returns what GetTask returned.
ZANDREL_API int GetTaskEx(const uint32_t* taskId, const uint32_t* noticeId, stTask** out);
// Empties notice->vTask. Returns 1.
ZANDREL_API int ClearvTask(stNotice* notice);
// Does nothing.
ZANDREL_API void GetTaskID();
// Adds the task to notice *noticeId with its contacts (roles 7, 8) and accessories; on success
// task->taskId holds the new id. All or nothing: on failure taskId is as the caller passed it
// (or, when a server could not tell whether the commit took, the id the task has if it did, as
// for AddNewNotice). A notice that does not exist is refused.
ZANDREL_API int AddNewTask(const uint32_t* noticeId, stTask* task);
// Rewrites texts 0-4 and byte10 of the task and replaces its contacts and accessories. All or
// nothing; a failure is reported only in the log.
ZANDREL_API void UpdateTask(const stTask* task, uint32_t taskId, uint32_t noticeId);

// ---- field values --------------------------------------------------------------------------

// The readers select rows where column filterColumn equals the filter value and deliver the
// last matching row's value; with no matching row the output is left as the caller set it, and
// so does GetFieldVaules for a text column (never read as a number).
ZANDREL_API void GetFieldVaules(int table, int column, int filterColumn, int filterValue, uint32_t* value);
// Returns the value, 0 when no row matches.
ZANDREL_API int GetFieldVaulesByString(int table, int column, int filterColumn, const char16_t* filterText);
ZANDREL_API void GetFieldVaulesString(int table, int column, int filterColumn, int filterValue, std::u16string* value);
// Writes text (isText non-zero) or *number into the matching rows. 0 also when no row matches,
// and for column 0, the rows' generated ids, which no write may change.
ZANDREL_API int SetFieldVaules(int table, int column, int filterColumn, int filterValue, const char16_t* text,
                               const uint32_t* number, int isText);
ZANDREL_API int SetFieldVaulesString(int table, int column, int filterColumn, int filterValue, const char16_t* text);
ZANDREL_API int SetFieldVaulesInt(int table, int column, int filterColumn, int filterValue, int number);

// ---- selection and counting ----------------------------------------------------------------

// Sets the two selection texts used by GetAllID: first is a start-time prefix; when it is
// empty, second is searched in texts 8, 16 and 9. Both match literally, ASCII case ignored.
ZANDREL_API void ConstructSelectCondition(const std::u16string& first, const std::u16string& second);
// Empties *ids and fills it with the ids of the matching notices of the category (1-5; any
// other value: every category).
ZANDREL_API void GetAllID(std::vector<uint32_t>* ids, int category);
// Sets *count to the number of notices.
ZANDREL_API void GetAllMeetingCount(int* count);

// ---- server exchange -----------------------------------------------------------------------
// The plain conversions use no library state and may run on several threads at once on
// distinct records. Lists are appended to, never emptied. Narrow texts are in the locale's
// codeset; a character it lacks becomes a close equivalent or '?'. A null argument does nothing.

ZANDREL_API void InterFaceTranNoticeLocalToServer(const stNoticeInfo* local, stServerNotice* server);
ZANDREL_API void InterFaceTranSummaryLocalToServer(const stSummary* local, stServerSummary* server);
ZANDREL_API void InterFaceTranTaskLocalToServer(const stTask* local, stServerTask* server);
ZANDREL_API void InterFaceTranNoticeServerToLocal(stNoticeInfo* local, const stServerNotice* server);
ZANDREL_API void InterFaceTranSummaryServerToLocal(stSummary* local, const stServerSummary* server);
ZANDREL_API void InterFaceTranTaskServerToLocal(stTask* local, const stServerTask* server);
// Fill the library's exchange records (emptying their lists first) and point the outs at them;
// the same addresses on every call.
ZANDREL_API void InterFaceTranNoticeServerToLocalEx(stNotice** notice, stSummary** summary,
                                                    const stServerNoticeEx* server);
ZANDREL_API void InterFaceTranTaskServerToLocalEx(stTask** task, const stServerTaskEx* server);
}
