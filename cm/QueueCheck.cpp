// The queue dumps at debug flag 0x4000000, the step dump file, and the check that every step
// stands in exactly the queues its state, flags and records call for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "AuxClassRec.h"
#include "ClassRec.h"
#include "GroupRec.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "log/zvexcept.h"
#include "reservation/StepBinding.h"
#include "thread/LockOrder.h"

#ifdef NDEBUG
bool cm::queue_checks = false;
#else
bool cm::queue_checks = true;
#endif

namespace {

// Sets the position that zvexcept reports, then ends the process. The message goes through "%s" so
// that a percent sign in a step or record name is not read as a format.
[[noreturn]] void checkFault(int line, const string &msg) {
    _zvexcept_File = "cm/QueueCheck";
    _zvexcept_Line = line;
    _zvexcept_Exit = 1;
    zvexcept("%s", msg.c_str());
}
// A macro, so that __LINE__ is the line of the check that failed and not one fixed line in
// checkFault.
#define CHECK_FATAL(...) checkFault(__LINE__, string::format(__VA_ARGS__))

// The heading is itself the format for a and b, so it may hold at most two %s.
void showQueue(const char *heading, const char *a, const char *b, const StepQueue &q) {
    dprintfx(D_QUEUE, 0, heading, a, b);
    for (cmStep *s : q.steps()) dprintfx(D_QUEUE, 0, "\t\t\tFound step %s\n", s->id().c_str());
}

void showRecord(const char *kind, LimitRec *r) {
    for (auto &e : r->class_recs) {
        // Formatted twice: this call fills in kind and turns each %%s into %s, so "User" gives
        // "User %s class %s queued queue", and showQueue then fills in the record and class names.
        string q = string::format("\t\t%s %%s class %%s queued queue\n", kind);
        string nq = string::format("\t\t%s %%s class %%s not queued queue\n", kind);
        showQueue(q.c_str(), r->name().c_str(), e.first.c_str(), e.second->queue);
        showQueue(nq.c_str(), r->name().c_str(), e.first.c_str(), e.second->not_queued);
    }
}

// What one user, group or class record should count, added up afresh from the steps by
// check_queues.
struct Count {
    int total = 0, queued = 0, running = 0, queued_running = 0, sys_preempted = 0, user_preempted = 0;
};

}  // namespace

void cm::show_queues(cmStep *s) {
    const char *user = s->user_rec ? s->user_rec->name().c_str() : "";
    const char *group = s->group_rec ? s->group_rec->name().c_str() : "";
    const char *cls = s->class_rec ? s->class_rec->name().c_str() : "";
    // Stands in for the queues of a step without class records, so that the headings are still
    // printed, with nothing below them.
    StepQueue none(StepQueue::SYSTEM_ORDER);
    AuxClassRec *uc = s->user_class_rec, *gc = s->group_class_rec;
    showQueue("\t\tUser %s class %s queued queue\n", user, cls, uc ? uc->queue : none);
    showQueue("\t\tUser %s class %s not queued queue\n", user, cls, uc ? uc->not_queued : none);
    showQueue("\t\tGroup %s class %s queued queue\n", group, cls, gc ? gc->queue : none);
    showQueue("\t\tGroup %s class %s not queued queue\n", group, cls, gc ? gc->not_queued : none);
    dprintfx(D_QUEUE, 0, "\t\tClass %s waiting queue\n", cls);
    if (s->class_rec)
        for (cmStep *w : s->class_rec->idle_steps)
            dprintfx(D_QUEUE, 0, "\t\t\tFound step %s\n", w->id().c_str());
    dprintfx(D_QUEUE, 0, "\t\tClass %s not queued queue\n", cls);
    if (s->class_rec)
        for (cmStep *w : s->class_rec->not_queued.steps())
            dprintfx(D_QUEUE, 0, "\t\t\tFound step %s\n", w->id().c_str());
    std::string place = bindingPlaceOf(s);
    if (!place.empty()) dprintfx(D_QUEUE, 0, "\t\tReservation path: %s\n", place.c_str());
}

