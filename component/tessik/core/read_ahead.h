// Rows of one notice kept for the rest of a read transaction. A whole-record read asks a table
// for the rows of one notice many times over (one get per role, per kind, per task); the first
// such get reads all of them in one engine query, and this and the later gets are answered from
// memory with the rows, order and values the engine would have given. Above the engine seam,
// so that every engine gains it: it asks the engine only for a plain select.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/schema.h"
#include "core/storage.h"

namespace tessik_detail {

// The columns kept of each row: every column a reader of the notice asks for or filters on.
// Those that nothing reads (contacts' and accessories' column 4, accessories' column 8) are
// left out, so that the engine reads the rows from the index the child reads seek, and a get
// that names one of them goes to the engine.
const std::vector<int>& keptColumns(int table);

class ReadAhead {
public:
    ReadAhead();
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Answers a get from kept rows, reading them first where none are kept for its notice: true
    // with *rc 0 (and a cursor on the first row) or 100 (no row). False when the filter has not
    // the shape read-ahead serves, or reading ahead failed: the get then goes to the engine as
    // it is. *queries counts the engine queries made.
    bool select(Storage& storage, int table, const std::vector<int>& columns, std::span<const Group> where,
                std::unique_ptr<Cursor>& out, int* rc, int64_t* queries);

    // Forgets every kept row (at a write, commit, rollback or close).
    void drop();

    // Off: every get goes to the engine (for the tests and benchmarks that compare the two).
    void enable(bool on) {
        enabled_ = on;
        drop();
    }
    bool enabled() const { return enabled_; }

    struct Rows;

private:
    // The rows kept for one table: those of one notice, of one owner of it or of every owner.
    struct Kept {
        std::shared_ptr<Rows> rows;  // null: nothing kept, or reading ahead failed
        uint64_t notice = 0;
        std::optional<uint64_t> owner;  // none: every row of the notice
        bool used = false;              // this table was read ahead for that notice
    };

    bool fill(Storage& storage, int table, uint64_t notice, std::optional<uint64_t> owner, int64_t* queries);

    Kept kept_[kTableCount];
    std::shared_ptr<Rows> spare_[kTableCount];  // room of rows no longer kept, for the next fill
    bool enabled_ = true;
};

}  // namespace tessik_detail
