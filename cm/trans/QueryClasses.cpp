/*
 * Answers a query for the free and maximum slots of each class, summed over the machines.
 * do_command first copies what it needs from each machine into a view under that machine's lock,
 * then adds the views up under the queue locks, and last sends four parallel arrays.
 * ClassSlotSums::add does the arithmetic and notes in the constraint bits which limit held a
 * class's slots down.
 */
#include "QueryClasses.h"

#include <algorithm>

#include "ClassRec.h"
#include "cm.h"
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

void QueryClassesInboundTransaction::set_thread_control() { Thread::loseControl(); }

// Returns copies only, so the view can be used after the machine's lock is released. A null
// machine yields a default view.
ClassSlotSums::MachineView QueryClassesInboundTransaction::readMachine(cmMachine *m) {
    ClassSlotSums::MachineView v;
    if (!m) return v;
    const char *who = "QueryClassesInboundTransaction::do_command";
    m->machineReadLock(who);
    std::string state = m->startd_state().c_str();
    ZvRunpolicy *rp = m->currentRunpolicy();
    // A machine that is down or has no run policy isn't marked as counted, and add skips it. A
    // draining, suspended or flushing one is counted but blocked: it still adds to the maximum,
    // though not to the free slots.
    if (state != "Down" && rp) {
        v.counted = true;
        v.blocked = state == "Drain" || state == "Suspend" || state == "Flush";
        int s = rp->max_starters();
        // A negative limit stands for none: -1 becomes 2147483647, which keeps the comparisons in
        // add simple.
        v.max_starters = s < 0 ? 0x7fffffff : s;
        v.in_use = m->tasks_running.real();
        for (int i = 0; i < rp->runclassCount(); i++) {
            ZvRunclass *rc = rp->runclass(i);
            if (!rc) continue;
            // The configured slots come from the policy, the used ones from the machine's own
            // record; a class without such a record counts as unused.
            RunClassRec *r = m->find_runclass(rc->name().c_str());
            v.classes.push_back(ClassSlotSums::MachineClass{rc->name().c_str(), rc->starters(),
                                                            r ? r->count.real() : 0, rc->drained()});
        }
    }
    m->machineUnlock(who);
    return v;
}

// For each class the maximum is the smaller of the machine's limit and the class's slots, and the
// free count is what both still leave open. With limit 8, 5 in use, 6 class slots and 1 of them
// used, the maximum is 6; 5 class slots are open but only 3 starters, so 3 are free and
// FREE_BY_MAX_STARTERS is set.
void ClassSlotSums::add(const MachineView &v) {
    if (!v.counted) return;
    long long S = v.max_starters, R = v.in_use;
    bool full = R >= S;
    for (const MachineClass &c : v.classes) {
        if (class_query && std::find(classlist.begin(), classlist.end(), c.name) == classlist.end()) continue;
        long long K = c.slots, U = c.in_use;
        // More class slots than the machine may start, say 10 against 8, cuts both figures, so
        // both bits are set.
        int bits = K > S ? (FREE_BY_MAX_STARTERS | MAX_BY_MAX_STARTERS) : 0;
        long long M = std::min(S, K);
        long long F = 0;
        if (v.blocked || c.drained || full) {
            if (full) bits |= FREE_BY_MAX_STARTERS;
        } else {
            // Held at 0 when more are running than the class has slots, for instance 3 on 2.
            F = K - U < 0 ? 0 : K - U;
            long long W = S - R;
            if (F > W) {
                bits |= FREE_BY_MAX_STARTERS;
                F = W;
            }
        }
        if (cm::thecm) {
            // The class's counts move under "Update Queues", which the caller holds.
            ClassRec *rec = cm::thecm->getClass(string(c.name.c_str()));
            int max_jobs = rec->max_jobs, running = rec->steps_running.real();
            // A limit of 0 closes the class and a negative one means no limit. Once the running
            // steps reach a positive limit, this machine adds no free slots, but its maximum still
            // counts.
            if (max_jobs == 0 || (max_jobs > 0 && running >= max_jobs)) {
                F = 0;
                bits |= FREE_BY_MAXJOBS;
                dprintfx(D_ALWAYS, 0, "QueryClasses: class %s: steps_running: %d ; max_steps_running: %d\n",
                         c.name.c_str(), running, max_jobs);
            }
        }
        int at = -1;
        for (int i = 0; i < class_names.size(); i++)
            if (class_names[i] == c.name.c_str()) at = i;
        if (at < 0) {
            // The four arrays share one index, so a new class must be inserted into all of them
            // together.
            at = class_names.size();
            class_names.insert(string(c.name.c_str()));
            free_slots.insert(0);
            maximum_slots.insert(0);
            constraints.insert(0);
            dprintfx(D_ALWAYS, 0, "QueryClasses: %s added to class_names\n", c.name.c_str());
        }
        // Saturates instead of overflowing: two machines without limits could otherwise add up to
        // twice 2147483647.
        auto add = [](int a, long long b) {
            long long s = static_cast<long long>(a) + b;
            return s > 0x7fffffff ? 0x7fffffff : static_cast<int>(s);
        };
        free_slots[at] = add(free_slots[at], F);
        maximum_slots[at] = add(maximum_slots[at], M);
        // Bits gather across machines, so one machine held down by a limit is enough to set the
        // bit for the class.
        constraints[at] |= bits;
    }
}

