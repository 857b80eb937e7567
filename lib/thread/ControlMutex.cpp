/*
 * Takes a mutex by trying first, and goes to Thread::lockGivingUpControl only when the try fails.
 * Locks with a rank also report to LockOrder, where COUNT stands for no rank. The recursive kind
 * adds an owner and a count, which only the holder changes.
 */
#include "thread/ControlMutex.h"

#include "thread/Thread.h"

void ControlMutex::lock() {
    // Reported before the wait, since a thread caught in a wrong order might never get past it.
    if (rank_ != LockOrder::COUNT) LockOrder::acquire(rank_, name_);
    if (!m_.try_lock()) Thread::lockGivingUpControl(m_);
}

void ControlMutex::unlock() {
    m_.unlock();
    if (rank_ != LockOrder::COUNT) LockOrder::release(rank_);
}

bool ControlMutex::try_lock() {
    if (!m_.try_lock()) return false;
    // A try never waits: it is noted, not checked.
    if (rank_ != LockOrder::COUNT) LockOrder::acquire(rank_, name_, true);
    return true;
}

void RecursiveControlMutex::lock(const char *where) {
    bool again = heldByMe();
    if (rank_ != LockOrder::COUNT) LockOrder::acquire(rank_, where, again);
    if (again) {
        count_++;
        return;
    }
    if (!m_.try_lock()) Thread::lockGivingUpControl(m_);
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    count_ = 1;
}

bool RecursiveControlMutex::try_lock() {
    bool again = heldByMe();
    if (!again && !m_.try_lock()) return false;
    if (rank_ != LockOrder::COUNT) LockOrder::acquire(rank_, nullptr, true);
    if (again) {
        count_++;
        return true;
    }
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    count_ = 1;
    return true;
}

void RecursiveControlMutex::unlock() {
    // A release by a thread that does not hold it would let two holders in.
    if (!heldByMe()) return;
    if (rank_ != LockOrder::COUNT) LockOrder::release(rank_);
    if (--count_ > 0) return;
    // Must precede the unlock, or it could wipe out the id the next holder has just stored.
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    m_.unlock();
}
