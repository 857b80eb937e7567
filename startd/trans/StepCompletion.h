// The end of an order a caller waits for: the order signals it once, whatever became of it, and
// the caller's wait returns then. Either side may go first.
#ifndef ZV_STARTD_TRANS_STEPCOMPLETION_H
#define ZV_STARTD_TRANS_STEPCOMPLETION_H

#include <future>
#include <memory>

class StepCompletion {
public:
    StepCompletion() : p_(std::make_shared<std::promise<void>>()) {}
    std::future<void> future() { return p_->get_future(); }
    void done() {
        if (!p_) return;
        p_->set_value();
        p_.reset();
    }

private:
    std::shared_ptr<std::promise<void>> p_;
};

#endif
