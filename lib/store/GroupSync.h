// One sync of a directory for all the names made in it meanwhile: a caller that has renamed its
// file asks for the sync and returns once a sync that began after its rename has ended. A caller
// finding no sync under way runs one at once (a lone caller waits for nobody); callers that arrive
// while one runs are covered together by the next.
#ifndef ZV_STORE_GROUPSYNC_H
#define ZV_STORE_GROUPSYNC_H

#include <condition_variable>
#include <functional>
#include <mutex>

#include "text/zvstring.h"

class GroupSync {
public:
    // sync makes the directory's entries durable: 0, or -1 with errno.
    explicit GroupSync(std::function<int()> sync) : sync_(std::move(sync)) {}
    // 0 once a sync begun after the call has ended well; -1 with errno when the one run for this
    // caller failed.
    int sync();
    // Syncs run so far, and callers so far.
    unsigned long long syncs();
    unsigned long long callers();

    // The group of a directory, made at its first use and kept for the process's life.
    static GroupSync &of(const string &dir);
    // Called by the one running a sync just before it starts, with the number of callers it
    // covers (a test build's crash point).
    static void setBeforeSync(void (*hook)(unsigned long long covered));

private:
    std::function<int()> sync_;
    std::mutex m_;
    std::condition_variable cv_;
    unsigned long long asked_ = 0;   // callers so far; each takes the next number
    unsigned long long synced_ = 0;  // every caller numbered up to here is durable
    unsigned long long runs_ = 0;
    bool running_ = false;
};

#endif
