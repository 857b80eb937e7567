/*
 * Lets threads that need the same directory synced share one run. Each sync() call takes a number
 * under m_, then runs the sync itself or sleeps on cv_ until synced_ reaches that number. of()
 * gives callers with the same path text the same object, so their numbers come from one count.
 */
#include "store/GroupSync.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>

#include "thread/WithoutRunLock.h"
#include "util/zvfile.h"

namespace {
std::atomic<void (*)(unsigned long long)> g_before{nullptr};
}

int GroupSync::sync() {
    // Waits for the disk give the run lock up, as every store wait does.
    WithoutRunLock free;
    // Declared after free, so m_ is unlocked before free is destroyed.
    std::unique_lock<std::mutex> lk(m_);
    unsigned long long mine = ++asked_;
    while (synced_ < mine) {
        if (running_) {
            cv_.wait(lk);
            continue;
        }
        running_ = true;
        // Read before unlocking, so later callers are left out: if 2 and 3 arrive while 1 syncs,
        // covers stays 1 and the next run covers 3.
        unsigned long long covers = asked_;
        lk.unlock();
        if (void (*hook)(unsigned long long) = g_before.load()) hook(covers - synced_);
        int rc = sync_();
        int err = errno;
        lk.lock();
        running_ = false;
        runs_++;
        if (rc == 0 && covers > synced_) synced_ = covers;
        cv_.notify_all();
        if (rc != 0) {
            // The others it would have covered try again with a sync of their own.
            errno = err;
            return -1;
        }
    }
    return 0;
}

unsigned long long GroupSync::syncs() {
    std::lock_guard<std::mutex> g(m_);
    return runs_;
}

unsigned long long GroupSync::callers() {
    std::lock_guard<std::mutex> g(m_);
    return asked_;
}

GroupSync &GroupSync::of(const string &dir) {
    static std::mutex m;
    static std::map<std::string, std::unique_ptr<GroupSync>> groups;
    std::lock_guard<std::mutex> g(m);
    auto &slot = groups[dir.c_str()];
    if (!slot) {
        string d = dir;
        slot = std::make_unique<GroupSync>([d] { return syncDirectory(d.c_str()); });
    }
    return *slot;
}

void GroupSync::setBeforeSync(void (*hook)(unsigned long long)) { g_before.store(hook); }
