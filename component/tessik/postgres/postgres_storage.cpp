// The PostgreSQL engine behind Storage: one user's data bank is the schema tessik_user_<id> of
// the server's database. The engine's parts: the connection's limits and the server's words of
// its answers (postgres_connection.h), where its transaction stands and what a failure means
// there (postgres_transaction.h), the texts it stores (postgres_text.h); what it hears of other
// connections' writes (postgres_changes.cpp); this file holds the statements, the pipeline,
// the commit's evidence and the layout.
//
// SQL text is built only from the schema's own names and the user's decimal id; every value is
// a bound parameter of a prepared statement. A transaction that writes holds a lock on the
// schema's state table from its start, as SQLite's write lock; a reading one reads a snapshot.
// When the connection is lost, the next transaction or statement outside one connects again;
// a transaction that was open fails. No call waits for the server without bound (tessik.h), and
// a commit whose answer was lost is resolved by looking for the mark the transaction itself wrote
// on the server reached afterwards: a transaction id alone names another transaction there after
// a failover or a crash.
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "postgres/postgres_storage.h"

#include "postgres/postgres_changes.h"

#include <tessik/tessik.h>
#include "core/schema.h"
#include "postgres/postgres_connection.h"
#include "postgres/postgres_layout.h"
#include "postgres/postgres_text.h"
#include "postgres/postgres_transaction.h"
#include "testing/test_hooks.h"

namespace tessik_detail {
namespace {

using pg::appendIdentifier;
using pg::CascadeTrigger;
using pg::columnName;
using pg::failureInWords;
using pg::kCascadeTriggers;
using pg::kPrefixIndexed;
using pg::lowered;
using pg::resultCode;
using pg::serverWords;
using pg::withoutPoolMode;

// 3: the store's own tables (kCalendarTable, kTaskCalendarTable), which a schema of version 2
// gets at its next open. 4: the task calendar's due and completion times, priority and
// properties, which a schema of version 3 gets likewise.
constexpr int64_t kSchemaVersion = 4;
constexpr int kLockTimeoutMs = 5000;   // the busy timeout of the file engine
constexpr size_t kPreparedKept = 256;  // prepared statements of a session, as the file engine's shapes
constexpr int kStatementTimeoutMs = 30000;
// A copy's inserts are sent in batches of this many rows, or fewer rows of this many bytes.
constexpr size_t kHeldRows = 1000;
constexpr size_t kHeldBytes = 8 << 20;
constexpr int kNoticesTable = 0;
// The server's statement_timeout would end a commit's wait for a synchronous standby and report it
// committed: a commit is bounded by the wait for its answer instead.
constexpr const char* kUnboundedCommitWait = "SET LOCAL statement_timeout=0";
// On a failover cluster, an answer awaited this long has the other hosts asked, at this period,
// whether one of them took over; one that did ends the wait.
constexpr std::chrono::milliseconds kSilentProbe{2000};
// Every writing transaction raises the change counter under the write lock and leaves a mark of
// its own, a random name beside the counter's new value; the marks of the last kMarksKept
// transactions are kept, older ones cleared at every kMarksPruned-th.
constexpr int64_t kMarksKept = 1000;
constexpr int64_t kMarksPruned = 64;
// How long a transaction the server still runs after its client went is watched for its end.
constexpr std::chrono::milliseconds kOutcomeWait{2000};
constexpr Oid kInt8 = 20;
constexpr Oid kText = 25;
// The timeline the server writes on, as the first part of its write-ahead log's file names; NULL
// on a standby.
constexpr const char* kTimeline =
    "CASE WHEN pg_is_in_recovery() THEN NULL ELSE substr(pg_walfile_name(pg_current_wal_lsn()),1,8) END";
// The start of a catalog query about the connecting role: `me` is its row.
constexpr const char* kConnectingRole =
    "WITH me AS (SELECT oid,rolname::text AS name,rolsuper FROM pg_roles WHERE rolname=current_user),";

using VORLAN_PC_DATABASE::code;
using VORLAN_PC_DATABASE::Result;

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};

// Rows of one select, all received; independent of the connection once here.
class PostgresCursor final : public Cursor {
public:
    explicit PostgresCursor(PgResult r) : result_(std::move(r)), rows_(PQntuples(result_.get())) {
        texts_.resize(static_cast<size_t>(PQnfields(result_.get())));
    }
    int step() override { return ++row_ < rows_ ? code(Result::ok) : code(Result::noRow); }
    uint64_t integer(int index) override { return std::strtoull(PQgetvalue(result_.get(), row_, index), nullptr, 10); }
    std::u16string_view text(int index) override {
        std::u16string& out = texts_[static_cast<size_t>(index)];
        pg::fromStored(
            {PQgetvalue(result_.get(), row_, index), static_cast<size_t>(PQgetlength(result_.get(), row_, index))},
            out);
        return out;
    }

private:
    PgResult result_;
    int rows_;
    int row_ = 0;
    std::vector<std::u16string> texts_;
};

class PostgresStorage final : public Storage, public StatementTestHooks, public ServerTestHooks {
public:
    PostgresStorage(const std::string& url, uint32_t userId) : url_(withoutPoolMode(url, &pooled_)) {
        schemaName_ = "tessik_user_" + std::to_string(userId);
        appendIdentifier(schema_, schemaName_);
    }

    int open(const std::string&, OnOpen how) override {
        if (conn_) return code(Result::ok);
        refusal_.clear();
        if (int rc = connect()) return rc;
        // The server's warnings are not the component's to print.
        PQsetNoticeProcessor(
            conn_.get(), [](void*, const char*) {}, nullptr);
        int rc = setUpSession();
        if (rc == code(Result::ok) && standbyAfterPrimary()) rc = code(Result::ioError);
        if (rc == code(Result::ok)) rc = openSchema(how == OnOpen::create);
        if (rc == code(Result::ok))
            markRound_ = roundTrips_;
        else
            markAtOpen_.reset();
        // A server's error, or a pooler's, is said in its words; what the engine found in the
        // catalogs has its own.
        if (rc != code(Result::ok) && refusal_.empty() && rc != code(Result::noRow) &&
            rc != code(Result::foreignSchema))
            refusal_ = failureInWords(serverSaid_.empty() ? PQerrorMessage(conn_.get()) : serverSaid_.c_str());
        serverSaid_.clear();
        if (rc != code(Result::ok)) conn_.reset();
        return rc;
    }

    std::string refusal() const override { return refusal_; }
    std::string takeServerSaid() override { return std::exchange(said_, std::string()); }

    int close() override {
        if (!conn_) return code(Result::refused);
        streaming_ = false;  // the rows still coming go with the connection
        conn_.reset();       // the server rolls back what was open
        prepared_.clear();
        tx_.end();
        held_.clear();
        heldBytes_ = 0;
        bulk_ = false;
        bulkNotices_.clear();
        return code(Result::ok);
    }

    bool isOpen() const override { return conn_ != nullptr; }

    int select(int table, const std::vector<int>& columns, std::span<const Group> where,
               std::unique_ptr<Cursor>& out) override {
        startStatement();
        const std::string sql = selectSql(table, columns, where);
        PgResult r;
        int rc = run(sql, r, !inTransaction());
        if (rc != code(Result::ok)) return rc;
        if (PQntuples(r.get()) == 0) return code(Result::noRow);
        out = std::make_unique<PostgresCursor>(std::move(r));
        return code(Result::ok);
    }

    int insert(int table, const std::vector<Assignment>& values, uint64_t* newId) override {
        if (bulk_ && tx_.phase() == Phase::writing && bulkNext_[table]) {
            // The id handed out here, the insert held with the others.
            *newId = ++*bulkNext_[table];
            if (table == kNoticesTable) bulkNotices_.insert(*newId);
            std::vector<Assignment> row{Assignment{0, ColumnValue{false, *newId, {}}}};
            row.insert(row.end(), values.begin(), values.end());
            startStatement();
            return hold(keepingIdSql(table, row));
        }
        if (int rc = prepareWrite()) return rc;
        startStatement();
        const std::string sql = insertSql(table, values, nullptr, 0);
        PgResult r;
        int rc = toldOthers(writeOutcome(run(sql, r, false)));
        if (rc != code(Result::ok)) return rc;
        return insertedId(r.get(), newId);
    }

    int update(int table, std::span<const Group> where, const std::vector<Assignment>& values,
               int64_t* changed) override {
        if (int rc = prepareWrite()) return rc;
        startStatement();
        const std::string sql = updateSql(table, where, values, nullptr);
        PgResult r;
        int rc = toldOthers(writeOutcome(run(sql, r, false)));
        if (rc == code(Result::ok)) *changed = std::strtoll(PQcmdTuples(r.get()), nullptr, 10);
        return rc;
    }

    int erase(int table, std::span<const Group> where) override {
        if (int rc = prepareWrite()) return rc;
        startStatement();
        const std::string sql = eraseSql(table, where);
        if (bulk_ && tx_.phase() == Phase::writing) {
            // Its result is the server's alone: held with the others.
            if (table == kNoticesTable) bulkNotices_.clear();
            return hold(sql);
        }
        PgResult r;
        return toldOthers(writeOutcome(run(sql, r, false)));
    }

    // The whole batch in one round trip, in libpq's pipeline mode: the server runs the steps in
    // order and skips those after a failure, as it refuses any statement of a failed
    // transaction. An insert whose id a later step takes leaves it in a setting of the
    // transaction, which that step reads on the server.
    int writeBatch(std::span<BatchStep> steps) override { return sendBatch(steps, false); }

    // The batch and the commit behind it in the same round trip: a step that fails has the
    // server skip the commit, and the transaction stays open, failed, for the writer's rollback.
    // The commit's statements go unnamed, so that they are never a prepared statement of the
    // session (which a commit's fault hooks in the tests read as its text).
    int writeBatchThenCommit(std::span<BatchStep> steps) override {
        // A lost answer is asked after by the transaction's mark; a step but an erase would have
        // its writer refuse what the server took.
        if (!tx_.hasEvidence() || bulk_ || std::any_of(steps.begin(), steps.end(), [](const BatchStep& step) {
                return step.kind != BatchStep::Kind::erase;
            }))
            return code(Result::notOffered);
        return sendBatch(steps, true);
    }

    int sendBatch(std::span<BatchStep> steps, bool thenCommit) {
        if (!conn_ || tx_.phase() != Phase::writing || !inTransaction() || steps.empty() ||
            PQpipelineStatus(conn_.get()) != PQ_PIPELINE_OFF)
            return code(Result::notOffered);
        // In a bulk transaction the engine hands the ids out itself; what was held goes first.
        const bool localIds = bulkIds(steps);
        std::vector<Sent> sent = std::exchange(held_, {});
        heldBytes_ = 0;
        const size_t first = sent.size();  // the steps' statements after the held ones
        bool answered = false;             // a step whose result is the server's to give
        for (size_t i = 0; i < steps.size(); ++i) {
            BatchStep& step = steps[i];
            startStatement();
            std::vector<Assignment> values = step.values;
            if (localIds) {
                for (int v : step.idValues) values[static_cast<size_t>(v)].value.number = steps[step.idStep].newId;
                if (step.kind == BatchStep::Kind::insert) {
                    step.newId = ++*bulkNext_[step.table];
                    values.insert(values.begin(), Assignment{0, ColumnValue{false, step.newId, {}}});
                    if (step.table == kNoticesTable) bulkNotices_.insert(step.newId);
                }
                if (step.kind == BatchStep::Kind::erase && step.table == kNoticesTable) bulkNotices_.clear();
            }
            const BatchStep* ids = localIds ? nullptr : &step;
            switch (step.kind) {
                case BatchStep::Kind::insert:
                    sent.push_back(
                        bound(localIds ? keepingIdSql(step.table, values) : insertSql(step.table, values, ids, i)));
                    break;
                case BatchStep::Kind::update:
                    sent.push_back(bound(updateSql(step.table, step.where, values, ids)));
                    answered |= !(localIds && insertedInBulk(step));
                    break;
                case BatchStep::Kind::erase: sent.push_back(bound(eraseSql(step.table, step.where))); break;
                case BatchStep::Kind::check:
                    sent.push_back(bound(selectSql(step.table, {0}, step.where)));
                    answered |= !(localIds && insertedInBulk(step));
                    break;
            }
        }
        if (localIds && !answered && !thenCommit) {
            // Nothing of it waits for the server: held with the rest, its failure answered later.
            held_ = std::move(sent);
            for (size_t i = first; i < held_.size(); ++i)
                for (const std::string& value : held_[i].params) heldBytes_ += value.size();
            for (BatchStep& step : steps) {
                step.ran = true;
                if (step.kind == BatchStep::Kind::update) step.changed = 1;  // the notice added, by its id
            }
            if (held_.size() < kHeldRows && heldBytes_ < kHeldBytes) return code(Result::ok);
            if (int rc = sendHeldInserts()) {
                steps[0].rc = rc;
                for (size_t i = 1; i < steps.size(); ++i) steps[i].ran = false;
            }
            return code(Result::ok);
        }
        const size_t commitAt = sent.size() + 1 - first;  // after the setting that unbounds its wait
        if (thenCommit) {
            sent.push_back(Sent{std::string(kUnboundedCommitWait), {}, {}, true});
            sent.push_back(Sent{"COMMIT", {}, {}, true});
            // The other connections are told after the commit, as commit() tells them.
            if (!pooled_) sent.push_back(Sent{pg::notifyAfterCommitSql(schemaName_), {}, {}, true});
        }
        std::vector<std::pair<bool, size_t>> expected;
        std::vector<PgResult> results;
        const bool queued = sendPipeline(sent, expected, results);
        // Nothing sent: the calls one by one are made instead, unless held statements were lost with it.
        if (!queued && expected.empty() && first == 0) return code(Result::notOffered);
        // Step by step, as the calls one by one would have ended.
        bool refused = false;  // a step the server answered with a failure: the commit was skipped
        std::optional<int> committed;
        eachAnswer(sent, expected, results, [&](size_t at, int rc, PgResult& result) {
            PGresult* r = result.get();
            if (at < first) {
                // A held statement the server refused fails the steps after it, as aborted.
                refused |= rc != code(Result::ok) && result && PQresultStatus(r) != PGRES_PIPELINE_ABORTED;
                return;
            }
            const size_t i = at - first;
            if (i >= steps.size()) {
                // The commit answered (or was skipped); the setting before it only with a failure.
                if (i == commitAt || (i < commitAt && rc != code(Result::ok))) committed = rc;
                if (i == commitAt && rc == code(Result::ok) && std::strcmp(PQcmdStatus(r), "COMMIT") != 0)
                    committed = code(Result::busy);  // the server had already ended the transaction
                return;
            }
            BatchStep& step = steps[i];
            if (rc == code(Result::ok) && step.kind == BatchStep::Kind::insert && !localIds) {
                rc = insertedId(r, &step.newId);
            } else if (rc == code(Result::ok) && step.kind == BatchStep::Kind::update) {
                step.changed = std::strtoll(PQcmdTuples(r), nullptr, 10);
            } else if (rc == code(Result::ok) && step.kind == BatchStep::Kind::check && PQntuples(r) == 0) {
                rc = code(Result::noRow);
            }
            refused |= rc != code(Result::ok) && result && PQresultStatus(r) != PGRES_PIPELINE_ABORTED;
            step.ran = true;
            step.rc = rc;
        });
        if (thenCommit && !refused) {
            // Every step the server answered succeeded: the commit's outcome decides them all. Without
            // its answer, the server reached afterwards says what became of the transaction.
            pg::CommitEvidence evidence = tx_.takeEvidence();
            int ended = committed.value_or(code(Result::ioError));
            if (!committed || (ended != code(Result::ok) && (answer_.late || PQstatus(conn_.get()) != CONNECTION_OK)))
                ended = resolveCommit(evidence);
            for (BatchStep& step : steps) {
                step.ran = true;
                step.rc = code(Result::ok);
            }
            tx_.committedAhead(ended, std::exchange(said_, std::string()));
            return code(Result::ok);
        }
        // A step the pipeline could not even queue fails as a lost connection would fail it.
        for (BatchStep& step : steps)
            if (!step.ran) {
                step.ran = true;
                step.rc = code(Result::ioError);
            }
        return code(Result::ok);
    }

