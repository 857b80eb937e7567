// The negotiator's step queues in one process: every received state code is filed in the state and
// queue it maps to, with its counts, and all of it goes back to zero once the steps are
// terminated; the job key pool; the negotiation loop's timing on the driven clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "AuxClassRec.h"
#include "ClassRec.h"
#include "CmInProcess.h"
#include "GroupRec.h"
#include "Scheduler.h"
#include "TestLog.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ConfigGeneration.h"
#include "config/Expr.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "model/job/Credential.h"
#include "model/job/StepVars.h"
#include "model/machine/Machine.h"
#include "sched/HoldandDefer.h"
#include "thread/LockOrder.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"

namespace {

struct Filing {
    int received;
    int state;
    const char *queue;
};

const Filing kFilings[] = {
    {0, Step::STATE_IDLE, "idle"},
    {1, Step::STATE_STARTING, "pending"},
    {2, Step::STATE_STARTING, "pending"},
    {3, Step::STATE_RUNNING, "running"},
    {4, Step::STATE_RUNNING, "running"},
    {5, Step::STATE_RUNNING, "running"},
    {6, Step::STATE_REMOVED, "completed"},
    {7, Step::STATE_VACATE_PENDING, "running"},
    {8, Step::STATE_COMPLETED, "completed"},
    {9, Step::STATE_IDLE, "idle"},
    {10, Step::STATE_REMOVED, "completed"},
    {11, Step::STATE_IDLE, "idle"},
    {12, Step::STATE_CANCELED, "completed"},
    {13, Step::STATE_NOTRUN, "completed"},
    {15, Step::STATE_IDLE, "idle"},
    {16, Step::STATE_NOTRUN, "completed"},
    {17, Step::STATE_IDLE, "idle"},
    {18, Step::STATE_IDLE, "idle"},
    {19, Step::STATE_IDLE, "idle"},
    {20, Step::STATE_PREEMPTED, "preempted"},
    {21, Step::STATE_PREEMPT_PENDING, "preempted"},
    {22, Step::STATE_RESUME_PENDING, "pending"},
};

}  // namespace

TEST(StepQueues, EveryReceivedStateIsFiledAndTerminationClearsAll) {
    cm *c = theCm();
    cmMachine *m = schedd();
    UserRec *ann = c->getUser("ann");
    int n = 100;
    for (const Filing &f : kFilings) {
        SCOPED_TRACE("received state " + std::to_string(f.received));
        receive(makeJob(++n, {f.received}));
        cmStep *s = c->findStep(string::format("m2.%d.0", n));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->state_code, f.state);
        EXPECT_EQ(c->queueOf(s), f.queue);
        bool running = f.state == Step::STATE_RUNNING || f.state == Step::STATE_VACATE_PENDING;
        bool counted = f.state == Step::STATE_STARTING || running || f.state == Step::STATE_RESUME_PENDING;
        EXPECT_EQ(ann->steps_running.real(), counted ? 1 : 0);
        EXPECT_EQ(ann->queued_running, running ? 1 : 0);
        bool finished = f.queue == std::string("completed");
        EXPECT_EQ(ann->queued_steps, finished ? 0 : 1);
        EXPECT_EQ(s->cm_job->active_steps, finished ? 0 : 1);
        // The daemon does not send it back: it is terminated and every count goes back.
        c->lockQueues("test");
        s->cm_flags |= cmStep::VERIFY;
        c->verify_steps(m);
        c->unlockQueues("test");
        EXPECT_EQ(c->stepCount(), 0u);
        EXPECT_EQ(c->jobCount(), 0u);
        EXPECT_EQ(ann->total_steps, 0);
        EXPECT_EQ(ann->queued_steps, 0);
        EXPECT_EQ(ann->steps_running.real(), 0);
        EXPECT_EQ(ann->queued_running, 0);
        EXPECT_TRUE(m->schedd_steps.empty());
    }
}

