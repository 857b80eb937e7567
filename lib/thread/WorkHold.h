// What one piece of a thread's work runs under. The layers above this one put their per-work hold
// here (the configuration's: the generation in force stays alive while the work reads it). Every
// body started by Thread::start, every interval-timer action and every timed-queue dispatch runs
// under one; a loop that lasts as long as the process renews its thread's hold once a turn
// (Thread::nextTurn), so a hold covers one piece of work and old generations go.
#ifndef ZV_THREAD_WORKHOLD_H
#define ZV_THREAD_WORKHOLD_H

class WorkHold {
public:
    struct Hooks {
        void *(*take)();       // takes a hold for the calling thread; what give gets back
        void (*give)(void *);  // lets it go
        void (*renew)();       // the calling thread's hold follows the generation in force
    };
    // Set once, before threads start (the configuration layer does it at load time).
    static void install(const Hooks &hooks);

    WorkHold();
    ~WorkHold();
    WorkHold(const WorkHold &) = delete;
    WorkHold &operator=(const WorkHold &) = delete;

    static void renew();

private:
    void *token_;
};

#endif
