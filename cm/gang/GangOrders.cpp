// The start and resume orders of a gang step that preempted others: each waits on a thread of its
// own until those steps have left Preempt Pending, so that it never overtakes their preemption.
#include "Gang.h"
#include "GangHelpers.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"
#include "trans/JobStartCommand.h"
#include "trans/PreemptJobOutboundTransaction.h"

namespace {
const char *kOrder = "static void Gang::sendJobOrder(cmStep*, OutboundTransAction*)";

void readLock(cmStep *s, const char *who) {
    dprintfx(D_LOCKING, 0, "%s: Attempting to lock Step %s for read, value = %d\n", who, s->id().c_str(), 0);
    s->contextReadLock();
    dprintfx(D_LOCKING, 0, "%s: Got Step read lock, value = %d\n", who, 1);
}
void unlock(cmStep *s, const char *who) {
    dprintfx(D_LOCKING, 0, "%s: Releasing lock on Step %s , value = %d\n", who, s->id().c_str(), 0);
    s->contextUnLock();
}
const long long kCancelAfter = 160;
const long long kGiveUpAfter = 180;
}  // namespace

void Gang::sendJobStart(void *arg) {
    cmStep *s = static_cast<cmStep *>(arg);
    const char *who = "static void Gang::sendJobStart(void*)";
    // Built (and counted among the step's orders) under its lock.
    gang::lockStep(s, who);
    OutboundTransAction *order = new JobStartCommand(s->id(), s->schedd_machine, s);
    gang::unlockStep(s, who);
    sendJobOrder(s, order);
    s->rel_ref(nullptr);
}

void Gang::sendJobResume(void *arg) {
    cmStep *s = static_cast<cmStep *>(arg);
    const char *who = "static void Gang::sendJobResume(void*)";
    gang::lockStep(s, who);
    OutboundTransAction *order = new ResumeJobOutboundTransaction(s);
    gang::unlockStep(s, who);
    sendJobOrder(s, order);
    s->rel_ref(nullptr);
}

void Gang::sendJobOrder(cmStep *s, OutboundTransAction *order) {
    long long start = ZvClock::seconds();
    long long now = start;
    // Filled on the negotiate thread before this thread started; only this thread uses it now.
    std::vector<cmStep *> waits;
    // A part made here would race the negotiate thread's changes: a step without waits has none.
    if (!s->run().preempt_wait_steps.empty()) waits.swap(s->runEdit().preempt_wait_steps);
    dprintfx(D_FULLDEBUG, 0, " waiting for %d steps preempted for step %s\n", static_cast<int>(waits.size()),
             s->id().c_str());
    size_t next = 0;
    for (; next < waits.size() && now < start + kGiveUpAfter; next++) {
        cmStep *p = waits[next];
        readLock(p, kOrder);
        const string pid = p->id();
        while (p->state_code == Step::STATE_PREEMPT_PENDING) {
            unlock(p, kOrder);
            ZvClock::sleep_ms(1000);
            now = ZvClock::seconds();
            if (now < start + kCancelAfter) {
                readLock(p, kOrder);
                continue;
            }
            // Its job queue daemon never confirmed the preemption: the step is vacated and runs
            // again later; its nodes keep it out of the slices meanwhile.
            dprintfx(D_ALWAYS, 0,
                     " step %s did not change state from preempt pending to preempted within %d seconds. "
                     "Vacating... \n",
                     pid.c_str(), static_cast<int>(kCancelAfter));
            cm *c = cm::thecm;
            c->lockQueues("Gang::do_dispatching");
            gang::lockStep(p, kOrder);
            if (p->state_code == Step::STATE_PREEMPT_PENDING) {
                p->purgeTransActions();
                // Until its vacate is reported it counts on its machines again, outside the slices.
                p->resume_used_resources();
                p->terminate("the preemption was not confirmed", 1);
            }
            gang::unlockStep(p, kOrder);
            c->unlockQueues("Gang::do_dispatching");
            readLock(p, kOrder);
            break;
        }
        if (p->state_code != Step::STATE_PREEMPT_PENDING && p->state_code != Step::STATE_VACATE_PENDING)
            dprintfx(D_ALWAYS, 0, " step %s changed state to preempted\n", pid.c_str());
        unlock(p, kOrder);
        p->rel_ref(nullptr);
    }
    // Past the overall limit the rest is not waited for.
    for (; next < waits.size(); next++) waits[next]->rel_ref(nullptr);
    dprintfx(D_FULLDEBUG, 0, " all steps changed state to preempted in %d seconds\n",
             static_cast<int>(ZvClock::seconds() - start));
    readLock(s, kOrder);
    cmMachine *schedd = s->schedd_machine;
    // A step removed or vacated meanwhile is started or resumed no more.
    bool still = pendingState(s->state_code);
    unlock(s, kOrder);
    if (!schedd || !still) {
        dprintfx(D_ALWAYS, 0, "Step %s is %s; its order %d is not sent.\n", s->id().c_str(),
                 schedd ? Step::stateName(s->state_code) : "without a schedd machine", order->number());
        delete order;
        return;
    }
    schedd->queueTransaction("schedd", 0, order, SOCKET_STREAM);
}
