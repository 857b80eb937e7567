// Admission and the step queues by state in one process, with the check of every queue and counter
// run at each release of "Update Queues": a table of arrivals and events, each row asserting where
// its steps stand, their flags and their user's counts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AuxClassRec.h"
#include "ClassRec.h"
#include "CmInProcess.h"
#include "GroupRec.h"
#include "TestLog.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "model/job/Credential.h"
#include "model/job/StepVars.h"
#include "thread/ZvClock.h"

namespace {

struct StepOpt {
    StepOpt(int st = Step::STATE_IDLE, unsigned int f = 0, std::string dep = "", std::string k = "",
            int sd = 0)
        : state(st), flags(f), dependency(std::move(dep)), klass(std::move(k)), startdate(sd) {}
    int state;
    unsigned int flags;
    std::string dependency;
    std::string klass;
    int startdate;  // seconds from now
};

class Admission : public InProcessTest {
protected:
    void SetUp() override {
        InProcessTest::SetUp();
        ZvClock::drive();
        user = c->getUser(string(owner.c_str()));
        user->max_queued = user->max_idle = -1;
        user->limit_flags = 0;
    }
    void TearDown() override {
        user->max_queued = user->max_idle = -1;
        if (!schedd()->scheddUp()) schedd()->set(cmMachine::SCHEDD_UP, true);
        InProcessTest::TearDown();
    }
    // A job of the user's, numbered n, its steps as given; answers its steps.
    std::vector<cmStep *> arrive(int n, const std::vector<StepOpt> &opts) {
        std::vector<int> states;
        for (auto &o : opts) states.push_back(o.state);
        cmJob *j = makeJob(n, states);
        Credential *cr = Credential::allocate();
        cr->uname = owner.c_str();
        j->setCredential(cr);
        UiLink<Step> *cur = nullptr;
        size_t i = 0;
        for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur), i++) {
            s->step_flags |= opts[i].flags;
            s->dependency = opts[i].dependency.c_str();
            if (!opts[i].klass.empty())
                static_cast<JobStep *>(s)->stepVars()->class_name = opts[i].klass.c_str();
            if (opts[i].startdate)
                static_cast<JobStep *>(s)->stepVars()->startdate =
                    static_cast<int>(ZvClock::seconds() + opts[i].startdate);
        }
        jobs.push_back(n);
        receive(j);
        std::vector<cmStep *> out;
        for (size_t k = 0; k < opts.size(); k++)
            out.push_back(c->findStep(string::format("m2.%d.%d", n, (int)k)));
        return out;
    }
    std::string where(cmStep *s) {
        c->lockQueues("test");
        std::string q = c->queueOf(s);
        c->unlockQueues("test");
        return q;
    }
    void locked(const std::function<void()> &f) {
        c->lockQueues("test");
        f();
        c->unlockQueues("test");
    }
    // What the hold command does to a step (hold or release).
    void hold(cmStep *s, bool on) {
        locked([&] {
            s->contextLock();
            c->dequeue_step(s);
            if (on)
                s->step_flags |= Step::USER_HOLD;
            else
                s->step_flags &= ~Step::USER_HOLD;
            if (!s->held() && s->state_code == Step::STATE_IDLE && !(s->cm_flags & cmStep::QUEUED_STEP))
                c->readmit(s);
            c->enqueue_step(s);
            s->contextUnLock();
        });
    }
    // A state change as the reports make it.
    void change(cmStep *s, int to) {
        locked([&] {
            c->dequeue_step(s);
            s->changeState(to);
            c->enqueue_step(s);
        });
    }
    // The job queue daemon sends its copy again (after a reset).
    void resend(cmStep *s, int state) {
        cmStep *copy = new cmStep();
        copy->state_code = state;
        locked([&] { c->update_step_queue(s, copy); });
        delete copy;
    }
    bool queued(cmStep *s) { return (s->cm_flags & cmStep::QUEUED_STEP) != 0; }
    bool atMax(cmStep *s) { return (s->step_flags & Step::MAX_QUEUED_STEP) != 0; }

    std::string owner = "qa";
    UserRec *user = nullptr;
};

