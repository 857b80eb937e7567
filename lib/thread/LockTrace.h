// The lock trace lines written at D_LOCKING around every taking and release of a named lock, in one
// place so every program writes them alike. fn is the operation's full signature (the macros pass
// __PRETTY_FUNCTION__), name the lock's name in the traces.
#ifndef ZV_THREAD_LOCKTRACE_H
#define ZV_THREAD_LOCKTRACE_H

#include "thread/Semaphore.h"

class LockTrace {
public:
    // "LOCK: (%s) Attempting to lock %s for write. ...", p, "%s : Got %s write lock. ..."
    static void write_lock(const char *fn, const char *name, Semaphore &s);
    // The same for a shared hold with pr.
    static void read_lock(const char *fn, const char *name, Semaphore &s);
    // "LOCK: (%s) Releasing lock on %s. ...", then v.
    static void release(const char *fn, const char *name, Semaphore &s);
    // The lines alone, for callers that take the lock their own way.
    static void trace_write_request(const char *fn, const char *name, const Semaphore &s);
    static void trace_read_request(const char *fn, const char *name, const Semaphore &s);
    static void trace_write_got(const char *fn, const char *name, const Semaphore &s);
    static void trace_read_got(const char *fn, const char *name, const Semaphore &s);
    static void trace_release(const char *fn, const char *name, const Semaphore &s);
    // A lock made already held: "LOCK: (%s) Initialized lock %s as held exclusive. ..." and
    // "... as held for read by %d readers. ...".
    static void trace_initialized_exclusive(const char *fn, const char *name, const Semaphore &s);
    static void trace_initialized_shared(const char *fn, const char *name, int readers, const Semaphore &s);

    // The configuration lock's own lines.
    // v, then "LOCK: %s: Unlocked Configuration, (Current state is %s, remaining shared locks = %d)"
    static void config_release(const char *fn, Semaphore &s);
    // "LOCK: %s: Attempting to lock Configuration for write, ...", p, "%s: Got Configuration write lock, ..."
    static void config_write_lock(const char *fn, Semaphore &s);
    // "LOCK: %s: Attempting to lock Configuration for read, ...", pr, "%s: Got Configuration read lock, ..."
    static void config_read_lock(const char *fn, Semaphore &s);
};

#define ZV_WRITE_LOCK(sem, name) LockTrace::write_lock(__PRETTY_FUNCTION__, (name), (sem))
#define ZV_READ_LOCK(sem, name) LockTrace::read_lock(__PRETTY_FUNCTION__, (name), (sem))
#define ZV_RELEASE_LOCK(sem, name) LockTrace::release(__PRETTY_FUNCTION__, (name), (sem))

#endif
