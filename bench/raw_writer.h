// The baseline of the notice writers: the statements the library runs for AddNewNotice,
// UpdateNotice and DeleteNotice, written directly on the SQLite C API, prepared once and run in
// one transaction, on a file the library laid out.
#pragma once

#include <sqlite3.h>
#include <zandrel/zandrel.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "raw_reader.h"

namespace zbench {

class RawWriter {
public:
    explicit RawWriter(const std::string& path, Mapping mapping = Mapping::none);
    ~RawWriter();

    // Each false when a statement fails.
    bool addNotice(const stNotice& notice, uint32_t* noticeId);
    bool updateNotice(const stNotice& notice, uint32_t noticeId);
    bool deleteNotice(uint32_t noticeId);

    // Appends the text of every statement run to *sink until called again with null.
    void recordStatements(std::vector<std::string>* sink);

private:
    bool begin();  // the write lock taken, and the bank not marked as moved
    bool addLists(const stNotice& notice, uint32_t noticeId);
    RawStatement* add(const char* sql);

    sqlite3* db_ = nullptr;
    std::vector<std::unique_ptr<RawStatement>> owned_;
    RawStatement *begin_, *moved_, *commit_, *rollback_, *notice_, *contact_, *accessory_, *update_, *eraseContacts_,
        *eraseAccessories_, *eraseAllAccessories_, *eraseAllContacts_, *eraseAllTasks_, *eraseNotice_;
};

// The statements the library and the raw writer ran for the same operation: empty when they
// are the same, else the first that differs on each side.
std::string firstDifference(const std::vector<std::string>& library, const std::vector<std::string>& raw);

}  // namespace zbench
