// The wall-clock limits this node times: every armed limit of every step waits on one thread,
// which calls the expiry handler once per limit when the process clock reaches it. A stopped
// step's limits are paused and keep the time they had left. Times are 64-bit milliseconds.
#ifndef ZV_STARTD_STEP_WALLCLOCKWATCH_H
#define ZV_STARTD_STEP_WALLCLOCKWATCH_H

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "text/zvstring.h"

class WallClockWatch {
public:
    // The limit kinds, as the step-limit transaction carries them.
    enum Kind { HARD = 2, SOFT = 3 };
    // What a limit is doing, answered by state and adjust.
    enum State { NONE = 0, EXPIRED = 1, PAUSED = 2, ARMED = 3 };
    // Called on the watch's thread with no lock of the watch held.
    typedef std::function<void(const string &step, int kind)> Expiry;

    explicit WallClockWatch(Expiry onExpiry);
    ~WallClockWatch();
    WallClockWatch(const WallClockWatch &) = delete;
    WallClockWatch &operator=(const WallClockWatch &) = delete;

    // The node's watch; its expiries go to the central manager as step-limit reports.
    static WallClockWatch &node();

    // Arms the step's limit of that kind with leftMs milliseconds to run (0 or less: it expires
    // at once), paused when the step is stopped. An arming that is there already stays.
    // Answers false when the limit was armed before.
    bool arm(const string &step, int kind, long long leftMs, bool paused = false);
    // Pauses (resumes) every limit of the step that has not expired.
    void pause(const string &step);
    void resume(const string &step);
    // Lengthens (a negative value shortens) the step's limit of that kind by seconds, clamped to
    // 0 .. 2^62 ms; an expired limit is not extended. Answers the state found.
    int adjust(const string &step, int kind, long long seconds);
    // Milliseconds left of the limit (0 expired, -1 none).
    long long remainingMs(const string &step, int kind) const;
    int state(const string &step, int kind) const;
    // Ends the watch of the step's limits: no expiry of them is reported after this returns,
    // unless the handler is running for one of them at that moment.
    void cancel(const string &step);
    // Limits armed or paused (not expired, not cancelled).
    int armed() const;

    // Seconds a step started at start has run by now, its stops left out: those that ended
    // (stoppedSecs) and the one going on since since (0: none). Never below 0.
    static long long usedSeconds(long long start, long long stoppedSecs, long long since, long long now);

private:
    struct Limit {
        long long dueUs = 0;   // running: the expiry on the process clock
        long long leftUs = 0;  // paused: the time left
        bool paused = false;
        bool expired = false;
    };
    typedef std::pair<std::string, int> Key;
    void run();
    void startLocked();
    // The running limits by due time, so that a wake looks at the first only.
    void queueLocked(const Key &k, const Limit &l) { due_.insert(std::make_pair(l.dueUs, k)); }
    void unqueueLocked(const Key &k, const Limit &l) { due_.erase(std::make_pair(l.dueUs, k)); }

    Expiry onExpiry_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<Key, Limit> limits_;
    std::set<std::pair<long long, Key>> due_;
    bool started_ = false;
    bool ending_ = false;
    bool running_ = false;
    std::condition_variable ended_;
};

#endif
