// Holds a context's object lock for a scope: exclusive or shared, released on every way out.
#ifndef ZV_MODEL_CONTEXTLOCKGUARD_H
#define ZV_MODEL_CONTEXTLOCKGUARD_H

#include "model/core/Context.h"

class ContextLockGuard {
public:
    enum Mode { WRITE, READ };
    // A null context is not locked.
    ContextLockGuard(Context *c, Mode m) : c_(c) {
        if (!c_) return;
        if (m == WRITE)
            c_->contextLock();
        else
            c_->contextReadLock();
    }
    ~ContextLockGuard() {
        if (c_) c_->contextUnLock();
    }
    ContextLockGuard(const ContextLockGuard &) = delete;
    ContextLockGuard &operator=(const ContextLockGuard &) = delete;

private:
    Context *c_;
};

#endif
