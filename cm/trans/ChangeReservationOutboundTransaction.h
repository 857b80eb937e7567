// 124 to a job queue daemon: the whole reservation as it is when the order goes out; the daemon
// stores it new or in place of its copy. The answer's value is not looked at.
#ifndef ZV_CM_CHANGERESERVATIONOUTBOUNDTRANSACTION_H
#define ZV_CM_CHANGERESERVATIONOUTBOUNDTRANSACTION_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "fwork/OutboundTransAction.h"

class cmReservation;

// Copies a caller waits to see stored at their daemons: each order counts itself done when its
// daemon answered 0, or when it is dropped unanswered.
class ReservationStoreWait {
public:
    void add() {
        std::lock_guard<std::mutex> g(m_);
        pending_++;
    }
    void done(bool stored) {
        std::lock_guard<std::mutex> g(m_);
        pending_--;
        if (!stored) unstored_++;
        cv_.notify_all();
    }
    // True when every copy was answered within the time; the caller holds no lock.
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, limit, [&] { return pending_ <= 0; }) && unstored_ == 0;
    }
    int pending() {
        std::lock_guard<std::mutex> g(m_);
        return pending_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int pending_ = 0, unstored_ = 0;
};

class ChangeReservationOutboundTransaction : public OutboundTransAction {
public:
    explicit ChangeReservationOutboundTransaction(cmReservation *r,
                                                  std::shared_ptr<ReservationStoreWait> wait = nullptr);
    ~ChangeReservationOutboundTransaction() override;
    int do_command() override;
    int reInit(int) override { return 1; }

private:
    cmReservation *res_;
    std::shared_ptr<ReservationStoreWait> wait_;
};

#endif
