// The loop of a single-threaded program (the starter): inbound transactions, descriptor callbacks,
// timers, signals and child exits are run one at a time on the thread that runs the loop. Other
// threads (the signal thread, a reaper) only post to it through a pipe the loop watches.
#ifndef ZV_FWORK_MAINDISPATCHER_H
#define ZV_FWORK_MAINDISPATCHER_H

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class TransListener;

class MainDispatcher {
public:
    typedef std::function<void()> Callback;
    typedef std::function<void(int fd, short revents)> FdCallback;

    MainDispatcher();
    ~MainDispatcher();
    MainDispatcher(const MainDispatcher &) = delete;
    MainDispatcher &operator=(const MainDispatcher &) = delete;

    // cb runs whenever fd has one of the poll events (replaces an earlier registration of fd).
    // A callback may register and unregister descriptors, its own too. 0, or -1 for a bad fd.
    int registerFd(int fd, short events, FdCallback cb);
    void unregisterFd(int fd);
    // The read callback as the starter's code registers it (FileDesc::register_fd): cb(arg) runs
    // once, when fd is readable, on the current dispatcher; the callback registers again for
    // more. 0, or -1 without a dispatcher or for a bad fd.
    static int register_fd(int fd, void (*cb)(void *), void *arg);
    // cb runs once, ms milliseconds from now on the process clock. Answers the timer's id.
    int addTimer(long long ms, Callback cb);
    void cancelTimer(int id);
    // What arrives on the listener (not started: the loop serves it) is served on the loop, one
    // connection or datagram at a time.
    int addListener(TransListener *l);
    // The signal is handed to cb on the loop (the signal thread takes it and posts it here).
    int handleSignal(int sig, std::function<void(int)> cb);
    // Children are reaped, and told of their end, on the loop rather than on the signal thread.
    void takeChildren();
    // Runs cb on the loop; may be called from any thread.
    void post(Callback cb);

    // Runs until stop(); answers 0.
    int run();
    // One round: waits at most wait_ms (-1: until something comes) and runs what is due.
    // Answers the number of callbacks run.
    int runOnce(long long wait_ms);
    // Ends run(); may be called from any thread and from a callback.
    void stop();

    // The dispatcher that takes signals and child exits.
    static MainDispatcher *current() { return current_.load(); }

private:
    friend struct MainDispatcherProbe;  // a test holds a signal-thread call inside the dispatcher
    struct Timer {
        long long due_ms;
        Callback cb;
    };
    static void onSignal(int sig);
    static void onChild();
    void wake();
    int runDue();
    int runPosted();

    int pipe_[2];
    std::atomic<bool> stop_;
    std::map<int, std::pair<short, FdCallback>> fds_;
    std::multimap<long long, int> due_;  // due time -> timer id
    std::map<int, Timer> timers_;
    int next_timer_ = 1;
    std::map<int, std::function<void(int)>> signals_;
    bool children_ = false;

    std::mutex m_;  // guards what other threads post
    std::vector<Callback> posted_;
    // Signals taken and not yet run, by number: the signal thread only counts, without allocating
    // (a fork by another thread meanwhile would leave the allocator locked in the child).
    std::atomic<unsigned> signals_pending_[NSIG] = {};
    bool child_pending_ = false;

    static std::atomic<MainDispatcher *> current_;
};

#endif
