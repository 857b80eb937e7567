/*
 * Writes the lock trace lines and, in the combined calls, takes or releases the semaphore between
 * them. The trace_ functions only read the semaphore, while the others change it whether or not
 * tracing is on. State and shared count are fetched by two separate calls, so on a busy lock one
 * line may mix two moments.
 */
#include "thread/LockTrace.h"

#include "log/dprintf.h"

namespace {
// Tested before the arguments are built, so an untraced lock operation skips the state queries.
// Each line tests it anew; a flag changed during a wait can leave a request without its matching
// line.
inline bool tracing() { return dprintf_flag_is_set(D_LOCKING); }
}  // namespace

void LockTrace::trace_write_request(const char *fn, const char *name, const Semaphore &s) {
    if (tracing())
        dprintfx(D_LOCKING, 0,
                 "LOCK: (%s) Attempting to lock %s for write.  Current state is %s, %d shared locks\n", fn,
                 name, s.state(), s.sharedLocks());
}

void LockTrace::trace_read_request(const char *fn, const char *name, const Semaphore &s) {
    if (tracing())
        dprintfx(D_LOCKING, 0,
                 "LOCK: (%s) Attempting to lock %s for read.  Current state is %s, %d shared locks\n", fn,
                 name, s.state(), s.sharedLocks());
}

void LockTrace::trace_write_got(const char *fn, const char *name, const Semaphore &s) {
    if (tracing())
        dprintfx(D_LOCKING, 0, "%s : Got %s write lock.  state = %s, %d shared locks\n", fn, name, s.state(),
                 s.sharedLocks());
}

void LockTrace::trace_read_got(const char *fn, const char *name, const Semaphore &s) {
    if (tracing())
        dprintfx(D_LOCKING, 0, "%s : Got %s read lock.  state = %s, %d shared locks\n", fn, name, s.state(),
                 s.sharedLocks());
}

// Writes the line only; callers use it just before their own v(), so the state shown still
// includes their hold.
void LockTrace::trace_release(const char *fn, const char *name, const Semaphore &s) {
    if (tracing())
        dprintfx(D_LOCKING, 0, "LOCK: (%s) Releasing lock on %s.  state = %s, %d shared locks\n", fn, name,
                 s.state(), s.sharedLocks());
}

void LockTrace::trace_initialized_exclusive(const char *fn, const char *name, const Semaphore &s) {
    if (tracing())
        dprintfx(D_LOCKING, 0,
                 "LOCK: (%s) Initialized lock %s as held exclusive.  Current state is %s, %d shared locks\n",
                 fn, name, s.state(), s.sharedLocks());
}

// readers is the caller's figure and is printed beside the semaphore's own shared count, so the
// two can be compared in the log.
void LockTrace::trace_initialized_shared(const char *fn, const char *name, int readers, const Semaphore &s) {
    if (tracing())
        dprintfx(D_LOCKING, 0,
                 "LOCK: (%s) Initialized lock %s as held for read by %d readers.  Current state is %s, %d "
                 "shared locks\n",
                 fn, name, readers, s.state(), s.sharedLocks());
}

// The request line comes before p(), which may block: a request with no later "Got" line from that
// function points to a thread still waiting.
void LockTrace::write_lock(const char *fn, const char *name, Semaphore &s) {
    trace_write_request(fn, name, s);
    s.p();
    trace_write_got(fn, name, s);
}

void LockTrace::read_lock(const char *fn, const char *name, Semaphore &s) {
    trace_read_request(fn, name, s);
    s.pr();
    trace_read_got(fn, name, s);
}

// Traced first, because after v() another thread may take the lock and the state would no longer
// be this holder's.
void LockTrace::release(const char *fn, const char *name, Semaphore &s) {
    trace_release(fn, name, s);
    s.v();
}

// Here v() comes first, so the line shows what remains: with two readers and no other traffic, the
// first to leave logs 1, where release() would log 2. The semaphore is read after the release and
// must outlive it.
void LockTrace::config_release(const char *fn, Semaphore &s) {
    s.v();
    if (tracing())
        dprintfx(D_LOCKING, 0,
                 "LOCK: %s: Unlocked Configuration, (Current state is %s, remaining shared locks = %d)\n", fn,
                 s.state(), s.sharedLocks());
}

void LockTrace::config_write_lock(const char *fn, Semaphore &s) {
    if (tracing())
        dprintfx(D_LOCKING, 0,
                 "LOCK: %s: Attempting to lock Configuration for write, (Current state is %s)\n", fn,
                 s.state());
    s.p();
    if (tracing())
        dprintfx(D_LOCKING, 0, "%s: Got Configuration write lock, (Current state is %s)\n", fn, s.state());
}

void LockTrace::config_read_lock(const char *fn, Semaphore &s) {
    if (tracing())
        dprintfx(D_LOCKING, 0, "LOCK: %s: Attempting to lock Configuration for read, (Current state is %s)\n",
                 fn, s.state());
    s.pr();
    // The count is read after pr(), so it includes this caller's own hold.
    if (tracing())
        dprintfx(D_LOCKING, 0, "%s: Got Configuration read lock, (Current state is %s, shared locks = %d)\n",
                 fn, s.state(), s.sharedLocks());
}
