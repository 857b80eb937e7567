/*
 * Keeps the machines in a sorted set behind a lock with shared readers and one writer. forEach,
 * snapshot, contains and size take the read lock themselves, while insert and remove take none and
 * rely on the caller's write lock. Each acquire is also registered with LockOrder, and unlock
 * serves both kinds of lock.
 */
#include "ServerPath.h"

#include "cmMachine.h"
#include "log/dprintf.h"
#include "thread/LockOrder.h"

bool ServerPath::Order::operator()(const cmMachine *a, const cmMachine *b) const {
    // Higher priority sorts first, then name: b at 10, a at 10 and c at 20 come out as c, a, b.
    // Two machines equal in both count as one entry, and insert refuses the second.
    if (a->serverpath_machprio != b->serverpath_machprio)
        return a->serverpath_machprio > b->serverpath_machprio;
    return Machine::nameCompare(a->name().c_str(), b->name().c_str()) < 0;
}

ServerPath::ServerPath() : lock_(1, 0) {}

void ServerPath::writeLock(const char *who) {
    dprintfx(D_LOCKING, 0,
             "LOCK: (%s) Attempting to lock %s for write.  Current state is %s, %d shared locks\n", who,
             "serverpath", lock_.state(), lock_.sharedLocks());
    LockOrder::acquire(LockOrder::SERVERPATH, who);
    lock_.p();
}

void ServerPath::readLock(const char *who) {
    dprintfx(D_LOCKING, 0,
             "LOCK: (%s) Attempting to lock %s for read.  Current state is %s, %d shared locks\n", who,
             "serverpath", lock_.state(), lock_.sharedLocks());
    LockOrder::acquire(LockOrder::SERVERPATH, who);
    lock_.pr();
}

void ServerPath::unlock(const char *who) {
    dprintfx(D_LOCKING, 0, "LOCK: (%s) Releasing lock on %s.  state = %s, %d shared locks\n", who,
             "serverpath", lock_.state(), lock_.sharedLocks());
    lock_.v();
    LockOrder::release(LockOrder::SERVERPATH);
}

void ServerPath::forEach(const std::function<bool(cmMachine *)> &visit) {
    readLock("ServerPath::forEach");
    for (cmMachine *m : machines_)
        if (!visit(m)) break;
    unlock("ServerPath::forEach");
}

// The copy lets the caller walk without holding the lock; the list may change meanwhile, and no
// reference is taken on the machines.
std::vector<cmMachine *> ServerPath::snapshot() {
    readLock("ServerPath::snapshot");
    std::vector<cmMachine *> out(machines_.begin(), machines_.end());
    unlock("ServerPath::snapshot");
    return out;
}

bool ServerPath::contains(cmMachine *m) {
    readLock("ServerPath::contains");
    bool in = false;
    // Compares pointers instead of using the set's find, which goes by priority and name and could
    // miss a machine whose priority has moved.
    for (cmMachine *x : machines_)
        if (x == m) in = true;
    unlock("ServerPath::contains");
    return in;
}

size_t ServerPath::size() {
    readLock("ServerPath::size");
    size_t n = machines_.size();
    unlock("ServerPath::size");
    return n;
}

bool ServerPath::insert(cmMachine *m) {
    if (!machines_.insert(m).second) return false;
    // Moves only on a real change, so two equal readings mean the list stayed the same between
    // them.
    generation_++;
    return true;
}

// By identity: a machine's priority may have moved since it went in.
bool ServerPath::remove(cmMachine *m) {
    for (auto it = machines_.begin(); it != machines_.end(); ++it)
        if (*it == m) {
            // Erasing by iterator needs no comparison, so an outdated priority does no harm. The
            // iterator is invalid afterwards, hence the immediate return.
            machines_.erase(it);
            generation_++;
            return true;
        }
    return false;
}
