// An event one or more threads wait on until it is posted with a code. A post stays pending (later
// waits return its code at once) until the event is cleared again, so a post made while nobody waits
// is not lost and a second post before the clear changes nothing.
#ifndef ZV_THREAD_EVENT_H
#define ZV_THREAD_EVENT_H

#include <condition_variable>
#include <mutex>

#include "thread/Semaphore.h"

class Event : public SynchronizationEvent {
public:
    Event();
    // Wakes the waiters with -1 when the event was never posted and returns once they have left.
    ~Event() override;
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    // Posts 0 unless already posted (this is what a timer's expiry does).
    void post_ready() override;

    // Marks the event posted with the code and wakes every waiter. Callers that test posted() first
    // hold the guard around the test and the post.
    virtual void do_post(int code);

    // Blocks until the event is posted and answers the posted code.
    int wait();

    // The guard over the posted state, for callers that test and post in one step.
    Semaphore &guard() { return guard_; }
    bool posted() const;
    int code() const;
    // Clears the posted mark (the guard held or not: the change itself is atomic).
    void clear();
    // Re-arms the event: under the guard, posts 0 when not posted (waking any other waiter), then
    // clears the mark.
    void rearm();

private:
    Semaphore guard_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool posted_ = false;
    int code_ = 0;
    unsigned long generation_ = 0;  // counts posts, so a waiter notices a post cleared at once
    int waiters_ = 0;
    bool dying_ = false;
};

#endif
