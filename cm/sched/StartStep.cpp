// The start of a placed step, and the ways back for the machines steps hold without running.
#include <algorithm>
#include <climits>
#include <cstring>

#include "AssignedQueue.h"
#include "ClassRec.h"
#include "GroupRec.h"
#include "LimitRec.h"
#include "Scheduler.h"
#include "UserRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "gang/Gang.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "thread/LockOrder.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"
#include "trans/JobStartCommand.h"

namespace {
// now + limit in 64 bits, clamped to the largest time a 32-bit field holds.
long long endTime(long long now, long long limit) {
    long long end = now + limit;
    // A sum past INT_MAX is cut to it: now 2000000000 plus limit 200000000 gives 2200000000, so
    // 2147483647 is returned.
    return end > INT_MAX || end < limit ? INT_MAX : end;
}
// Collects, with a reference each, the assigned steps that hold the machine.
void check_machine_assigned(Context *e, void *vector, void *machine) {
    cmStep *s = static_cast<cmStep *>(e);
    s->contextReadLock();
    if (std::find(s->run_mach.begin(), s->run_mach.end(), static_cast<cmMachine *>(machine)) !=
        s->run_mach.end()) {
        // Taken while the read lock is held, so the step stays alive after the scan;
        // release_assigned gives the reference back.
        s->get_ref(nullptr);
        static_cast<std::vector<cmStep *> *>(vector)->push_back(s);
    }
    s->contextUnLock();
}
}  // namespace

bool cm::IdOrder::operator()(cmStep *a, cmStep *b) const {
    // Text order, not numeric: "m2.10.0" comes before "m2.2.0".
    return strcmp(a->id().c_str(), b->id().c_str()) < 0;
}

double cm::stampNow() {
    long long us = ZvClock::microseconds();
    // Whole seconds are subtracted before scaling, which keeps the double small enough to hold
    // single microseconds. With us = 5250000 and start_time = 3 the result is 2250000.
    return static_cast<double>(us / 1000000 - start_time) * 1000000.0 + static_cast<double>(us % 1000000);
}

void cm::postCycle() {
    if (max_cycle_delay <= 0) return;
    negotiation_event.guard().p();
    // Tested under the event's guard, so requests that arrive before the event is consumed
    // collapse into one post.
    if (!negotiation_event.posted()) negotiation_event.do_post(1);
    negotiation_event.guard().v();
}

// False when the step is already in the list.
bool cm::enqueue_minimum(cmStep *s) { return minimum_list.insert(s).second; }

bool cm::dequeue_minimum(cmStep *s) { return minimum_list.erase(s) != 0; }

void cm::releaseMachines(cmStep *s) {
    // A copy, so the node loop below works from the machines held on entry, whatever the calls in
    // between do to run_mach.
    std::vector<cmMachine *> held = s->run_mach;
    decrement_count(s);
    if (s->transform_pending) {
        s->transformStep();
        s->transform_pending = 0;
    }
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc))
        for (cmMachine *m : held) n->removeMachine(m->name());
    s->run_mach.clear();
}

// The list holds one reference per entry, so as many are released as entries were erased: 5
// entries shrinking to 3 release two, and a step that is not listed releases none. The releases
// come last because the step may not outlive them.
void cm::dropImmediate(cmStep *s) {
    auto &v = immediate_steps_list;
    size_t before = v.size();
    v.erase(std::remove(v.begin(), v.end(), s), v.end());
    immediateChanged();
    for (size_t i = v.size(); i < before; i++) s->rel_ref(nullptr);
}