    // The notice's selects in one round trip, as writeBatch sends its steps.
    bool selectMany(std::span<SelectRequest> requests) override {
        if (!conn_ || tx_.idle() || !inTransaction() || requests.empty() ||
            PQpipelineStatus(conn_.get()) != PQ_PIPELINE_OFF)
            return false;
        // What was held is read back too; its failure fails the selects, one by one.
        if (sendHeldInserts() != code(Result::ok)) return false;
        std::vector<Sent> sent(requests.size());
        for (size_t i = 0; i < requests.size(); ++i) {
            startStatement();
            sent[i] = bound(selectSql(requests[i].table, *requests[i].columns, requests[i].where));
        }
        std::vector<std::pair<bool, size_t>> expected;
        std::vector<PgResult> results;
        if (!sendPipeline(sent, expected, results) && expected.empty()) return false;
        for (SelectRequest& request : requests) request.rc = -1;
        eachAnswer(sent, expected, results,
                   [&](size_t i, int rc, PgResult& result) { answerSelect(requests[i], rc, result); });
        for (SelectRequest& request : requests)
            if (request.rc == -1) request.rc = code(Result::ioError);
        return true;
    }

    // Begin, selects and commit in one pipeline. A statement that fails leaves the transaction
    // aborted at the sync, and it is rolled back here (a round trip only then). Not through a
    // pooler, whose transactions take their settings first (the caller then begins as it
    // always did).
    bool selectManyAlone(std::span<SelectRequest> requests, uint64_t* version) override {
        if (conn_) readWhatCameWhileIdle();
        if (!conn_ || pooled_ || !tx_.idle() || requests.empty() || PQstatus(conn_.get()) != CONNECTION_OK ||
            PQtransactionStatus(conn_.get()) != PQTRANS_IDLE || PQpipelineStatus(conn_.get()) != PQ_PIPELINE_OFF)
            return false;
        // The change counter, where asked for, right after the begin: in the selects' snapshot.
        const size_t first = version ? 2 : 1;
        std::vector<Sent> sent(requests.size() + first + 1);
        sent.front().sql = "BEGIN ISOLATION LEVEL REPEATABLE READ";
        if (version) sent[1].sql = "SELECT value FROM " + qualified("tessik_state") + " WHERE name='changes'";
        sent.back().sql = "COMMIT";
        for (size_t i = 0; i < requests.size(); ++i) {
            startStatement();
            sent[i + first] =
                bound(listingMost_ && i > 0 ? listedSql(requests[i], requests[0].where)
                                            : selectSql(requests[i].table, *requests[i].columns, requests[i].where));
        }
        bool counted = !version;
        std::vector<std::pair<bool, size_t>> expected;
        std::vector<PgResult> results;
        if (!sendPipeline(sent, expected, results) && expected.empty()) return false;
        for (SelectRequest& request : requests) request.rc = -1;
        int ended = code(Result::ioError);  // what the commit met; no answer: as a lost connection
        int begun = code(Result::ok);
        eachAnswer(sent, expected, results, [&](size_t i, int rc, PgResult& result) {
            if (i == 0) {
                begun = rc;
            } else if (i == sent.size() - 1) {
                ended = rc;
            } else if (i < first) {
                counted = rc == code(Result::ok) && PQntuples(result.get()) == 1;
                if (counted) *version = std::strtoull(PQgetvalue(result.get(), 0, 0), nullptr, 10);
            } else {
                answerSelect(requests[i - first], rc, result);
            }
        });
        // Rows of a transaction that did not begin or end well, or whose counter was not read,
        // are not answers: the selects fail with it.
        const int failed = begun != code(Result::ok)   ? begun
                           : ended != code(Result::ok) ? ended
                           : counted                   ? code(Result::ok)
                                                       : code(Result::ioError);
        for (SelectRequest& request : requests) {
            if (request.rc == -1) {
                request.rc = failed != code(Result::ok) ? failed : code(Result::ioError);
            } else if (failed != code(Result::ok) && (request.rc == 0 || request.rc == code(Result::noRow))) {
                request.cursor.reset();
                request.rc = failed;
            }
        }
        rollbackIfInTransaction();
        return true;
    }

    // The listing, then the display rows of its first notices, sent as selectManyAlone sends
    // its selects. Only on a connection that hears of the other writers (changesHeard).
    bool selectListingAlone(SelectRequest& listing, size_t most, SelectRequest& rows, SelectRequest& contacts,
                            uint64_t* version) override {
        if (pooled_ || most == 0) return false;
        SelectRequest* all[] = {&listing, &rows, &contacts};
        SelectRequest requests[3];
        for (int i = 0; i < 3; ++i) requests[i] = std::move(*all[i]);
        listingMost_ = most;
        bool sent = selectManyAlone(requests, version);
        listingMost_ = 0;
        // A failure of any of them fails the transaction, and with it a listing that would have
        // been read: nothing is answered, and the listing is made as it always was, which meets
        // its own failure, if any, itself.
        for (SelectRequest& request : requests)
            if (request.rc != code(Result::ok) && request.rc != code(Result::noRow)) sent = false;
        if (!sent)
            for (SelectRequest& request : requests) request.cursor.reset();
        for (int i = 0; i < 3; ++i) *all[i] = std::move(requests[i]);
        return sent;
    }

    // Through a pooler in transaction mode the session keeps no LISTEN, nor one set up on a
    // standby: nothing is heard there.
    bool changesHeard(uint64_t* out) override {
        if (!conn_ || pooled_ || standby_ || PQstatus(conn_.get()) != CONNECTION_OK) return false;
        heard_ += pg::takeNotifications(conn_.get());
        *out = heard_;
        return true;
    }

    struct Sent {
        std::string sql;
        std::vector<std::string> params;
        std::vector<Oid> types;
        bool unnamed = false;  // parsed and run at once, never kept prepared
    };

    // A select's answer in a pipeline: its rows, or no row, or its failure.
    static void answerSelect(SelectRequest& request, int rc, PgResult& result) {
        if (rc == code(Result::ok) && PQntuples(result.get()) == 0)
            rc = code(Result::noRow);
        else if (rc == code(Result::ok))
            request.cursor = std::make_unique<PostgresCursor>(std::move(result));
        request.rc = rc;
    }

    // The statement with the values bound for it since startStatement, to be sent later.
    Sent bound(std::string sql) { return Sent{std::move(sql), std::move(params_), std::move(types_)}; }

    // values_ pointed at the statement's values, as libpq takes them.
    void pointAt(const std::vector<std::string>& params) {
        values_.clear();
        for (const std::string& v : params) values_.push_back(v.c_str());
    }

    // Each statement's answer in a pipeline, in order: answer(i, its result code, its result).
    // A shape whose prepare failed answers with that failure (its execution was skipped with it,
    // and the session has no such statement); one without an answer as a lost connection.
    template <class Answer>
    void eachAnswer(const std::vector<Sent>& sent, const std::vector<std::pair<bool, size_t>>& expected,
                    std::vector<PgResult>& results, Answer answer) {
        PgResult none;
        for (size_t k = 0; k < expected.size(); ++k) {
            const auto [prepare, i] = expected[k];
            PgResult& result = k < results.size() ? results[k] : none;
            const int rc = outcomeInPipeline(result.get());
            if (prepare && rc == code(Result::ok)) continue;
            if (prepare) {
                prepared_.erase(sent[i].sql);
                ++k;
            }
            answer(i, rc, result);
        }
    }

    // Sends the statements in one pipeline, each prepared first where the session has not
    // prepared it, and reads their results up to its sync: expected says what each result
    // answers (a prepare, or statement i). False where not all could be queued (the results then
    // stop short, as on a lost connection).
    bool sendPipeline(std::vector<Sent>& sent, std::vector<std::pair<bool, size_t>>& expected,
                      std::vector<PgResult>& results) {
        // Room for the new shapes first: releasing old ones is a round trip of its own.
        size_t fresh = 0;
        for (const Sent& s : sent) fresh += prepared_.contains(s.sql) ? 0 : 1;
        while (!prepared_.empty() && prepared_.size() + fresh > kPreparedKept) {
            const size_t before = prepared_.size();
            dropLeastRecentlyUsed();
            if (prepared_.size() == before) break;
        }
        PGconn* c = conn_.get();
        if (!PQenterPipelineMode(c)) return false;
        std::vector<std::string> preparedNow;
        bool queued = true;
        for (size_t i = 0; i < sent.size() && queued; ++i) {
            if (record_) record_->push_back(sent[i].sql);
            if (pooled_ || sent[i].unnamed) {
                // Through a pooler in transaction mode no statement is named: another client's
                // session may own the name.
                pointAt(sent[i].params);
                queued = PQsendQueryParams(c, sent[i].sql.c_str(), static_cast<int>(values_.size()),
                                           sent[i].types.data(), values_.data(), nullptr, nullptr, 0);
                if (queued) expected.emplace_back(false, i);
                continue;
            }
            auto found = prepared_.find(sent[i].sql);
            if (found == prepared_.end()) {
                std::string name = "t" + std::to_string(++names_);
                queued = PQsendPrepare(c, name.c_str(), sent[i].sql.c_str(), static_cast<int>(sent[i].types.size()),
                                       sent[i].types.data());
                if (!queued) break;
                expected.emplace_back(true, i);
                found = prepared_.emplace(sent[i].sql, Prepared{name, 0}).first;
                preparedNow.push_back(sent[i].sql);
                ++compiled_;
            }
            found->second.lastUse = ++uses_;
            pointAt(sent[i].params);
            queued = PQsendQueryPrepared(c, found->second.name.c_str(), static_cast<int>(values_.size()),
                                         values_.data(), nullptr, nullptr, 0);
            if (queued) expected.emplace_back(false, i);
        }
        queued = queued && PQpipelineSync(c);
        if (queued) awaitPipeline(results);
        ++roundTrips_;
        if (PQpipelineStatus(c) != PQ_PIPELINE_OFF && !PQexitPipelineMode(c)) giveUp();
        // Shapes prepared in a pipeline that never reached the server are not kept.
        if (!queued || results.size() < expected.size())
            for (const std::string& sql : preparedNow) prepared_.erase(sql);
        return queued;
    }

