// The queue to the central manager's negotiator: the job announcements, the hold the manager
// asks for and its bound, the reservation dialogue; and whether a sender is that manager.

#include <chrono>
#include <mutex>

#include "JmDaemon.h"
#include "JobArrivedOutboundTransaction.h"
#include "ReservationSyncOutboundTransaction.h"
#include "config/ConfigHold.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "thread/Thread.h"

long long JmDaemon::announceJob(ScheddJob *record) {
    return JobArrivedOutboundTransaction::announce(
        record, [this](OutboundTransAction *t) { return queueNegotiator(t) != 0; });
}

int JmDaemon::holdBoundSeconds() {
    // A few of the manager's cycles: time to take in every job it asked for and send its enable.
    ConfigHold hold;
    const ZvCluster *c = ZvConfig::this_cluster;
    int interval = c ? c->negotiator_interval : 60;
    long long bound = 3LL * (interval > 0 ? interval : 60);
    return static_cast<int>(bound < 10 ? 10 : bound > 600 ? 600 : bound);
}

unsigned long JmDaemon::holdNegotiatorQueue(const char *cause) {
    MachineQueue *q = negotiatorQueue();
    if (!q) return 0;
    unsigned long arming, id;
    {
        // The queue's block follows the flag under its lock: a release between them would leave
        // the queue blocked with no hold to end it.
        std::lock_guard<std::mutex> g(nq_hold_m_);
        nq_held_ = true;
        arming = ++nq_hold_arming_;
        id = ++nq_hold_id_;
        q->blockQueue();
    }
    int bound = holdBoundSeconds();
    dprintfx(
        D_ALWAYS, 0,
        "The queue to the central manager is held: %s. It is released by the central manager's enable, or "
        "in %d seconds.\n",
        cause, bound);
    armNegotiatorHoldBound(arming);
    return id;
}

void JmDaemon::rearmNegotiatorHold(const char *cause) {
    unsigned long arming;
    {
        std::lock_guard<std::mutex> g(nq_hold_m_);
        if (!nq_held_) return;
        arming = ++nq_hold_arming_;
    }
    nq_hold_cv_.notify_all();
    dprintfx(D_SCHEDD, 0, "The hold on the queue to the central manager lasts %d seconds more: %s.\n",
             holdBoundSeconds(), cause);
    armNegotiatorHoldBound(arming);
}

void JmDaemon::armNegotiatorHoldBound(unsigned long arming) {
    int bound = holdBoundSeconds();
    int rc = Thread::start(
        [this, arming, bound]() {
            bool lapsed;
            {
                std::unique_lock<std::mutex> lk(nq_hold_m_);
                lapsed = !nq_hold_cv_.wait_for(lk, std::chrono::seconds(bound),
                                               [&] { return nq_hold_arming_ != arming || !nq_held_; });
            }
            if (lapsed) {
                string why =
                    string::format("no enable came from the central manager within %d seconds", bound);
                releaseHold(0, why.c_str());
            }
        },
        "negotiator queue hold");
    if (rc < 0) releaseNegotiatorQueue("the hold's time limit could not be set");
}

void JmDaemon::releaseNegotiatorQueue(const char *cause) { releaseHold(0, cause); }

void JmDaemon::releaseNegotiatorHold(unsigned long hold, const char *cause) {
    if (hold) releaseHold(hold, cause);
}

void JmDaemon::releaseHold(unsigned long hold, const char *cause) {
    bool was;
    {
        std::lock_guard<std::mutex> g(nq_hold_m_);
        if (hold && (!nq_held_ || hold != nq_hold_id_)) return;  // ended, or a later 25 holds it now
        was = nq_held_;
        nq_held_ = false;
        ++nq_hold_arming_;
        if (MachineQueue *q = negotiatorQueue()) q->unBlockQueue();
    }
    nq_hold_cv_.notify_all();
    if (was) dprintfx(D_ALWAYS, 0, "The queue to the central manager is released: %s.\n", cause);
}

bool JmDaemon::negotiatorQueueHeld() {
    MachineQueue *q = negotiatorQueue();
    return q && q->blocked();
}

void JmDaemon::queueReservationSync() { queueNegotiator(new ReservationSyncOutboundTransaction()); }

bool JmDaemon::fromCentralManager(ZvMachine *m) {
    if (!m) return false;
    string cm = centralManager();
    ZvMachine *c = cm.empty() ? nullptr : Machine::find_machine(cm.c_str());
    return c == m || m->name() == cm;
}
