// Lines parsed on threads of their own while the caller goes on with the lines before them: the
// caller hands in each line and takes the results back in the order it handed them in, each
// with what its parse threw, so that a refusal is met at its own line, after every line before it
// was taken. At most window lines are in hand at once: the memory of a few notices.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zcli {

template <class Result>
class ParseAhead {
public:
    // parse(line, number) runs on the threads, never on two at once for the same line; it must
    // touch nothing the caller uses meanwhile.
    using Parse = std::function<Result(const std::string& line, std::size_t number)>;

    ParseAhead(Parse parse, std::size_t window = 32, unsigned threads = defaultThreads())
        : parse_(std::move(parse)), slots_(window) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }
    // Stops the threads after the lines they parse now; what is left in hand is dropped.
    ~ParseAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        toWork_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    ParseAhead(const ParseAhead&) = delete;
    ParseAhead& operator=(const ParseAhead&) = delete;

    bool full() const { return handedIn_ - taken_ == slots_.size(); }
    bool empty() const { return handedIn_ == taken_; }

    // Hands in the next line (taken from line, which is left with another's room); not when full.
    void handIn(std::string& line, std::size_t number) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Slot& slot = slots_[handedIn_ % slots_.size()];
            slot.line.swap(line);
            slot.number = number;
            slot.result.reset();
            slot.error = nullptr;
            slot.done = false;
            ++handedIn_;
        }
        toWork_.notify_one();
    }

    // The result of the oldest line in hand, once parsed; throws what its parse threw. Not when
    // empty.
    Result take() {
        std::unique_lock<std::mutex> lock(mutex_);
        Slot& slot = slots_[taken_ % slots_.size()];
        done_.wait(lock, [&] { return slot.done; });
        ++taken_;
        if (slot.error) std::rethrow_exception(slot.error);
        return std::move(*slot.result);
    }

    // A result the caller is done with, freed on the threads: taking apart a notice's many lists
    // costs as much as a good part of its parse.
    void dispose(Result&& spent) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            spent_.push_back(std::move(spent));
        }
        toWork_.notify_one();
    }

    // Two threads keep ahead of a writer; more only when the machine has room for them.
    static unsigned defaultThreads() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 3u); }

private:
    struct Slot {
        std::string line;
        std::size_t number = 0;
        std::optional<Result> result;
        std::exception_ptr error;
        bool done = false;
    };

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            toWork_.wait(lock, [&] { return stopping_ || started_ < handedIn_ || !spent_.empty(); });
            if (stopping_) return;
            if (!spent_.empty()) {
                std::vector<Result> spent;
                spent.swap(spent_);
                lock.unlock();
                spent.clear();
                lock.lock();
                continue;
            }
            Slot& slot = slots_[started_++ % slots_.size()];
            lock.unlock();
            std::optional<Result> result;
            std::exception_ptr error;
            try {
                result.emplace(parse_(slot.line, slot.number));
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            slot.result = std::move(result);
            slot.error = error;
            slot.done = true;
            done_.notify_all();
        }
    }

    Parse parse_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable toWork_, done_;
    std::vector<Result> spent_;
    std::size_t handedIn_ = 0, started_ = 0, taken_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zcli
