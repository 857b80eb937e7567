#include "thread/ZvClock.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_driven{false};
std::atomic<long long> g_driven_us{0};

long long real_us() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<long long>(tv.tv_sec) * 1000000LL + tv.tv_usec;
}

// A waiter on the real clock looks again at least this often, so a switch to the driven mode (or a
// jump of the time of day) is noticed; a waiter on the driven clock looks this often for an advance.
constexpr long long REAL_SLICE_US = 200000;
constexpr long long DRIVEN_SLICE_US = 1000;

// Threads waiting on the driven clock and the moment each waits for, so a test can move it only
// once the threads it drives wait for a later moment. Never destroyed: a thread may still sleep
// while the process exits.
struct DrivenWait {
    pid_t tid;
    long long deadline_us;
    bool sleeping;  // in sleep_until_us, not a wait on a condition
};
std::mutex &g_sleepers_mx = *new std::mutex;
std::vector<DrivenWait> &g_sleepers = *new std::vector<DrivenWait>;

struct DrivenSleeper {
    pid_t tid = 0;
    DrivenSleeper(long long deadline_us, bool sleeping) {
        if (!ZvClock::driven()) return;
        tid = gettid();
        std::lock_guard<std::mutex> g(g_sleepers_mx);
        g_sleepers.push_back({tid, deadline_us, sleeping});
    }
    ~DrivenSleeper() {
        if (!tid) return;
        std::lock_guard<std::mutex> g(g_sleepers_mx);
        auto it = std::find_if(g_sleepers.begin(), g_sleepers.end(),
                               [this](const DrivenWait &w) { return w.tid == tid; });
        if (it != g_sleepers.end()) g_sleepers.erase(it);
    }
};

}  // namespace

long long ZvClock::microseconds() { return g_driven.load() ? g_driven_us.load() : real_us(); }

long long ZvClock::milliseconds() { return microseconds() / 1000; }

long long ZvClock::seconds() { return microseconds() / 1000000; }

struct timeval ZvClock::tod() {
    long long us = microseconds();
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

void ZvClock::drive() { drive(real_us()); }

void ZvClock::drive(long long start_us) {
    g_driven_us.store(start_us);
    g_driven.store(true);
}

void ZvClock::release() { g_driven.store(false); }

bool ZvClock::driven() { return g_driven.load(); }

void ZvClock::advance_ms(long long ms) { advance_us(ms * 1000); }

void ZvClock::advance_us(long long us) {
    if (us > 0) g_driven_us.fetch_add(us);
}

void ZvClock::set_us(long long us) { g_driven_us.store(us); }

bool ZvClock::wait_until(std::unique_lock<std::mutex> &lk, std::condition_variable &cv,
                         long long deadline_us) {
    long long now = microseconds();
    if (now >= deadline_us) return true;
    DrivenSleeper mark(deadline_us, false);
    long long slice = driven() ? DRIVEN_SLICE_US : REAL_SLICE_US;
    long long wait = deadline_us - now;
    if (wait > slice) wait = slice;
    cv.wait_for(lk, std::chrono::microseconds(wait));
    return microseconds() >= deadline_us;
}

bool ZvClock::asleep(pid_t tid) {
    std::lock_guard<std::mutex> g(g_sleepers_mx);
    return std::any_of(g_sleepers.begin(), g_sleepers.end(),
                       [tid](const DrivenWait &w) { return w.tid == tid && w.sleeping; });
}

ZvClock::Wait ZvClock::waiting(pid_t tid) {
    long long now = microseconds();
    std::lock_guard<std::mutex> g(g_sleepers_mx);
    for (const DrivenWait &w : g_sleepers)
        if (w.tid == tid) return w.deadline_us > now ? WAITS_LATER : DUE;
    return NOT_WAITING;
}

void ZvClock::sleep_until_us(long long deadline_us) {
    DrivenSleeper mark(deadline_us, true);
    for (;;) {
        long long now = microseconds();
        if (now >= deadline_us) return;
        long long slice = driven() ? DRIVEN_SLICE_US : REAL_SLICE_US;
        long long wait = deadline_us - now;
        std::this_thread::sleep_for(std::chrono::microseconds(wait > slice ? slice : wait));
    }
}

void ZvClock::sleep_ms(long long ms) {
    if (ms > 0) sleep_until_us(microseconds() + ms * 1000);
}