int QueryClassesInboundTransaction::do_command() {
    dprintfx(D_MACHINE, 0, "Got Query classes command\n");
    // A null result means the request couldn't be read; the record is skipped all the same, and
    // the reply is then just the ending integer.
    QueryParms *q = readRequest<QueryParms>("QueryClasses");
    stream_->skiprecord();
    if (q) {
        for (int i = 0; i < q->classes.size(); i++) sums.classlist.push_back(q->classes[i].c_str());
        request_kind = static_cast<int>(q->query_flags);
        sums.class_query = (request_kind & QueryParms::QUERY_CLASS) != 0;
        zv_release_element(q);
    }
    stream_->encode();
    stream_->setRouteFlag(0x38000077);
    if (q) {
        // Each machine's classes are read under its lock; the class records are looked up after
        // it is given back ("classpath" is never taken under a machine lock).
        SimpleVector<ZvMachine *> all;
        Machine::machineList(all);
        std::vector<ClassSlotSums::MachineView> views;
        for (int i = 0; i < all.size(); i++) {
            cmMachine *m = dynamic_cast<cmMachine *>(all[i]);
            // Machines that aren't current or haven't been heard from are left out of the totals.
            if (!m || !m->isCurrent() || !m->has(cmMachine::HEARD_FROM)) continue;
            views.push_back(readMachine(m));
        }
        const char *who = "QueryClassesInboundTransaction::do_command";
        // Held over the whole summing, so the running counts used for the class limits don't move
        // between one machine and the next.
        if (cm::thecm) cm::thecm->lockQueues(who);
        for (const ClassSlotSums::MachineView &v : views) AddMachineClasses(v);
        if (cm::thecm) cm::thecm->unlockQueues(who);
        // The arrays go out as names, maximum, free, constraints, and a reader must take them in
        // that order. A failed send is logged and the rest are still tried.
        if (!sums.class_names.route(*stream_))
            dprintfx(D_ALWAYS, 0, "QueryClasses: failed to send class_names\n");
        if (!sums.maximum_slots.route(*stream_))
            dprintfx(D_ALWAYS, 0, "QueryClasses: failed to send maximum_slots\n");
        if (!sums.free_slots.route(*stream_))
            dprintfx(D_ALWAYS, 0, "QueryClasses: failed to send free_slots\n");
        if (!sums.constraints.route(*stream_))
            dprintfx(D_ALWAYS, 0, "QueryClasses: failed to send constraints\n");
    }
    // The free slots count the steps of the daemons whose jobs are in.
    if (q)
        send_query_ending();
    else
        send_ending_integer();
    // Puts the stream's route flag back to 0 once the whole reply, including the ending, has been
    // written.
    stream_->setRouteFlag(0);
    return status_ = 1;
}