    int begin(bool write) override {
        if (!conn_) return code(Result::misuse);
        dropHeld();
        readWhatCameWhileIdle();
        rollbackIfInTransaction();
        tx_.end();
        // A writing transaction's mark comes back with its begin, for asking after a lost commit, and
        // beside it the moved mark, read under the lock: no round trip of its own; a reading one's
        // change counter, which starts its snapshot, with its own.
        const std::string versionSql = "SELECT value FROM " + qualified("tessik_state") + " WHERE name='changes'";
        std::string sql = write ? "BEGIN ISOLATION LEVEL READ COMMITTED;" + localSettings() + lockAndMarkSql()
                                : "BEGIN ISOLATION LEVEL REPEATABLE READ;" + localSettings() + versionSql;
        PgResult r;
        int rc = runWithoutValues(sql, true, &r);
        pg::CommitEvidence evidence;
        std::optional<uint64_t> version;
        if (rc == code(Result::ok) && write) rc = readEvidence(r.get(), evidence);
        if (rc == code(Result::ok) && !write && PQntuples(r.get()) == 1)
            version = std::strtoull(PQgetvalue(r.get(), 0, 0), nullptr, 10);
        if (rc != code(Result::ok) && !write && PQstatus(conn_.get()) == CONNECTION_OK) {
            // A state table the server cannot read fails the first statement, as it always did,
            // not the begin.
            rollbackIfInTransaction();
            rc = runWithoutValues("BEGIN ISOLATION LEVEL REPEATABLE READ;" + localSettings(), true, &r);
        }
        if (rc != code(Result::ok)) {
            rollbackIfInTransaction();
            return rc;
        }
        if (!write) {
            tx_.beganReading(version);
            return code(Result::ok);
        }
        std::optional<std::string> movedMark;
        if (PQntuples(r.get()) == 1 && PQnfields(r.get()) == 6)
            movedMark = PQgetisnull(r.get(), 0, 5) ? std::string() : std::string(PQgetvalue(r.get(), 0, 5));
        tx_.beganWriting(std::move(evidence), std::move(movedMark));
        return code(Result::ok);
    }

    // The change counter as the open transaction sees it: a reading one's snapshot starts here.
    bool dataVersion(uint64_t* out) override {
        if (!inTransaction()) return false;
        if (std::optional<uint64_t> version = tx_.versionAtBegin()) {
            *out = *version;
            return true;
        }
        startStatement();
        PgResult r;
        if (run("SELECT value FROM " + qualified("tessik_state") + " WHERE name='changes'", r, false) !=
                code(Result::ok) ||
            PQntuples(r.get()) != 1)
            return false;
        *out = std::strtoull(PQgetvalue(r.get(), 0, 0), nullptr, 10);
        return true;
    }

    int commit() override {
        if (!conn_ || tx_.idle()) return code(Result::misuse);
        endStream();
        int raised = raiseBulkHighWaters();
        if (int rc = raised ? raised : sendHeldInserts()) {
            tx_.end();
            dropHeld();
            rollbackIfInTransaction();
            return rc;
        }
        const bool wrote = tx_.writing();
        pg::CommitEvidence evidence = tx_.takeEvidence();
        std::string saidAhead;
        if (std::optional<int> ahead = tx_.end(&saidAhead)) {
            // Sent with the writer's last steps: what it met, and the server's words of it.
            said_ = std::move(saidAhead);
            rollbackIfInTransaction();
            return *ahead;
        }
        if (PQtransactionStatus(conn_.get()) != PQTRANS_INTRANS) {
            rollbackIfInTransaction();
            return code(Result::ioError);
        }
        // A writer tells the other connections once it committed, in a transaction of its own sent
        // with the commit: the server serialises every committing notifier, and the writer's own
        // commit, which may wait for a synchronous standby, must not hold the others back.
        const std::string sql = std::string(kUnboundedCommitWait) + ";COMMIT";
        PgResult r(wrote && !pooled_
                       ? await(PQsendQuery(conn_.get(), (sql + ";" + pg::notifyAfterCommitSql(schemaName_)).c_str()), 1)
                       : exec(sql));
        ++roundTrips_;
        int rc = outcome(r.get());
        // A transaction the server had already ended answers ROLLBACK to COMMIT.
        if (rc == code(Result::ok) && std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) rc = code(Result::busy);
        // Sent, and no answer: what became of it is the server's to say.
        if (rc != code(Result::ok) && !evidence.mark.empty() &&
            (answer_.late || PQstatus(conn_.get()) != CONNECTION_OK))
            return resolveCommit(evidence);
        rollbackIfInTransaction();
        return rc;
    }

    int rollback() override {
        tx_.end();
        dropHeld();
        rollbackIfInTransaction();
        return code(Result::ok);
    }

    bool inTransaction() const override {
        return conn_ && !tx_.idle() &&
               (tx_.phase() == Phase::committed || PQtransactionStatus(conn_.get()) == PQTRANS_INTRANS);
    }

    bool connectionLost() const override {
        if (!conn_) return false;
        for (int i = 0; i < 2 && tx_.idle() && PQstatus(conn_.get()) == CONNECTION_OK; ++i) PQconsumeInput(conn_.get());
        return PQstatus(conn_.get()) != CONNECTION_OK;
    }

    int64_t statementsCompiled() const override { return compiled_; }

    int64_t statementsHeld() override {
        if (!conn_) return 0;
        PgResult r(exec("SELECT count(*) FROM pg_catalog.pg_prepared_statements"));
        return PQresultStatus(r.get()) == PGRES_TUPLES_OK ? std::strtoll(PQgetvalue(r.get(), 0, 0), nullptr, 10) : -1;
    }

    int integrityCheck(std::vector<std::string>& problems) override {
        if (!conn_) return code(Result::misuse);
        // Every table with every column, and every row of each readable.
        if (int rc = verifyColumns(); rc != code(Result::ok)) {
            if (rc != code(Result::foreignSchema)) return rc;
            problems.push_back("a table or column of the schema is missing");
            return code(Result::ok);
        }
        for (int t = 0; t < kTableCount; ++t) {
            PgResult r;
            startStatement();
            if (int rc = run("SELECT count(*) FROM " + qualified(tableDef(t)->name), r, !inTransaction());
                rc != code(Result::ok)) {
                if (rc == code(Result::ioError)) return rc;
                problems.push_back(std::string(tableDef(t)->name) + ": " + PQresultErrorMessage(r.get()));
            }
        }
        // Where the server has amcheck, the btree indexes against their own structure.
        PgResult r;
        startStatement();
        std::string name = bindText(schemaName_);
        if (int rc = run("SELECT quote_ident(n.nspname) FROM pg_extension e JOIN pg_namespace n ON "
                         "n.oid=e.extnamespace WHERE e.extname='amcheck'",
                         r, !inTransaction());
            rc != code(Result::ok) || PQntuples(r.get()) != 1)
            return rc == code(Result::ioError) ? rc : 0;
        std::string amcheck = PQgetvalue(r.get(), 0, 0);
        int rc = run("SELECT count(" + amcheck +
                         ".bt_index_check(c.oid)) FROM pg_class c JOIN pg_namespace n ON "
                         "n.oid=c.relnamespace JOIN pg_am a ON a.oid=c.relam WHERE n.nspname=" +
                         name + " AND c.relkind='i' AND a.amname='btree'",
                     r, !inTransaction());
        if (rc == code(Result::ioError)) return rc;
        if (rc != code(Result::ok)) problems.push_back(std::string("an index: ") + PQresultErrorMessage(r.get()));
        return code(Result::ok);
    }

    // A role that others share, or that reaches every schema, keeps no user's data bank apart.
    int isolationWarnings(std::vector<std::string>& warnings) override {
        if (!conn_) return code(Result::misuse);
        startStatement();
        std::string name = bindText(schemaName_);
        PgResult r;
        int rc = run(
            std::string(kConnectingRole) +
                "o AS (SELECT nspname::text AS name FROM pg_namespace,me WHERE nspowner=me.oid AND nspname<>" + name +
                " AND nspname LIKE 'tessik\\_user\\_%') "
                "SELECT me.name,me.rolsuper,(SELECT count(*) FROM o),(SELECT string_agg(name,', ') FROM (SELECT name "
                "FROM o ORDER BY name LIMIT 3) f),(SELECT string_agg(pg_get_userbyid(member)::text,', ' ORDER BY 1) "
                "FROM pg_auth_members WHERE roleid=me.oid) FROM me",
            r, !inTransaction());
        if (rc != code(Result::ok)) return rc;
        if (PQntuples(r.get()) != 1) return code(Result::ok);
        const std::string role = PQgetvalue(r.get(), 0, 0);
        const long long others = std::strtoll(PQgetvalue(r.get(), 0, 2), nullptr, 10);
        if (others > 0)
            warnings.push_back("the role " + role + " also owns the data banks of " + std::to_string(others) +
                               " other user(s) (" + PQgetvalue(r.get(), 0, 3) + (others > 3 ? ", ..." : "") +
                               "): whoever connects as " + role +
                               " reads and writes them all; give each person a login role of their own");
        if (!PQgetisnull(r.get(), 0, 4))
            warnings.push_back(std::string("the roles ") + PQgetvalue(r.get(), 0, 4) + " are members of " + role +
                               ": they act as it and read and write this data bank");
        if (std::strcmp(PQgetvalue(r.get(), 0, 1), "t") == 0)
            warnings.push_back("the role " + role + " is a superuser: it reads and writes every user's data bank");
        // A text search index left out at the layout, where pg_trgm's schema or the extension
        // was another role's to drop.
        std::string trgm, elsewhere;
        if (int rc = searchExtension(trgm, &elsewhere)) return rc;
        startStatement();
        if (int rc = run("SELECT count(*) FROM pg_class WHERE relname='notices_text' AND relnamespace=(SELECT oid FROM "
                         "pg_namespace WHERE nspname=" +
                             bindText(schemaName_) + ")",
                         r, !inTransaction()))
            return rc;
        if (std::strcmp(PQgetvalue(r.get(), 0, 0), "0") == 0 && !elsewhere.empty())
            warnings.push_back("the notices have no text search index: pg_trgm lies in schema " + elsewhere +
                               ", which, or the extension, another role than " + role +
                               " or a superuser owns and could drop with the index; searches read every notice");
        return code(Result::ok);
    }

    // Copies of a user's data bank on a server are the server's business: pg_dump of the schema.
    int backupTo(const std::string&) override { return code(Result::notOffered); }
    int restoreFrom(const std::string&, const std::string&, std::vector<std::string>& problems) override {
        problems.push_back("a data bank on a server is restored with pg_restore of its schema");
        return code(Result::notOffered);
    }

    int insertKeepingId(int table, const std::vector<Assignment>& values) override {
        if (values.empty() || values[0].column != 0) return code(Result::misuse);
        if (int rc = prepareWrite()) return rc;
        startStatement();
        const std::string sql = keepingIdSql(table, values);
        PgResult r;
        return run(sql, r, false);
    }

    // Inside a transaction, held until kHeldRows rows or kHeldBytes of values are, then sent in
    // one pipeline: a copy of many rows pays a round trip for each batch, not for each row.
    int insertKeepingIdHeld(int table, const std::vector<Assignment>& values) override {
        if (values.empty() || values[0].column != 0) return code(Result::misuse);
        if (tx_.idle()) return insertKeepingId(table, values);  // a statement of its own
        if (int rc = prepareWrite()) return rc;
        startStatement();
        return hold(keepingIdSql(table, values));
    }

    // A large import's transaction, begun as any writing one, whose ids the engine hands out
    // itself: it holds the write lock, so no other writer hands out one meanwhile, and the ids are
    // those the server would have given (above every id a table ever had). Inserts, and plans that
    // need no answer, are held and sent in batches, with the next statement that needs one or at
    // the commit, where the tables' high-water marks are raised to the last ids given: the whole
    // import costs a round trip for each answer it needs and each batch, not for each row. A held
    // statement the server refuses fails the call that sent it, and so the transaction.
    int beginBulk(uint64_t notices) override {
        (void)notices;
        if (int rc = begin(true)) return rc;
        std::string sql = "SELECT ";
        for (int t = 0; t < kTableCount; ++t) {
            const TableDef& def = *tableDef(t);
            sql += std::string(t ? "," : "") + "(SELECT GREATEST(value,(SELECT coalesce(max(" + columnName(def, 0) +
                   "),0) FROM " + qualified(def.name) + ")) FROM " + qualified("tessik_state") +
                   " WHERE name='next:" + std::string(def.name) + "')";
        }
        startStatement();
        PgResult r;
        int rc = run(sql, r, false);
        if (rc == code(Result::ok) && PQntuples(r.get()) != 1) rc = code(Result::foreignSchema);
        if (rc != code(Result::ok)) {
            rollback();
            return rc;
        }
        // A table without its high-water row (not laid out by this engine) keeps the server's ids.
        for (int t = 0; t < kTableCount; ++t)
            bulkNext_[t] = PQgetisnull(r.get(), 0, t)
                               ? std::nullopt
                               : std::optional<uint64_t>(std::strtoull(PQgetvalue(r.get(), 0, t), nullptr, 10));
        for (int t = 0; t < kTableCount; ++t) bulkFrom_[t] = bulkNext_[t].value_or(0);
        bulk_ = true;
        return code(Result::ok);
    }

    // A check or update of a notice this bulk transaction added, by its id, which nothing erased
    // since: it is there, as one row (a held insert the server refuses fails the transaction all
    // the same).
    bool insertedInBulk(const BatchStep& step) const {
        if (step.table != kNoticesTable || step.where.size() != 1 || step.where[0].conditions.size() != 1) return false;
        const Condition& c = step.where[0].conditions[0];
        return c.column == 0 && c.match == Match::equal && !c.value.isText && bulkNotices_.contains(c.value.number);
    }

    // Whether the plan's ids are the bulk transaction's to hand out: every insert's table has them.
    bool bulkIds(std::span<const BatchStep> steps) const {
        if (!bulk_) return false;
        for (const BatchStep& step : steps)
            if (step.kind == BatchStep::Kind::insert && !bulkNext_[step.table]) return false;
        return true;
    }

    // The statement bound since startStatement held for the next batch; the batch sent once it is
    // large enough (its failure then this call's).
    int hold(std::string sql) {
        for (const std::string& value : params_) heldBytes_ += value.size();
        held_.push_back(bound(std::move(sql)));
        return held_.size() >= kHeldRows || heldBytes_ >= kHeldBytes ? sendHeldInserts() : code(Result::ok);
    }