TEST(StepQueues, RefusedCodesAndTerminatedArrivalsEnterNothing) {
    cm *c = theCm();
    receive(makeJob(300, {0, 23}));
    receive(makeJob(301, {-1}));
    receive(makeJob(302, {14}));
    // A pending or running step that names no machine is discarded as terminated.
    cmJob *j = makeJob(303, {Step::STATE_RUNNING, Step::STATE_PENDING});
    UiLink<Step> *cur = nullptr;
    for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur)) s->host_list.clear();
    receive(j);
    EXPECT_EQ(c->stepCount(), 0u);
    EXPECT_EQ(c->jobCount(), 0u);
}

TEST(StepQueues, ReportedStatesMoveOnlyToStatesTheQueuesTake) {
    cm *c = theCm();
    cmMachine *m = schedd();
    receive(makeJob(400, {Step::STATE_STARTING}));
    cmStep *s = c->findStep("m2.400.0");
    ASSERT_NE(s, nullptr);
    struct Report {
        int reported;
        int after;
    };
    // Starting: a reported code the queues do not take (hold) differs; running and completed apply.
    const Report reports[] = {{Step::STATE_HOLD, Step::STATE_STARTING},
                              {Step::STATE_IDLE, Step::STATE_STARTING},
                              {Step::STATE_COMPLETE_PENDING, Step::STATE_RUNNING},
                              {Step::STATE_STARTING, Step::STATE_RUNNING},
                              {Step::STATE_COMPLETED, Step::STATE_COMPLETED},
                              {Step::STATE_RUNNING, Step::STATE_COMPLETED}};
    Step *copy = Step::allocate();
    for (const Report &r : reports) {
        copy->state_code = r.reported;
        c->lockQueues("test");
        c->update_step_queue(s, static_cast<cmStep *>(copy));
        c->unlockQueues("test");
        EXPECT_EQ(s->state_code, r.after) << "reported " << r.reported;
    }
    delete copy;
    EXPECT_EQ(c->queueOf(s), "completed");
    EXPECT_EQ(c->getUser("ann")->steps_running.real(), 0);
    c->lockQueues("test");
    s->cm_flags |= cmStep::VERIFY;
    c->verify_steps(m);
    c->unlockQueues("test");
    EXPECT_EQ(c->stepCount(), 0u);
}

TEST(JobKeys, PoolRules) {
    JobKeyPool pool;
    int first = pool.createJobKey();
    int expect = static_cast<int>(ZvClock::seconds() & 0xffef);
    EXPECT_EQ(first, expect == 0 ? 1 : expect);
    cmStep a, b, c, d;
    a.job_key = 65519;
    pool.recordJobKey(&a);
    EXPECT_EQ(pool.lastJobKey(), 65519);
    // After the last key comes 1, skipping keys in use.
    b.job_key = 1;
    pool.recordJobKey(&b);
    pool.recordJobKey(&a);  // wraps nothing: a second holder of 65519
    EXPECT_EQ(pool.duplicateCount(65519), 2);
    c.job_key = 65519;
    pool.recordJobKey(&c);
    EXPECT_EQ(pool.duplicateCount(65519), 3);
    int next = pool.createJobKey();
    EXPECT_EQ(next, 2);
    // Out of range counts as none.
    d.job_key = 70000;
    pool.recordJobKey(&d);
    EXPECT_EQ(d.job_key, -1);
    EXPECT_FALSE(pool.inUse(70000));
    // A shared key is free only when its last holder gives it back.
    pool.returnJobKey(&a);
    EXPECT_TRUE(pool.inUse(65519));
    pool.returnJobKey(&c);
    EXPECT_TRUE(pool.inUse(65519));
    pool.returnJobKey(&a);
    EXPECT_FALSE(pool.inUse(65519));
}

TEST(JobKeys, FullPoolAnswersNoKey) {
    JobKeyPool pool;
    std::vector<cmStep> holders(JobKeyPool::MAX_KEY);
    for (int k = 1; k <= JobKeyPool::MAX_KEY; k++) {
        holders[k - 1].job_key = k;
        pool.recordJobKey(&holders[k - 1]);
    }
    EXPECT_EQ(pool.createJobKey(), -1);
    pool.returnJobKey(&holders[41]);
    EXPECT_EQ(pool.createJobKey(), 42);
}

