// Everything that can be posted, and the system's reader-writer lock.
#ifndef ZV_THREAD_SEMAPHORE_H
#define ZV_THREAD_SEMAPHORE_H

#include "thread/SemInternal.h"

class Thread;

// Abstract base of every object a timer or the process framework can post.
class SynchronizationEvent {
public:
    virtual ~SynchronizationEvent();
    virtual void post_ready() = 0;
};

// Reader-writer lock: p excludes all others, pr admits other shared holders, v releases either kind
// of hold, from any thread. initial is the lock's value (1 free, 0 held exclusively from the start,
// higher values admit that many exclusive holders at once); shared is the number of shared holds
// the lock starts with.
class Semaphore : public SynchronizationEvent {
public:
    Semaphore(int initial = 1, int shared = 0);
    ~Semaphore() override;
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    void post_ready() override;
    virtual void p();
    virtual void pr();
    virtual void v();
    virtual void v(Thread *t);

    // For traces: the value, the number of shared holders and the state's name.
    int value() const;
    int sharedLocks() const;
    const char *state() const;

    SemInternal *internal() const { return &implementation; }

protected:
    // Inside the object: one allocation per lock, and every record may carry one.
    mutable SemInternal implementation;
};

#endif