    // The high-water marks raised to the bulk transaction's last ids, held with the rest.
    int raiseBulkHighWaters() {
        if (!bulk_) return code(Result::ok);
        bulk_ = false;
        bulkNotices_.clear();
        for (int t = 0; t < kTableCount; ++t) {
            if (!bulkNext_[t] || *bulkNext_[t] == bulkFrom_[t]) continue;
            startStatement();
            const std::string sql = "UPDATE " + qualified("tessik_state") + " SET value=GREATEST(value," +
                                    bind(ColumnValue{false, *bulkNext_[t], {}}) +
                                    ") WHERE name=" + bindText("next:" + std::string(tableDef(t)->name));
            if (int rc = hold(sql)) return rc;
        }
        return code(Result::ok);
    }

    // The statement bound since startStatement sent behind what was held, in one pipeline: the
    // first failure among those, else its own result.
    int runAfterHeld(const std::string& sql, PgResult& out) {
        std::vector<Sent> sent = std::exchange(held_, {});
        heldBytes_ = 0;
        if (!inTransaction() || PQpipelineStatus(conn_.get()) != PQ_PIPELINE_OFF) return code(Result::transactionLost);
        sent.push_back(bound(sql));
        std::vector<std::pair<bool, size_t>> expected;
        std::vector<PgResult> results;
        sendPipeline(sent, expected, results);
        int failed = code(Result::ok), last = code(Result::ioError);
        size_t answered = 0;
        eachAnswer(sent, expected, results, [&](size_t i, int rc, PgResult& result) {
            ++answered;
            if (i + 1 == sent.size()) {
                last = rc;
                out = std::move(result);
            } else if (failed == code(Result::ok)) {
                failed = rc;
            }
        });
        answer_.sent = true;
        if (failed != code(Result::ok)) return failed;
        return answered < sent.size() ? code(Result::ioError) : last;
    }

    // The held inserts in one pipeline: the first failure among them, or a lost connection's.
    int sendHeldInserts() override {
        if (held_.empty()) return code(Result::ok);
        std::vector<Sent> sent = std::exchange(held_, {});
        heldBytes_ = 0;
        if (!conn_ || !inTransaction() || PQpipelineStatus(conn_.get()) != PQ_PIPELINE_OFF)
            return code(Result::transactionLost);
        std::vector<std::pair<bool, size_t>> expected;
        std::vector<PgResult> results;
        sendPipeline(sent, expected, results);
        int failed = code(Result::ok);
        size_t answered = 0;
        eachAnswer(sent, expected, results, [&](size_t, int rc, PgResult&) {
            ++answered;
            if (failed == code(Result::ok)) failed = rc;
        });
        if (failed == code(Result::ok) && answered < sent.size()) failed = code(Result::ioError);
        return failed;
    }

    // Rows one at a time as the server sends them (libpq's single-row mode), inside a transaction:
    // a table of any size is never held whole. Outside one, as select().
    int selectStreamed(int table, const std::vector<int>& columns, std::unique_ptr<Cursor>& out) override {
        if (!conn_ || tx_.idle() || !inTransaction() || pooled_) return select(table, columns, {}, out);
        if (int rc = sendHeldInserts()) return rc;
        startStatement();
        const std::string sql = selectSql(table, columns, {});
        if (record_) record_->push_back(sql);
        int queued = 0;
        if (int rc = send(sql, &queued)) return rc;
        if (!queued || !PQsetSingleRowMode(conn_.get())) {
            streaming_ = true;
            endStream();
            return code(Result::ioError);
        }
        streaming_ = true;
        auto cursor = std::make_unique<StreamedCursor>(*this);
        if (int rc = cursor->step()) return rc;
        out = std::move(cursor);
        return code(Result::ok);
    }

    int idHighWater(int table, uint64_t* value) override {
        *value = 0;
        const TableDef& def = *tableDef(table);
        startStatement();
        std::string id = columnName(def, 0);
        std::string sql = "SELECT GREATEST(value,(SELECT coalesce(max(" + id + "),0) FROM " + qualified(def.name) +
                          ")) FROM " + qualified("tessik_state") +
                          " WHERE name=" + bindText("next:" + std::string(def.name));
        PgResult r;
        if (int rc = run(sql, r, !inTransaction())) return rc;
        if (PQntuples(r.get()) == 1) *value = std::strtoull(PQgetvalue(r.get(), 0, 0), nullptr, 10);
        return code(Result::ok);
    }

    int raiseIdHighWater(int table, uint64_t value) override {
        if (int rc = prepareWrite()) return rc;
        const TableDef& def = *tableDef(table);
        startStatement();
        std::string sql = withChange(true) + "UPDATE " + qualified("tessik_state") + " SET value=GREATEST(value," +
                          bind(ColumnValue{false, value, {}}) +
                          ") WHERE name=" + bindText("next:" + std::string(def.name));
        PgResult r;
        return run(sql, r, false);
    }

    // The mark is a row of the state table whose name carries where the bank went.
    std::string markQuery() const {
        return "(SELECT substr(name,10) FROM " + qualified("tessik_state") + " WHERE name LIKE 'moved to %' LIMIT 1)";
    }

    int movedMark(std::string& where) override {
        where.clear();
        if (!conn_) return code(Result::misuse);
        if (markAtOpen_ && markRound_ == roundTrips_ && tx_.idle()) {
            where = *markAtOpen_;  // read by the open, and nothing asked of the server since
            return code(Result::ok);
        }
        if (tx_.movedMarkAtLock() && tx_.phase() == Phase::writing && inTransaction()) {
            where = *tx_.movedMarkAtLock();  // read by the begin that took the lock
            return code(Result::ok);
        }
        PgResult r;
        startStatement();
        int rc = run("SELECT " + markQuery(), r, !inTransaction());
        if (rc == code(Result::ok) && PQntuples(r.get()) == 1 && !PQgetisnull(r.get(), 0, 0))
            where = PQgetvalue(r.get(), 0, 0);
        return rc;
    }

    int setMovedMark(const std::string& where) override {
        if (!inTransaction()) return code(Result::misuse);
        if (int rc = prepareWrite()) return rc;
        startStatement();
        std::string sql = "DELETE FROM " + qualified("tessik_state") + " WHERE name LIKE 'moved to %'";
        if (!where.empty())
            sql = "WITH d AS (" + sql + ") INSERT INTO " + qualified("tessik_state") + " VALUES(" +
                  bindText("moved to " + where) + ",1)";
        PgResult r;
        if (int rc = run(sql, r, false)) return rc;
        // The owner's own right to write the four tables goes with the mark: a single write that
        // was already waiting for the move's lock is checked once it has the lock, and refused.
        std::string tables;
        for (int t = 0; t < kTableCount; ++t) tables += (t ? "," : "") + qualified(tableDef(t)->name);
        return runWithoutValues((where.empty() ? "GRANT INSERT,UPDATE,DELETE ON " + tables + " TO CURRENT_USER"
                                               : "REVOKE INSERT,UPDATE,DELETE ON " + tables + " FROM CURRENT_USER"),
                                false);
    }

    // The schema's layout and the rows copied into it commit together: a copy that fails or is
    // killed leaves no schema that looks like an empty bank.
    int openLaidOutAtCommit(const std::string&) override {
        if (conn_) return code(Result::misuse);
        refusal_.clear();
        markAtOpen_.reset();
        if (int rc = connect()) return rc;
        PQsetNoticeProcessor(
            conn_.get(), [](void*, const char*) {}, nullptr);
        PgResult r;
        int rc = setUpSession();
        if (rc == code(Result::ok)) rc = runWithoutValues("BEGIN ISOLATION LEVEL READ COMMITTED", false);
        bool raced = false;  // another first open laid it out meanwhile: this copy fails, as busy
        if (rc == code(Result::ok)) rc = openSchemaInTransaction(true, raced);
        if (raced && rc != code(Result::ok)) rc = code(Result::busy);
        if (rc == code(Result::ok)) rc = runWithoutValues(lockAndMarkSql(), false, &r);
        pg::CommitEvidence evidence;
        if (rc == code(Result::ok)) rc = readEvidence(r.get(), evidence);
        if (rc != code(Result::ok)) {
            conn_.reset();
            return rc;
        }
        tx_.beganWriting(std::move(evidence), std::nullopt);
        return code(Result::ok);
    }

    // Every table locked against every writer, statements outside a transaction too (which take
    // no lock of the state table), before the snapshot the copy reads is taken.
    int beginExclusive() override {
        if (!conn_) return code(Result::misuse);
        readWhatCameWhileIdle();
        rollbackIfInTransaction();
        std::string lock = "LOCK TABLE " + qualified("tessik_state");
        for (int t = 0; t < kTableCount; ++t) lock += "," + qualified(tableDef(t)->name);
        lock += " IN EXCLUSIVE MODE;";
        PgResult r;
        int rc = runWithoutValues("BEGIN ISOLATION LEVEL REPEATABLE READ;" + lockAndMarkSql(lock), true, &r);
        pg::CommitEvidence evidence;
        if (rc == code(Result::ok)) rc = readEvidence(r.get(), evidence);
        if (rc != code(Result::ok)) {
            rollbackIfInTransaction();
            return rc;
        }
        tx_.beganWriting(std::move(evidence), std::nullopt);
        return code(Result::ok);
    }

    // The schemas of users on this server, whether or not this connection is open yet.
    int listUsers(const std::string&, std::vector<uint32_t>& users) override {
        users.clear();
        // Without a connection of the bank's own, one with the same time limits, closed again
        // after: the bank is not open for it.
        const bool borrowed = !conn_;
        if (borrowed)
            if (int rc = connect()) return rc;
        const char* sql = "SELECT substr(nspname,13) FROM pg_namespace WHERE nspname ~ '^tessik_user_[0-9]{1,10}$'";
        PgResult r(exec(sql));
        ++roundTrips_;
        int rc = outcome(r.get());
        for (int i = 0; rc == code(Result::ok) && i < PQntuples(r.get()); ++i) {
            uint64_t id = std::strtoull(PQgetvalue(r.get(), i, 0), nullptr, 10);
            if (id <= UINT32_MAX) users.push_back(static_cast<uint32_t>(id));
        }
        if (borrowed) {
            r.reset();
            conn_.reset();
            prepared_.clear();
        }
        std::sort(users.begin(), users.end());
        return rc;
    }

    void useSearchIndexes(bool on) override {
        searchIndexes_ = on;
        if (conn_) runWithoutValues(on ? "SET enable_bitmapscan=on" : "SET enable_bitmapscan=off", true);
    }

    void recordStatements(std::vector<std::string>* sink) override { record_ = sink; }

    int64_t roundTrips() const override { return roundTrips_; }

    int layOutEarlierVersion(int version) override {
        if (!conn_ || inTransaction() || version < 2 || version > 3) return code(Result::misuse);
        std::string sql = "BEGIN;";
        if (version == 2) {
            for (const CascadeTrigger& t : kCascadeTriggers)
                sql += "DROP TABLE " + qualified(tableDef(t.table)->name) + ";DROP FUNCTION " + qualified(t.name) +
                       "() CASCADE;DELETE FROM " + qualified("tessik_state") +
                       " WHERE name='next:" + std::string(tableDef(t.table)->name) + "';";
        } else {
            sql += pg::addedColumnsSql(schema_, kStoreTablesSince, false);
        }
        return runWithoutValues(sql + "UPDATE " + qualified("tessik_state") + " SET value=" + std::to_string(version) +
                                    " WHERE name='version';COMMIT",
                                true);
    }

private:
    // A streamed select's rows (selectStreamed): each step reads the next from the connection.
    class StreamedCursor final : public Cursor {
    public:
        explicit StreamedCursor(PostgresStorage& storage) : storage_(storage) {}
        ~StreamedCursor() override { storage_.endStream(); }
        int step() override {
            row_.reset();
            const int rc = storage_.nextStreamedRow(row_);
            // Room for every column before the first is read: a row's texts stay valid together.
            if (rc == code(Result::ok)) texts_.resize(static_cast<size_t>(PQnfields(row_.get())));
            return rc;
        }
        uint64_t integer(int index) override { return std::strtoull(PQgetvalue(row_.get(), 0, index), nullptr, 10); }
        std::u16string_view text(int index) override {
            std::u16string& out = texts_[static_cast<size_t>(index)];
            pg::fromStored({PQgetvalue(row_.get(), 0, index), static_cast<size_t>(PQgetlength(row_.get(), 0, index))},
                           out);
            return out;
        }

    private:
        PostgresStorage& storage_;
        PgResult row_;
        std::vector<std::u16string> texts_;
    };

    // The next row of the streamed select into row: 0; 100 at its end; else its failure. Each
    // awaited as await() awaits an answer.
    int nextStreamedRow(PgResult& row) {
        if (!streaming_) return code(Result::noRow);
        PgResult r(awaitNext());
        if (r && PQresultStatus(r.get()) == PGRES_SINGLE_TUPLE) {
            row = std::move(r);
            return code(Result::ok);
        }
        const int rc = !r && !answer_.late && PQstatus(conn_.get()) == CONNECTION_OK ? code(Result::noRow)
                       : r && PQresultStatus(r.get()) == PGRES_TUPLES_OK             ? code(Result::noRow)
                                                                                     : outcome(r.get());
        endStream();
        return rc;
    }

    // Nothing held or streamed, and no id of a bulk transaction, outlives its transaction.
    void dropHeld() {
        endStream();
        held_.clear();
        heldBytes_ = 0;
        bulk_ = false;
        bulkNotices_.clear();
    }