// The record pointers are copied under records_lock and the queues printed after it is released,
// so the logging does not hold up other users of the maps. The records must therefore outlive the
// lock.
void cm::show_queues_usergroup() {
    std::vector<UserRec *> us;
    std::vector<GroupRec *> gs;
    {
        std::lock_guard<std::mutex> g(records_lock);
        LockOrder::Mark order_mark(LockOrder::CLASSPATH, __func__);
        for (auto &u : users) us.push_back(u.second);
        for (auto &gr : groups) gs.push_back(gr.second);
    }
    for (UserRec *u : us) showRecord("User", u);
    for (GroupRec *g : gs) showRecord("Group", g);
}

// The step dump goes to the log directory, never through a link, readable by its owner only.
void cm::dumpSteps() {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    if (!mc || mc->log_dir.empty()) return;
    string path = mc->log_dir + "/CM.ZvStep";
    // O_TRUNC drops the previous dump, and O_NOFOLLOW makes the open fail if CM.ZvStep is a
    // symbolic link. On failure fd stays negative and the writes below do nothing.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        dprintfx(D_ALWAYS, 0, "Cannot open %s for the step dump\n", path.c_str());
    else
        fchmod(fd, 0600);
    // Takes fd by reference: a failed write closes it and sets it to -1, so later calls skip their
    // write and the close at the end is not done twice.
    auto put = [&](const string &text) {
        if (fd >= 0 && write(fd, text.c_str(), text.length()) < 0) {
            close(fd);
            fd = -1;
        }
    };
    // The orphan path, then the steps (at start-up, or in a re-read under "Update Queues").
    for (cmStep *o : orphanSteps()) put(string("orphanpath: ") + o->id() + "\n");
    put(string("\n\n"));
    // Taken only once the orphans are written, then held to the end of the function, so the map
    // cannot change under the loop.
    std::lock_guard<std::mutex> g(trees_lock);
    LockOrder::Mark order_mark(LockOrder::TREES, __func__);
    for (auto &e : global_steppath) {
        string text;
        e.second->to_string(text);
        put(text + "\n");
    }
    if (fd >= 0) close(fd);
}

namespace {
constexpr size_t kQueueCheckLimit = 2000;
}  // namespace