// Arrival in each received state: the queue, the count and whether it is set aside.
TEST_F(Admission, ArrivalInEachState) {
    struct Row {
        StepOpt opt;
        const char *queue;
        bool counted;
    };
    const Row rows[] = {
        {{Step::STATE_IDLE}, "idle", true},
        {{Step::STATE_IDLE, Step::USER_HOLD}, "hold", false},
        {{Step::STATE_IDLE, 0, "", "", 100}, "deferred", false},
        {{Step::STATE_RUNNING}, "running", true},
        {{Step::STATE_PENDING}, "pending", true},
        {{Step::STATE_COMPLETED}, "completed", false},
        {{Step::STATE_REMOVE_PENDING}, "completed", false},
        {{Step::STATE_IDLE, 0, "nothing_known == 1"}, "notqueued", false},
    };
    int n = 1000;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.queue);
        cmStep *s = arrive(++n, {r.opt})[0];
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(where(s), r.queue);
        EXPECT_EQ(queued(s), r.counted);
        EXPECT_EQ(user->queued_steps, r.counted ? 1 : 0);
        EXPECT_EQ(s->user_class_rec->queue.contains(s), r.counted);
        EXPECT_EQ(s->user_class_rec->not_queued.contains(s), !r.counted);
        EXPECT_EQ(s->group_class_rec->queue.contains(s), r.counted);
        locked([&] {
            c->dequeue_step(s);
            s->changeState(Step::STATE_TERMINATED);
            c->enqueue_step(s);
        });
        EXPECT_EQ(user->queued_steps, 0);
        EXPECT_EQ(user->total_steps, 0);
    }
}

// Held steps do not count: with max_queued 1 and one held job a new job is queued; held again
// after its release, the released one counts and the other is let in when it is held.
TEST_F(Admission, HeldStepsDoNotCountAgainstMaxQueued) {
    user->max_queued = 1;
    cmStep *held = arrive(1100, {{Step::STATE_IDLE, Step::USER_HOLD}})[0];
    cmStep *fresh = arrive(1101, {{}})[0];
    EXPECT_EQ(where(held), "hold");
    EXPECT_EQ(where(fresh), "idle");
    EXPECT_EQ(user->queued_steps, 1);
    // Released while the user is at its limit: set aside, the user flagged.
    hold(held, false);
    EXPECT_EQ(where(held), "notqueued");
    EXPECT_TRUE(atMax(held));
    EXPECT_TRUE(user->flaggedAtMax());
    EXPECT_TRUE(held->user_class_rec->at_max.contains(held));
    // The waiting one held: its place goes to the set-aside one.
    hold(fresh, true);
    EXPECT_EQ(where(fresh), "hold");
    EXPECT_EQ(where(held), "idle");
    EXPECT_FALSE(atMax(held));
    EXPECT_EQ(user->queued_steps, 1);
    // At its limit again: the flag stays for the next let-in.
    EXPECT_TRUE(user->flaggedAtMax());
}

// max_queued 0 sets every idle step aside; a running arrival is counted all the same.
TEST_F(Admission, MaxQueuedZeroAndMaxIdleWithPendingSteps) {
    user->max_queued = 0;
    auto s = arrive(1200, {{}, {}, {Step::STATE_RUNNING}});
    EXPECT_EQ(where(s[0]), "notqueued");
    EXPECT_EQ(where(s[1]), "notqueued");
    EXPECT_EQ(where(s[2]), "running");
    EXPECT_TRUE(atMax(s[0]) && atMax(s[1]));
    EXPECT_EQ(user->queued_steps, 1);
    user->max_queued = -1;
    user->max_idle = 1;
    // A pending step counts as idle: the next idle one waits.
    auto t = arrive(1201, {{Step::STATE_PENDING}, {}});
    EXPECT_EQ(where(t[0]), "pending");
    EXPECT_EQ(where(t[1]), "notqueued");
    EXPECT_TRUE(atMax(t[1]));
    // Running, it no longer counts as idle: a step that starts lets the best set-aside one in
    // (the earliest), and only that one.
    change(t[0], Step::STATE_RUNNING);
    locked([&] { c->letIn(user); });
    EXPECT_EQ(where(s[0]), "idle");
    EXPECT_EQ(where(s[1]), "notqueued");
    EXPECT_EQ(where(t[1]), "notqueued");
    EXPECT_EQ(user->queuedIdle(), 1);
}

