/*
 * Forks a child that adds contacts to a bank and reports each successful add or commit through a
 * pipe, so a test can kill it at any moment. The parent gathers the reports with collect, ends the
 * child with killWriter, and counts with readWritten what the bank holds. A report is sent only
 * after the component has returned, so the bank may hold rows that were never reported.
 */
#include "support/acknowledged_writes.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "support/component_bank.h"

namespace ctest {

void writeUntilKilled(db::CDatabank* bank, uint32_t base, int out, bool goOn) {
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    while (bank->open() != 0) {
        if (!goOn) _exit(2);
        pause();
    }
    uint32_t person = base, transaction = base;
    auto ack = [out](Ack a) {
        if (::write(out, &a, sizeof a) != static_cast<ssize_t>(sizeof a)) _exit(3);
    };
    for (;;) {
        ++person;
        if (addContact(bank, {person, 0, 0, 0, u"single", u""}) != 0) ack({0, person, 1});
        ++transaction;
        // The count follows from the number: transaction 101 writes 3 rows, as 101 % 4 is 1, and
        // each row carries that 3 as its owner, so a partly kept transaction shows.
        const uint32_t rows = 2 + transaction % 4;
        if (bank->begin() != 0) {
            if (!goOn) _exit(4);
            pause();
            continue;
        }
        bool added = true;
        for (uint32_t i = 0; i < rows && added; ++i)
            added = addContact(bank, {++person, transaction, rows, 1, u"in a transaction", u""}) != 0;
        if (!added) {
            bank->rollback();
            if (goOn) pause();
        } else if (bank->commit() == 0) {
            ack({transaction, 0, rows});
        }
    }
}

pid_t startWriter(const std::function<void(int out)>& writer, int* in) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        writer(fds[1]);
        // Ends the child without running the exit handlers or flushing the buffered output it
        // copied from the parent.
        _exit(1);
    }
    ::close(fds[1]);
    *in = fds[0];
    return child;
}

pid_t startWriter(VORLAN_PC_DATABASE::CDatabank* bank, uint32_t base, bool goOn, int* in) {
    return startWriter([&](int out) { writeUntilKilled(bank, base, out, goOn); }, in);
}

std::string killWriter(pid_t child, int in, std::string& pending, std::vector<Ack>& acks) {
    std::string why;
    int status = 0;
    if (::kill(child, SIGKILL) != 0)
        why = std::string("it could not be killed: ") + std::strerror(errno);
    else if (::waitpid(child, &status, 0) != child)
        why = std::string("it could not be waited for: ") + std::strerror(errno);
    else if (!WIFSIGNALED(status))
        why = "it exited with " + std::to_string(WEXITSTATUS(status)) + " on its own";
    // Once the child is gone no writing end is left, since startWriter closed the parent's, so
    // this reads up to the end of the pipe.
    collect(in, pending, acks, nullptr);
    ::close(in);
    return why;
}

void collect(int in, std::string& pending, std::vector<Ack>& acks,
             const std::chrono::steady_clock::time_point* deadline) {
    for (;;) {
        int wait = -1;
        if (deadline) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            wait = static_cast<int>(left.count());
        }
        pollfd p{in, POLLIN, 0};
        if (::poll(&p, 1, wait) <= 0) return;
        char buffer[4096];
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
        // A read may end inside a record, and the rest waits in pending for the next call: 30
        // bytes give two records of 12 and leave 6.
        while (pending.size() >= sizeof(Ack)) {
            Ack a;
            std::memcpy(&a, pending.data(), sizeof a);
            acks.push_back(a);
            pending.erase(0, sizeof a);
        }
    }
}

Written readWritten(db::CDatabank* bank) {
    Written w;
    CTessikRecordSet rows;
    db::CTable& contacts = *bank->table(kContacts);
    const std::u16string person = contacts.getField(col(C::value1)).name,
                         notice = contacts.getField(col(C::noticeId)).name,
                         owner = contacts.getField(col(C::ownerId)).name;
    if (contacts.get({col(C::value1), col(C::noticeId), col(C::ownerId)}, {nullptr, 0}, rows) != 0) return w;
    do {
        uint32_t p = 0, n = 0, o = 0;
        rows.GetValue(person, &p, 4);
        rows.GetValue(notice, &n, 4);
        rows.GetValue(owner, &o, 4);
        w.present[p] = n;
        // Single adds carry notice 0 and belong to no transaction; transaction 101 kept whole ends
        // here as 3 rows found of 3.
        if (n != 0) {
            ++w.found[n].first;
            w.found[n].second = o;
        }
    } while (rows.MoveNext() == 0);
    return w;
}

}  // namespace ctest