// Works in three passes: each step against the queues it should be in, then the sizes of the
// global queues, then the counters and queue sizes of each record. The first mismatch ends the
// process. It reads queues and counters that it does not lock itself, so the caller must keep them
// from changing meanwhile.
void cm::check_queues() {
    std::vector<cmStep *> steps;
    {
        std::lock_guard<std::mutex> g(trees_lock);
        LockOrder::Mark order_mark(LockOrder::TREES, __func__);
        // A pass over every step at each release: past a few thousand steps a checked negotiator
        // would crawl, so large queues go unchecked.
        if (global_steppath.size() > kQueueCheckLimit) return;
        // Only the pointers are copied and trees_lock goes at the end of this block, so the steps
        // must stay alive by other means during the checks.
        for (auto &e : global_steppath) steps.push_back(e.second);
    }
    std::map<LimitRec *, Count> counts;
    size_t idle = 0, held = 0, completed = 0;
    std::map<AuxClassRec *, std::pair<size_t, size_t>> aux;  // queued, not queued
    std::map<ClassRec *, std::pair<size_t, size_t>> cls;     // waiting, not queued
    for (cmStep *s : steps) {
        // Keeps the text alive, as id points into it until the end of this pass.
        const string sid = s->id();
        const char *id = sid.c_str();
        // The state and the two flags below are the reference; the queues are judged against them.
        int st = s->state_code;
        bool queued = (s->cm_flags & cmStep::QUEUED_STEP) != 0;
        bool at_max = (s->step_flags & Step::MAX_QUEUED_STEP) != 0;
        AuxClassRec *uc = s->user_class_rec, *gc = s->group_class_rec;
        if (!uc || !gc || !s->class_rec) CHECK_FATAL("Step %s has no class records.", id);
        if (!s->schedd_machine || !s->schedd_machine->schedd_steps.count(s))
            CHECK_FATAL("Step %s not in schedd queue.", id);
        // The user's and the group's class record must agree: a counted step is in queue and not
        // in not_queued, any other the reverse. The at_max set follows MAX_QUEUED_STEP alone.
        for (AuxClassRec *a : {uc, gc}) {
            if (a->queue.contains(s) != queued)
                CHECK_FATAL(
                    queued ? "Step %s not in %s class queue." : "Step %s in %s class queue, not counted.", id,
                    a == uc ? "user" : "group");
            if (a->not_queued.contains(s) == queued)
                CHECK_FATAL(queued ? "Step %s counted and in %s class not queued queue."
                                   : "Step %s not in %s class not queued queue.",
                            id, a == uc ? "user" : "group");
            if (a->at_max.contains(s) != at_max)
                CHECK_FATAL("Step %s set aside at a limit but not so filed in its %s class record.", id,
                            a == uc ? "user" : "group");
            (queued ? aux[a].first : aux[a].second)++;
        }
        // A step set aside at a limit must be uncounted and NOTQUEUED.
        if (at_max && (queued || st != Step::STATE_NOTQUEUED))
            CHECK_FATAL("Step %s at max queued in state %d.", id, st);
        bool in_wait = globalwaitpath.count(s) != 0, in_class = s->class_rec->idle_steps.count(s) != 0;
        bool in_nq = s->class_rec->not_queued.contains(s);
        // An idle step is in its class's idle_steps in any case, but in globalwaitpath only if it
        // is not tied to a reservation.
        bool want_class = st == Step::STATE_IDLE, want_wait = want_class && !tiedToReservation(s);
        if (want_class && (!queued || (s->step_flags & Step::SCHEDD_DOWN)))
            CHECK_FATAL("Step %s idle but not counted or its schedd down.", id);
        if (in_wait != want_wait || in_class != want_class)
            CHECK_FATAL("Step %s wrongly in global wait queue.", id);
        if (in_nq != (st == Step::STATE_NOTQUEUED))
            CHECK_FATAL("Step %s wrongly in class not queued queue.", id);
        if (st == Step::STATE_NOTQUEUED && queued)
            CHECK_FATAL("Step %s NOTQUEUED with QUEUED_STEP flag on.", id);
        // The reverse is not tested: a step in another state may be uncounted, for example a
        // NOTQUEUED one.
        if ((st == Step::STATE_HOLD || st == Step::STATE_DEFERRED || completedState(st)) && queued)
            CHECK_FATAL("Step %s counted as queued in state %d.", id, st);
        if (holdlist.count(s) != (st == Step::STATE_HOLD)) CHECK_FATAL("Step %s wrongly in hold queue.", id);
        if (completedlist.count(s) != completedState(st))
            CHECK_FATAL("Step %s wrongly in completed queue.", id);
        bool want_pre = st == Step::STATE_PREEMPTED || st == Step::STATE_PREEMPT_PENDING;
        bool in_sys = systempreemptedpath.count(s) != 0, in_user = userpreemptedpath.count(s) != 0;
        // The sum is 0, 1 or 2 and want_pre counts as 0 or 1, so a preempted step must be in
        // exactly one of the two paths and any other step in neither.
        if (in_sys + in_user != want_pre) CHECK_FATAL("Step %s wrongly in preempted queue.", id);
        // With a preempting step named, the step belongs in the system path; with an empty id, in
        // the user path.
        if (want_pre && in_user != s->preemptingStepId.empty())
            CHECK_FATAL("Step %s in the wrong preempted queue.", id);
        // A pending or running step must have a first machine that lists it. In other states a
        // null machine is accepted, and a machine that is there must not list the step.
        cmMachine *m = s->firstMachine();
        if (pendingState(st) && (!m || !m->pending_steps.count(s)))
            CHECK_FATAL("Step %s not in pending queue.", id);
        if (runningState(st) && (!m || !m->running_steps.count(s)))
            CHECK_FATAL("Step %s not in running queue.", id);
        if (m && !pendingState(st) && m->pending_steps.count(s))
            CHECK_FATAL("Step %s wrongly in pending queue.", id);
        if (m && !runningState(st) && m->running_steps.count(s))
            CHECK_FATAL("Step %s wrongly in running queue.", id);
        // The bools add 0 or 1; these totals are compared with the queue sizes after the loop.
        idle += want_wait;
        held += st == Step::STATE_HOLD;
        completed += completedState(st);
        cls[s->class_rec].first += want_class;
        cls[s->class_rec].second += st == Step::STATE_NOTQUEUED;
        // The same step is counted once in each of its three records, which share one map through
        // their common base.
        for (LimitRec *r : {static_cast<LimitRec *>(s->user_rec), static_cast<LimitRec *>(s->group_rec),
                            static_cast<LimitRec *>(s->class_rec)}) {
            Count &c = counts[r];
            c.total++;
            c.queued += queued;
            // Two different tests: countsAsRunning feeds the figure compared with steps_running,
            // runningState the one compared with queued_running.
            c.running += countsAsRunning(s);
            c.queued_running += runningState(st);
            c.sys_preempted += in_sys;
            c.user_preempted += in_user;
        }
    }
    // The loop has shown that each step is where it belongs; equal sizes now show that nothing
    // else is. With 4 steps wanted and 5 in the path, the fifth is one that global_steppath lacks.
    if (globalwaitpath.size() != idle)
        CHECK_FATAL("Global wait queue holds %d steps, %d idle.", (int)globalwaitpath.size(), (int)idle);
    if (holdlist.size() != held)
        CHECK_FATAL("Hold queue holds %d steps, %d held.", (int)holdlist.size(), (int)held);
    if (completedlist.size() != completed)
        CHECK_FATAL("Completed queue holds %d steps, %d completed.", (int)completedlist.size(),
                    (int)completed);
    // Taken from the record maps and not from counts, so that records without any step are checked
    // too.
    std::vector<LimitRec *> recs;
    {
        std::lock_guard<std::mutex> g(records_lock);
        LockOrder::Mark order_mark(LockOrder::CLASSPATH, __func__);
        for (auto &u : users) recs.push_back(u.second);
        for (auto &gr : groups) recs.push_back(gr.second);
        for (auto &cl : classes) recs.push_back(cl.second);
    }
    for (LimitRec *r : recs) {
        // A record that no step names is expected to be all zero, so a total_steps left at 1 after
        // its last step has gone is found here.
        Count c = counts.count(r) ? counts[r] : Count();
        bool is_class = dynamic_cast<ClassRec *>(r) != nullptr;
        // Classes are held only to their total and running counts; queued_steps and queued_running
        // are compared for users and groups. Only the real value of steps_running is used, not
        // that of a planner's virtual space.
        if (r->total_steps != c.total || r->steps_running.real() != c.running ||
            (!is_class && (r->queued_steps != c.queued || r->queued_running != c.queued_running)))
            CHECK_FATAL(
                "Counts of %s differ from a recount: total %d/%d, queued %d/%d, running %d/%d, queued "
                "running %d/%d.",
                r->name().c_str(), r->total_steps, c.total, r->queued_steps, c.queued,
                r->steps_running.real(), c.running, r->queued_running, c.queued_running);
        if (!is_class && (r->sys_preempted_steps_queued != c.sys_preempted ||
                          r->user_preempted_steps_queued != c.user_preempted))
            CHECK_FATAL("Preempted counts of %s differ from a recount: system %d/%d, user %d/%d.",
                        r->name().c_str(), r->sys_preempted_steps_queued, c.sys_preempted,
                        r->user_preempted_steps_queued, c.user_preempted);
        // For a class this is the one test of queued_steps, which was not compared with a recount
        // above.
        if (r->queued_steps < 0 || r->total_steps < 0)
            CHECK_FATAL("Negative count in %s.", r->name().c_str());
        for (auto &e : r->class_recs) {
            // A class record that no step was filed under must have both queues empty. Equal sizes
            // rule out strangers here as well, since each step's own place was checked in the
            // first pass.
            auto n = aux.count(e.second) ? aux[e.second] : std::make_pair<size_t, size_t>(0, 0);
            if (e.second->queue.size() != n.first || e.second->not_queued.size() != n.second)
                CHECK_FATAL("Class record %s of %s holds steps it should not.", e.first.c_str(),
                            r->name().c_str());
        }
        if (ClassRec *cr = dynamic_cast<ClassRec *>(r)) {
            // The same comparison for the class's own queues: idle_steps against its idle steps,
            // reservation-bound ones included, and not_queued against its NOTQUEUED ones.
            auto n = cls.count(cr) ? cls[cr] : std::make_pair<size_t, size_t>(0, 0);
            if (cr->idle_steps.size() != n.first || cr->not_queued.size() != n.second)
                CHECK_FATAL("Class %s queues hold steps they should not.", cr->name().c_str());
        }
    }
}
