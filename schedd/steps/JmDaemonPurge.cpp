// The purge of a lost machine (71) and the daemon's figures (82).
#include "JmDaemon.h"
#include "ScheddMachine.h"
#include "ScheddStep.h"
#include "StartdVacateOutboundTransaction.h"
#include "fwork/MachineQueueSet.h"
#include "fwork/TransActionCounter.h"
#include "log/dprintf.h"
#include "model/answer/ScheddPerfData.h"
#include "model/core/Element.h"
#include "model/job/Step.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"
#include "util/SimpleVector.h"

namespace {
// The step is still held on the machine in these statuses (pending, starting, running, ordered
// off, preempted): a vacate order there means something.
bool heldThere(int code) { return (code >= 1 && code <= 4) || code == 10 || (code >= 18 && code <= 20); }
}  // namespace

void JmDaemon::queueVacateOrder(ScheddStep *ss) {
    const char *who = "JmDaemon::queueVacateOrder";
    dprintfx(D_LOCKING, 0, "%s: Getting share of ScheddStep lock\n", who);
    ss->stepLock().lock();
    dprintfx(D_LOCKING, 0, "%s: Got share of ScheddStep lock\n", who);
    for (int i = 0; i < ss->machineCount(); i++) {
        ZvMachine *m = ss->machineAt(i);
        if (!m) {
            dprintfx(D_ALWAYS, 0, "REJECT_PROC: %s unable to queue vacate order to %s.\n", ss->id().c_str(),
                     "");
            continue;
        }
        if (!heldThere(ss->statusCode(i))) continue;
        m->queueTransaction(
            "startd", 0, new StartdVacateOutboundTransaction(ss, i, OutboundStepTransAction::REQUEUE_COUNTED),
            SOCKET_STREAM);
    }
    dprintfx(D_LOCKING, 0, "%s: Releasing ScheddStep lock\n", who);
    ss->stepLock().unlock();
}

void JmDaemon::purgeCommand(const char *host) {
    ZvMachine *m = host ? Machine::find_machine(host) : nullptr;
    if (!m) {
        dprintfx(D_ALWAYS, 0, "PURGE: Machine %s not known. Purge complete.\n", host ? host : "");
        return;
    }
    // Queued orders first: a cancelled start rejects its step there, a cancelled vacate forces it
    // idle there. What is still dispatched to the machine after that is vacated everywhere.
    MachineQueueSet::theSet().cancelTransactions(m);
    if (auto *sm = dynamic_cast<ScheddMachine *>(m)) {
        for (ScheddStep *ss : sm->queuedSteps()) {
            queueVacateOrder(ss);
            ss->rel_stepRef("void JmDaemon::purgeCommand(char*)");
        }
    }
    dprintfx(D_ALWAYS, 0, "PURGE: All transactions to machine %s are purged.\n", m->name().c_str());
}

int JmDaemon::performanceDataRequest(ZvStream &s) {
    ScheddPerfData *pd = ScheddPerfData::allocate();
    TransActionCounter total;
    SimpleVector<ZvMachine *> ms;
    Machine::machineList(ms);
    for (int i = 0; i < ms.size(); i++)
        if (TransActionCounter *c = ms[i]->transactionCounter()) c->accumData(total);
    int in_tree;
    {
        std::shared_lock<std::shared_mutex> g(tree_lock_);
        in_tree = static_cast<int>(step_records_.size());
    }
    const int figures[] = {stepCount(Step::STATE_IDLE) + stepCount(Step::STATE_UNEXPANDED),
                           stepCount(Step::STATE_PENDING),
                           stepCount(Step::STATE_STARTING),
                           stepCount(Step::STATE_RUNNING),
                           in_tree,
                           submittedTotal.load(),
                           completedTotal.load(),
                           removedTotal.load(),
                           vacatedTotal.load(),
                           rejectedTotal.load(),
                           total.getCount(TransActionCounter::TOTAL_CONNECTIONS),
                           total.getCount(TransActionCounter::FAILED_CONNECTIONS),
                           total.getCount(TransActionCounter::TOTAL_OUT),
                           total.getCount(TransActionCounter::FAILED_OUT),
                           total.getCount(TransActionCounter::TOTAL_IN),
                           total.getCount(TransActionCounter::FAILED_IN)};
    for (int v : figures) pd->counts.insert(v);
    s.encode();
    int r = 0;
    if (Element::route_encode(s, pd)) {
        r = s.endofrecord(true) ? 1 : 0;
        dprintfx(D_FULLDEBUG, 0, "DAEMON_INFO: Sent the daemon's figures.\n");
    }
    zv_release_element(pd);
    return r;
}
