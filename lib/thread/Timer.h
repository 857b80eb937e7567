// A one-shot timer: once armed it posts its event (SynchronizationEvent::post_ready) when the process
// clock reaches its expiry. One library thread watches every armed timer.
#ifndef ZV_THREAD_TIMER_H
#define ZV_THREAD_TIMER_H

#include <sys/time.h>

#include "thread/Semaphore.h"

class Timer {
public:
    // States, answered by suspend and resume.
    enum { TIMER_IDLE = 0, TIMER_EXPIRED = 1, TIMER_SUSPENDED = 2, TIMER_ARMED = 3 };

    Timer();
    explicit Timer(SynchronizationEvent *event);
    // Cancels: no post happens once the destructor has begun.
    virtual ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    // Arms the timer for ms milliseconds from now (re-arming one that is armed). Answers 1 when armed;
    // 0 when ms is 0 or less and -1 when there is no event to post: neither arms the timer.
    int enable(int ms);
    int enable(int ms, SynchronizationEvent *event);
    // Disarms (a suspended timer too). Once cancel returns the event is not posted by this arming.
    void cancel();

    // suspend stops the countdown and fills in the time left; answers the state it found (TIMER_ARMED
    // when it suspended). resume restarts a suspended countdown with the time that was left; answers
    // the state it found.
    int suspend(struct timeval &left);
    int resume();
    // Lengthens an armed or suspended countdown by the seconds given (a negative value shortens it).
    // Answers the state.
    int adjust(int seconds);
    // Seconds left on an armed or suspended countdown, 0 otherwise.
    int remaining() const;
    int state() const;

    SynchronizationEvent *event() const { return event_; }
    void event(SynchronizationEvent *e) { event_ = e; }

    // Blocks the calling thread for ms milliseconds of the process clock.
    static void selectDelay(int ms);

    // The library's time-of-day and select window (TimerMgr points select_timer at window_time).
    static struct timeval tod;
    static struct timeval window_time;
    static struct timeval *select_timer;

private:
    friend class TimerService;
    SynchronizationEvent *event_ = nullptr;
    int state_ = TIMER_IDLE;
    long long expiry_us_ = 0;   // armed: the expiry on the process clock
    long long left_us_ = 0;     // suspended: the time left
    unsigned long arming_ = 0;  // identifies the arming the service holds
};

#endif