namespace {

// A cycle that takes a set time on the driven clock and notes when each cycle began.
class TimedScheduler : public Scheduler {
public:
    TimedScheduler() : Scheduler(HOLD_AND_DEFER, 32) {}
    void do_dispatching() override {
        if (park) parkForever();
        {
            std::lock_guard<std::mutex> g(m);
            starts.push_back(ZvClock::seconds());
        }
        cv.notify_all();
        ZvClock::advance_ms(cycle_seconds.load() * 1000LL);
    }
    bool waitCycles(size_t n) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::seconds(20), [&] { return starts.size() >= n; });
    }
    long long start(size_t i) {
        std::lock_guard<std::mutex> g(m);
        return starts.at(i);
    }
    // The loop thread cannot be stopped: once park is set its next cycle blocks here for good, on
    // objects that outlive the scheduler, so later cases run without a loop moving the clock.
    static std::atomic<bool> &parked() {
        static std::atomic<bool> *p = new std::atomic<bool>(false);
        return *p;
    }
    [[noreturn]] static void parkForever() {
        static std::mutex *pm = new std::mutex;
        static std::condition_variable *pcv = new std::condition_variable;
        parked() = true;
        std::unique_lock<std::mutex> lk(*pm);
        for (;;) pcv->wait(lk);
    }
    std::atomic<bool> park{false};
    std::atomic<int> cycle_seconds{10};
    std::mutex m;
    std::condition_variable cv;
    std::vector<long long> starts;
};

}  // namespace

TEST(NegotiationLoop, IntervalMinimumDelayAndRequests) {
    cm *c = theCm();
    zvtest::TestLog log(D_ALWAYS | D_NEGOTIATE);
    const long long T0 = 1800000000;
    ZvClock::drive(T0 * 1000000LL);
    TimedScheduler *sched = new TimedScheduler;
    c->setScheduler(sched);
    // What the cases after this one find: the loop parked, the delays, scheduler and clock as before.
    struct Restore {
        cm *c;
        TimedScheduler *sched;
        int max_delay, min_delay;
        bool loop = false;
        ~Restore() {
            if (loop) {
                sched->park = true;
                EXPECT_TRUE(zvtest::eventually([&] {
                    if (TimedScheduler::parked()) return true;
                    ZvClock::advance_ms(1000);
                    return false;
                })) << "the loop thread never took another cycle";
            }
            c->max_cycle_delay = max_delay;
            c->min_cycle_delay = min_delay;
            if (!loop || TimedScheduler::parked()) c->setScheduler(new HoldandDefer(32));
            c->negotiation_event.rearm();
            ZvClock::release();
        }
    } restore{c, sched, c->max_cycle_delay, c->min_cycle_delay};
    c->max_cycle_delay = 300;
    c->min_cycle_delay = 60;
    // Waits until the loop has armed its timer for that many seconds (the n-th such line).
    auto armed = [&](int seconds, size_t nth) {
        return zvtest::eventually([&] {
            return log.matching(string::format("Enabling dispatching timer for %d seconds.", seconds).c_str())
                           .size() >= nth &&
                   c->dispatchTimerArmed();
        });
    };
    auto request = [&] {
        c->requestCycle();
        c->tapNegotiatorThread();
    };
    ASSERT_GE(Thread::start(Thread::default_attrs, &cm::negotiateThread, c, 1, "negotiateThread"), 0);
    restore.loop = true;
    // The first cycle runs at once; with a 10 s cycle the next starts 300 s after the first began.
    ASSERT_TRUE(sched->waitCycles(1));
    EXPECT_EQ(sched->start(0), T0);
    ASSERT_TRUE(armed(290, 1));
    ZvClock::advance_ms(289 * 1000LL);
    ZvClock::advance_ms(1000);
    ASSERT_TRUE(sched->waitCycles(2));
    EXPECT_EQ(sched->start(1), T0 + 300);
    // A request 20 s after the cycle ended: the next cycle begins 60 s after that end.
    ASSERT_TRUE(armed(290, 2));
    ZvClock::advance_ms(20 * 1000LL);
    request();
    ASSERT_TRUE(armed(40, 1));
    ZvClock::advance_ms(40 * 1000LL);
    ASSERT_TRUE(sched->waitCycles(3));
    EXPECT_EQ(sched->start(2), T0 + 370);
    // A request 100 s after the cycle ended: the minimum delay has passed, the cycle runs at once.
    ASSERT_TRUE(armed(290, 3));
    ZvClock::advance_ms(100 * 1000LL);
    request();
    ASSERT_TRUE(sched->waitCycles(4));
    EXPECT_EQ(sched->start(3), T0 + 480);
    // Interval 100, a 50 s cycle: the rest of the interval is not above the minimum delay, so the
    // next cycle waits 60 s from the cycle's end.
    ASSERT_TRUE(armed(290, 4));
    c->max_cycle_delay = 100;
    sched->cycle_seconds = 50;
    ZvClock::advance_ms(100 * 1000LL);
    request();
    ASSERT_TRUE(sched->waitCycles(5));
    EXPECT_EQ(sched->start(4), T0 + 590);
    ASSERT_TRUE(armed(60, 1));
    ZvClock::advance_ms(60 * 1000LL);
    ASSERT_TRUE(sched->waitCycles(6));
    EXPECT_EQ(sched->start(5), T0 + 700);
    // A request with the flag clear does nothing: no wake-up, the wait stays.
    ASSERT_TRUE(armed(60, 2));
    c->tapNegotiatorThread();
    EXPECT_EQ(log.matching("was interrupted").size(), 3u);
}

