// A mutex for data that threads holding the run lock share: a thread that must wait for it gives
// the run lock up while it waits, as a Semaphore does. A plain mutex waited for with the run lock
// held closes a cycle with any holder that waits for the run lock (a thread back from a socket
// wait, a Semaphore's waiter taking it back), and the daemon stops.
#ifndef ZV_LIB_THREAD_CONTROLMUTEX_H
#define ZV_LIB_THREAD_CONTROLMUTEX_H

#include <atomic>
#include <mutex>
#include <thread>

#include "thread/LockOrder.h"

// A lock given a rank is checked against its daemon's lock order (LockOrder.h).
class ControlMutex {
public:
    ControlMutex() = default;
    ControlMutex(LockOrder::Lock rank, const char *name) : rank_(rank), name_(name) {}
    void lock();
    void unlock();
    bool try_lock();

private:
    std::mutex m_;
    LockOrder::Lock rank_ = LockOrder::COUNT;
    const char *name_ = nullptr;
};

// The same for a lock its holder may take again (a step's locks, taken by helpers that their
// callers may already have called under the lock).
class RecursiveControlMutex {
public:
    RecursiveControlMutex() = default;
    explicit RecursiveControlMutex(LockOrder::Lock rank) : rank_(rank) {}
    // where names the taker in a lock-order report.
    void lock(const char *where = nullptr);
    void unlock();
    bool try_lock();
    // Whether the calling thread holds it.
    bool heldByMe() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // How often the calling thread holds it (0 when it does not).
    int depth() const { return heldByMe() ? count_ : 0; }

private:
    std::mutex m_;
    std::atomic<std::thread::id> owner_{};
    int count_ = 0;
    LockOrder::Lock rank_ = LockOrder::COUNT;
};

#endif
