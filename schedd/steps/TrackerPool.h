// The owner's tracker programs: each run is a program started as the job's owner when a step
// starts running and when it ends. At most MAX_TRACKERS run at once, on workers of the daemon; the
// others wait in order. A run past TRACKER_TIMEOUT has its process group ended.
#ifndef ZV_SCHEDD_TRACKERPOOL_H
#define ZV_SCHEDD_TRACKERPOOL_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>

class JmDaemon;
class ScheddStep;

class TrackerPool {
public:
    // One run, with what it needs copied under the step's lock when it was asked for.
    struct Run {
        ScheddStep *record = nullptr;  // one step reference while the run lives
        int kind = 0;                  // the mail the step gets when the program cannot start
        int state = 0;
        bool mail = false;  // the state is one the owner is mailed of
        std::string path, args, step_id, state_name, code, user;
    };

    explicit TrackerPool(JmDaemon &d);
    ~TrackerPool();
    TrackerPool(const TrackerPool &) = delete;
    TrackerPool &operator=(const TrackerPool &) = delete;

    // Queues the run (it owns the step reference from here on) and starts a worker when fewer
    // than MAX_TRACKERS run.
    void submit(Run r);
    // The daemon stops: running programs are ended, waiting runs dropped; no new run starts.
    void stop();

    static int maxTrackers();
    static int timeoutSeconds();

private:
    void work();
    void runOne(Run &r);
    // Waits until the program has ended, the deadline has passed or the pool stops.
    bool waitEnd(bool &ended, std::chrono::steady_clock::time_point deadline);
    void release(Run &r);
    void mailInstead(Run &r, const char *why);

    JmDaemon &daemon_;
    int stop_fd_;  // readable once the pool stops, beside each program's standard error
    std::mutex m_;
    std::condition_variable cv_;  // a program ended, or the pool stops
    std::deque<Run> waiting_;
    int running_ = 0;
    bool stopping_ = false;
    std::set<int> groups_;  // process groups of the programs that run
};

#endif