TEST(LockOrderCheck, ReportsLocksTakenOutOfOrder) {
    if (!LockOrder::checking()) GTEST_SKIP() << "the lock order is checked in debug builds only";
    zvtest::TestLog log(D_ALWAYS);
    int before = LockOrder::violations();
    {
        // In order: no report.
        LockOrder::Mark q(LockOrder::QUEUES, "test");
        LockOrder::Mark m(LockOrder::MACHINE, "test");
        LockOrder::Mark s(LockOrder::STEP, "test");
    }
    EXPECT_EQ(LockOrder::violations(), before);
    struct Case {
        LockOrder::Lock first, second;
    };
    const Case cases[] = {
        {LockOrder::MACHINE, LockOrder::QUEUES},      {LockOrder::MACHINE, LockOrder::SERVERPATH},
        {LockOrder::MACHINE, LockOrder::MACHINESYNC}, {LockOrder::CLASSPATH, LockOrder::MACHINE},
        {LockOrder::STEP, LockOrder::MACHINE},        {LockOrder::TREES, LockOrder::QUEUES},
    };
    for (const Case &c : cases) {
        int n = LockOrder::violations();
        LockOrder::Mark a(c.first, "test");
        LockOrder::Mark b(c.second, "test");
        EXPECT_EQ(LockOrder::violations(), n + 1) << c.first << " then " << c.second;
    }
    EXPECT_FALSE(log.matching("LOCK ORDER: Update Queues taken in test while a machine is held").empty());
}

TEST(StepQueues, DeferredStepIsFiledIdleAtItsStartDate) {
    cm *c = theCm();
    cmMachine *m = schedd();
    ZvClock::drive();
    zvtest::TestLog log(D_FULLDEBUG);
    // A number no other test of this process uses: the negotiator is shared between tests.
    cmJob *j = makeJob(5500, {Step::STATE_IDLE});
    UiLink<Step> *cur = nullptr;
    cmStep *s = static_cast<cmStep *>(j->getFirstStep(cur));
    s->stepVars()->startdate = static_cast<int>(ZvClock::seconds() + 100);
    receive(j);
    auto where = [&] {
        c->lockQueues("test");
        std::string q = c->queueOf(s) + " " + std::to_string(s->state_code);
        c->unlockQueues("test");
        return q;
    };
    EXPECT_EQ(where(), "deferred " + std::to_string(Step::STATE_DEFERRED));
    ZvClock::advance_ms(100 * 1000LL);
    // Released and filed idle at its date; a cycle asked for then may place it at once, so the
    // filing is read from the negotiator's own lines, not from the queue it is in later.
    EXPECT_TRUE(zvtest::eventually([&] {
        return !log.matching("Step m2.5500.0 enqueued globalwait IDLE").empty();
    })) << where();
    EXPECT_FALSE(log.matching("Released step m2.5500.0").empty());
    c->lockQueues("test");
    s->cm_flags |= cmStep::VERIFY;
    c->verify_steps(m);
    c->unlockQueues("test");
    EXPECT_EQ(c->findStep("m2.5500.0"), nullptr);
}