    // The rest of a streamed select read and dropped, so that the connection takes statements
    // again.
    void endStream() {
        if (!streaming_) return;
        streaming_ = false;
        while (PGresult* r = awaitNext()) PQclear(r);
    }

    // The next result of what was sent, or nullptr at its end (or without an answer in time, as
    // await() gives up).
    PGresult* awaitNext() {
        PGconn* c = conn_.get();
        if (PQstatus(c) != CONNECTION_OK) return PQgetResult(c);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerMs_);
        for (int f; (f = PQflush(c)) != 0;) {
            if (f < 0) return nullptr;
            if (!ready(POLLIN | POLLOUT, deadline)) return giveUp();
            if (!PQconsumeInput(c)) break;
        }
        while (PQisBusy(c) && PQstatus(c) == CONNECTION_OK) {
            if (!ready(POLLIN, deadline)) return giveUp();
            if (!PQconsumeInput(c)) break;
        }
        return PQgetResult(c);
    }

    using Phase = pg::TransactionState::Phase;

    std::string qualified(std::string_view table) const { return pg::qualified(schema_, table); }

    // The write lock, then the change counter raised and the transaction's mark left, in one
    // round trip: the mark's name, the counter, the transaction's id and the server's system
    // identifier and timeline come back, and the moved mark beside them. In a reading transaction the counter's row was
    // changed by every writer that committed since its snapshot, so that the raise fails then (serialization failure:
    // busy) instead of writing on what the transaction read.
    std::string lockAndMarkSql(const std::string& lock = {}) const {
        const std::string state = qualified("tessik_state");
        return (lock.empty() ? "LOCK TABLE " + state + " IN EXCLUSIVE MODE;" : lock) + "WITH c AS (UPDATE " + state +
               " SET value=value+1 WHERE name='changes' RETURNING value),m AS (INSERT INTO " + state +
               "(name,value) SELECT 'commit:'||gen_random_uuid(),value FROM c RETURNING name,value),p AS (DELETE "
               "FROM " +
               state + " WHERE name LIKE 'commit:%' AND value<=(SELECT value FROM c)-" + std::to_string(kMarksKept) +
               " AND (SELECT value FROM c)%" + std::to_string(kMarksPruned) +
               "=0) SELECT m.name,m.value,pg_current_xact_id(),(SELECT system_identifier FROM "
               "pg_control_system())::text," +
               kTimeline + "," + markQuery() + " FROM m";
    }

    // A write outside a transaction is a transaction of its own, and raises the counter as one:
    // the start of its WITH, and `alone` where it has no other.
    std::string withChange(bool alone = false) const {
        std::string with = "WITH ";
        if (tx_.idle())
            with += "changed AS (UPDATE " + qualified("tessik_state") + " SET value=value+1 WHERE name='changes')" +
                    (alone ? " " : ",");
        else if (alone)
            return {};
        return with;
    }

    // Through a pooler in transaction mode, the session's settings for each transaction: the
    // server connection it runs on may have been set up by another client, or not at all.
    std::string localSettings() const {
        if (!pooled_) return {};
        return "SET LOCAL lock_timeout=" + std::to_string(kLockTimeoutMs) +
               ";SET LOCAL statement_timeout=" + std::to_string(answerMs_ - connectMs_) +
               ";SET LOCAL synchronous_commit=on;SET LOCAL search_path=pg_catalog;" +
               (searchIndexes_ ? "" : "SET LOCAL enable_bitmapscan=off;");
    }

    int setUpSession() {
        PQsetnonblocking(conn_.get(), 1);  // every wait is the engine's own, bounded
        // A lock or statement timeout the server or the connection string gives is kept.
        std::string sql = "SELECT set_config('lock_timeout','" + std::to_string(kLockTimeoutMs) +
                          "',false) WHERE current_setting('lock_timeout')='0';SELECT "
                          "set_config('statement_timeout','" +
                          std::to_string(kStatementTimeoutMs) +
                          "',false) WHERE current_setting('statement_timeout')='0';SET synchronous_commit=on;SET "
                          "client_encoding='UTF8';SET search_path=pg_catalog;"
                          "SET standard_conforming_strings=on;";
        if (!searchIndexes_) sql += "SET enable_bitmapscan=off;";
        // A new session has heard nothing of what was written before it.
        ++heard_;
        if (!pooled_) sql += pg::listenSql(schemaName_) + ";";
        sql += "SELECT setting,pg_is_in_recovery() FROM pg_settings WHERE name='statement_timeout'";
        PgResult r;
        int rc = runWithoutValues(sql, false, &r);
        if (rc == code(Result::ok) && PQntuples(r.get()) == 1) {
            answerMs_ = std::strtoll(PQgetvalue(r.get(), 0, 0), nullptr, 10) + connectMs_;
            standby_ = std::strcmp(PQgetvalue(r.get(), 0, 1), "t") == 0;
            primarySeen_ |= !standby_;
        }
        return rc;
    }

    // A new connection, with the engine's time limits where the url and the environment set none.
    int connect() {
        std::vector<const char*> keywords, values;
        severalHosts_ = pg::namesSeveralHosts(url_);
        pg::addConnectionDefaults(severalHosts_, keywords, values);
        // Last, so that what the url sets wins.
        keywords.push_back("dbname");
        values.push_back(url_.c_str());
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        auto start = std::chrono::steady_clock::now();
        conn_.reset(PQconnectdbParams(keywords.data(), values.data(), 1));
        ++roundTrips_;
        prepared_.clear();  // statements live with their connection
        connectMs_ = connectTimeoutMs();
        answerMs_ = kStatementTimeoutMs + connectMs_;
        if (PQstatus(conn_.get()) == CONNECTION_OK) return code(Result::ok);
        bool late = connectTimedOut(start);
        // A server that did not answer in time has no words of its own to say.
        if (!late) refusal_ = failureInWords(PQerrorMessage(conn_.get()));
        conn_.reset();
        return late ? code(Result::noAnswer) : code(Result::cannotOpen);
    }

    // Whether another host of the url than the one connected takes writes now: a primary promoted
    // while this one stopped answering. Each asked with a short time limit of its own.
    bool anotherTookOver() const {
        PQconninfoOption* options = PQconninfo(conn_.get());
        if (!options) return false;
        std::vector<std::string> hosts, addrs, ports;
        std::vector<const char*> keywords, values;
        auto split = [](const char* list, std::vector<std::string>& out) {
            std::string item;
            for (const char* c = list;; ++c) {
                if (*c == ',' || *c == 0) {
                    out.push_back(item);
                    item.clear();
                    if (*c == 0) break;
                } else {
                    item += *c;
                }
            }
        };
        for (PQconninfoOption* o = options; o->keyword; ++o) {
            if (!o->val) continue;
            std::string_view k = o->keyword;
            if (k == "host")
                split(o->val, hosts);
            else if (k == "hostaddr")
                split(o->val, addrs);
            else if (k == "port")
                split(o->val, ports);
            else if (k != "connect_timeout" && k != "target_session_attrs") {
                keywords.push_back(o->keyword);
                values.push_back(o->val);
            }
        }
        const std::string ourHost = PQhost(conn_.get()) ? PQhost(conn_.get()) : "";
        const std::string ourPort = PQport(conn_.get()) ? PQport(conn_.get()) : "";
        const size_t n = std::max(hosts.size(), addrs.size());
        bool found = false;
        for (size_t i = 0; i < n && !found; ++i) {
            auto at = [&](const std::vector<std::string>& list) {
                return list.empty() ? std::string() : list[list.size() == 1 ? 0 : std::min(i, list.size() - 1)];
            };
            std::string host = at(hosts), addr = at(addrs), port = at(ports);
            if ((host == ourHost || addr == ourHost) && port == ourPort) continue;
            std::vector<const char*> k = keywords, v = values;
            for (auto [key, value] : {std::pair{"host", &host}, {"hostaddr", &addr}, {"port", &port}})
                if (!value->empty()) {
                    k.push_back(key);
                    v.push_back(value->c_str());
                }
            k.insert(k.end(), {"connect_timeout", "target_session_attrs", nullptr});
            v.insert(v.end(), {"2", "read-write", nullptr});
            std::unique_ptr<PGconn, ConnDeleter> probe(PQconnectdbParams(k.data(), v.data(), 0));
            found = PQstatus(probe.get()) == CONNECTION_OK;
        }
        PQconninfoFree(options);
        return found;
    }

    // The connection's connect_timeout in ms (libpq waits at least 2 s), 0 for none.
    int64_t connectTimeoutMs() const {
        int64_t seconds = 0;
        if (PQconninfoOption* options = PQconninfo(conn_.get())) {
            for (PQconninfoOption* o = options; o->keyword; ++o)
                if (o->val && std::strcmp(o->keyword, "connect_timeout") == 0) seconds = std::atoll(o->val);
            PQconninfoFree(options);
        }
        return seconds <= 0 ? 0 : std::max<int64_t>(seconds, 2) * 1000;
    }

    // Whether a connection attempt failed at its time limit rather than being refused.
    bool connectTimedOut(std::chrono::steady_clock::time_point start) const {
        if (std::strstr(PQerrorMessage(conn_.get()), "timeout expired")) return true;
        auto spent = std::chrono::steady_clock::now() - start;
        return connectMs_ > 0 && spent >= std::chrono::milliseconds(connectMs_ - 100);
    }

    // What the lock and mark of a writing transaction returned (lockAndMarkSql): a state table
    // without the counter's row is not the one this engine laid out.
    static int readEvidence(const PGresult* r, pg::CommitEvidence& out) {
        out = {};
        if (!r || PQresultStatus(r) != PGRES_TUPLES_OK) return code(Result::failed);
        if (PQntuples(r) != 1) return code(Result::foreignSchema);
        out.mark = PQgetvalue(r, 0, 0);
        out.changes = std::strtoll(PQgetvalue(r, 0, 1), nullptr, 10);
        out.xid = PQgetvalue(r, 0, 2);
        out.system = PQgetvalue(r, 0, 3);
        out.timeline = PQgetvalue(r, 0, 4);
        return code(Result::ok);
    }

    // The fate of the transaction whose commit got no answer, asked on a new connection. Its mark
    // on the server reached says it is there. Without the mark, it is lost where the server is
    // the same one or one promoted from its standby (the same system) that has not since
    // committed so many transactions that the mark could have been cleared; on the very server it
    // began on (the same timeline) it may still be running for a moment (its server has not yet
    // seen its client go), which its id tells there. Anything else is unknown.
    int resolveCommit(const pg::CommitEvidence& e) {
        if (!reconnect()) return code(Result::outcomeUnknown);
        auto until = std::chrono::steady_clock::now() + kOutcomeWait;
        for (;;) {
            startStatement();
            std::string sql = "SELECT EXISTS(SELECT 1 FROM " + qualified("tessik_state") +
                              " WHERE name=" + bindText(e.mark) + "),(SELECT value FROM " + qualified("tessik_state") +
                              " WHERE name='changes'),(SELECT system_identifier FROM pg_control_system())::text," +
                              kTimeline;
            PgResult r;
            if (execute(sql, r) != code(Result::ok) || PQntuples(r.get()) != 1 || PQgetisnull(r.get(), 0, 1))
                return code(Result::outcomeUnknown);
            if (std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0) return code(Result::ok);
            const int64_t changes = std::strtoll(PQgetvalue(r.get(), 0, 1), nullptr, 10);
            if (e.system != PQgetvalue(r.get(), 0, 2) || PQgetisnull(r.get(), 0, 3) ||
                changes >= e.changes + kMarksKept - kMarksPruned)
                return code(Result::outcomeUnknown);
            if (e.timeline != PQgetvalue(r.get(), 0, 3)) return code(Result::transactionLost);
            startStatement();
            PgResult s;
            if (execute("SELECT pg_xact_status(" + bindText(e.xid) + "::xid8)", s) != code(Result::ok)) {
                // An id beyond every one this server gave (it lost the end of its log in a crash):
                // it ran no such transaction now.
                const char* state = s ? PQresultErrorField(s.get(), PG_DIAG_SQLSTATE) : nullptr;
                bool never = state && std::strcmp(state, "22023") == 0 && PQstatus(conn_.get()) == CONNECTION_OK;
                return never ? code(Result::transactionLost) : code(Result::outcomeUnknown);
            }
            const bool running = PQntuples(s.get()) == 1 && !PQgetisnull(s.get(), 0, 0) &&
                                 std::string_view(PQgetvalue(s.get(), 0, 0)) == "in progress";
            if (!running) return code(Result::transactionLost);  // ended without its mark
            if (std::chrono::steady_clock::now() >= until) return code(Result::outcomeUnknown);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // A write outside a transaction that went through is its own commit: the other connections
    // are told after it, as after a writing transaction's commit (a round trip of its own).
    int toldOthers(int rc) {
        if (rc == code(Result::ok) && tx_.idle() && !pooled_ && conn_ && PQstatus(conn_.get()) == CONNECTION_OK)
            PQclear(exec(pg::notifyAfterCommitSql(schemaName_)));
        return rc;
    }

    // A write outside a transaction is its own commit: lost after it was sent, its fate is unknown.
    int writeOutcome(int rc) const {
        return tx_.writeAloneOutcome(rc, answer_, PQstatus(conn_.get()) != CONNECTION_OK);
    }

    // The result of what was sent last, as the component names it; a failure the server worded
    // is kept in its words for the host (see serverSaid).
    int outcome(const PGresult* r) const {
        const int rc = answer_.late ? code(Result::noAnswer) : resultCode(conn_.get(), r);
        if (rc != code(Result::ok) && r) {
            if (std::string words = serverWords(r); !words.empty()) said_ = std::move(words);
        }
        return rc;
    }

    // The statements in text, and prepared ones, each answer awaited at most answerMs_.
    PGresult* exec(const std::string& sql) { return await(PQsendQuery(conn_.get(), sql.c_str())); }

    // Waits for the answer to what was just sent: the last result, or the first that failed, as
    // PQexec gives them. Without an answer in time the connection is shut, so that it counts as
    // lost and is replaced, and answer_.late tells why.
    // Results after the one numbered `last` (from 0), where given, are read and left aside.
    PGresult* await(int sent, int last = -1) {
        answer_.late = false;
        PGconn* c = conn_.get();
        if (!sent) return nullptr;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerMs_);
        for (int f; (f = PQflush(c)) != 0;) {
            if (f < 0) return nullptr;
            if (!ready(POLLIN | POLLOUT, deadline)) return giveUp();
            if (!PQconsumeInput(c)) break;
        }
        PGresult* kept = nullptr;
        for (int n = 0;; ++n) {
            while (PQisBusy(c) && PQstatus(c) == CONNECTION_OK) {
                if (!ready(POLLIN, deadline)) {
                    if (last >= 0 && n > last) {
                        // What was awaited came: the rest is not, and the connection is given up
                        // without it, to be replaced at the next call.
                        ::shutdown(PQsocket(c), SHUT_RDWR);
                        PQconsumeInput(c);
                        while (PGresult* rest = PQgetResult(c)) PQclear(rest);
                        return kept;
                    }
                    PQclear(kept);
                    return giveUp();
                }
                if (!PQconsumeInput(c)) break;
            }
            PGresult* r = PQgetResult(c);
            if (!r) break;
            ExecStatusType s = kept ? PQresultStatus(kept) : PGRES_EMPTY_QUERY;
            if ((last >= 0 && n > last) || s == PGRES_FATAL_ERROR || s == PGRES_BAD_RESPONSE) {
                PQclear(r);
            } else {
                PQclear(kept);
                kept = r;
            }
        }
        return kept;
    }

    // Whether the connection's socket is ready for events before the deadline. On a failover
    // cluster, a server silent for kSilentProbe is given up as soon as another host took over.
    bool ready(short events, std::chrono::steady_clock::time_point deadline) const {
        int fd = PQsocket(conn_.get());
        if (fd < 0) return true;  // libpq meets the error itself
        auto probeAt = std::chrono::steady_clock::now() + kSilentProbe;
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            if (answerMs_ > 0 && left.count() <= 0) return false;
            if (severalHosts_ && now >= probeAt) {
                if (anotherTookOver()) return false;
                probeAt = std::chrono::steady_clock::now() + kSilentProbe;
                continue;
            }
            int64_t wait = answerMs_ > 0 ? std::min<int64_t>(left.count(), 1 << 30) : -1;
            if (severalHosts_) {
                auto untilProbe = std::chrono::duration_cast<std::chrono::milliseconds>(probeAt - now).count() + 1;
                wait = wait < 0 ? untilProbe : std::min<int64_t>(wait, untilProbe);
            }
            pollfd p{fd, events, 0};
            int n = ::poll(&p, 1, static_cast<int>(wait));
            if (n != 0 && !(n < 0 && errno == EINTR)) return true;
        }
    }

