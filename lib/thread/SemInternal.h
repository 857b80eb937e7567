// The implementation behind Semaphore: a reader-writer lock whose holds are not tied to a thread, so
// that one thread may take it and another release it (a transaction releasing its sender's wait).
#ifndef ZV_THREAD_SEMINTERNAL_H
#define ZV_THREAD_SEMINTERNAL_H

#include <atomic>
#include <cstdint>
#include <mutex>

class Thread;

class SemInternal {
public:
    SemInternal(int initial, int shared);
    ~SemInternal();
    SemInternal(const SemInternal &) = delete;
    SemInternal &operator=(const SemInternal &) = delete;

    void p();           // exclusive hold
    void pr();          // shared hold
    void v();           // releases one hold: a shared one when any is held, else an exclusive one
    void v(Thread *t);  // the same, on behalf of t
    bool try_p();       // exclusive hold when it can be had at once
    bool try_pr();      // shared hold when it can be had at once

    int value() const;
    int sharedLocks() const;
    const char *state() const;

    // State names used in traces.
    static const char *const UNLOCKED;
    static const char *const EXCLUSIVE;
    static const char *const SHARED;

private:
    bool exclusive_free() const { return value_ > 0 && shared_ == 0; }
    bool shared_free() const { return value_ >= max_ && writers_waiting_ == 0; }
    void wait_for(std::unique_lock<std::mutex> &lk, bool exclusive);
    // Wakes every waiter; called after m_ is released, with the waiter count read under it.
    void wake_all();

    // Waiters sleep on the futex word changes_ rather than on a condition variable: every record
    // has a lock, and the word is 4 bytes where a condition variable is 48.
    mutable std::mutex m_;
    std::atomic<uint32_t> changes_{0};
    int waiters_ = 0;  // threads asleep or about to sleep on changes_
    int value_;        // exclusive units free; below max_ means an exclusive holder
    int max_;          // value of the free lock
    int shared_;       // shared holders
    int writers_waiting_;
};

#endif
