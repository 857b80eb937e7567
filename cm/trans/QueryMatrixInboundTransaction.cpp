#include "QueryMatrixInboundTransaction.h"

#include <set>

#include "cm.h"
#include "cmMachine.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "gang/Gang.h"
#include "gang/Gdisjset.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/machine/NodeSchedule.h"
#include "model/request/QueryParms.h"
#include "stream/ZvStream.h"

QueryMatrixInboundTransaction::~QueryMatrixInboundTransaction() {
    if (cm::thecm) cm::thecm->postNegotiation();
}

int QueryMatrixInboundTransaction::do_command() {
    stream_->decode();
    int expanded = 1;
    if (!stream_->route(expanded)) expanded = 1;
    QueryParms *q = readRequest<QueryParms>("QueryMatrix");
    stream_->skiprecord();
    std::set<std::string> hosts;
    if (q)
        for (int i = 0; i < q->hosts.size(); i++) hosts.insert(q->hosts[i].c_str());
    cm *c = cm::thecm;
    Gang *g = c ? dynamic_cast<Gang *>(c->getScheduler()) : nullptr;
    // A copy of every row, taken under the locks; it is written after they are let go.
    const ZvCluster *cl = ZvConfig::this_cluster;
    GangSchedulingMatrix *out = new GangSchedulingMatrix(cl ? cl->gang_matrix_param : 0, 0);
    out->get_ref(nullptr);
    if (g) {
        g->lockSets("QueryMatrixInboundTransaction");
        for (Gdisjset *set : g->sets()) {
            for (int i = 0; i < set->set_node_vec.size(); i++) {
                if (!set->set_node_vec.test(i)) continue;
                cmMachine *m = c->machineAt(i);
                if (!m || (!hosts.empty() && !hosts.count(m->name().c_str()))) continue;
                m->machineLock("QueryMatrixInboundTransaction");
                // Expanded: the row the node was last given, as it runs it; else this daemon's own.
                NodeSchedule *row = expanded ? g->matrixManager().getExpandedNodeSchedule(m->name().c_str())
                                             : m->nodeSchedule()->copyRow(m->name());
                int cpus = m->max_smp_tasks;
                string name = m->name();
                m->machineUnlock("QueryMatrixInboundTransaction");
                if (!row) {
                    // Nothing given yet: every CPU shown free.
                    row = new NodeSchedule(name);
                    row->get_ref(nullptr);
                    for (int cpu = 0; cpu < cpus; cpu++) row->setTimeSlice(string(""), 0, 0, cpu);
                }
                // A copy: the answer's row is named here and the registered one stays as it was.
                NodeSchedule *copy = row->copyRow(name);
                row->rel_ref(nullptr);
                out->addNode(name, copy);
                copy->rel_ref(nullptr);
            }
        }
        g->unlockSets("QueryMatrixInboundTransaction");
    }
    stream_->setRouteFlag(0x38000064);
    stream_->encode();
    Element *e = out;
    if (!stream_->route(e)) dprintfc(D_ALWAYS, "QueryMatrix: Cannot send the gang matrix\n");
    send_ending_integer();
    stream_->setRouteFlag(0);
    out->rel_ref(nullptr);
    if (q) zv_release_element(q);
    return status_ = 1;
}
