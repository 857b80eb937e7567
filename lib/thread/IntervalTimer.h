// A periodic action: once given an interval, the timer's own thread calls IntervalAction each time
// the interval has passed on the process clock, until the interval is set to 0. A derived timer whose
// action uses the derived object's members stops itself in its own destructor (update_interval(0),
// then wait_till_inactive), since the base destructor runs after those members are gone.
#ifndef ZV_THREAD_INTERVALTIMER_H
#define ZV_THREAD_INTERVALTIMER_H

#include <atomic>
#include <thread>

#include "thread/Event.h"
#include "thread/Semaphore.h"
#include "thread/Timer.h"

class IntervalTimer : public SynchronizationEvent {
public:
    // An action object the timer may own and run (the default IntervalAction runs it).
    class Action {
    public:
        virtual ~Action();
        virtual void run() = 0;
    };

    IntervalTimer();
    explicit IntervalTimer(Action *owned);
    // Stops the period, waits until no action runs, deletes the owned action, releases and destroys
    // the "interval timer synch" lock (traced), cancels the timer, destroys the guard. Must not be
    // reached from the timer's own action.
    ~IntervalTimer() override;
    IntervalTimer(const IntervalTimer &) = delete;
    IntervalTimer &operator=(const IntervalTimer &) = delete;

    // Releases the "interval timer synch" lock, traced, when wait_till_inactive holds it; nothing
    // otherwise (an action's own hold is never released from outside).
    void post_ready() override;

    // Sets the period in milliseconds; 0 (or less) stops it. A new period counts from now; setting the
    // period it already has changes nothing. May be called from the action itself.
    virtual void update_interval(int ms);
    int interval() const;

    // Whether the action runs holding the process-wide run lock.
    virtual int lock_needed() { return 0; }
    // The periodic work; the default runs the owned action when there is one.
    virtual void IntervalAction();

    // Returns once no action runs, and keeps any new one from starting (the synch lock stays held)
    // until the period is set again or wakeup is called.
    void wait_till_inactive();
    // Runs the action at once (on the timer's thread), whatever the period.
    void wakeup();

    Action *action() const { return action_; }
    void action(Action *owned);  // replaces (and deletes) the owned action

protected:
    Semaphore guard_;

private:
    void run();
    void ensure_thread();
    void release_inactive_hold();

    Event wake_;  // posted by the timer and by wakeup; before timer_ so it outlives it
    Timer timer_;
    Semaphore synch_;
    Action *action_ = nullptr;
    std::thread thread_;
    std::atomic<int> interval_{0};
    bool quit_ = false;
    bool inactive_hold_ = false;  // wait_till_inactive holds synch_
};

#endif
