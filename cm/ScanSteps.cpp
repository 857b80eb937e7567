/*
 * Builds a vector of steps drawn from machines, class records and the deferred, hold and completed
 * lists, then acts on it in a later call. Each scan_steps overload differs in where it looks, but
 * leaves one reference behind each entry it appends, and process_step_list gives those references
 * back. Between the two calls the queue lock may have been free, so the references keep the steps
 * alive and check_step is asked a second time before process_step runs.
 */
#include "ScanSteps.h"

#include "AuxClassRec.h"
#include "ClassRec.h"
#include "UserRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "log/zvexcept.h"
#include "model/machine/Machine.h"
#include "thread/LockOrder.h"

void ScanSteps::update_step_list(cmStep *step, std::vector<cmStep *> *list, ScanSteps *visitor) {
    if (!step || !list || !visitor) {
        _zvexcept_File = "ScanSteps";
        _zvexcept_Line = __LINE__;
        _zvexcept_Exit = 1;
        zvexcept("Invalid entry to update_step_list (%p %p %p).", static_cast<void *>(step),
                 static_cast<void *>(list), static_cast<void *>(visitor));
    }
    if (!visitor->check_step(step)) return;
    step->get_ref(nullptr);
    list->push_back(step);
}

// The answer counts skipped entries too: of five entries with one terminated and one now refused,
// three are processed and 5 is returned. The vector is not emptied, and its pointers no longer
// carry a reference afterwards.
int ScanSteps::process_step_list(std::vector<cmStep *> *list) {
    int n = static_cast<int>(list->size());
    for (cmStep *s : *list) {
        if (s->state_code != Step::STATE_TERMINATED && check_step(s)) process_step(s);
        s->rel_ref(nullptr);
    }
    return n;
}

// Duplicates are not filtered: a step found in two places and accepted twice is appended twice,
// with two references.
void cm::scan_steps(std::vector<cmStep *> *list, ScanSteps *visitor) {
    const char *who = "scan_steps - all";
    lockQueues(who);
    // Machines one lock at a time: their running steps, then their pending ones.
    SimpleVector<ZvMachine *> machines;
    Machine::machineList(machines);
    for (int i = 0; i < machines.size(); i++) {
        cmMachine *m = dynamic_cast<cmMachine *>(machines[i]);
        if (!m) continue;
        std::vector<cmStep *> here;
        m->machineLock(who);
        here.assign(m->running_steps.begin(), m->running_steps.end());
        here.insert(here.end(), m->pending_steps.begin(), m->pending_steps.end());
        m->machineUnlock(who);
        // The visitor runs on the copy after the unlock, so this loop calls no check_step under a
        // machine lock.
        for (cmStep *s : here) ScanSteps::update_step_list(s, list, visitor);
    }
    std::vector<ClassRec *> cls;
    {
        std::lock_guard<std::mutex> g(records_lock);
        LockOrder::Mark order_mark(LockOrder::CLASSPATH, __func__);
        for (auto &e : classes) cls.push_back(e.second);
    }
    for (ClassRec *cr : cls) {
        std::vector<cmStep *> waiting(cr->idle_steps.begin(), cr->idle_steps.end());
        for (cmStep *s : waiting) ScanSteps::update_step_list(s, list, visitor);
        for (cmStep *s : cr->not_queued.steps()) ScanSteps::update_step_list(s, list, visitor);
    }
    dprintfx(D_LOCKING, 0, " LOCK: classpath released for scan_steps - all\n");
    std::vector<cmStep *> later;
    deferred->scan(
        [](Context *e, void *out, void *) {
            static_cast<std::vector<cmStep *> *>(out)->push_back(static_cast<cmStep *>(e));
        },
        &later, nullptr);
    // The deferred scan has returned by now, so check_step does not run inside its callback.
    for (cmStep *s : later) ScanSteps::update_step_list(s, list, visitor);
    dprintfx(D_LOCKING, 0, " LOCK: deferred released for scan_steps - all\n");
    std::vector<cmStep *> held(holdlist.begin(), holdlist.end());
    for (cmStep *s : held) ScanSteps::update_step_list(s, list, visitor);
    std::vector<cmStep *> done(completedlist.begin(), completedlist.end());
    for (cmStep *s : done) ScanSteps::update_step_list(s, list, visitor);
    unlockQueues(who);
}

// Takes no lock, so the caller must keep the user's class records and queues from changing
// meanwhile.
void cm::scan_steps(std::vector<cmStep *> *list, UserRec *user, ScanSteps *visitor) {
    for (auto &e : user->class_recs) {
        for (cmStep *s : e.second->queue.steps()) ScanSteps::update_step_list(s, list, visitor);
        for (cmStep *s : e.second->not_queued.steps()) ScanSteps::update_step_list(s, list, visitor);
    }
}

void cm::scan_steps(std::vector<cmStep *> *list, cmMachine *machine, ScanSteps *visitor) {
    std::vector<cmStep *> owned = scheddStepRefs(machine);
    for (cmStep *s : owned) {
        ScanSteps::update_step_list(s, list, visitor);
        // The look-up's reference goes for accepted and refused steps alike, as update_step_list
        // took its own for the accepted ones.
        s->rel_ref(nullptr);
    }
}

void cm::scan_steps(std::vector<cmStep *> *list, const string &job_id, ScanSteps *visitor) {
    for (cmStep *s : jobStepRefs(job_id)) {
        if (visitor->check_step(s))
            list->push_back(s);  // keeps the look-up's reference
        else
            s->rel_ref(nullptr);
    }
}
