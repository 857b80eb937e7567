// A user's change the negotiator relays to job queue daemons is answered only once the daemons
// that own it have stored it (after a crash of the negotiator their copies are the truth). The
// orders built while a StoreWait::Scope is open on a thread each hold a StoreTicket of that wait;
// an order counts itself done when its daemon answered that it stored the change, or as not
// stored when it is dropped unanswered.
#ifndef ZV_CM_STOREWAIT_H
#define ZV_CM_STOREWAIT_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "config/ConfigHold.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "thread/Thread.h"

class StoreWait {
public:
    // How long a command's answer waits for the daemons by default: a loaded host stores within
    // it, and a command never hangs past it.
    static constexpr int kSeconds = 20;
    // The wait configured (NEGOTIATOR_STORE_WAIT), kSeconds without one.
    static int seconds() {
        ConfigHold hold;
        const ZvCluster *c = ZvConfig::this_cluster;
        return c && c->negotiator_store_wait > 0 ? c->negotiator_store_wait : kSeconds;
    }

    void add() {
        std::lock_guard<std::mutex> g(m_);
        pending_++;
        orders_++;
    }
    void done(bool stored) {
        std::lock_guard<std::mutex> g(m_);
        pending_--;
        if (!stored) unstored_++;
        cv_.notify_all();
    }
    // True when every order was answered stored within the time. The caller holds no record or
    // queue lock; a run lock it holds is given up while it waits.
    bool waitFor(std::chrono::milliseconds limit) {
        bool had = Thread::hasControl();
        if (had) Thread::loseControl();
        bool ok;
        {
            std::unique_lock<std::mutex> g(m_);
            timed_out_ = !cv_.wait_for(g, limit, [&] { return pending_ <= 0; });
            ok = !timed_out_ && unstored_ == 0;
        }
        if (had) Thread::gainControl();
        return ok;
    }
    bool waitFor() { return waitFor(std::chrono::seconds(seconds())); }
    // True when no order joined, or every one was answered stored within the bound.
    bool confirmed() { return orders() == 0 || waitFor(); }
    int pending() {
        std::lock_guard<std::mutex> g(m_);
        return pending_;
    }
    // Orders not answered, or answered as not stored.
    int unconfirmed() {
        std::lock_guard<std::mutex> g(m_);
        return pending_ + unstored_;
    }
    // Whether the last wait ended at its bound with orders unanswered (not because each order
    // was answered, stored or not, or dropped).
    bool timedOut() {
        std::lock_guard<std::mutex> g(m_);
        return timed_out_;
    }
    // What the last wait lacked, to follow "did not confirm storing ...": the bound only when the
    // wait reached it (an order refused or given up ends the wait at once).
    std::string shortfall() {
        int left = unconfirmed(), all = orders();
        char text[128];
        if (timedOut())
            snprintf(text, sizeof text, " within %d seconds (%d of %d orders)", seconds(), left, all);
        else
            snprintf(text, sizeof text, " (%d of %d orders were refused or given up unanswered)", left, all);
        return text;
    }
    // How many orders joined the wait.
    int orders() {
        std::lock_guard<std::mutex> g(m_);
        return orders_;
    }

    // The wait of the scope open on the calling thread (null: none).
    static std::shared_ptr<StoreWait> current() { return current_; }

    // Orders built on this thread while the scope lives join w.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<StoreWait> w) : saved_(current_) { current_ = std::move(w); }
        ~Scope() { current_ = saved_; }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        std::shared_ptr<StoreWait> saved_;
    };

private:
    std::mutex m_;
    std::condition_variable cv_;
    int pending_ = 0, unstored_ = 0, orders_ = 0;
    bool timed_out_ = false;
    static inline thread_local std::shared_ptr<StoreWait> current_;
};

// An order's place in a wait: taken from the thread's open scope (or given) when the order is
// built, reported once (by its queue's thread or by whoever settles or drops the order).
class StoreTicket {
public:
    StoreTicket() : StoreTicket(StoreWait::current()) {}
    explicit StoreTicket(std::shared_ptr<StoreWait> w) : w_(std::move(w)) {
        if (w_) w_->add();
    }
    ~StoreTicket() { stored(false); }
    StoreTicket(const StoreTicket &) = delete;
    StoreTicket &operator=(const StoreTicket &) = delete;
    void stored(bool ok) {
        std::shared_ptr<StoreWait> w;
        {
            std::lock_guard<std::mutex> g(m_);
            w.swap(w_);
        }
        if (w) w->done(ok);
    }

private:
    std::mutex m_;
    std::shared_ptr<StoreWait> w_;
};

#endif
