// The library's manager of timers as the framework reaches it.
#ifndef ZV_THREAD_TIMERMGR_H
#define ZV_THREAD_TIMERMGR_H

#include "thread/Semaphore.h"

class TimerMgr {
public:
    virtual ~TimerMgr();
    virtual void init() {}
    virtual void lock() {}
    virtual void unlock() {}
    virtual void ready();
    virtual void refetchTod();
    virtual void cancelPost(SynchronizationEvent *) {}
};

#endif