    PGresult* giveUp() {
        answer_.late = true;
        ::shutdown(PQsocket(conn_.get()), SHUT_RDWR);
        PQconsumeInput(conn_.get());  // meets the end it made: the connection is lost
        while (PGresult* r = PQgetResult(conn_.get())) PQclear(r);
        return nullptr;
    }

    // Reads what the server sent while the connection was idle, without waiting: a server that
    // ended the connection (stopped, restarted, or an administrator's command) is noticed here,
    // before a statement is sent on it.
    void readWhatCameWhileIdle() {
        // The second read meets the end of the connection after the first took its last message.
        for (int i = 0; i < 2 && PQstatus(conn_.get()) == CONNECTION_OK; ++i) PQconsumeInput(conn_.get());
        // The notifications that came are counted, so that none piles up in the session.
        if (!pooled_) heard_ += pg::takeNotifications(conn_.get());
    }

    // Back to no transaction, whatever the server's side was left in.
    void rollbackIfInTransaction() {
        if (!conn_) return;
        if (PQstatus(conn_.get()) != CONNECTION_OK) return;
        PGTransactionStatusType s = PQtransactionStatus(conn_.get());
        if (s == PQTRANS_INTRANS || s == PQTRANS_INERROR) {
            PgResult r(exec("ROLLBACK"));
            ++roundTrips_;
        }
    }

    // Connects again when the connection was lost; only outside a transaction.
    bool reconnect() {
        PQreset(conn_.get());
        ++roundTrips_;
        prepared_.clear();
        answer_.late = false;
        if (PQstatus(conn_.get()) != CONNECTION_OK || setUpSession() != code(Result::ok)) return false;
        if (!standbyAfterPrimary()) return true;
        ::shutdown(PQsocket(conn_.get()), SHUT_RDWR);
        PQconsumeInput(conn_.get());  // lost, as the next call finds it
        return false;
    }

    // A bank that reached a primary takes no standby found at its address since (the primary
    // failed over, and this one follows the new): what it would read is behind what was written.
    bool standbyAfterPrimary() const { return standby_ && primarySeen_; }

    // A statement without values; retried once on a new connection when `retry` and the
    // connection was lost.
    int runWithoutValues(const std::string& sql, bool retry, PgResult* out = nullptr) {
        if (PQstatus(conn_.get()) != CONNECTION_OK && (!retry || !reconnect())) return code(Result::ioError);
        PgResult r(exec(sql));
        ++roundTrips_;
        if (record_) record_->push_back(sql);
        int rc = outcome(r.get());
        if (rc != code(Result::ok) && retry && PQstatus(conn_.get()) != CONNECTION_OK && reconnect()) {
            r.reset(exec(sql));
            ++roundTrips_;
            rc = outcome(r.get());
        }
        if (out) *out = std::move(r);
        return rc;
    }

    // The statements of the writes, their values bound in params_. An insert's id as SQLite's
    // AUTOINCREMENT gives it: above every id the table ever had, and taken back with the
    // transaction that took it. In a batch (step at index i), an insert whose id a later step
    // takes leaves it in the transaction's setting tessik.id<i>, and a value that is such an id
    // is read from there.
    std::string insertSql(int table, const std::vector<Assignment>& values, const BatchStep* step, size_t index) {
        const TableDef& def = *tableDef(table);
        std::string id = columnName(def, 0);
        std::string sql = withChange() + "s AS (UPDATE " + qualified("tessik_state") +
                          " SET value=GREATEST(value,(SELECT max(" + id + ") FROM " + qualified(def.name) +
                          "))+1 WHERE name='next:" + std::string(def.name) + "' RETURNING value) INSERT INTO " +
                          qualified(def.name) + "(" + id;
        for (const Assignment& a : values) sql += "," + columnName(def, a.column);
        sql += ") SELECT value";
        for (size_t v = 0; v < values.size(); ++v) sql += "," + valueSql(values, v, step);
        sql += " FROM s RETURNING " + id;
        if (step && step->idUsed) sql += ",set_config('tessik.id" + std::to_string(index) + "'," + id + "::text,true)";
        return sql;
    }

