#include "thread/SemInternal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "log/dprintf.h"
#include "thread/Thread.h"

const char *const SemInternal::UNLOCKED = "Unlocked";
const char *const SemInternal::EXCLUSIVE = "Locked Exclusive";
const char *const SemInternal::SHARED = "Shared Lock";

SemInternal::SemInternal(int initial, int shared)
    : value_(initial < 0 ? 0 : initial),
      max_(initial < 1 ? 1 : initial),
      shared_(shared < 0 ? 0 : shared),
      writers_waiting_(0) {}

SemInternal::~SemInternal() = default;

void SemInternal::wait_for(std::unique_lock<std::mutex> &lk, bool exclusive) {
    // A thread holding the run lock gives it up while it blocks, and takes it back once it holds
    // this lock; so the run lock's holder never waits for a lock whose holder waits for the run lock.
    bool had_control = Thread::hasControl();
    if (had_control) {
        lk.unlock();
        Thread::loseControl();
        lk.lock();
    }
    // The word is read under m_ before m_ is let go: a release after that changes it before it
    // wakes, so the futex wait returns at once and no wake is lost.
    auto sleep_until = [&](auto ready) {
        ++waiters_;
        while (!ready()) {
            uint32_t seen = changes_.load(std::memory_order_relaxed);
            lk.unlock();
            syscall(SYS_futex, &changes_, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
            lk.lock();
        }
        --waiters_;
    };
    if (exclusive) {
        ++writers_waiting_;
        sleep_until([this] { return exclusive_free(); });
        --writers_waiting_;
        --value_;
    } else {
        sleep_until([this] { return shared_free(); });
        ++shared_;
    }
    if (had_control) {
        lk.unlock();
        Thread::gainControl();
        lk.lock();
    }
}

void SemInternal::p() {
    std::unique_lock<std::mutex> lk(m_);
    if (exclusive_free()) {
        --value_;
        return;
    }
    wait_for(lk, true);
}

void SemInternal::pr() {
    std::unique_lock<std::mutex> lk(m_);
    if (shared_free()) {
        ++shared_;
        return;
    }
    wait_for(lk, false);
}

bool SemInternal::try_p() {
    std::lock_guard<std::mutex> lk(m_);
    if (!exclusive_free()) return false;
    --value_;
    return true;
}

bool SemInternal::try_pr() {
    std::lock_guard<std::mutex> lk(m_);
    if (!shared_free()) return false;
    ++shared_;
    return true;
}

void SemInternal::v() {
    std::unique_lock<std::mutex> lk(m_);
    if (shared_ > 0) {
        --shared_;
    } else if (value_ < max_) {
        ++value_;
    } else {
        lk.unlock();
        // A release of a lock nobody holds would let two holders in later: refuse it and say so.
        dprintfx(D_ALWAYS, 0,
                 "SemInternal::v: release of a lock that is not held refused.  state = %s, %d shared locks\n",
                 UNLOCKED, 0);
        return;
    }
    // The wake is made before m_ is let go: from then on the next holder may free the semaphore
    // (an object's reference lock is freed with the object), so nothing of it is touched after.
    if (waiters_ > 0) wake_all();
}

void SemInternal::wake_all() {
    changes_.fetch_add(1, std::memory_order_relaxed);
    syscall(SYS_futex, &changes_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void SemInternal::v(Thread *) { v(); }

int SemInternal::value() const {
    std::lock_guard<std::mutex> lk(m_);
    return value_;
}

int SemInternal::sharedLocks() const {
    std::lock_guard<std::mutex> lk(m_);
    return shared_;
}

const char *SemInternal::state() const {
    std::lock_guard<std::mutex> lk(m_);
    if (shared_ > 0) return SHARED;
    if (value_ < max_) return EXCLUSIVE;
    return UNLOCKED;
}
