#include "Rebalance.h"

#include <vector>

#include "GroupRec.h"
#include "UserRec.h"
#include "cm.h"
#include "cmStep.h"
#include "config/ConfigHold.h"
#include "log/dprintf.h"
#include "thread/LockOrder.h"

int Rebalance::check_step(cmStep *s) {
    switch (s->state_code) {
        case Step::STATE_PENDING:
        case Step::STATE_STARTING:
        case Step::STATE_RUNNING:
        case Step::STATE_REMOVE_PENDING:
        case Step::STATE_VACATE_PENDING:
        case Step::STATE_COMPLETED:
        case Step::STATE_REMOVED:
        case Step::STATE_CANCELED:
        case Step::STATE_NOTRUN:
            return 0;
        default:
            break;
    }
    if (!scanning) return 1;
    LockOrder::Mark order_mark(LockOrder::STEP, "Rebalance::check_step");
    s->contextReadLock();
    int now = s->calculate_sysprio();
    int changed = now != s->sysprio;
    if (changed)
        dprintfx(D_FULLDEBUG, 0, "Sysprio of step %s has changed from %d to %d\n", s->id().c_str(),
                 s->sysprio, now);
    s->contextUnLock();
    return changed;
}

void Rebalance::process_step(cmStep *s) {
    cm *c = cm::thecm;
    LockOrder::Mark order_mark(LockOrder::STEP, "virtual void Rebalance::process_step(cmStep*)");
    s->contextLock();
    int now = s->calculate_sysprio();
    if (now != s->sysprio) {
        c->dequeue_step(s);
        // Counted again below, queued or set aside as its user's and group's limits now say.
        c->uncount(s);
        s->storeSysprio(now);
        c->add_to_user(s);
        c->enqueue_step(s);
        dprintfx(D_FULLDEBUG, 0, "Changed sysprio of step %s to %d\n", s->id().c_str(), now);
    }
    s->contextUnLock();
}

void Rebalance::IntervalAction() {
    cm *c = cm::thecm;
    if (!c) return;
    // The timer's thread reads the expression without the configuration lock.
    ConfigHold hold;
    dprintfx(D_FULLDEBUG, 0, "Entering Rebalancing waiting jobs interval - %d secs \n", interval() / 1000);
    const char *who = "Rebalance::IntervalAction";
    std::vector<cmStep *> changed;
    scanning = 1;
    c->scan_steps(&changed, this);
    scanning = 0;
    // Between the two passes a step may have moved on: only its state is looked at again here,
    // and process_step computes the priority anew.
    c->lockQueues(who);
    process_step_list(&changed);
    c->unlockQueues(who);
}
