#include "thread/TimeDelayQueue.h"

#include "thread/WorkHold.h"
#include "thread/ZvClock.h"

TimeDelayQueue::TimeDelayQueue(Comparator cmp) : cmp_(cmp), qlock_(1, 0) {}

TimeDelayQueue::~TimeDelayQueue() {
    // Stop here, while process and get_timestamp are still this queue's: the interval timer's own
    // teardown comes after this object is gone.
    update_interval(0);
    wait_till_inactive();
}

void TimeDelayQueue::set_timestamp(Context *) {}

int TimeDelayQueue::get_timestamp(Context *) { return 0; }

int TimeDelayQueue::process(Context *) { return 0; }

int TimeDelayQueue::locate(Context *e) const {
    int lo = 0, hi = static_cast<int>(entries_.size());
    if (cmp_) {
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (cmp_(entries_[mid], e) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (int i = lo; i < static_cast<int>(entries_.size()) && cmp_(entries_[i], e) == 0; ++i)
            if (entries_[i] == e) return i;
    }
    // The entry's key may have changed since it was put in: look for the object itself.
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i] == e) return static_cast<int>(i);
    return -1;
}

int TimeDelayQueue::enqueue(Context *e) {
    if (!e) return 0;
    set_timestamp(e);
    qlock_.p();
    size_t lo = 0, hi = entries_.size();
    if (cmp_) {
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (cmp_(entries_[mid], e) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < entries_.size() && cmp_(entries_[lo], e) == 0) {
            qlock_.v();
            return 0;
        }
    } else {
        for (Context *c : entries_)
            if (c == e) {
                qlock_.v();
                return 0;
            }
        lo = entries_.size();
    }
    entries_.insert(entries_.begin() + static_cast<long>(lo), e);
    rearm_locked(false);
    qlock_.v();
    return 1;
}

int TimeDelayQueue::dequeue(Context *e) {
    qlock_.p();
    int i = locate(e);
    if (i >= 0) entries_.erase(entries_.begin() + i);
    qlock_.v();
    return i >= 0 ? 1 : 0;
}

void TimeDelayQueue::scan(ScanFn fn, void *a, void *b) {
    if (!fn) return;
    qlock_.p();
    for (Context *e : entries_) fn(e, a, b);
    qlock_.v();
}

bool TimeDelayQueue::holds(Context *e) const {
    qlock_.p();
    bool in = locate(e) >= 0;
    qlock_.v();
    return in;
}

int TimeDelayQueue::count() const {
    qlock_.p();
    int n = static_cast<int>(entries_.size());
    qlock_.v();
    return n;
}

void TimeDelayQueue::rearm_locked(bool after_pass) {
    if (entries_.empty()) {
        update_interval(0);
        return;
    }
    long long due = get_timestamp(entries_.front());
    for (Context *e : entries_) {
        long long t = get_timestamp(e);
        if (t < due) due = t;
    }
    long long ms = due * 1000 - ZvClock::milliseconds();
    if (ms <= 0) {
        if (!after_pass) {
            wakeup();
            return;
        }
        ms = 1000;
    }
    if (ms > 0x7fffffffLL) ms = 0x7fffffff;
    // A new moment even when the number of milliseconds happens to be the period already set.
    update_interval(0);
    update_interval(static_cast<int>(ms));
}

void TimeDelayQueue::IntervalAction() {
    long long now = ZvClock::seconds();
    std::vector<Context *> due;
    qlock_.p();
    for (Context *e : entries_)
        if (get_timestamp(e) <= now) due.push_back(e);
    qlock_.v();
    // process runs without the queue's lock: it takes its own locks and dequeues the entry itself.
    for (Context *e : due) {
        if (!holds(e)) continue;
        WorkHold hold;
        process(e);
    }
    qlock_.p();
    rearm_locked(true);
    qlock_.v();
}
