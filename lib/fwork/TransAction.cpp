/*
 * Counts the holders of a transaction and runs it. The count starts at 0, so a new object needs a
 * get_ref before its first rel_ref, and the release that brings it back to 0 deletes it.
 */
#include "fwork/TransAction.h"

#include <cstdlib>

#include "log/dprintf.h"
#include "stream/ZvStream.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"

TransAction::TransAction()
    : status_(1),
      stream_(nullptr),
      machine_(nullptr),
      data_(nullptr),
      ref_count_(0),
      ref_lock_(new Semaphore(1, 0)) {}

TransAction::~TransAction() { delete ref_lock_; }

int TransAction::remoteVersion() { return stream_ ? stream_->peerVersion() : -1; }

void TransAction::set_thread_control() { Thread::gainControl(); }

int TransAction::get_ref(const char *) {
    ref_lock_->p();
    int n = ++ref_count_;
    ref_lock_->v();
    return n;
}

int TransAction::rel_ref(const char *) {
    ref_lock_->p();
    int n = --ref_count_;
    // Released before the delete, whose destructor frees this semaphore; afterwards only the local
    // n is used.
    ref_lock_->v();
    if (n < 0) {
        dprintfx(D_ALWAYS, 0, "TransAction::rel_ref: reference count is %d: released more often than held\n",
                 n);
        abort();
    }
    if (n == 0) delete this;
    return n;
}

int TransAction::display_ref() { return ref_count_; }

int TransAction::reExecute() {
    log_trans_start();
    set_thread_control();
    // The result is dropped: 1 is returned even after a failure.
    do_command();
    log_trans_end();
    return 1;
}