// A deferred step is not counted; at its date it passes through admission.
TEST_F(Admission, DeferredStepIsAdmittedAtItsDate) {
    user->max_queued = 1;
    cmStep *d = arrive(1300, {{Step::STATE_IDLE, 0, "", "", 100}})[0];
    cmStep *w = arrive(1301, {{Step::STATE_RUNNING}})[0];
    EXPECT_EQ(where(d), "deferred");
    EXPECT_FALSE(queued(d));
    EXPECT_EQ(where(w), "running");
    ZvClock::advance_ms(101 * 1000LL);
    EXPECT_TRUE(zvtest::eventually([&] { return where(d) != "deferred"; }));
    // At the limit: set aside, then let in once the other one ends.
    EXPECT_EQ(where(d), "notqueued");
    EXPECT_TRUE(atMax(d));
    change(w, Step::STATE_COMPLETED);
    EXPECT_EQ(where(d), "idle");
}

// A job queue daemon that went down: its waiting step is set aside, a held one released meanwhile
// waits not queued, a deferred one whose date passes as well; its reset and resend bring them back.
TEST_F(Admission, ScheddDownThenResetAndResend) {
    auto s = arrive(1400, {{}, {Step::STATE_IDLE, Step::USER_HOLD}, {Step::STATE_IDLE, 0, "", "", 50}});
    locked([&] {
        // As the daemon does: under the queues and the machine's lock.
        schedd()->machineLock("test");
        c->schedd_down(schedd());
        schedd()->machineUnlock("test");
    });
    EXPECT_EQ(where(s[0]), "notqueued");
    EXPECT_FALSE(queued(s[0]));
    EXPECT_EQ(user->queued_steps, 0);
    hold(s[1], false);
    EXPECT_EQ(where(s[1]), "notqueued");
    EXPECT_FALSE(queued(s[1]));
    ZvClock::advance_ms(51 * 1000LL);
    EXPECT_TRUE(zvtest::eventually([&] { return where(s[2]) != "deferred"; }));
    EXPECT_EQ(where(s[2]), "notqueued");
    EXPECT_EQ(user->queued_steps, 0);
    locked([&] {
        // As the daemon does: under the queues and the machine's lock.
        schedd()->machineLock("test");
        c->schedd_reset(schedd());
        schedd()->machineUnlock("test");
    });
    for (cmStep *x : s) resend(x, Step::STATE_IDLE);
    for (cmStep *x : s) {
        EXPECT_EQ(where(x), "idle") << x->id().c_str();
        EXPECT_FALSE(x->step_flags & Step::SCHEDD_DOWN);
    }
    EXPECT_EQ(user->queued_steps, 3);
}

