/*
 * Writes step and preemption analyses to the daemon's log on request; the sender gets back only a
 * result code. Parameters, administrator rights and data mask are checked in that order, and the
 * first failure sets the code, so nothing is dumped unless it stays 0.
 */
#include "DaemonInfoInboundTransaction.h"

#include "cm.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/request/CmdParms.h"
#include "sched/JobStartPreemptCollection.h"
#include "sched/PreemptResourcesTracker.h"
#include "stream/ZvStream.h"

int DaemonInfoInboundTransaction::do_command() {
    const char *who = "virtual int DaemonInfoInboundTransaction::do_command()";
    CmdParms *p = readRequest<CmdParms>("DaemonInfo");
    stream_->skiprecord();
    int code = 0;
    if (!p) {
        dprintfx(D_ALWAYS, 0, "DAEMON_INFO: Cannot receive command parameters.\n");
        code = -1;
    } else if (!senderIsAdministrator()) {
        // The dump names every step and user: administrators only.
        dprintfx(D_ALWAYS, 0, "DAEMON_INFO: %s has no permissions to ask for daemon info.\n",
                 requestUser().c_str());
        code = -7;
    } else if (!(p->data_mask & 0x80)) {
        // A mask of 0x7f ends here because bit 0x80 is clear, while 0x81 passes.
        dprintfx(D_ALWAYS, 0, "DAEMON_INFO: Request for unknown data type.\n");
        code = -1;
    }
    if (code == 0) {
        dprintfx(D_ALWAYS, 0, "DAEMON_INFO: Got request for daemon info.\n");
        cm *c = cm::thecm;
        // Read under the locks of what is printed: the cycle and the status handlers write it.
        c->lockQueues(who);
        std::vector<cmStep *> steps = c->stepRefs();
        JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
        col->readLock(who);
        PreemptResourcesTracker::printAnalysis(steps);
        dprintfx(D_ALWAYS, 0, "%s", col->print().c_str());
        PreemptResourcesTracker::printGlobalStepPath(steps);
        PreemptResourcesTracker::printInventory();
        col->unlock(who);
        c->unlockQueues(who);
        // The references are given back only after both locks are released; the printing above
        // relies on them.
        for (cmStep *s : steps) s->rel_ref(nullptr);
    }
    stream_->encode();
    // Refusals are answered too: status_ tells whether the reply went out, so a request refused
    // with -7 can still end with 1.
    status_ = stream_->route(code) && stream_->endofrecord(true) ? 1 : 0;
    if (p) zv_release_element(p);
    return status_;
}
