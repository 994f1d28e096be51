// psql against a server of the test run, for tests that look at or change a server's data
// banks from outside the component.
#pragma once

#include <sys/types.h>

#include <string>

namespace ztest {

struct Psql {
    bool ok = false;
    std::string out;  // what psql printed: rows unaligned, one a line
};

// Runs sql on the database that url names (by default TESSIK_DATABASE_URL), stopping at the first
// error; `application` names the session in pg_stat_activity.
Psql psql(const std::string& sql, const char* application = nullptr);
Psql psqlOn(const std::string& url, const std::string& sql, const char* application = nullptr);

// Runs `lock` (SQL that takes a lock) in a transaction of its own in another process, on the
// database that url names, and returns that process once the lock is held; the transaction
// holds it for `seconds`, then commits. finished() waits for the process: true when all went well.
pid_t holdInTransaction(const std::string& url, const std::string& lock, double seconds);
bool finished(pid_t holder);

}  // namespace ztest