// A step removed while running keeps its machine until it is reported removed; removed while
// pending alike.
TEST_F(Admission, RemovePendingKeepsItsMachineUntilReportedRemoved) {
    auto s = arrive(1500, {{Step::STATE_RUNNING}, {Step::STATE_PENDING}});
    for (cmStep *x : s) {
        SCOPED_TRACE(x->id().c_str());
        cmMachine *m = x->firstMachine();
        ASSERT_NE(m, nullptr);
        locked([&] { x->terminate("qa", 0); });
        EXPECT_EQ(x->state_code, Step::STATE_REMOVE_PENDING);
        EXPECT_EQ(where(x), "completed");
        EXPECT_EQ(x->firstMachine(), m);
        EXPECT_FALSE(queued(x));
        resend(x, Step::STATE_RUNNING);  // the daemon's copy changes nothing now
        EXPECT_EQ(x->state_code, Step::STATE_REMOVE_PENDING);
        change(x, Step::STATE_REMOVED);
        EXPECT_FALSE(x->holdsMachines());
    }
    EXPECT_EQ(user->queued_steps, 0);
    EXPECT_EQ(user->steps_running.real(), 0);
}

// Completion walks the dependent steps after it: true is queued, false is not run, undetermined
// waits.
TEST_F(Admission, CompletionWithDependentsTrueFalseAndUndetermined) {
    auto s = arrive(1600, {{Step::STATE_RUNNING},
                           {Step::STATE_IDLE, 0, "s0 == 0"},
                           {Step::STATE_IDLE, 0, "s0 == 1"},
                           {Step::STATE_IDLE, 0, "s9 == 0"}});
    for (int k = 1; k <= 3; k++) EXPECT_EQ(where(s[k]), "notqueued") << k;
    s[0]->completion_code = 0;
    change(s[0], Step::STATE_COMPLETED);
    EXPECT_EQ(where(s[1]), "idle");
    EXPECT_TRUE(queued(s[1]));
    EXPECT_EQ(s[2]->state_code, Step::STATE_NOTRUN);
    EXPECT_EQ(where(s[2]), "completed");
    EXPECT_EQ(where(s[3]), "notqueued");
    EXPECT_TRUE(s[3]->step_flags & Step::DEPENDENT_STEP);
    EXPECT_EQ(user->queued_steps, 1);
}

// Set aside in two classes: the best in the system order comes in first, the class of the earlier
// name on a tie.
TEST_F(Admission, LetInAcrossTwoClasses) {
    user->max_queued = 1;
    auto first = arrive(1700, {{Step::STATE_RUNNING, 0, "", "alpha"}});
    auto b = arrive(1701, {{Step::STATE_IDLE, 0, "", "beta"}});
    auto a = arrive(1702, {{Step::STATE_IDLE, 0, "", "alpha"}});
    EXPECT_EQ(where(a[0]), "notqueued");
    EXPECT_EQ(where(b[0]), "notqueued");
    // Equal priorities: the earlier one (beta's) is first in the system order.
    change(first[0], Step::STATE_COMPLETED);
    EXPECT_EQ(where(b[0]), "idle");
    EXPECT_EQ(where(a[0]), "notqueued");
    EXPECT_EQ(user->queued_steps, 1);
    EXPECT_TRUE(user->flaggedAtMax());
}

}  // namespace

namespace {

// A job that names one step id twice (the real job queue daemon never sends one; the list decoding
// of an update merges such steps, a fresh list does not) is refused whole: nothing of it is filed,
// and the next job is taken.
TEST_F(Admission, AJobWithOneStepIdTwiceIsRefused) {
    zvtest::TestLog log;
    cmJob *j = makeJob(1800, {Step::STATE_IDLE, Step::STATE_IDLE, Step::STATE_IDLE});
    UiLink<Step> *cur = nullptr;
    j->getFirstStep(cur);
    j->getNextStep(cur)->_id = "m2.1800.0";
    size_t steps = c->stepCount(), known = c->jobCount();
    receive(j);
    EXPECT_FALSE(log.matching("Job m2.1800 refused: step m2.1800.0 is in it twice.").empty());
    EXPECT_EQ(c->stepCount(), steps);
    EXPECT_EQ(c->jobCount(), known);
    EXPECT_EQ(c->findJob("m2.1800"), nullptr);
    EXPECT_EQ(user->total_steps, 0);
    cmStep *next = arrive(1801, {{}})[0];
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(where(next), "idle");
}

}  // namespace

