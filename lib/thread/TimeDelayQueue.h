// A timed queue: entries (data-model contexts) kept in the order of a comparator of their due times;
// the queue's interval timer hands every entry whose time has come to process. The queue does not
// take an entry out itself: process does, with dequeue. process is called without the queue's own
// lock held, so it may take the caller's locks and dequeue from this same queue. The queue holds no
// reference on its entries: a caller that takes an entry out and frees it does so under the lock its
// process takes too, so that process never works on a freed entry.
#ifndef ZV_THREAD_TIMEDELAYQUEUE_H
#define ZV_THREAD_TIMEDELAYQUEUE_H

#include <vector>

#include "thread/IntervalTimer.h"
#include "thread/Semaphore.h"

class Context;

class TimeDelayQueue : public IntervalTimer {
public:
    typedef int (*Comparator)(void *, void *);
    typedef void (*ScanFn)(Context *, void *, void *);

    explicit TimeDelayQueue(Comparator cmp);
    ~TimeDelayQueue() override;

    // Puts e in (calling set_timestamp on it first). Answers 1, or 0 when an equal entry (comparator
    // 0) is already queued; then nothing changes.
    int enqueue(Context *e);
    // Takes e out. Answers 1 when it was queued, 0 otherwise.
    int dequeue(Context *e);
    // Calls fn(entry, a, b) for every entry in order, holding the queue's lock: fn must not call
    // enqueue or dequeue of this queue.
    void scan(ScanFn fn, void *a, void *b);
    int count() const;
    // Whether e (the same object) is queued. Under the lock that every taker-out holds, an entry
    // found here is alive until that lock goes.
    bool holds(Context *e) const;

    // Stamps an entry as it is put in; the entry's due time in seconds on the process clock; the work
    // for an entry whose time has come. The defaults do nothing, answer 0 and return 0.
    virtual void set_timestamp(Context *e);
    virtual int get_timestamp(Context *e);
    virtual int process(Context *e);

    int lock_needed() override { return 1; }
    void IntervalAction() override;

    // The queue's delay in seconds, for the derived queues' stamps.
    int getDelay() const { return delay_; }
    void setDelay(int seconds) { delay_ = seconds; }

private:
    int locate(Context *e) const;  // index of e (the same object), or -1
    // Sets the timer for the earliest entry, the queue's lock held. An entry already due runs at once,
    // or a second later when it has just been handed to process and is still queued.
    void rearm_locked(bool after_pass);

    Comparator cmp_;
    mutable Semaphore qlock_;
    std::vector<Context *> entries_;
    int delay_ = 0;
};

#endif