void cm::start_step(cmStep *s) {
    Printer *p = Printer::defPrinter();
    bool dump = p && dprintf_flag_is_set(D_QUEUE);
    if (dump) {
        dprintfx(D_QUEUE, 0, "Starting step %s\n\nQueues before starting step\n", s->id().c_str());
        show_queues(s);
        dprintfx(D_QUEUE, 0, "\n");
    }
    // The step is out of the queues while its state, dispatch time and end times change, and goes
    // back in only once they are set.
    dequeue_step(s);
    s->changeState(Step::STATE_PENDING);
    long long now = ZvClock::seconds();
    s->dispatched(now);
    s->updateOldestZVVersion();
    dprintfx(D_NEGOTIATE, 0, "step %s dispatch time is %d\n", s->id().c_str(), s->dispatch_time);
    s->soft_limit_reached = 0;
    StepVars *sv = s->stepVars();
    // -1 means no limit, also when the step has no StepVars; the end times then keep their earlier
    // values.
    long long hard = sv ? sv->wallClockLimit : -1;
    dprintfx(D_NEGOTIATE, 0, "Step %s hard limit is %lld\n", s->id().c_str(), hard);
    if (hard != -1) {
        s->hard_end_time = s->expected_end_time = endTime(now, hard);
        dprintfx(D_NEGOTIATE, 0, "step %s end time is %lld\n", s->id().c_str(), s->hard_end_time);
    }
    now = ZvClock::seconds();
    long long soft = sv ? sv->wallClockSoftLimit : -1;
    dprintfx(D_NEGOTIATE, 0, "Step %s soft limit is %lld\n", s->id().c_str(), soft);
    if (soft != -1) {
        s->soft_limit_end_time = endTime(now, soft);
        dprintfx(D_NEGOTIATE, 0, "step %s soft limit end time is %lld\n", s->id().c_str(),
                 s->soft_limit_end_time);
    }
    s->start_count++;
    if (scheduler) scheduler->manage_wallclockqueue(s);
    enqueue_step(s);
    if (dump) {
        dprintfx(D_QUEUE, 0, "\nQueues after starting step\n");
        show_queues(s);
        dprintfx(D_QUEUE, 0, "\n");
    }
    s->refreshMachineList();
    cmMachine *schedd = s->schedd_machine;
    // The step is already Pending and queued here, and stays so.
    if (!schedd) {
        dprintfx(D_ALWAYS, 0, "Step %s has no schedd machine; no start order is sent.\n", s->id().c_str());
        return;
    }
    // A gang step that preempted others starts only once they have left their machines.
    if (!s->run().preempt_wait_steps.empty() && dynamic_cast<Gang *>(scheduler)) {
        // The reference keeps the step alive for the new thread; if none starts, it is given back
        // here.
        s->get_ref(nullptr);
        // A thread that cannot start is logged by Thread; the step stays Pending.
        if (Thread::start([s] { Gang::sendJobStart(s); }, "Gang::sendJobStart") < 0) s->rel_ref(nullptr);
        return;
    }
    schedd->queueTransaction("schedd", 0, new JobStartCommand(s->id(), schedd, s), SOCKET_STREAM);
}

void cm::release_assigned(cmMachine *m) {
    const char *who = "cm::release_assigned";
    lockQueues(who);
    std::vector<cmStep *> holding;
    // The scan only collects; requeueing waits until it is over, so the queue is not changed while
    // being walked. The queue lock is held throughout, with each step's lock taken inside it.
    assigned_queue->scan(&check_machine_assigned, &holding, m);
    for (cmStep *s : holding) {
        {
            LockOrder::Mark order_mark(LockOrder::STEP, __func__);
            s->contextLock();
            dequeue_step(s);
            enqueue_step(s);
            s->step_stamp = stampNow();
            s->class_rec->scan = true;
            s->contextUnLock();
        }
        // Only after the unlock, since this may be the last reference and the lock belongs to the
        // step.
        s->rel_ref(nullptr);
    }
    unlockQueues(who);
}

void cm::rescan_steps_of(LimitRec *r) {
    dprintfx(D_NEGOTIATE, 0, "Rescanning all steps for %s %s\n",
             dynamic_cast<GroupRec *>(r) ? "group" : "user", r->name().c_str());
    for (cmStep *w : globalwaitpath) {
        // Matches by record identity, not name, so one call serves a user's or a group's record.
        if (static_cast<LimitRec *>(w->user_rec) != r && static_cast<LimitRec *>(w->group_rec) != r) continue;
        set_rescan_on(w);
    }
}