    // A copied row with its id. The state row is raised once per table by raiseIdHighWater: raised
    // at every row of a long copy, its versions would pile up within the one transaction.
    std::string keepingIdSql(int table, const std::vector<Assignment>& values) {
        const TableDef& def = *tableDef(table);
        std::string sql = withChange(true) + "INSERT INTO " + qualified(def.name) + "(";
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) sql += ',';
            sql += columnName(def, values[i].column);
        }
        sql += ") VALUES(";
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) sql += ',';
            sql += bind(values[i].value);
        }
        return sql + ")";
    }

    std::string updateSql(int table, std::span<const Group> where, const std::vector<Assignment>& values,
                          const BatchStep* step) {
        const TableDef& def = *tableDef(table);
        std::string sql = withChange(true) + "UPDATE " + qualified(def.name) + " SET ";
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) sql += ',';
            sql += columnName(def, values[i].column) + "=" + valueSql(values, i, step);
        }
        writeWhere(def, table, where, sql);
        return sql;
    }

    std::string selectSql(int table, const std::vector<int>& columns, std::span<const Group> where) {
        const TableDef& def = *tableDef(table);
        std::string sql = "SELECT ";
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i) sql += ',';
            sql += columnName(def, columns[i]);
        }
        sql += " FROM " + qualified(def.name);
        writeWhere(def, table, where, sql);
        return sql + " ORDER BY " + columnName(def, 0);
    }

    // The rows of a table that belong to the first listingMost_ notices the listing's filter
    // gives (of a child table, only the notices' own), in ascending row id.
    std::string listedSql(const SelectRequest& request, std::span<const Group> listingWhere) {
        const TableDef& def = *tableDef(request.table);
        const TableDef& notices = *tableDef(0);
        const TableKeys& keys = kTableKeys[request.table];
        std::string sql = "SELECT ";
        for (size_t i = 0; i < request.columns->size(); ++i) {
            if (i) sql += ',';
            sql += columnName(def, (*request.columns)[i]);
        }
        sql += " FROM " + qualified(def.name) + " WHERE " + columnName(def, keys.notice) + " IN (SELECT " +
               columnName(notices, 0) + " FROM " + qualified(notices.name);
        writeWhere(notices, 0, listingWhere, sql);
        sql += " ORDER BY " + columnName(notices, 0) + " LIMIT " + std::to_string(listingMost_) + ")";
        if (keys.owner >= 0) sql += " AND " + columnName(def, keys.owner) + "=" + columnName(def, keys.notice);
        return sql + " ORDER BY " + columnName(def, 0);
    }

    std::string eraseSql(int table, std::span<const Group> where) {
        const TableDef& def = *tableDef(table);
        std::string sql = withChange(true) + "DELETE FROM " + qualified(def.name);
        writeWhere(def, table, where, sql);
        return sql;
    }

    std::string valueSql(const std::vector<Assignment>& values, size_t v, const BatchStep* step) {
        if (step &&
            std::find(step->idValues.begin(), step->idValues.end(), static_cast<int>(v)) != step->idValues.end())
            return "current_setting('tessik.id" + std::to_string(step->idStep) + "')::int8";
        return bind(values[v].value);
    }

    int insertedId(const PGresult* r, uint64_t* newId) const {
        if (PQntuples(r) != 1) return code(Result::foreignSchema);  // the state table lost its row
        *newId = std::strtoull(PQgetvalue(r, 0, 0), nullptr, 10);
        return code(Result::ok);
    }

    // A step's result in a pipeline: one the server skipped after a failure fails as a
    // statement of a failed transaction does.
    int outcomeInPipeline(const PGresult* r) const {
        if (r && PQresultStatus(r) == PGRES_PIPELINE_ABORTED) return code(Result::transactionLost);
        return outcome(r);
    }

    // The results of the pipeline sent, up to its sync, each awaited as await() awaits one.
    void awaitPipeline(std::vector<PgResult>& results) {
        answer_.late = false;
        PGconn* c = conn_.get();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerMs_);
        for (int f; (f = PQflush(c)) != 0;) {
            if (f < 0) return;
            if (!ready(POLLIN | POLLOUT, deadline)) {
                giveUp();
                return;
            }
            if (!PQconsumeInput(c)) return;
        }
        for (;;) {
            while (PQisBusy(c) && PQstatus(c) == CONNECTION_OK) {
                if (!ready(POLLIN, deadline)) {
                    giveUp();
                    return;
                }
                if (!PQconsumeInput(c)) return;
            }
            if (PQstatus(c) != CONNECTION_OK) return;
            PGresult* r = PQgetResult(c);
            if (!r) continue;  // the end of one statement's results
            if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                return;
            }
            results.emplace_back(r);
        }
    }

    // A write inside a reading transaction takes the write lock first; outside a transaction,
    // the statement is its own.
    int prepareWrite() {
        if (!conn_) return code(Result::misuse);
        if (tx_.idle()) {
            rollbackIfInTransaction();
            return code(Result::ok);
        }
        if (!inTransaction()) return code(Result::ioError);
        if (tx_.reading()) {
            PgResult r;
            if (int rc = runWithoutValues(lockAndMarkSql(), false, &r)) return rc;
            pg::CommitEvidence evidence;
            if (int rc = readEvidence(r.get(), evidence)) return rc;
            tx_.tookWriteLock(std::move(evidence));
        }
        return code(Result::ok);
    }

    void startStatement() {
        params_.clear();
        types_.clear();
    }

    std::string bind(const ColumnValue& value) {
        if (value.isText) {
            params_.emplace_back();
            pg::toStored(value.text, params_.back());
            types_.push_back(kText);
        } else {
            params_.push_back(std::to_string(value.number));
            types_.push_back(kInt8);
        }
        return "$" + std::to_string(params_.size());
    }

    std::string bindText(std::string text) {
        params_.push_back(std::move(text));
        types_.push_back(kText);
        return "$" + std::to_string(params_.size());
    }

    void writeCondition(const TableDef& def, int table, const Condition& cond, std::string& sql) {
        std::string name = columnName(def, cond.column);
        if (cond.match == Match::equal) {
            sql += name + "=" + bind(cond.value);
            return;
        }
        std::string value;
        pg::toStored(cond.value.text, value);
        pg::asciiLower(value);
        std::string folded = lowered(name);
        bool contains = cond.match == Match::contains;
        if (!contains && searchIndexes_ && table == 0 && cond.column == 14 && !value.empty() &&
            cond.value.text.size() <= kPrefixIndexed) {
            // The prefix index's range narrows the rows; the LIKE below decides.
            std::string indexed = "left(" + folded + "," + std::to_string(kPrefixIndexed) + ")";
            sql += indexed + " ~>=~ " + bindText(value) + " AND ";
            std::string high;
            if (pg::prefixHighBound(value, high)) sql += indexed + " ~<~ " + bindText(high) + " AND ";
        }
        sql += folded + " LIKE " + bindText(pg::likePattern(value, contains));
    }

    void writeWhere(const TableDef& def, int table, std::span<const Group> where, std::string& sql) {
        if (where.empty()) return;
        sql += " WHERE ";
        for (size_t g = 0; g < where.size(); ++g) {
            if (g) sql += " AND ";
            const Group& group = where[g];
            if (group.conditions.empty()) {
                sql += "true";
                continue;
            }
            sql += "(";
            for (size_t c = 0; c < group.conditions.size(); ++c) {
                if (c) sql += group.any ? " OR " : " AND ";
                writeCondition(def, table, group.conditions[c], sql);
            }
            sql += ")";
        }
    }

    // Runs the statement with the bound values, prepared once per connection. Retried once on
    // a new connection when `retry` (a read outside a transaction) and the connection was lost.
    int run(const std::string& sql, PgResult& out, bool retry) {
        answer_.sent = false;
        if (!conn_) return code(Result::misuse);
        endStream();
        // What was held goes first, in its order, in the same round trip; its failure is this
        // statement's.
        if (!held_.empty()) {
            if (record_) record_->push_back(sql);
            return runAfterHeld(sql, out);
        }
        if (tx_.idle()) readWhatCameWhileIdle();
        if (PQstatus(conn_.get()) != CONNECTION_OK && (!tx_.idle() || !reconnect())) return code(Result::ioError);
        if (record_) record_->push_back(sql);
        int rc = execute(sql, out);
        if (rc != code(Result::ok) && retry && tx_.idle() && PQstatus(conn_.get()) != CONNECTION_OK && reconnect())
            rc = execute(sql, out);
        return rc;
    }

    int execute(const std::string& sql, PgResult& out) {
        if (!pooled_ && !prepared_.contains(sql)) return prepareAndExecute(sql, out);
        int queued = 0;
        if (int rc = send(sql, &queued)) return rc;
        out.reset(await(queued));
        return outcome(out.get());
    }

    // Sends the statement with the bound values, prepared first where the session has not (a
    // round trip of its own); *queued as libpq's send gave it. Its answer is still to be read.
    int send(const std::string& sql, int* queued) {
        answer_.sent = false;
        if (pooled_) {
            // Through a pooler in transaction mode a named statement would outlive the transaction
            // on a server connection that another client gets next: unnamed, parsed and run at once.
            pointAt(params_);
            answer_.sent = true;
            *queued = PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(values_.size()), types_.data(),
                                        values_.data(), nullptr, nullptr, 0);
            ++roundTrips_;
            ++compiled_;
            return code(Result::ok);
        }
        auto found = prepared_.find(sql);
        if (found == prepared_.end()) {
            if (prepared_.size() >= kPreparedKept) dropLeastRecentlyUsed();
            std::string name = "t" + std::to_string(++names_);
            PgResult p(await(
                PQsendPrepare(conn_.get(), name.c_str(), sql.c_str(), static_cast<int>(types_.size()), types_.data())));
            ++roundTrips_;
            if (int rc = outcome(p.get())) return rc;
            ++compiled_;
            found = prepared_.emplace(sql, Prepared{std::move(name), 0}).first;
        }
        found->second.lastUse = ++uses_;
        pointAt(params_);
        answer_.sent = true;
        *queued = PQsendQueryPrepared(conn_.get(), found->second.name.c_str(), static_cast<int>(values_.size()),
                                      values_.data(), nullptr, nullptr, 0);
        ++roundTrips_;
        return code(Result::ok);
    }

    // A shape the session has not prepared goes to the server with its first execution, in one
    // pipeline: one round trip, not one for the prepare and another for the execution. It is
    // kept prepared for the next uses once the server took it.
    int prepareAndExecute(const std::string& sql, PgResult& out) {
        if (prepared_.size() >= kPreparedKept) dropLeastRecentlyUsed();
        PGconn* c = conn_.get();
        const std::string begin = std::exchange(beginFirst_, {});
        if (!PQenterPipelineMode(c)) {
            if (!begin.empty())
                if (int rc = runWithoutValues(begin, false)) return rc;
            int queued = 0;
            if (int rc = send(sql, &queued)) return rc;
            out.reset(await(queued));
            return outcome(out.get());
        }
        std::string name = "t" + std::to_string(++names_);
        pointAt(params_);
        answer_.sent = true;
        if (!begin.empty() && record_) record_->push_back(begin);
        const bool queued =
            (begin.empty() || PQsendQueryParams(c, begin.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) &&
            PQsendPrepare(c, name.c_str(), sql.c_str(), static_cast<int>(types_.size()), types_.data()) &&
            PQsendQueryPrepared(c, name.c_str(), static_cast<int>(values_.size()), values_.data(), nullptr, nullptr,
                                0) &&
            PQpipelineSync(c);
        std::vector<PgResult> results;
        if (queued) awaitPipeline(results);
        ++roundTrips_;
        // A connection that is still up but cannot leave the pipeline is given up, to be replaced;
        // a lost one is replaced as it is.
        if (PQpipelineStatus(c) != PQ_PIPELINE_OFF && !PQexitPipelineMode(c) && PQstatus(c) == CONNECTION_OK) giveUp();
        out.reset();
        // The begin's answer first, where one went before.
        const size_t at = begin.empty() ? 0 : 1;
        if (at && !results.empty())
            if (int rc = outcome(results[0].get())) {
                answer_.sent = false;
                return rc;
            }
        if (results.size() <= at) {
            answer_.sent = queued;
            return outcome(nullptr);
        }
        if (int rc = outcome(results[at].get())) {
            answer_.sent = false;  // the server refused the shape and skipped its execution
            return rc;
        }
        if (results.size() < at + 2) return outcome(nullptr);
        ++compiled_;
        prepared_.emplace(sql, Prepared{std::move(name), ++uses_});
        out = std::move(results[at + 1]);
        return outcome(out.get());
    }

    // The server keeps a session's prepared statements until they are released: the quarter used
    // least recently goes, in one round trip, so that ever new shapes hold no ever more memory
    // there. Those the server did not release (a transaction that failed refuses it) stay listed.
    void dropLeastRecentlyUsed() {
        std::vector<std::pair<uint64_t, std::string>> byUse;
        for (const auto& [sql, p] : prepared_) byUse.emplace_back(p.lastUse, sql);
        const size_t n = std::max<size_t>(1, byUse.size() / 4);
        std::nth_element(byUse.begin(), byUse.begin() + static_cast<std::ptrdiff_t>(n - 1), byUse.end());
        std::string deallocate;
        for (size_t i = 0; i < n; ++i) deallocate += "DEALLOCATE " + prepared_[byUse[i].second].name + ";";
        PgResult r(exec(deallocate));
        ++roundTrips_;
        if (outcome(r.get()) != code(Result::ok)) return;
        for (size_t i = 0; i < n; ++i) prepared_.erase(byUse[i].second);
    }

    // One statement without values, its result in out.
    int query(const std::string& sql, PgResult& out) {
        startStatement();
        return execute(sql, out);
    }

    // Every table with every column the callers may name.
    int verifyColumns() {
        PgResult r(exec(columnsSql()));
        ++roundTrips_;
        return outcome(r.get());  // a table or column not there: foreignSchema
    }

    std::string columnsSql() const {
        std::string sql = "SELECT 1 FROM ";
        for (int t = 0; t < kTableCount; ++t) {
            const TableDef& def = *tableDef(t);
            if (t) sql += ",";
            sql += "(SELECT ";
            for (size_t c = 0; c < def.columns.size(); ++c) {
                // Appended one after the other: GCC 12 takes "," + name for an overlapping copy at -O3.
                if (c) sql += ',';
                sql += columnName(def, static_cast<int>(c));
            }
            sql += " FROM " + qualified(def.name) + " LIMIT 0) t" + std::to_string(t);
        }
        return sql;
    }

    // What the catalogs say of the user's schema, read in one statement: whether it is there,
    // whose it is, whether anything is in it, and what in it another role owns, hooks into or
    // was granted. Empty texts where there is nothing to name.
    struct SchemaFacts {
        bool exists = false;
        bool ours = false;    // owned by the connecting role
        bool empty = true;    // no relation, function or type in it
        bool marked = false;  // it holds a table tessik_state
        std::string owner, role, othersTables, triggers, rules, rowSecurity, grantees;
    };

    int readFacts(SchemaFacts& f) {
        startStatement();
        std::string name = bindText(schemaName_);
        PgResult r;
        int rc = execute(
            std::string(kConnectingRole) + "n AS (SELECT oid,nspowner,nspacl FROM pg_namespace WHERE nspname=" + name +
                "),"
                // What is in the schema, by the index of what depends on it: pg_class, pg_proc and
                // pg_type have none that leads with the namespace, and are read row by row
                // otherwise, at every open, in a database of many users. A table's row type and
                // its indexes depend on the table, a composite type's relation on its type.
                "d AS (SELECT d.classid,d.objid FROM pg_depend d,n WHERE d.refclassid='pg_namespace'::regclass AND "
                "d.refobjid=n.oid AND d.refobjsubid=0),"
                "r AS (SELECT objid AS oid FROM d WHERE classid='pg_class'::regclass UNION SELECT t.typrelid FROM d "
                "JOIN pg_type t ON t.oid=d.objid WHERE d.classid='pg_type'::regclass AND t.typrelid<>0),"
                "c AS (SELECT c.oid,c.relname::text AS relname,c.relowner,c.relacl,c.relkind,c.relrowsecurity,"
                "c.relforcerowsecurity FROM (SELECT oid FROM r UNION SELECT i.indexrelid FROM pg_index i JOIN r ON "
                "i.indrelid=r.oid) o JOIN pg_class c ON c.oid=o.oid JOIN n ON c.relnamespace=n.oid),"
                "g AS (SELECT (aclexplode(nspacl)).grantee FROM n UNION ALL SELECT (aclexplode(relacl)).grantee FROM c "
                "UNION ALL SELECT (aclexplode(a.attacl)).grantee FROM pg_attribute a JOIN c ON a.attrelid=c.oid "
                "WHERE a.attacl IS NOT NULL) "
                "SELECT (SELECT count(*) FROM n),(SELECT count(*) FROM n,me WHERE n.nspowner=me.oid),"
                "(SELECT count(*) FROM c)+(SELECT count(*) FROM d WHERE classid IN ('pg_proc'::regclass,"
                "'pg_type'::regclass)),"
                "(SELECT count(*) FROM c WHERE relname='tessik_state' AND relkind='r'),"
                "(SELECT pg_get_userbyid(nspowner) FROM n),current_user,"
                "(SELECT string_agg(relname||' (role '||pg_get_userbyid(relowner)||')',', ' ORDER BY relname) FROM "
                "c,me "
                "WHERE c.relowner<>me.oid),"
                // Any trigger but those a layout of ours made, each running its own body.
                "(SELECT string_agg(DISTINCT relname,', ') FROM pg_trigger t JOIN c ON t.tgrelid=c.oid WHERE NOT "
                "EXISTS(SELECT 1 FROM pg_proc p JOIN n ON p.pronamespace=n.oid,me WHERE p.oid=t.tgfoid AND "
                "p.proowner=me.oid AND (" +
                ownTriggers() +
                "))),"
                "(SELECT string_agg(DISTINCT relname,', ') FROM pg_rewrite w JOIN c ON w.ev_class=c.oid),"
                "(SELECT string_agg(DISTINCT relname,', ') FROM c WHERE relrowsecurity OR relforcerowsecurity OR "
                "EXISTS(SELECT 1 FROM pg_policy p WHERE p.polrelid=c.oid)),"
                "(SELECT string_agg(DISTINCT CASE WHEN grantee=0 THEN 'PUBLIC' ELSE pg_get_userbyid(grantee)::text "
                "END,', ') FROM g,me WHERE g.grantee<>me.oid)",
            r);
        if (rc != code(Result::ok)) return rc;
        auto number = [&](int column) { return std::strtoll(PQgetvalue(r.get(), 0, column), nullptr, 10); };
        auto text = [&](int column) { return std::string(PQgetvalue(r.get(), 0, column)); };  // "" for NULL
        f.exists = number(0) != 0;
        f.ours = number(1) != 0;
        f.empty = number(2) == 0;
        f.marked = number(3) != 0;
        f.owner = text(4);
        f.role = text(5);
        f.othersTables = text(6);
        f.triggers = text(7);
        f.rules = text(8);
        f.rowSecurity = text(9);
        f.grantees = text(10);
        return code(Result::ok);
    }

    // Refused, in refusal_'s words, unless the schema is the connecting role's alone: its own,
    // with every table in it its own, no trigger, rule or row security to run another's code or
    // hide rows, and no grant to another role.
    int refuseUnlessOurs(const SchemaFacts& f) {
        std::string in = "the schema " + schemaName_;
        if (!f.ours)
            refusal_ = in + " is owned by role " + f.owner + ", not by the connecting role " + f.role;
        else if (!f.othersTables.empty())
            refusal_ = in + " holds tables that role " + f.role + " does not own: " + f.othersTables;
        else if (!f.triggers.empty())
            refusal_ = in + " has triggers on " + f.triggers;
        else if (!f.rules.empty())
            refusal_ = in + " has rules on " + f.rules;
        else if (!f.rowSecurity.empty())
            refusal_ = in + " has row security on " + f.rowSecurity;
        else if (!f.grantees.empty())
            refusal_ = in + " or a table in it grants access to " + f.grantees + ", not only to its owner " + f.role;
        else
            return code(Result::ok);
        return code(Result::refused);
    }

    // Finds the user's schema ours and of this version, or lays it out where there is none; in
    // one transaction. Of two first opens of the same user, the second waits at the first's new
    // schema or state table, names that only the first's commit makes taken, and looks again once
    // it failed on them: nothing that another role could hold stands in the way.
    int openSchema(bool create) {
        for (int attempt = 0;; ++attempt) {
            bool raced = false;
            // On a new connection the begin goes with the first statement, the schema's facts, which
            // the session has not prepared yet: in the same round trip.
            int rc = code(Result::ok);
            if (attempt == 0 && !pooled_ && prepared_.empty() && PQstatus(conn_.get()) == CONNECTION_OK)
                beginFirst_ = "BEGIN ISOLATION LEVEL READ COMMITTED";
            else
                rc = runWithoutValues("BEGIN ISOLATION LEVEL READ COMMITTED;" + localSettings(), false);
            // The check of every table's columns goes with the commit: a table or column not there
            // fails it, and the transaction is rolled back as for any failure before.
            std::string columns;
            if (rc == code(Result::ok)) rc = openSchemaInTransaction(create, raced, &columns);
            beginFirst_.clear();
            if (rc == code(Result::ok)) rc = runWithoutValues(columns + ";COMMIT", false);
            // Before the rollback, which clears it: what the server said of the failure.
            serverSaid_ = rc == code(Result::ok) ? std::string() : std::string(PQerrorMessage(conn_.get()));
            rollbackIfInTransaction();
            if (!raced || attempt == 2) return rc;
        }
    }

    // Where columnsCheck is given, the statement that checks the columns is left there to be sent
    // by the caller before its commit, rather than sent here.
    int openSchemaInTransaction(bool create, bool& raced, std::string* columnsCheck = nullptr) {
        SchemaFacts facts;
        for (;;) {
            if (int rc = readFacts(facts)) return rc;
            if (facts.exists)
                if (int rc = refuseUnlessOurs(facts)) return rc;
            if (facts.exists && !facts.empty) break;
            if (!create) return code(Result::noRow);
            if (int rc = layOut(!facts.exists, raced)) return rc;
            create = false;  // looked at once more: what was made must pass the same checks
        }
        if (!facts.marked) return code(Result::foreignSchema);  // another program's schema
        // The version and the change counter, and beside them the moved mark, which the bank asks
        // for next: read once here rather than each in a round trip of its own.
        PgResult r;
        bool counted = false, versioned = false;
        int64_t found = 0;
        auto readState = [&]() {
            markAtOpen_.reset();
            if (int rc = query("SELECT name,value," + markQuery() + " FROM " + qualified("tessik_state") +
                                   " WHERE name IN ('version','changes')",
                               r))
                return rc;
            for (int i = 0; i < PQntuples(r.get()); ++i) {
                const bool version = std::strcmp(PQgetvalue(r.get(), i, 0), "version") == 0;
                counted |= !version;
                if (version) found = std::strtoll(PQgetvalue(r.get(), i, 1), nullptr, 10);
                markAtOpen_ = PQgetisnull(r.get(), i, 2) ? std::string() : std::string(PQgetvalue(r.get(), i, 2));
            }
            versioned = found == kSchemaVersion;
            return code(Result::ok);
        };
        if (int rc = readState()) return rc;
        // An earlier layout is brought up to this one, and the state read again after.
        if (found == 2 || found == 3) {
            if (int rc = upgradeLayout()) return rc;
            counted = false;
            if (int rc = readState()) return rc;
        }
        if (!versioned) return code(Result::foreignSchema);  // newer, or not ours
        if (columnsCheck)
            *columnsCheck = columnsSql();
        else if (int rc = verifyColumns())
            return rc;
        // A bank laid out before the change counter was kept gets it at its first open.
        if (!counted)
            if (int rc = query(
                    "INSERT INTO " + qualified("tessik_state") + " VALUES('changes',0) ON CONFLICT DO NOTHING", r))
                return rc;
        return code(Result::ok);
    }

    // A schema of layout 2 gets the store's tables at its next open, and one of layout 3 the
    // columns added to them since, once: the second of two opens waits at the version row the
    // first locked, and finds the work done. A schema of this layout is only read.
    int upgradeLayout() {
        PgResult r;
        const std::string version = "SELECT value FROM " + qualified("tessik_state") + " WHERE name='version'";
        auto earlier = [&]() -> int64_t {
            if (PQntuples(r.get()) != 1) return 0;
            int64_t found = std::strtoll(PQgetvalue(r.get(), 0, 0), nullptr, 10);
            return found == 2 || found == 3 ? found : 0;
        };
        if (int rc = query(version, r)) return rc;
        if (!earlier()) return code(Result::ok);
        if (int rc = query(version + " FOR UPDATE", r)) return rc;
        const int64_t from = earlier();
        if (!from) return code(Result::ok);
        std::string sql;
        if (from < kStoreTablesSince) {
            for (const CascadeTrigger& t : kCascadeTriggers)
                sql += "INSERT INTO " + qualified("tessik_state") +
                       " VALUES('next:" + std::string(tableDef(t.table)->name) + "',0);" +
                       pg::tableSql(schema_, *tableDef(t.table));
            sql += pg::storeTablesSql(schema_);
        }
        sql += pg::addedColumnsSql(schema_, from, true);
        sql += "UPDATE " + qualified("tessik_state") + " SET value=" + std::to_string(kSchemaVersion) +
               " WHERE name='version';";
        return runWithoutValues(sql, false);
    }

    // For the schema's facts: the triggers of ours, each on its table with its function's body.
    std::string ownTriggers() {
        std::string sql;
        for (const CascadeTrigger& t : kCascadeTriggers)
            sql += std::string(sql.empty() ? "" : " OR ") + "(t.tgname='" + t.name + "' AND c.relname='" + t.parent +
                   "' AND p.proname='" + t.name + "' AND p.prosrc=" + bindText(pg::triggerBody(schema_, t)) + ")";
        return sql;
    }

    // The schema pg_trgm lies in, quoted, where its operator classes are safe to build an index of
    // the bank on: that schema and the extension each owned by a superuser or by the connecting
    // role (an owner of either could drop them, and the index with them), and the schema usable.
    // Empty where there is none; in `elsewhere` the schema it lies in otherwise.
    int searchExtension(std::string& schema, std::string* elsewhere) {
        PgResult r;
        int rc = query(std::string(kConnectingRole) +
                           "t AS (SELECT n.oid,n.nspname,CASE WHEN n.nspowner=(SELECT oid FROM pg_roles WHERE "
                           "rolname='pg_database_owner') THEN "
                           "(SELECT datdba FROM pg_database WHERE datname=current_database()) ELSE n.nspowner END AS "
                           "nspowner,e.extowner FROM pg_extension e JOIN pg_namespace n ON n.oid=e.extnamespace WHERE "
                           "e.extname='pg_trgm') SELECT quote_ident(t.nspname),has_schema_privilege(t.oid,'USAGE') AND "
                           "(SELECT bool_and(r.rolsuper OR r.oid=me.oid) FROM pg_roles r WHERE r.oid IN "
                           "(t.nspowner,t.extowner)) FROM t,me",
                       r);
        schema.clear();
        if (rc != code(Result::ok) || PQntuples(r.get()) != 1) return rc;
        if (std::strcmp(PQgetvalue(r.get(), 0, 1), "t") == 0)
            schema = PQgetvalue(r.get(), 0, 0);
        else if (elsewhere)
            *elsewhere = PQgetvalue(r.get(), 0, 0);
        return code(Result::ok);
    }

    // The tables and indexes and the state, in the schema made here or in the empty one of ours
    // found, in the transaction that found none.
    // `raced`: another open made the schema or its state table first (and committed).
    int layOut(bool makeSchema, bool& raced) {
        std::string trgm;
        if (int rc = searchExtension(trgm, nullptr)) return rc;
        // The schema and the state table first: they are what a second first open waits at.
        std::string sql = makeSchema ? "CREATE SCHEMA " + schema_ + ";" : std::string();
        sql += "CREATE TABLE " + qualified("tessik_state") + "(name text PRIMARY KEY,value bigint NOT NULL);";
        sql += "REVOKE ALL ON SCHEMA " + schema_ + " FROM PUBLIC;";
        sql += "INSERT INTO " + qualified("tessik_state") + " VALUES('version'," + std::to_string(kSchemaVersion) +
               "),('changes',0)";
        for (int t = 0; t < kTableCount; ++t) sql += ",('next:" + std::string(tableDef(t)->name) + "',0)";
        sql += ";";
        for (int t = 0; t < kTableCount; ++t) sql += pg::tableSql(schema_, *tableDef(t));
        sql += pg::storeTablesSql(schema_) + pg::indexesSql(schema_, trgm);
        PgResult r;
        int rc = runWithoutValues(sql, false, &r);
        const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
        // unique_violation (a catalog's index), duplicate_schema, duplicate_table
        raced = state && (std::strcmp(state, "23505") == 0 || std::strcmp(state, "42P06") == 0 ||
                          std::strcmp(state, "42P07") == 0);
        return rc;
    }

    bool pooled_ = false;  // through a pooler in transaction mode (tessik_pool=transaction)
    // The moved mark the open read, while no round trip was made since (markRound_): the bank asks
    // for it right after the open.
    std::optional<std::string> markAtOpen_;
    std::string beginFirst_;  // a begin to send in the pipeline of the next new statement
    int64_t markRound_ = -1;
    std::string url_;
    std::string refusal_;       // why the last open refused the schema
    std::string serverSaid_;    // the server's error message of the open's failed transaction
    mutable std::string said_;  // the server's words of the last statement that failed
    std::string schemaName_;
    std::string schema_;  // quoted
    std::unique_ptr<PGconn, ConnDeleter> conn_;
    // Notifications of the bank's channel taken in, and sessions begun (changesHeard).
    uint64_t heard_ = 0;
    size_t listingMost_ = 0;  // selectManyAlone is sending a listing and its display rows
    struct Prepared {
        std::string name;
        uint64_t lastUse;
    };
    std::unordered_map<std::string, Prepared> prepared_;  // by SQL text
    uint64_t uses_ = 0;
    int64_t names_ = 0;
    int64_t compiled_ = 0;
    int64_t roundTrips_ = 0;
    // Where the transaction stands: what a call's failure means (postgres_transaction.h).
    pg::TransactionState tx_;
    pg::Answer answer_;  // what the last statement sent met
    // A copy's inserts not yet sent (insertKeepingIdHeld), and the bytes of their values.
    std::vector<Sent> held_;
    size_t heldBytes_ = 0;
    bool streaming_ = false;  // a streamed select's rows are still coming (selectStreamed)
    // A bulk transaction's ids (beginBulk): the last one handed out for each table, and where it
    // started; none for a table whose ids stay the server's.
    bool bulk_ = false;
    std::optional<uint64_t> bulkNext_[kTableCount];
    uint64_t bulkFrom_[kTableCount] = {};
    // The notices it added, which the task writer's check asks for.
    std::unordered_set<uint64_t> bulkNotices_;
    int64_t connectMs_ = 0;  // the connection's connect_timeout
    int64_t answerMs_ = 0;   // how long an answer is awaited: statement_timeout + connect_timeout
    bool searchIndexes_ = true;
    bool severalHosts_ = false;  // the url names a failover cluster's hosts
    bool standby_ = false;       // the server connected to is a standby
    bool primarySeen_ = false;   // a connection of this bank reached a primary
    std::vector<std::string>* record_ = nullptr;
    std::vector<std::string> params_;
    std::vector<Oid> types_;
    std::vector<const char*> values_;
};

