/*
 * Takes a new central manager's name from the local master and switches the daemon to it. The
 * thread arrives with the configuration lock held shared and must return with it held shared, as
 * the listener counts on it. A refused sender or an unreadable name ends with status 0 before the
 * lock is touched. Adapters and the forced update follow the switch, under the shared lock again.
 */
#include "startd/trans/CMnotifyCommand.h"

#include "config/ZvConfig.h"
#include "fwork/SemaphoreConfig.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "startd/trans/SendAllAdaptersOutboundTransaction.h"
#include "stream/ZvStream.h"

int CMnotifyCommand::do_command() {
    Startd *s = Startd::theStartd;
    if (!s || !senderIs(ZvConfig::localHostName(), "the local master")) {
        status_ = 0;
        return 0;
    }
    stream_->decode();
    if (!stream_->route(name_) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "CM_NOTIFY: Can't receive CM name from master.\n");
        status_ = 0;
        return 0;
    }
    status_ = 1;
    dprintfc(D_STARTD, "CM_NOTIFY: Received new central manager %s.\n", name_.c_str());
    const char *fn = __PRETTY_FUNCTION__;
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    // The listener holds the configuration shared; the switch takes it alone.
    dprintfc(D_LOCKING,
             "LOCK: %s: Unlocked Configuration, (Current state is %s, remaining shared locks = %d)\n", fn,
             cfg.state(), cfg.sharedLocks());
    // The shared hold has to go first: p() waits for the readers to leave, and this thread would
    // be waiting for itself. Between the two calls another thread may take the lock.
    cfg.v();
    dprintfc(D_LOCKING, "LOCK: %s: Attempting to lock Configuration for write, (Current state is %s)\n", fn,
             cfg.state());
    cfg.p();
    dprintfc(D_LOCKING, "%s: Got Configuration write lock, (Current state is %s)\n", fn, cfg.state());
    s->cmChange(name_);
    dprintfc(D_LOCKING,
             "LOCK: %s: Unlocked Configuration, (Current state is %s, remaining shared locks = %d)\n", fn,
             cfg.state(), cfg.sharedLocks());
    cfg.v();
    dprintfc(D_LOCKING, "LOCK: %s: Attempting to lock Configuration for read, (Current state is %s)\n", fn,
             cfg.state());
    cfg.pr();
    dprintfc(D_LOCKING, "%s: Got Configuration read lock, (Current state is %s, shared locks = %d)\n", fn,
             cfg.state(), cfg.sharedLocks());
    s->sendAllAdapters();
    s->forceUpdate();
    return 1;
}
