// The server list: the machines steps may be placed on, ordered by their MACHPRIO (highest first,
// then by name). Only a machine's update thread (and the scheduler, while it re-sorts a machine
// after a placement) puts a machine in or takes it out; readers walk it under the read lock.
//
// Lock order: serverpath is taken before "Update Queues" and before any machine lock.
#ifndef ZV_CM_SERVERPATH_H
#define ZV_CM_SERVERPATH_H

#include <functional>
#include <set>
#include <vector>

#include "thread/Semaphore.h"

class cmMachine;

class ServerPath {
public:
    ServerPath();

    // Visits the machines in MACHPRIO order under the read lock until visit answers false. The
    // visitor may take a machine's lock but not serverpath again.
    void forEach(const std::function<bool(cmMachine *)> &visit);
    // The machines in MACHPRIO order, taken under the read lock.
    std::vector<cmMachine *> snapshot();
    bool contains(cmMachine *m);
    size_t size();

    // Write side: the caller holds the write lock (writeLock/unlock) and the machine's
    // serverpath_machprio does not change while the machine is in.
    void writeLock(const char *who);
    void readLock(const char *who);
    void unlock(const char *who);
    // Put in (true when it was not in) and take out (true when it was in).
    bool insert(cmMachine *m);
    bool remove(cmMachine *m);
    // Raised by every insert and remove that changed the list (read under the lock).
    unsigned long long generation() const { return generation_; }
    // The machines in MACHPRIO order, for a caller that holds the lock (the negotiation cycle).
    std::vector<cmMachine *> inOrder() const {
        return std::vector<cmMachine *>(machines_.begin(), machines_.end());
    }

private:
    struct Order {
        bool operator()(const cmMachine *a, const cmMachine *b) const;
    };
    Semaphore lock_;
    std::set<cmMachine *, Order> machines_;
    unsigned long long generation_ = 0;
};

#endif
