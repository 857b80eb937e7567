/*
 * Sends the machines that are current and heard from, narrowed by the host list when the request
 * has QUERY_HOST. For each one send_status_all copies reservation ids and in-use counts into
 * members, encodes the machine in memory while routeValue swaps those copies in, and writes the
 * bytes out after letting the lock go, so a slow reader holds no machine lock.
 */
#include "QueryMachines.h"

#include <algorithm>

#include "cm.h"
#include "cmMachine.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "model/core/Element.h"
#include "model/core/spec_numbers.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "model/request/QueryParms.h"
#include "stream/MemoryEncoder.h"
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
        MemoryEncoder enc(*stream_);
        RouteFilterScope scope(enc, this);
        for (int i = 0; i < all.size(); i++) {
            cmMachine *m = dynamic_cast<cmMachine *>(all[i]);
            if (!m || !m->isCurrent() || !m->has(cmMachine::HEARD_FROM)) continue;
            if (!send_status_all(m, enc)) break;
        }
    }
    // Just started, with jobs still to come back: the machines are listed, their job counts are not
    // yet the truth, and the ending says so.
    if (q)
        send_query_ending();
    else
        send_ending_integer();
    stream_->setRouteFlag(0);
    return status_ = 1;
}

// A result of 1 means go on, not sent: a machine off the host list also returns 1. The list counts
// even when QUERY_ALL is set too, so an empty list then sends no machine.
int QueryMachines::send_status_all(cmMachine *m, MemoryEncoder &enc) {
    if ((request_kind & QueryParms::QUERY_HOST) &&
        std::find(hostlist.begin(), hostlist.end(), m->name()) == hostlist.end())
        return 1;
    const char *who = "QueryMachines::send_status_all";
    enc.settingsFrom(*stream_);
    bool ok;
    // The machine's own list is refilled under its write lock; the answer carries a copy of it.
    m->machineLock(who);
    reservations_.clear();
    if (Vector<string> *ids = m->get_reservation_list())
        for (int i = 0; i < ids->size(); i++) reservations_.insert((*ids)[i]);
    m->machineUnlock(who);
    m->machineReadLock(who);
    {
        // The keys are pointers to the run policy's classes, so the map is filled, used and
        // emptied within one hold of the lock. A class without a record gets no entry and keeps
        // its own figure.
        in_use_.clear();
        ZvRunpolicy *rp = m->currentRunpolicy();
        int n = rp ? rp->runclassCount() : 0;
        for (int i = 0; i < n; i++) {
            ZvRunclass *rc = rp->runclass(i);
            RunClassRec *r = rc ? m->find_runclass(rc->name().c_str()) : nullptr;
            if (r) in_use_[rc] = r->count.real();
        }
        encoding_ = m;
        Element *e = m;
        ok = enc.route(e);
        encoding_ = nullptr;
        in_use_.clear();
    }
    m->machineUnlock(who);
    // writeTo stands first so that it runs even after a failed encoding; with the operands swapped
    // it would be skipped.
    ok = enc.writeTo(*stream_) && ok;
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "Cannot send machine %s\n", m->name().c_str());
        return 0;
    }
    return 1;
}

// Takes over a value it replaces and frees it. A class whose record says 4 in use but was counted
// at 2 goes out as 2, and the shared record stays at 4.
Element *QueryMachines::routeValue(Context *owner, int spec, Element *e) {
    if (spec == ZV_MACHINE_RESERVATIONS && encoding_ && owner == encoding_) {
        if (e) e->deallocate();
        return Element::allocate_array(reservations_);
    }
    if (spec != ZV_RUNCLASS_IN_USE || in_use_.empty()) return e;
    // An owner that is no run class casts to null, which is never a key here, so its value goes
    // out unchanged.
    auto it = in_use_.find(dynamic_cast<ZvRunclass *>(owner));
    if (it == in_use_.end()) return e;
    e->deallocate();
    return Element::allocate_int(it->second);
}