// The data bank as messages name it: the server's database and the schema, never a password.
std::string describePostgres(const std::string& url, uint32_t userId) {
    std::string database, host;
    if (PQconninfoOption* options = PQconninfoParse(withoutPoolMode(url, nullptr).c_str(), nullptr)) {
        for (PQconninfoOption* o = options; o->keyword; ++o) {
            if (!o->val) continue;
            if (std::strcmp(o->keyword, "dbname") == 0) database = o->val;
            if (std::strcmp(o->keyword, "host") == 0) host = o->val;
        }
        PQconninfoFree(options);
    }
    std::string out = "postgresql database " + (database.empty() ? std::string("(default)") : database);
    if (!host.empty()) out += " on " + host;
    return out + " schema tessik_user_" + std::to_string(userId);
}

}  // namespace

// A server's engine: user u's data bank is the schema tessik_user_<u> of the database that the
// URL or libpq connection string names. libpq takes every text that is not one of its URIs for
// a keyword=value string, and so does this engine.
const EngineRegistration postgresEngine({
    .name = "PostgreSQL client",
    .schemes = {"postgresql", "postgres"},
    .connectionStrings = true,
    .rank = 20,
    .version =
        [] {
            // PQlibVersion gives major * 10000 + minor from version 10 on.
            int version = PQlibVersion();
            return std::to_string(version / 10000) + "." + std::to_string(version % 10000);
        },
    .make =
        [](const std::string& url, uint32_t userId) {
            return MadeBank{std::make_unique<PostgresStorage>(url, userId), describePostgres(url, userId)};
        },
});

}  // namespace tessik_detail
