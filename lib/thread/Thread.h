// The library's threads: named threads started through one place (counted and logged), the origin
// thread object, the process-wide run lock and the registry of signal handlers that the process
// framework's signal thread delivers to.
#ifndef ZV_THREAD_THREAD_H
#define ZV_THREAD_THREAD_H

#include <pthread.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "text/zvstring.h"

class TransAction;

// Attributes of a new thread. Threads are detached: nobody joins them, they end with their body.
struct ThreadAttrs {
    size_t stacksize = 0;  // 0: the system's default
};

class Thread {
public:
    typedef void (*Body)(void *);
    typedef void (*Body2)(void *, void *);
    typedef void (*SignalHandler)(int);

    // The error start answers for a request it refuses without logging (no body given).
    enum { START_REFUSED = -99 };

    // The main thread of the process; starts of named threads go through it.
    static Thread *origin_thread;
    static ThreadAttrs default_attrs;

    // Starts a thread running body(arg) (or body(arg, arg2)) under the given name. Answers the new
    // thread's number (1 and up, printed "TI-%d"), or a negative value: minus the system's error
    // number, or START_REFUSED. A failure other than START_REFUSED is logged always, a success at
    // D_THREAD. flags is kept with the thread; a started thread does not hold the run lock until it
    // asks for it with gainControl.
    static int start(ThreadAttrs &attrs, Body body, void *arg, int flags, const char *name);
    static int start(ThreadAttrs &attrs, Body2 body, void *arg, void *arg2, int flags, const char *name);
    // The same for a callable (a daemon's own workers), with the default attributes.
    static int start(std::function<void()> body, const char *name, int flags = 0);

    // Every body runs under a hold of the configuration generation in force when it began (see
    // WorkHold). A loop that lasts as long as the process, or a wait as long as a child's life,
    // calls this at the top of each turn, outside any hold of its own: the previous turn's
    // generation is let go and the one in force held for this turn.
    static void nextTurn();

    // Number of threads started by start whose body has not yet ended.
    // Threads whose body has ended, waiting for another.
    static int idle_thread_count();
    static int active_thread_count();
    // One name per body begun and not yet ended (a waiting body counts; an idle pooled thread
    // does not): what a process still runs that it started for a piece of work.
    static std::vector<std::string> active_names();
    // Returns once every thread started so far has begun to run its body.
    static void synchronize();

    // The Thread object of the calling thread: the origin thread on the main thread, the started
    // thread's object on a thread of start, none on any other thread.
    static Thread *current();

    // The process-wide run lock. gainControl takes it for the calling thread (nothing when it already
    // holds it), loseControl gives it up (nothing when it does not). Every blocking wait of this
    // library (locks, events, delays, waits for timers) gives the lock up while it blocks and takes it
    // back before it returns, so a thread holding it never blocks the others while it waits.
    static void gainControl();
    static void loseControl();
    static bool hasControl();
    // Takes the run lock only when it is free at once (true also when the thread holds it).
    static bool tryGainControl();
    // Takes m, giving the run lock up while it waits when the thread holds it; the thread then
    // takes the two back without holding either while it waits for the other: a lock that waits
    // for the run lock would keep every thread that wants it waiting as well.
    template <class M>
    static void lockGivingUpControl(M &m) {
        if (!hasControl()) {
            m.lock();
            return;
        }
        loseControl();
        for (;;) {
            m.lock();
            if (tryGainControl()) return;
            m.unlock();
            gainControl();
            if (m.try_lock()) return;
            loseControl();
        }
    }

    // Registry of signal handlers: the process framework's signal thread takes the registered
    // signals and calls deliver_signal for each. register_signal_handler answers 0, or -1 for a
    // signal number out of range; a null handler removes the entry.
    static int register_signal_handler(int sig, SignalHandler handler);
    static SignalHandler signal_handler(int sig);
    static void registered_signals(sigset_t *set);
    static int deliver_signal(int sig);  // 1 when a handler ran, 0 when none is registered

    // Takes a signal away from its default action in this process (SIGPIPE, so that a write to a
    // closed connection returns an error rather than ending the process). Answers 0 or -1.
    virtual int take_signal(int sig);

    virtual ~Thread();

    int index() const { return index_; }
    const char *name() const { return name_.c_str(); }
    int flags() const { return flags_; }

    // The transaction the thread is serving, if any (set by the transaction framework).
    TransAction *transaction() const { return transaction_; }
    void transaction(TransAction *t) { transaction_ = t; }

protected:
    Thread(int index, const char *name, int flags);

private:
    struct StartBlock;
    static void *trampoline(void *block);
    static void runBody(StartBlock *block);
    static int do_start(ThreadAttrs &attrs, StartBlock *block);

    int index_;
    string name_;
    int flags_;
    TransAction *transaction_ = nullptr;
};

#endif
