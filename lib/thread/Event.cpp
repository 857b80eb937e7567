#include "thread/Event.h"

#include "thread/Thread.h"

Event::Event() = default;

Event::~Event() {
    guard_.p();
    if (!posted()) do_post(-1);
    guard_.v();
    // The waiters woken above still read this object: let them leave first.
    std::unique_lock<std::mutex> lk(m_);
    dying_ = true;
    cv_.wait(lk, [this] { return waiters_ == 0; });
}

void Event::post_ready() {
    guard_.p();
    if (!posted()) do_post(0);
    guard_.v();
}

void Event::do_post(int code) {
    // Woken under the lock: a waiter that returns and destroys the event takes the lock first, so
    // this thread is done with the condition by then.
    std::lock_guard<std::mutex> lk(m_);
    posted_ = true;
    code_ = code;
    ++generation_;
    cv_.notify_all();
}

int Event::wait() {
    std::unique_lock<std::mutex> lk(m_);
    if (posted_) return code_;
    bool had_control = Thread::hasControl();
    if (had_control) {
        lk.unlock();
        Thread::loseControl();
        lk.lock();
    }
    int code;
    if (posted_) {
        code = code_;
    } else {
        ++waiters_;
        unsigned long seen = generation_;
        cv_.wait(lk, [this, seen] { return generation_ != seen; });
        code = code_;
        if (--waiters_ == 0 && dying_) cv_.notify_all();
    }
    lk.unlock();
    if (had_control) Thread::gainControl();
    return code;
}

bool Event::posted() const {
    std::lock_guard<std::mutex> lk(m_);
    return posted_;
}

int Event::code() const {
    std::lock_guard<std::mutex> lk(m_);
    return code_;
}

void Event::clear() {
    std::lock_guard<std::mutex> lk(m_);
    posted_ = false;
}

void Event::rearm() {
    guard_.p();
    if (!posted()) do_post(0);
    clear();
    guard_.v();
}