namespace {

// A burst of jobs of one second: each new job stands after the earlier ones in its user's order
// (job 100 after job 11), so admission exchanges no keys and the system order stays the arrival.
TEST_F(Admission, ABurstOfOneSecondKeepsItsArrivalOrder) {
    std::vector<cmStep *> s;
    for (int n = 1; n <= 120; n++) s.push_back(arrive(n, {StepOpt()})[0]);
    c->lockQueues("test");
    std::vector<cmStep *> order = s[0]->user_class_rec->queue.steps();
    c->unlockQueues("test");
    EXPECT_EQ(order, s);
    for (size_t i = 1; i < s.size(); i++)
        EXPECT_LT(s[i - 1]->step_cnt, s[i]->step_cnt) << s[i - 1]->id().c_str() << " " << s[i]->id().c_str();
}

// Steps of one start date leave the deferred queue in step id order, whatever their arrival.
TEST_F(Admission, DeferredStepsOfOneSecondLeaveInStepIdOrder) {
    zvtest::TestLog log(D_ALWAYS | D_FULLDEBUG);
    std::vector<cmStep *> s;
    for (int n : {1905, 1903, 1904}) s.push_back(arrive(n, {{Step::STATE_IDLE, 0, "", "", 60}})[0]);
    ZvClock::advance_ms(61 * 1000LL);
    EXPECT_TRUE(zvtest::eventually([&] {
        for (cmStep *x : s)
            if (where(x) != "idle") return false;
        return true;
    }));
    std::vector<std::string> order;
    for (const std::string &l : log.matching("Released step "))
        order.push_back(l.substr(l.find("Released step ") + 14, 9));
    EXPECT_EQ(order, (std::vector<std::string>{"m2.1903.0", "m2.1904.0", "m2.1905.0"}));
}

}  // namespace

namespace {

// The accounting key is made at the first dispatch (the job's queue date high, the job key low)
// and kept; a later dispatch without a user-space adapter gets no new job key.
TEST_F(Admission, AccountingKeyAtTheFirstDispatchOnly) {
    cmStep *s = arrive(2000, {{}})[0];
    ASSERT_NE(s, nullptr);
    s->cm_job->queue_date = 1700000000;
    locked([&] { s->dispatched(1700000100); });
    ASSERT_GT(s->job_key, 0);
    long long key = s->accounting_key;
    EXPECT_EQ(key, (1700000000LL << 32) | s->job_key);
    locked([&] { s->dispatched(0); });
    EXPECT_EQ(s->job_key, -1);
    locked([&] { s->dispatched(1700000200); });
    EXPECT_EQ(s->job_key, -1);
    EXPECT_EQ(s->accounting_key, key);
}

}  // namespace

namespace {

// A step that leaves the running count of a user at its maxjobs marks the user's waiting steps for
// a rescan; one that leaves a user below its limit marks nothing.
TEST_F(Admission, LeavingAReachedMaxjobsMarksTheWaitingSteps) {
    user->max_jobs = 1;
    auto run = arrive(2100, {{Step::STATE_RUNNING}});
    auto wait = arrive(2101, {{}});
    ASSERT_EQ(where(wait[0]), "idle");
    double before = wait[0]->step_stamp;
    ZvClock::advance_ms(5000);
    change(run[0], Step::STATE_COMPLETED);
    EXPECT_GT(wait[0]->step_stamp, before);
    EXPECT_TRUE(wait[0]->class_rec->scan);
    // Below the limit now: a second end changes no stamp.
    user->max_jobs = 5;
    auto other = arrive(2102, {{Step::STATE_RUNNING}});
    double now = wait[0]->step_stamp;
    ZvClock::advance_ms(5000);
    change(other[0], Step::STATE_COMPLETED);
    EXPECT_EQ(wait[0]->step_stamp, now);
    user->max_jobs = -1;
}

}  // namespace
