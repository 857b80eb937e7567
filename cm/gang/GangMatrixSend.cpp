// The gang scheduler's matrices on their way to the execute nodes: the push at the end of a cycle,
// the resend of a matrix that could not be delivered, and the answer to a node's request.
#include <cmath>
#include <mutex>

#include "Gang.h"
#include "Gdisjset.h"
#include "cm.h"
#include "cmMachine.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/machine/Machine.h"
#include "model/machine/NodeSchedule.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"
#include "trans/GangMatrixOut.h"

namespace {

const char *const kSend = "void Gang::do_matrix_send(GangSchedulingMatrix*)";

string dateOf(long t) {
    time_t tt = static_cast<time_t>(t);
    char buf[64] = "";
    struct tm tmv;
    if (localtime_r(&tt, &tmv)) strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y\n", &tmv);
    return string(buf);
}

}  // namespace

double Gang::transmissionDelay(Vector<string> &nodes) {
    double sum = 0.0;
    int counted = 0;
    for (int i = 0; i < nodes.size(); i++) {
        Machine *m = Machine::find_machine(nodes[i].c_str());
        ZvMachine *z = dynamic_cast<ZvMachine *>(m);
        if (!z) continue;
        double d = z->hierarchical_level_delay();
        dprintfc(D_MACHINE, "%s: Level delay for machine %s is %g.\n",
                 "double Gang::transmissionDelay(Vector<String>&)", nodes[i].c_str(), d);
        if (d > 0.0) {
            sum += d;
            counted++;
        }
    }
    if (counted > nodes.size() / 2 && sum > 0.0) return 2.0 * sum / counted;
    return -1.0;
}

void Gang::do_matrix_send(GangSchedulingMatrix *m) {
    if (!m) return;
    Vector<string> nodes;
    m->getNodeList(nodes);
    if (nodes.size() == 0) {
        dprintfc(D_FULLDEBUG, "%s: No destination nodes in matrix %s\n", kSend,
                 dateOf(m->identifier()).c_str());
        return;
    }
    double d = std::max(transmissionDelay(nodes), 1.0);
    if (m->retryCount() > 0) d *= std::pow(2.0, std::min(m->retryCount(), 16));
    long long now = ZvClock::seconds();
    // Every matrix runs its slices from the epoch and commits at the first slice start the nodes
    // can have it by, so a newer one goes on with the turns of the one in force on every node, also
    // after a restart of this daemon. Matrices of one slice share the commit: the order key (the
    // second of the first send, kept by a resent copy) tells the nodes which is newer.
    long long len = m->sliceLength();
    long long commit = now + static_cast<long long>(std::ceil(d));
    commit = (commit + len - 1) / len * len;
    if (m->orderKey() <= 0) m->orderKey(static_cast<int>(now));
    m->identifier(static_cast<int>(commit));
    m->phaseOrigin(0);
    m->deliveryStamp(static_cast<int>(now));
    matrixManager().addMatrix(m);
    dprintfc(D_FULLDEBUG, "%s: sending matrix %d to %d node(s), committing in %lld s\n", kSend,
             m->identifier(), nodes.size(), commit - now);
    for (int i = 0; i < nodes.size(); i++) {
        ZvMachine *z = dynamic_cast<ZvMachine *>(Machine::find_machine(nodes[i].c_str()));
        if (!z) continue;
        z->queueTransaction("startd", 0, new DeliverGangSchedulingMatrixOut(m), SOCKET_STREAM);
    }
}

