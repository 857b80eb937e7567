// The library's manager of child processes as the framework reaches it. The process framework
// supplies the child-status handling through Process::handle (process_handle below) and the start
// operations by deriving from this class.
#ifndef ZV_THREAD_PROCESSMGR_H
#define ZV_THREAD_PROCESSMGR_H

#include <atomic>
#include <mutex>

class Process;

class ProcessMgr {
public:
    // The child-status handler the process framework installs (its Process::handle); called with the
    // signal number when a child's status changes. Set it before the first child is started.
    typedef void (*Handler)(int);
    static Handler process_handle;

    virtual ~ProcessMgr();
    // The first call registers the child-status handler for signal 17 with
    // Thread::register_signal_handler; later calls do nothing.
    virtual void init();
    virtual void lock() { init(); }
    virtual void unlock() {}
    virtual void ready() {}
    virtual int initial_code() { return 0; }
    // Start or post a child; the process framework's manager overrides these. Answer -1 here.
    virtual int spawn(Process *p);
    virtual int fork(Process *p);
    virtual int post(Process *p);

    bool initialized() const { return initialized_; }

    // What is registered for signal 17: calls process_handle when set.
    static void child_signal(int sig);

private:
    std::once_flag once_;
    std::atomic<bool> initialized_{false};
};

#endif
