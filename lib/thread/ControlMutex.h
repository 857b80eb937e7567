// A mutex for data that threads holding the run lock share: a thread that must wait for it gives
// the run lock up while it waits, as a Semaphore does. A plain mutex waited for with the run lock
// held closes a cycle with any holder that waits for the run lock (a thread back from a socket
// wait, a Semaphore's waiter taking it back), and the daemon stops.
#ifndef ZV_LIB_THREAD_CONTROLMUTEX_H
#define ZV_LIB_THREAD_CONTROLMUTEX_H

#include <mutex>

class ControlMutex {
public:
    void lock();
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

private:
    std::mutex m_;
};

#endif