void Gang::pushMatrices() {
    cm *c = cm::thecm;
    if (!c) return;
    const ZvCluster *cl = ZvConfig::this_cluster;
    // Counted in gang cycles; 0 or less: never by count.
    int cycle = cl ? cl->gang_broadcast_cycle : 300;
    cycles_since_broadcast++;
    bool all = broadcast_matrix.exchange(false) || (cycle > 0 && cycles_since_broadcast >= cycle);
    if (all) cycles_since_broadcast = 0;
    // A machine may have reported its CPUs since the cycle began: steps found running take
    // their cells there before any row of it goes out.
    for (cmStep *r : recoverypath) takeRecoveredCells(r);
    for (Gdisjset *set : sets_) {
        if (!set->set_matrix) continue;
        GangSchedulingMatrix *copy = new GangSchedulingMatrix(set->set_matrix->setting(), 0);
        copy->get_ref(nullptr);
        bool changed = false;
        for (int i = 0; i < set->set_node_vec.size(); i++) {
            if (!set->set_node_vec.test(i)) continue;
            cmMachine *m = c->machineAt(i);
            if (!m) continue;
            m->machineLock("Gang::pushMatrices");
            // A member that has not reported its CPUs, or whose running steps are not all known
            // (since this daemon's start or the machine's return), has no true row yet: its node
            // keeps the matrix it has (whose turns a newer one goes on with) until it does. Its
            // change stays marked.
            if (m->max_smp_tasks <= 0 || m->has(cmMachine::NOT_VERIFIED)) {
                m->machineUnlock("Gang::pushMatrices");
                continue;
            }
            if (m->has(cmMachine::MATRIX_CHANGED)) {
                changed = true;
                m->set(cmMachine::MATRIX_CHANGED, false);
            }
            NodeSchedule *row = m->nodeSchedule()->copyRow(m->name());
            m->machineUnlock("Gang::pushMatrices");
            // One row per member machine: no name comes twice.
            copy->appendNode(row->name(), row);
            row->rel_ref(nullptr);
        }
        if (changed || all) do_matrix_send(copy);
        copy->rel_ref(nullptr);
    }
}

void Gang::refreshMatrix(ZvMachine *machine) {
    if (!machine) return;
    string name = machine->name();
    int rc = Thread::start(
        [this, name] {
            dprintfc(D_FULLDEBUG, "%s: Sending matricies\n", "void MatrixManager::refreshMatrix(ZvMachine*)");
            std::vector<GangSchedulingMatrix *> ms = matrixManager().matrices();
            SendGangSchedulingMatrixOut *t = new SendGangSchedulingMatrixOut(name, ms, 3, 4);
            for (GangSchedulingMatrix *m : ms) m->rel_ref(nullptr);
            ZvMachine *z = dynamic_cast<ZvMachine *>(Machine::find_machine(name.c_str()));
            if (z)
                z->queueTransaction("startd", 0, t, SOCKET_STREAM);
            else {
                t->get_ref(nullptr);
                t->rel_ref(nullptr);
            }
        },
        "MatrixManager::refreshMatrix");
    if (rc < 0) dprintfc(D_ALWAYS, "Cannot start thread to refresh matrix list to startd\n");
}

int cm::failedToSendGangSchedulingMatrix(long id) {
    const char *fn = "virtual void cm::failedToSendGangSchedulingMatrix(time_t)";
    Gang *g = dynamic_cast<Gang *>(getScheduler());
    if (!g) return 0;
    GangSchedulingMatrix *m = g->matrixManager().remove(static_cast<int>(id));
    if (!m) {
        dprintfc(D_FULLDEBUG, "%s: Could not find gang matrix with id = %s, no cancellation will be done \n",
                 fn, dateOf(id).c_str());
        return 0;
    }
    // The nodes that took it drop it before it commits.
    Vector<string> nodes;
    m->getNodeList(nodes);
    for (int i = 0; i < nodes.size(); i++)
        if (ZvMachine *z = Machine::find_machine(nodes[i].c_str()))
            z->queueTransaction("startd", 0, new CancelGangSchedulingMatrixOut(m->identifier()),
                                SOCKET_STREAM);
    m->incrementRetryCount();
    if (m->retryCount() < 3) {
        GangSchedulingMatrix *copy = new GangSchedulingMatrix(*m, 0);
        copy->get_ref(nullptr);
        g->do_matrix_send(copy);
        copy->rel_ref(nullptr);
    } else {
        string ids = dateOf(m->identifier());
        dprintfc(D_ALWAYS,
                 "%s: Matrix %s could not be delivered after repeated attempts.  It is being discarded\n", fn,
                 ids.c_str());
        g->broadcast_matrix = true;
    }
    m->rel_ref(nullptr);
    return 1;
}