TEST(StepQueues, FinishedJobIsTerminatedAfterTheRemoveInterval) {
    cm *c = theCm();
    ZvClock::drive();
    receive(makeJob(600, {Step::STATE_COMPLETED, Step::STATE_NOTRUN}));
    ASSERT_EQ(c->stepCount(), 2u);
    ZvClock::advance_ms(3599 * 1000LL);
    ZvClock::advance_ms(1000);
    EXPECT_TRUE(zvtest::eventually([&] { return c->stepCount() == 0 && c->jobCount() == 0; }));
    EXPECT_EQ(c->getUser("ann")->total_steps, 0);
}

// Admission carries the system-order keys along the user's own order: a later step that its user
// ranks higher takes the keys of the user's idle step it passes, and the machines see it first.
TEST(StepQueues, AdmissionRepositionsByTheUsersOrder) {
    cm *c = theCm();
    cmMachine *m = schedd();
    // The system priority each step arrives with is what the expression gives it here.
    struct Sysprio {
        Expr *saved = ZvConfig::this_cluster->sysprio;
        Sysprio() { ZvConfig::this_cluster->sysprio = scan_named("SYSPRIO", "SysPrio"); }
        ~Sysprio() {
            free_expr(ZvConfig::this_cluster->sysprio);
            ZvConfig::this_cluster->sysprio = saved;
        }
    } expression;
    auto one = [](int n, int user_priority, int q_sysprio) {
        cmJob *j = makeJob(n, {Step::STATE_IDLE});
        Credential *cr = Credential::allocate();
        cr->uname = "dee";
        j->setCredential(cr);
        UiLink<Step> *cur = nullptr;
        Step *s = j->getFirstStep(cur);
        s->user_priority = user_priority;
        s->q_sysprio = s->sysprio = q_sysprio;
        return j;
    };
    receive(one(600, 0, 50));
    receive(one(601, 100, 10));
    cmStep *a = c->findStep("m2.600.0"), *b = c->findStep("m2.601.0");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->q_sysprio, 50);
    EXPECT_EQ(a->q_sysprio, 10);
    ASSERT_FALSE(a->class_rec->idle_steps.empty());
    EXPECT_EQ(*a->class_rec->idle_steps.begin(), b);
    // A step with a fixed priority keeps its keys.
    cmJob *fixed = one(602, 200, 5);
    UiLink<Step> *cur = nullptr;
    fixed->getFirstStep(cur)->step_flags |= Step::SYSPRIO_FIXED;
    receive(fixed);
    EXPECT_EQ(c->findStep("m2.602.0")->q_sysprio, 5);
    c->lockQueues("test");
    for (const char *id : {"m2.600.0", "m2.601.0", "m2.602.0"}) c->findStep(id)->cm_flags |= cmStep::VERIFY;
    c->verify_steps(m);
    c->unlockQueues("test");
    EXPECT_TRUE(c->getUser("dee")->class_recs.begin()->second->queue.empty());
}

namespace {
// Moves a step to another state as a report would, under "Update Queues".
void moveTo(cmStep *s, int state) {
    cm *c = theCm();
    c->lockQueues("test");
    c->dequeue_step(s);
    s->changeState(state);
    c->enqueue_step(s);
    c->unlockQueues("test");
}
}  // namespace

