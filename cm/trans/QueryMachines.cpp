#include "QueryMachines.h"

#include <algorithm>

#include "cmMachine.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "model/core/Element.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "model/request/QueryParms.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

void QueryMachines::set_thread_control() { Thread::loseControl(); }

int QueryMachines::do_command() {
    dprintfx(D_MACHINE, 0, "Got Query machines command\n");
    QueryParms *q = readRequest<QueryParms>("QueryMachines");
    stream_->skiprecord();
    if (q) {
        for (int i = 0; i < q->hosts.size(); i++) hostlist.push_back(q->hosts[i]);
        request_kind = static_cast<int>(q->query_flags);
        zv_release_element(q);
    }
    stream_->setRouteFlag(0x38000020);
    stream_->encode();
    if (!q) {
        // Refused: nothing but the ending integer.
    } else if (!(request_kind & (QueryParms::QUERY_ALL | QueryParms::QUERY_HOST))) {
        dprintfx(D_ALWAYS, 0, "Unknown query machines command type\n");
    } else {
        SimpleVector<ZvMachine *> all;
        Machine::machineList(all);
        for (int i = 0; i < all.size(); i++) {
            cmMachine *m = dynamic_cast<cmMachine *>(all[i]);
            if (!m || !m->isCurrent() || !m->has(cmMachine::HEARD_FROM)) continue;
            if (!send_status_all(m)) break;
        }
    }
    send_ending_integer();
    stream_->setRouteFlag(0);
    return status_ = 1;
}

int QueryMachines::send_status_all(cmMachine *m) {
    if ((request_kind & QueryParms::QUERY_HOST) &&
        std::find(hostlist.begin(), hostlist.end(), m->name()) == hostlist.end())
        return 1;
    const char *who = "QueryMachines::send_status_all";
    // Taken exclusively: the run classes carry the negotiator's counts while the record is written,
    // so two queries of one machine must not do this at once.
    m->machineLock(who);
    ZvRunpolicy *rp = m->currentRunpolicy();
    std::vector<int> saved;
    int n = rp ? rp->runclassCount() : 0;
    for (int i = 0; i < n; i++) {
        ZvRunclass *rc = rp->runclass(i);
        saved.push_back(rc ? rc->inUse() : 0);
        RunClassRec *r = rc ? m->find_runclass(rc->name().c_str()) : nullptr;
        if (r) rc->inUse(r->count.real());
    }
    Element *e = m;
    bool ok = stream_->route(e);
    for (int i = 0; i < n; i++)
        if (ZvRunclass *rc = rp->runclass(i)) rc->inUse(saved[i]);
    m->machineUnlock(who);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "Cannot send machine %s\n", m->name().c_str());
        return 0;
    }
    return 1;
}
