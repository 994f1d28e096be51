// The store: whole rows of a user's tables, for hosts that must see every stored value (the
// exports cut long texts and skip rows no export loads), and the transactions they read and
// write in.
//
// Call it after SetUserID and OpenDB (or after opening the user's data bank otherwise), from the
// thread that uses the exports. The user id names whose data bank is meant; it is the one the
// component's registry (CMeetingDatabase) holds for that user.
//
// Failures are thrown as store::Failure, whose sentence says what could not be done and why in
// words a person understands; nothing is thrown for a row that is simply not there. Texts are
// UTF-16 and must not hold a zero character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define ZANDREL_STORE_API __attribute__((visibility("default")))

namespace zandrel::store {

// ---- failures ------------------------------------------------------------------------------

// What a failure's code says: refused (nothing of what was asked happened, or a read could not
// be completed), or outcomeUnknown (a commit the server did not answer, and whose fate it could
// not be asked afterwards). Hosts may throw Failure with codes of their own (2, 3, ...).
constexpr int kRefused = 1;
constexpr int kOutcomeUnknown = 4;

class ZANDREL_STORE_API Failure : public std::runtime_error {
public:
    Failure(int code, const std::string& sentence) : std::runtime_error(sentence), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// How the store words a component result number inside its sentences. The default names the
// result by its number; a host that words results for its users ("the database is locked by
// another program") hands its own. An empty function restores the default.
ZANDREL_STORE_API void wordResultsWith(std::function<std::string(int result)> words);
// A result in the words set above.
ZANDREL_STORE_API std::string resultInWords(int result);

// ---- tables --------------------------------------------------------------------------------

// The host's four tables, and the two the component keeps beside them for what a calendar
// mapping stores beyond the host's columns (one row per notice, one per task that has any of
// it), which the library's table exports do not reach and hostTable never names.
enum class Table : int { notices = 0, tasks = 1, contacts = 2, accessories = 3, calendar = 4, taskCalendar = 5 };

// How many columns the table has (column 0 is the row id).
ZANDREL_STORE_API uint32_t columnCount(Table table);
// The host's table a number given from outside names (0 notices ... 3 accessories); nullopt for
// any other number, the store's own tables included.
ZANDREL_STORE_API std::optional<Table> hostTable(long number);
// Whether column is one of table's (0 .. columnCount - 1).
ZANDREL_STORE_API bool hasColumn(Table table, long column);
// "the notices table" and so on, for sentences.
ZANDREL_STORE_API std::string tableName(Table table);

// One column value: a number, or a text when the column holds text.
struct Value {
    uint32_t number = 0;
    std::u16string text;
};
using Row = std::vector<Value>;  // in the order the columns were asked for

// ---- rows ----------------------------------------------------------------------------------

// The rows of the table where `column` equals `equals` (every row when column is negative), in
// ascending row id, whole: a text too long for the store's buffer (a mebibyte) is a refusal,
// never cut. An engine error met on the way (a damaged page) is a refusal naming the table,
// never the end of the rows. forEachRow hands each row over as it is read and keeps none.
ZANDREL_STORE_API std::vector<Row> readRows(uint32_t userId, Table table, const std::vector<uint32_t>& columns,
                                            int column = -1, uint32_t equals = 0);
ZANDREL_STORE_API void forEachRow(uint32_t userId, Table table, const std::vector<uint32_t>& columns, int column,
                                  uint32_t equals, const std::function<void(const Row&)>& take);
// The same, for the rows where a text column equals `equals` exactly.
ZANDREL_STORE_API void forEachRowWithText(uint32_t userId, Table table, const std::vector<uint32_t>& columns,
                                          uint32_t column, const std::u16string& equals,
                                          const std::function<void(const Row&)>& take);

// One of several reads made together (forEachRowOfEach): the rows of `table` where `column` is
// one of `values` (every row where column is -1), whole as forEachRow hands them.
struct RowRead {
    Table table;
    std::vector<uint32_t> columns;
    int column = -1;
    std::vector<uint32_t> values;
    std::function<void(const Row&)> take;
};
// The reads at once (on a server, one round trip for all of them), each read's rows in
// ascending row id, handed to its take read by read in order. A read whose column is named
// with no values has no rows; one of more than a few hundred values is made in several
// statements (each value once, its rows in ascending row id statement by statement). Throws
// the first read's failure, as forEachRow does.
ZANDREL_STORE_API void forEachRowOfEach(uint32_t userId, const std::vector<RowRead>& reads);

// Writes values into the row whose id (column 0) is rowId; 0 on success (also when there is no
// such row), else the component's result.
ZANDREL_STORE_API int updateRow(uint32_t userId, Table table, uint32_t rowId, const std::vector<uint32_t>& columns,
                                const std::vector<Value>& values);
// Erases the rows where column equals value, or where every (column, value) holds; the
// component's result.
ZANDREL_STORE_API int eraseRows(uint32_t userId, Table table, uint32_t column, uint32_t value);
ZANDREL_STORE_API int eraseRows(uint32_t userId, Table table, const std::vector<std::pair<uint32_t, uint32_t>>& equal);
// Adds a row with these values; 0 and *rowId its new id, else the component's result.
ZANDREL_STORE_API int addRow(uint32_t userId, Table table, const std::vector<uint32_t>& columns,
                             const std::vector<Value>& values, uint32_t* rowId = nullptr);

// ---- transactions --------------------------------------------------------------------------

// One read transaction around what a host reads, so that all of it comes from one snapshot of
// the data bank (a delete committed meanwhile is seen wholly or not at all). Inside a
// transaction already open (a WriteScope) it adds nothing. Throws a refusal when no user bank
// is open or no transaction could be begun.
class ZANDREL_STORE_API ReadScope {
public:
    explicit ReadScope(uint32_t userId);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

private:
    uint32_t userId_;
    bool owner_ = false;
};

// One transaction of the component around what a host writes; the exports' writers join it. It
// begins as a writer, taking the write lock at once, so that a database locked by another
// program is found before anything is written. Rolled back unless committed; every refusal of
// the constructor ends in "; nothing was written".
class ZANDREL_STORE_API WriteScope {
public:
    // bulkNotices: how many notices the transaction is to add, for a large import (0: an
    // ordinary write), which lets an engine write them in bulk.
    explicit WriteScope(uint32_t userId, uint64_t bulkNotices = 0);
    ~WriteScope();
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    // Throws a refusal naming why nothing was written, or a Failure of kOutcomeUnknown when the
    // server could not say whether the commit took.
    void commit();
    void rollback();
    bool open() const { return open_; }

private:
    uint32_t userId_;
    bool open_ = false;
};

// What a host's own layer over the store does first in every WriteScope begun (a refusal of it
// rolls the transaction back), and after every rollback of one (what it learnt of the bank
// inside the transaction may no longer hold). Empty functions for none.
ZANDREL_STORE_API void onEveryWrite(std::function<void(uint32_t userId)> begun,
                                    std::function<void(uint32_t userId)> rolledBack);

// Runs write inside a WriteScope and commits; a failure's sentence then says that nothing was
// written (unless the outcome is unknown).
ZANDREL_STORE_API void writeWhole(uint32_t userId, const std::function<void()>& write);

// ---- lists and single fields --------------------------------------------------------------

// A notice as a list shows it. Which parts are read is the caller's choice (ListedParts): a
// list that shows some of many notices first reads what it orders and picks them by, and then
// the rest of only those it shows.
struct ListedNotice {
    uint32_t noticeId = 0;
    std::u16string startTime;              // start: always read
    std::u16string title, topic, place;    // text8, text9, text16, whole: searched and shown
    std::u16string endTime;                // shown
    uint32_t value5 = 0;                   // shown
    std::vector<std::u16string> contacts;  // shown: the notice's own contacts of roles 0 to 4, by
                                           // role and then row id (a name as often as it is there)
};
enum class ListedParts { start, searched, shown };

// The notices with these ids (every notice when ids is null), in ascending id, with the parts
// asked for; an id with no notice is left out. The rows are read together, never one notice at
// a time, and only the given notices' rows are read. Call it inside a ReadScope for one
// snapshot with the ids.
ZANDREL_STORE_API std::vector<ListedNotice> listedNotices(uint32_t userId, const std::vector<uint32_t>* ids,
                                                          ListedParts parts);

// The rows of the table where `column` equals any of `values`, whole as forEachRow hands them,
// each row once: read in a few statements however many values there are, each statement's rows
// in ascending row id.
ZANDREL_STORE_API void forEachRowWithAny(uint32_t userId, Table table, const std::vector<uint32_t>& columns,
                                         uint32_t column, const std::vector<uint32_t>& values,
                                         const std::function<void(const Row&)>& take);

// The code of a failure that is the caller's input: a table or column no table has.
constexpr int kBadInput = 2;

// A host's table as a person names it: "notices", "tasks", "contacts", "accessories" or 0 to 3.
// A Failure of kBadInput naming the choices for anything else.
ZANDREL_STORE_API Table hostTableNamed(const std::string& name);

// Column 0 of every table: the row's id.
constexpr uint32_t kRowId = 0;

// A column of a table as its schema names it ("title").
struct ColumnInfo {
    uint32_t number = 0;
    std::string name;
    bool holdsText = false;
};
// The column a person names by number or by schema name. A Failure of kBadInput naming the
// table's columns when it has none such, unless `anyNumber` and a number is given, which is
// then handed back as it is, with no name (for a writer that refuses it itself).
ZANDREL_STORE_API ColumnInfo columnNamed(uint32_t userId, Table table, const std::string& given,
                                         bool anyNumber = false);

// ---- where the data banks lie, and opening one ---------------------------------------------

// Where every user's data bank is from now on: on the server of a connection string (or in the
// databases a "placement:FILE" assigns users to), or, with an empty url, in files of the folder
// (empty: the component's default folder, or $TESSIK_DATA_DIR).
ZANDREL_STORE_API void placeBanks(const std::string& url, const std::string& dataDir);
// The user's data bank as a person finds it: a file's path, or the server's database and
// schema; empty where the place names none for the user.
ZANDREL_STORE_API std::string bankPath(uint32_t userId);
// Why a placement names no data bank for the user: its file could not be read or is not safe
// (the reason), or none of its ranges holds the user. Empty for a url that is no placement.
ZANDREL_STORE_API std::string placementRefusal(const std::string& url, uint32_t userId);
// Opens the user's data bank only where there is one: nothing is made or laid out. 0, else the
// component's result (of Meaning::noBank where there is none).
ZANDREL_STORE_API int openExistingBank(uint32_t userId);
// Why the last open of the user's bank was refused or failed, in the component's words (what is
// not the connecting role's, where a moved bank went, what the server said); empty if unsaid.
ZANDREL_STORE_API std::string openRefusal(uint32_t userId);
// What the server said of the bank's last failed call, in its own words (empty when it said
// nothing, and on files); takeLastFailure gives that call's result (0: none) and forgets both.
ZANDREL_STORE_API std::string lastFailureSaid(uint32_t userId);
ZANDREL_STORE_API int takeLastFailure(uint32_t userId);

// What a component result means, for those a host treats apart from the rest.
enum class Meaning { ok, other, noBank, moved, refused, cannotOpen, outcomeUnknown };
ZANDREL_STORE_API Meaning meaningOf(int result);
// The result in plain words for a person, worded for a bank on a server where a server's reason
// differs from a file's ("the connection to the server failed" for an input/output error).
ZANDREL_STORE_API std::string plainWords(int result, bool onServer);

// ---- occurrences ---------------------------------------------------------------------------

// The zone a series repeats in, as its lines name it, for hosts that map calendars themselves.
// A series repeats on the wall clock of its DTSTART's zone, so that "every Monday at 08:00 in
// Tokyo" stays that for a reader in New York. Its lines name that zone by an
// X-ZANDREL-SERIES-ZONE line: "UTC", a zone the system knows by name (tzdata), or a zone only a
// calendar file defined (Outlook's "W. Europe Standard Time"), which comes with the text of its
// VTIMEZONE, percent-encoded in an X-ZANDREL-SERIES-VTIMEZONE line (vtimezone is empty for the
// others). Lines without such a line are wall clocks of the local zone.
struct SeriesZoneText {
    std::string name, vtimezone;
};
// The zone the lines (as DatedNotice::recurrence holds them) name; nullopt when they name none,
// do not read, or carry a VTIMEZONE line that is empty or not percent-encoded. Whether the zone
// is known, or its VTIMEZONE usable, is left to the reader.
ZANDREL_STORE_API std::optional<SeriesZoneText> seriesZoneText(const std::string& recurrence);
// The lines that name zone among a series' lines, each ending in CRLF.
ZANDREL_STORE_API std::string seriesZoneLines(const SeriesZoneText& zone);

// Text as the letters, digits and "-._~" it holds, every other byte as %XX; and back (nullopt
// for a % without two hex digits after it; the bytes are not checked further).
ZANDREL_STORE_API std::string percentEncoded(std::string_view text);
ZANDREL_STORE_API std::optional<std::string> percentDecoded(std::string_view text);

// A notice as its occurrences are listed: its times as stored, local wall clocks
// ("YYYY-MM-DD HH:MM:SS", or a leading part of at least the date, the rest from midnight; read in
// the process's zone; an end before the start, or none, is the start), and the lines a calendar
// mapping keeps of a series: its RRULE, RDATE and EXDATE lines (their times wall clocks of the
// zone its lines name, SeriesZoneText, else of the local zone), or the RECURRENCE-ID line
// (RANGE=THISANDFUTURE when it changes the later occurrences too) of an occurrence changed on its
// own, series then the uid of the series it belongs to. A notice without a whole start is not
// listed.
struct DatedNotice {
    uint32_t noticeId = 0;
    std::string uid, start, end, recurrence, series;
};
struct Occurrence {
    uint32_t noticeId = 0;   // the notice it is listed as
    std::string start, end;  // local wall clocks
    bool repeats = false;    // stepped from that notice's own series
};
// A series with more occurrences than were looked at, from its first (start) on: the last one
// looked at, after which none is listed.
struct SeriesBound {
    uint32_t noticeId = 0;
    std::string start, last;
};
struct Occurrences {
    std::vector<Occurrence> found;    // by start, notices of equal starts in the order given
    std::vector<SeriesBound> bounds;  // one for each series whose occurrences were not all looked at
};

// How many occurrences of one series are looked at, from its first on: a bound on the time and
// memory a series without end takes.
constexpr std::size_t kMostOccurrences = 100000;

// Every occurrence that overlaps from..to (local times, compared as texts: a `to` of "2026-03~"
// is the end of March): a notice without a series as itself; a series as each of its
// occurrences, stepped by libical's recurrence iterator on the wall clock of the series' own zone
// and told in the local zone, less its EXDATEs (one of a date leaving out that day) and the
// occurrences changed on their own (listed as the notices they are). A change of this and the
// later occurrences moves each later one as it moved its own, and lists it as the changed notice,
// with its length. An all-day occurrence (00:00:00 to 23:59:00) lasts as many days as its
// series' first, whatever a clock change does to its hours. Of a series at most `most`
// occurrences are looked at; one that has more is said in bounds, never cut without a word.
ZANDREL_STORE_API Occurrences listOccurrences(const std::vector<DatedNotice>& notices, const std::string& from,
                                              const std::string& to, std::size_t most = kMostOccurrences);
// The sentence that says a bound was reached: "notice 7 repeats more than 100,000 times from
// ... on: the first 100,000 of more are looked at, the last on ..., and none after it is listed".
ZANDREL_STORE_API std::string boundSentence(const SeriesBound& bound, std::size_t most = kMostOccurrences);
// The starts (local wall clocks) of the occurrences of a series whose first starts at start,
// with its lines as DatedNotice has them, that lie from `from` to `to`, in order, at most limit of
// them (the rule stepped at most limit times).
ZANDREL_STORE_API std::vector<std::string> occurrenceStarts(const std::string& start, const std::string& recurrence,
                                                            const std::string& from, const std::string& to,
                                                            std::size_t limit);
// The occurrence (a local wall clock) that the RECURRENCE-ID line among these lines names; "" when
// they hold none.
ZANDREL_STORE_API std::string recurrenceIdOf(const std::string& recurrence);
// Whether that RECURRENCE-ID changes the later occurrences too (RANGE=THISANDFUTURE).
ZANDREL_STORE_API bool changesLaterToo(const std::string& recurrence);
// Whether text is a local time "YYYY-MM-DD HH:MM:SS" of a real date and time of day.
ZANDREL_STORE_API bool isWholeTime(const std::string& text);

}  // namespace zandrel::store
