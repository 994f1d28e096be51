#include <tessik/maintenance.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/bank.h"
#include "core/engines.h"
#include "maintenance/bank_copy.h"
#include "maintenance/new_files.h"
#include "sqlite/sqlite_files.h"

namespace VORLAN_PC_DATABASE::maintenance {
namespace {

using tessik_detail::Access;
using tessik_detail::Bank;
using tessik_detail::OnOpen;
using tessik_detail::Storage;

// A read snapshot of the source and a write transaction of the target, ended on every path;
// the target commits only when told to.
class CopyTransactions {
public:
    CopyTransactions(Storage* source, Storage& target) : source_(source), target_(target) {}
    int begin() {
        if (int rc = target_.begin(true)) return rc;
        targetOpen_ = true;
        if (source_) {
            if (int rc = source_->begin(false)) return rc;
            sourceOpen_ = true;
        }
        return 0;
    }
    int commit() {
        targetOpen_ = false;
        return target_.commit();
    }
    ~CopyTransactions() {
        if (targetOpen_) target_.rollback();
        if (sourceOpen_) source_->rollback();
    }

private:
    Storage* source_;
    Storage& target_;
    bool targetOpen_ = false, sourceOpen_ = false;
};

// Copies `from` into the empty target, reads the target back and compares.
int copyAndCompare(Storage& from, Storage& to, BankDigest& copied) {
    if (int rc = tessik_detail::copyRows(from, to, copied)) return rc;
    BankDigest written;
    if (int rc = tessik_detail::digestRows(to, written)) return rc;
    return written.holdsCopyOf(copied) ? 0 : code(Result::mismatch);
}

// A private folder beside `path` for a file of this schema, removed with what is left in it.
class WorkFolder {
public:
    explicit WorkFolder(const std::string& path) {
        std::string pattern = std::filesystem::path(path).parent_path().string();
        pattern = (pattern.empty() ? std::string(".") : pattern) + "/.tessik-copy-XXXXXX";
        if (::mkdtemp(pattern.data())) folder_ = pattern;
    }
    ~WorkFolder() {
        if (folder_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    bool ok() const { return !folder_.empty(); }
    // A data bank of the data directory's engine in the folder, not yet open; its path() is the file.
    std::unique_ptr<Bank> bank() const {
        tessik_detail::MadeBank made = tessik_detail::makeBank(tessik_detail::kDirectoryScheme, folder_, 0);
        return std::make_unique<Bank>(std::move(made.description), std::move(made.storage));
    }

private:
    std::string folder_;
};

// The rows of `source`, in the transaction its caller holds, as a new file at path: made in a
// private folder beside it and given its name only once complete and verified, so that nothing
// is left at path after a failure or a kill.
int writePortableFile(Storage& source, const std::string& path, BankDigest* written = nullptr) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return code(Result::cannotOpen);
    int rc = code(Result::cannotOpen);
    WorkFolder work(path);
    if (work.ok()) {
        std::unique_ptr<Bank> file = work.bank();
        rc = file->open(OnOpen::create);
        if (rc == 0) {
            CopyTransactions tx(nullptr, file->storage());
            BankDigest copied;
            if ((rc = tx.begin()) == 0 && (rc = copyAndCompare(source, file->storage(), copied)) == 0) rc = tx.commit();
            if (rc == 0 && written) *written = copied;
        }
        file->close();  // the last connection folds the write-ahead log into the file
        if (rc == 0 && tessik_detail::publishNewFile(file->path(), path) != 0) rc = code(Result::cannotOpen);
    }
    return rc;
}

// A transaction of one storage rolled back on every path unless committed.
class Hold {
public:
    explicit Hold(Storage& storage) : storage_(storage) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
        if (open_) storage_.rollback();
    }
    int commit() {
        open_ = false;
        return storage_.commit();
    }

private:
    Storage& storage_;
    bool open_ = true;
};

// Into a bank that is there (open): in one transaction of it, which commits only once the copy
// reads back equal; one that holds rows is refused unless `replace`.
int copyIntoOpen(Storage& source, Bank& target, bool replace, BankDigest& done) {
    target.beforeWrite();
    Storage& to = target.storage();
    if (int rc = to.begin(true)) return rc;
    Hold hold(to);
    bool holds = false;
    int rc = tessik_detail::holdsRows(to, &holds);
    // A bank that moved away and is copied back over is in use again once the copy commits (and
    // its rows can be removed only without the mark).
    if (rc == 0 && holds && replace) rc = to.setMovedMark("");
    if (rc == 0 && holds) rc = replace ? tessik_detail::eraseRows(to) : code(Result::refused);
    if (rc == 0) rc = copyAndCompare(source, to, done);
    if (rc == 0) rc = hold.commit();
    return rc;
}

// Into a bank that is not there yet: nothing of it is visible as a bank until the copy is
// complete, so a copy that fails or is killed leaves nothing a host could take for an empty bank.
int copyIntoNew(Storage& source, Bank& target, BankDigest& done) {
    Storage& to = target.storage();
    int rc = to.openLaidOutAtCommit(target.path());
    if (rc == code(Result::notOffered)) {
        // A file: written under another name beside it and renamed into place once complete.
        std::string folder = std::filesystem::path(target.path()).parent_path().string();
        if (!folder.empty() && tessik_detail::sqlite::makeDirectories(folder) != 0) return code(Result::cannotOpen);
        return writePortableFile(source, target.path(), &done);
    }
    if (rc != 0) return rc;
    {
        Hold hold(to);
        bool holds = false;
        rc = tessik_detail::holdsRows(to, &holds);
        if (rc == 0 && holds) rc = code(Result::refused);  // laid out and filled by another meanwhile
        if (rc == 0) rc = copyAndCompare(source, to, done);
        if (rc == 0) rc = hold.commit();
    }
    target.close();
    return rc;
}

int backupPortable(Bank& bank, const std::string& path) {
    Storage& storage = bank.storage();
    if (!storage.isOpen() || bank.inTransaction()) return code(Result::misuse);
    if (int rc = storage.begin(false)) return rc;
    int rc = writePortableFile(storage, path);
    storage.rollback();
    return rc;
}

// The copy at `copy`, as a bank of this schema of its own in a private folder: its checks are
// those of any open, and the engine's integrity check.
int restorePortable(Bank& bank, const std::string& copy, const std::string& keepOld,
                    std::vector<std::string>& problems) {
    Storage& storage = bank.storage();
    if (!storage.isOpen() || bank.inTransaction()) return code(Result::misuse);
    WorkFolder work(copy);
    if (!work.ok()) return code(Result::cannotOpen);
    std::unique_ptr<Bank> file = work.bank();
    {
        std::ifstream in(copy, std::ios::binary);
        std::ofstream out(file->path(), std::ios::binary);
        if (!in || !out || !(out << in.rdbuf()) || !out.flush()) {
            problems.push_back("the file could not be read");
            return code(Result::cannotOpen);
        }
    }
    // Opened as it is: an empty copy is no data bank, never one laid out anew to restore.
    if (int rc = file->open(OnOpen::existingOnly)) {
        problems.push_back("the file is not a data bank of this schema");
        file->close();
        return rc;
    }
    if (int rc = file->storage().integrityCheck(problems); rc != 0 || !problems.empty()) {
        file->close();
        return rc != 0 ? rc : code(Result::damaged);
    }
    bank.beforeWrite();
    CopyTransactions tx(&file->storage(), storage);
    BankDigest copied;
    int rc = tx.begin();
    // The old content is copied and replaced under one write lock: a writer that waited lands
    // after the restore, one that did not is in the kept copy.
    if (rc == 0) rc = writePortableFile(storage, keepOld);
    if (rc == 0) rc = tessik_detail::eraseRows(storage);
    if (rc == 0) rc = copyAndCompare(file->storage(), storage, copied);
    if (rc == 0) rc = tx.commit();
    file->close();
    return rc;
}

}  // namespace

int integrityCheck(CDatabank* bank, std::vector<std::string>& problems) {
    return bank ? Access::bank(bank).storage().integrityCheck(problems) : code(Result::misuse);
}

int beginWriting(CDatabank* bank) {
    // The engine's transaction starts now, with the write lock, as CDatabank::beginWrite() does.
    return bank ? bank->beginWrite() : code(Result::misuse);
}

int backup(CDatabank* bank, const std::string& path) {
    if (!bank) return code(Result::misuse);
    int rc = Access::bank(bank).storage().backupTo(path);
    return rc == code(Result::notOffered) ? backupPortable(Access::bank(bank), path) : rc;
}

int restore(CDatabank* bank, const std::string& copy, const std::string& keepOld, std::vector<std::string>& problems) {
    if (!bank) return code(Result::misuse);
    // The file's content is replaced through this connection: what it kept decoded goes.
    Access::bank(bank).notices().drop();
    std::vector<std::string> refusal;
    int rc = Access::bank(bank).storage().restoreFrom(copy, keepOld, refusal);
    if (rc != code(Result::notOffered)) {
        problems.insert(problems.end(), refusal.begin(), refusal.end());
        return rc;
    }
    return restorePortable(Access::bank(bank), copy, keepOld, problems);
}

int digest(CDatabank* bank, BankDigest& out) {
    if (!bank) return code(Result::misuse);
    Bank& b = Access::bank(bank);
    if (!b.storage().isOpen() || b.inTransaction()) return code(Result::misuse);
    if (int rc = b.storage().begin(false)) return rc;
    int rc = tessik_detail::digestRows(b.storage(), out);
    b.storage().rollback();
    return rc;
}

int copyBank(CDatabank* from, CDatabank* to, bool replace, BankDigest* copied, const std::string& markMovedTo,
             int* marking) {
    if (marking) *marking = 0;
    if (!from || !to || from == to) return code(Result::misuse);
    Bank &source = Access::bank(from), &target = Access::bank(to);
    if (!source.storage().isOpen() || source.inTransaction() || target.inTransaction()) return code(Result::misuse);
    // The source's write lock for the whole copy: a write committed meanwhile would be in the
    // source only, and lost once hosts use the target.
    source.beforeWrite();
    Storage& held = source.storage();
    if (int rc = held.beginExclusive()) return rc;
    Hold hold(held);
    BankDigest done;
    int rc = target.storage().isOpen() ? copyIntoOpen(held, target, replace, done) : copyIntoNew(held, target, done);
    if (rc != 0) return rc;
    if (copied) *copied = done;
    // The target has it all: the source is marked in the transaction that held it, so that no
    // write came between the copy and the mark.
    int marked = 0;
    if (!markMovedTo.empty() && (marked = held.setMovedMark(markMovedTo)) == 0) marked = hold.commit();
    if (marking) *marking = marked;
    return code(Result::ok);
}

int openEvenIfMoved(CDatabank* bank) {
    return bank ? Access::bank(bank).open(OnOpen::existingOnly, true) : code(Result::misuse);
}

int clearMovedMark(CDatabank* bank) {
    if (!bank) return code(Result::misuse);
    Bank& b = Access::bank(bank);
    if (b.storage().isOpen()) return code(Result::misuse);
    if (int rc = b.open(OnOpen::existingOnly, true)) return rc;
    b.beforeWrite();
    int rc = b.storage().begin(true);
    if (rc == 0) {
        Hold hold(b.storage());
        rc = b.storage().setMovedMark("");
        if (rc == 0) rc = hold.commit();
    }
    b.close();
    return rc;
}

int listUsers(CDatabank* bank, std::vector<uint32_t>& users) {
    if (!bank) return code(Result::misuse);
    Bank& b = Access::bank(bank);
    return b.storage().listUsers(b.path(), users);
}

int isolationWarnings(CDatabank* bank, std::vector<std::string>& warnings) {
    return bank ? Access::bank(bank).storage().isolationWarnings(warnings) : code(Result::misuse);
}

std::vector<std::pair<std::string, std::string>> engineVersions() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const tessik_detail::Engine* engine : tessik_detail::engines())
        out.emplace_back(engine->name, engine->version());
    return out;
}

}  // namespace VORLAN_PC_DATABASE::maintenance