// A job counts its steps: it goes inactive with its last active step and leaves the job tree with
// its last step; a job whose steps all arrive finished is inactive at once.
TEST(StepQueues, AJobCountsItsStepsAndLeavesWithItsLast) {
    cm *c = theCm();
    receive(makeJob(650, {Step::STATE_IDLE, Step::STATE_IDLE}));
    cmStep *a = c->findStep("m2.650.0"), *b = c->findStep("m2.650.1");
    ASSERT_TRUE(a && b);
    cmJob *j = a->cm_job;
    EXPECT_EQ(j->known_steps, 2);
    EXPECT_EQ(j->active_steps, 2);
    EXPECT_FALSE(j->inactive);
    moveTo(a, Step::STATE_COMPLETED);
    EXPECT_EQ(j->active_steps, 1);
    EXPECT_FALSE(j->inactive);
    moveTo(b, Step::STATE_COMPLETED);
    EXPECT_EQ(j->active_steps, 0);
    EXPECT_TRUE(j->inactive);
    moveTo(a, Step::STATE_TERMINATED);
    EXPECT_EQ(c->findJob("m2.650"), j);
    EXPECT_EQ(j->known_steps, 1);
    moveTo(b, Step::STATE_TERMINATED);
    EXPECT_EQ(c->findJob("m2.650"), nullptr);

    receive(makeJob(651, {Step::STATE_COMPLETED, Step::STATE_NOTRUN}));
    cmJob *done = c->findJob("m2.651");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->known_steps, 2);
    EXPECT_EQ(done->active_steps, 0);
    EXPECT_TRUE(done->inactive);
    moveTo(c->findStep("m2.651.0"), Step::STATE_TERMINATED);
    moveTo(c->findStep("m2.651.1"), Step::STATE_TERMINATED);
    EXPECT_EQ(c->stepCount(), 0u);
    EXPECT_EQ(c->jobCount(), 0u);
}

// A job's steps are filed in step-number order, whatever order their id texts sort in (0, 1, 10,
// 11, 2, ...) and in whatever order the job lists them: each arrives after the one before it.
TEST(StepQueues, AJobsStepsAreFiledInStepNumberOrder) {
    cm *c = theCm();
    cmJob *j = makeJob(660, {});
    for (int i = 11; i >= 0; i--) {  // listed last to first
        Step *s = Step::allocate();
        s->step_no = i;
        s->_id = string::format("m2.660.%d", i);
        s->name = string::format("s%d", i);
        s->state_code = Step::STATE_IDLE;
        j->addStep(s);
    }
    receive(j);
    long long before = 0;
    for (int i = 0; i < 12; i++) {
        cmStep *s = c->findStep(string::format("m2.660.%d", i));
        ASSERT_NE(s, nullptr) << i;
        EXPECT_GT(s->step_cnt, before) << "step " << i;
        before = s->step_cnt;
    }
    for (int i = 0; i < 12; i++) moveTo(c->findStep(string::format("m2.660.%d", i)), Step::STATE_TERMINATED);
    EXPECT_EQ(c->findJob("m2.660"), nullptr);
}

// A vacated step back at Idle is put back as before its dispatch; one sent back otherwise keeps
// its dispatch and start times.
TEST(StepQueues, AVacatedStepReturnsToIdleUndispatched) {
    cm *c = theCm();
    struct Case {
        int transform;
        int times_after;
    } cases[] = {{1, 0}, {0, 500}};
    int n = 660;
    for (const Case &k : cases) {
        SCOPED_TRACE("transform pending " + std::to_string(k.transform));
        receive(makeJob(n, {Step::STATE_RUNNING}));
        cmStep *s = c->findStep(string::format("m2.%d.0", n));
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->holdsMachines());
        s->dispatch_time = s->start_time = 500;
        s->transform_pending = k.transform;
        int nodes = s->nodes->count();
        moveTo(s, Step::STATE_IDLE);
        EXPECT_EQ(s->state_code, Step::STATE_IDLE);
        EXPECT_EQ(s->prev_state, Step::STATE_RUNNING);
        EXPECT_FALSE(s->holdsMachines());
        EXPECT_EQ(s->transform_pending, 0);
        EXPECT_EQ(s->dispatch_time, k.times_after);
        EXPECT_EQ(s->start_time, k.times_after);
        EXPECT_EQ(s->nodes->count(), nodes);
        moveTo(s, Step::STATE_TERMINATED);
        n++;
    }
    EXPECT_EQ(c->stepCount(), 0u);
}
