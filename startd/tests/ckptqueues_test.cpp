// The checkpoint time-limit queues on the driven process clock: a checkpoint's start queues the
// step's job with its soft and hard deadlines, its end takes it out, and a deadline that comes
// first sends the step's starter a limit order (78) of kind 5 (soft) or 4 (hard). A stop of the
// step holds the deadlines, its resume goes on with what was left. The interval queue sends the
// starter a checkpoint order (94) when a step's time comes. An order's own limits and the class's.
#include "startd/step/CkptQueues.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "RunningStep.h"
#include "TempDir.h"
#include "TestLog.h"
#include "TestPeer.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "model/answer/CkptUpdateData.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/job/ZvLimit.h"
#include "model/request/CkptParms.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "startd/step/StarterTable.h"
#include "startd/trans/StartdCkpt.h"
#include "thread/ZvClock.h"

using namespace zvtest;

namespace {

// The configuration in force: class small limits a checkpoint to 600 s hard, 300 s soft.
void installConfig(bool gang) {
    ConfigGeneration *g = new ConfigGeneration();
    g->loadText(gang ? "SCHEDULER_TYPE = GANG\n" : "",
                "small: type = class\n  ckpt_time_limit = 600,300\ntiny: type = class\n", "n1");
    ZvConfig::install(g);
}

// The node hands its orders only to a starter that runs as root, as its own would: this process,
// standing in for the starter, must be root for them to reach it.
constexpr const char *kRootStarter = "the node hands orders only to a starter running as root; run as root";

class CkptQueuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        installConfig(false);
        ZvClock::drive(1800000000LL * 1000000);
        // The step's starter is this process, listening where the daemon reaches it.
        std::string path = tmp / "starter_sun";
        starter = std::make_unique<TestPeer>("n1", "127.0.0.1");
        starter->leg(78, "JobLimit", TestPeer::fields("ie"), TestPeer::noAnswer());
        starter->leg(94, "CkptOrder", TestPeer::fields("e"), TestPeer::noAnswer());
        ASSERT_EQ(starter->listenUnix(path), 0);
        step = runningStep(job);
        step->primaryNode = 1;
        step->starterPid = getpid();
        step->starterUnixPath_ = string(path.c_str());
        step->ckptTimeLimit->hard = 600;
        step->ckptTimeLimit->soft = 300;
    }
    void TearDown() override {
        // The queues' references go with the step leaving them.
        if (step) {
            step->writeLock("test");
            step->stopCkptTimers(table);
            step->unlock("test");
            if (table.ckpt_interval_queue->dequeue(job)) job->rel_ref(nullptr);
        }
        if (job) job->rel_ref(nullptr);
        starter.reset();
        ZvClock::release();
        installConfig(false);
    }
    // A 93 from the starter as the node's handler applies it, the step's lock held.
    bool update(int event, int start = 0) {
        auto *u = new StartdCkptUpdateData();
        u->get_ref(nullptr);
        u->step_id = step->id();
        u->event = event;
        u->start_time = start;
        step->writeLock("test");
        bool r = u->processData(step);
        step->unlock("test");
        u->rel_ref(nullptr);
        return r;
    }
    // The step put in the interval queue for that time, as a scheduler of periodic checkpoints would.
    void dueAt(int t) {
        step->writeLock("test");
        step->ckptIntervalTime = t;
        if (table.ckpt_interval_queue->enqueue(job)) job->get_ref(nullptr);
        step->unlock("test");
    }
    std::vector<CkptParms *> orders() {
        std::vector<CkptParms *> out;
        for (auto &r : starter->records())
            if (r.number == 94 && !r.elements.empty())
                if (auto *p = dynamic_cast<CkptParms *>(r.elements[0])) out.push_back(p);
        return out;
    }
    std::vector<long long> kinds() {
        std::vector<long long> out;
        for (auto &r : starter->records())
            if (r.number == 78 && !r.ints.empty()) out.push_back(r.ints[0]);
        return out;
    }
    bool waitKinds(size_t n) { return starter->waitFor(78, static_cast<int>(n)); }

    TempDir tmp{"zv-ckptq"};
    std::unique_ptr<TestPeer> starter;
    // The node object: its starter table's queues are the ones the step's operations use.
    Startd node{1};
    StarterTable &table = node.starterTable;
    Job *job = nullptr;
    StartdStep *step = nullptr;
};

TEST_F(CkptQueuesTest, TheSoftThenTheHardLimitTellTheStarter) {
    if (geteuid() != 0) GTEST_SKIP() << kRootStarter;
    step->writeLock("test");
    step->startCkptTimers(table);
    step->unlock("test");
    EXPECT_EQ(step->ckptHardDeadline, 1800000600);
    EXPECT_EQ(step->ckptSoftDeadline, 1800000300);
    EXPECT_EQ(table.ckpt_hard_limit_queue->count(), 1);
    EXPECT_EQ(table.ckpt_soft_limit_queue->count(), 1);
    ZvClock::advance_ms(300000);
    ASSERT_TRUE(waitKinds(1));
    EXPECT_EQ(kinds()[0], 5);
    EXPECT_EQ(table.ckpt_soft_limit_queue->count(), 0);
    ZvClock::advance_ms(300000);
    ASSERT_TRUE(waitKinds(2));
    EXPECT_EQ(kinds()[1], 4);
    EXPECT_EQ(table.ckpt_hard_limit_queue->count(), 0);
}

TEST_F(CkptQueuesTest, AnEndBeforeTheDeadlinesTakesTheStepOutAndEqualLimitsStartNoSoftTimer) {
    if (geteuid() != 0) GTEST_SKIP() << kRootStarter;
    step->writeLock("test");
    step->startCkptTimers(table);
    step->stopCkptTimers(table);
    step->unlock("test");
    EXPECT_EQ(table.ckpt_hard_limit_queue->count(), 0);
    EXPECT_EQ(table.ckpt_soft_limit_queue->count(), 0);
    ZvClock::advance_ms(700000);
    // The end put the step's own limit back (none).
    EXPECT_EQ(step->ckptTimeLimit->hard, -1);
    step->ckptTimeLimit->hard = 100;
    step->ckptTimeLimit->soft = 100;
    step->writeLock("test");
    step->startCkptTimers(table);
    step->unlock("test");
    EXPECT_EQ(step->ckptSoftDeadline, 0);
    EXPECT_EQ(table.ckpt_soft_limit_queue->count(), 0);
    EXPECT_EQ(table.ckpt_hard_limit_queue->count(), 1);
    // The only order the starter gets is this hard limit's: the stopped timers never fired.
    ZvClock::advance_ms(100000);
    ASSERT_TRUE(waitKinds(1));
    EXPECT_EQ(kinds(), (std::vector<long long>{4}));
}

// A 93 start puts the step in both queues and an end takes it out; a stop 200 s in holds what is
// left (400 s hard, 100 s soft), and nothing runs out while it is stopped; after the resume the
// limits run out that much later, each once.
TEST_F(CkptQueuesTest, AStopHoldsTheLimitsAndTheResumeGoesOnWithWhatWasLeft) {
    if (geteuid() != 0) GTEST_SKIP() << kRootStarter;
    step->checkpointing = 1;
    update(CkptUpdateData::STARTED, 1800000000);
    EXPECT_EQ(table.ckpt_hard_limit_queue->count(), 1);
    EXPECT_EQ(table.ckpt_soft_limit_queue->count(), 1);
    ZvClock::advance_ms(200000);
    step->writeLock("test");
    ASSERT_EQ(step->stop(4), 0);
    step->unlock("test");
    EXPECT_EQ(step->ckptHardLeft, 400);
    EXPECT_EQ(step->ckptSoftLeft, 100);
    EXPECT_EQ(table.ckpt_hard_limit_queue->count(), 0);
    EXPECT_EQ(table.ckpt_soft_limit_queue->count(), 0);
    // Well past both deadlines while stopped.
    ZvClock::advance_ms(1000000);
    step->writeLock("test");
    ASSERT_EQ(step->resume(), 0);
    step->unlock("test");
    EXPECT_EQ(step->ckptHardDeadline, 1800001600);
    EXPECT_EQ(step->ckptSoftDeadline, 1800001300);
    ZvClock::advance_ms(100000);
    ASSERT_TRUE(waitKinds(1));
    ZvClock::advance_ms(300000);
    ASSERT_TRUE(waitKinds(2));
    EXPECT_EQ(kinds(), (std::vector<long long>{5, 4}));
    // The end takes the step out and puts its own limit back; a later stop and resume start nothing.
    update(CkptUpdateData::ENDED);
    EXPECT_EQ(step->checkpointing, 0);
    EXPECT_EQ(table.ckpt_hard_limit_queue->count(), 0);
    EXPECT_EQ(step->ckptTimeLimit->hard, -1);
    step->writeLock("test");
    step->stop(4);
    step->resume();
    step->unlock("test");
    EXPECT_EQ(table.ckpt_hard_limit_queue->count(), 0);
    EXPECT_EQ(table.ckpt_soft_limit_queue->count(), 0);
}

// Without a hard limit the hard entry is keyed never, and a soft limit alone starts no soft timer.
TEST_F(CkptQueuesTest, NoHardLimitIsKeyedNeverAndASoftLimitAloneStartsNoTimer) {
    step->ckptTimeLimit->hard = -1;
    step->ckptTimeLimit->soft = 300;
    step->writeLock("test");
    step->startCkptTimers(table);
    step->unlock("test");
    EXPECT_EQ(step->ckptHardDeadline, 2147483647);
    EXPECT_EQ(step->ckptSoftDeadline, 0);
    EXPECT_EQ(table.ckpt_hard_limit_queue->count(), 1);
    EXPECT_EQ(table.ckpt_soft_limit_queue->count(), 0);
}

// Only the node of the step's master task times its checkpoints.
TEST_F(CkptQueuesTest, ANodeWithoutTheMasterTaskTimesNothing) {
    step->primaryNode = 0;
    step->checkpointing = 1;
    update(CkptUpdateData::STARTED, 1800000000);
    EXPECT_EQ(step->ckptHardDeadline, 0);
    EXPECT_EQ(table.ckpt_hard_limit_queue->count(), 0);
    EXPECT_EQ(table.ckpt_soft_limit_queue->count(), 0);
}

// A checkpoint that starts while the step is stopped starts no timers; the resume starts them
// from the step's limits, as of the resume.
TEST_F(CkptQueuesTest, ACheckpointStartedWhileStoppedIsTimedFromTheResume) {
    step->writeLock("test");
    ASSERT_EQ(step->stop(4), 0);
    step->unlock("test");
    step->checkpointing = 1;
    update(CkptUpdateData::STARTED, 1800000000);
    EXPECT_EQ(table.ckpt_hard_limit_queue->count(), 0);
    EXPECT_EQ(step->ckptHardDeadline, 0);
    ZvClock::advance_ms(50000);
    step->writeLock("test");
    ASSERT_EQ(step->resume(), 0);
    step->unlock("test");
    EXPECT_EQ(step->ckptHardDeadline, 1800000650);
    EXPECT_EQ(step->ckptSoftDeadline, 1800000350);
    EXPECT_EQ(table.ckpt_hard_limit_queue->count(), 1);
    EXPECT_EQ(table.ckpt_soft_limit_queue->count(), 1);
}

// A step whose periodic checkpoint is due: the starter gets a checkpoint order (type 1) and the
// step is checkpointing; one that comes while a checkpoint is in progress, or under the gang
// scheduler, is logged and dropped. Each time the entry leaves the queue.
TEST_F(CkptQueuesTest, ADueIntervalOrdersACheckpointUnlessOneRunsOrTheGangSchedulerRefuses) {
    if (geteuid() != 0) GTEST_SKIP() << kRootStarter;
    TestLog log(D_CKPT);
    dueAt(1800000060);
    EXPECT_EQ(table.ckpt_interval_queue->count(), 1);
    ZvClock::advance_ms(60000);
    ASSERT_TRUE(starter->waitFor(94, 1));
    ASSERT_EQ(orders().size(), 1u);
    EXPECT_EQ(std::string(orders()[0]->step_id.c_str()), "cm.1.0");
    EXPECT_EQ(orders()[0]->ckpt_type, CkptParms::CONTINUE);
    EXPECT_EQ(step->checkpointing, 1);
    EXPECT_EQ(table.ckpt_interval_queue->count(), 0);
    EXPECT_TRUE(!log.matching("Checkpoint interval occured for step cm.1.0.").empty());

    dueAt(1800000120);
    ZvClock::advance_ms(60000);
    ASSERT_TRUE(
        log.waitFor({"Checkpoint interval for step cm.1.0 is ignored, checkpoint is already in progress."}))
        << log.all();
    EXPECT_EQ(table.ckpt_interval_queue->count(), 0);

    installConfig(true);
    step->checkpointing = 0;
    dueAt(1800000180);
    ZvClock::advance_ms(60000);
    ASSERT_TRUE(log.waitFor(
        {"Checkpoint interval for step cm.1.0 is ignored, can_checkpoint_with_gang return code = -1."}))
        << log.all();
    EXPECT_EQ(step->checkpointing, 0);
    EXPECT_EQ(table.ckpt_interval_queue->count(), 0);
    EXPECT_EQ(orders().size(), 1u) << "the refused intervals sent nothing";
}

// A 93 request under the gang scheduler is refused with its line; otherwise it is let through.
TEST_F(CkptQueuesTest, ARequestIsRefusedUnderTheGangScheduler) {
    TestLog log;
    EXPECT_TRUE(update(CkptUpdateData::REQUEST));
    installConfig(true);
    EXPECT_FALSE(update(CkptUpdateData::REQUEST));
    EXPECT_TRUE(
        !log.matching("cm.1.0 Request for checkpoint failed, can_checkpoint_with_gang return code = -1.")
             .empty())
        << log.all();
}

// The limit an order gives its checkpoint: the step's own (400 s, 200 s) unless the order sets a
// value; a user's order within the class's limit (600 s, 300 s) only, an administrator's any
// positive value. The checkpoint's end puts the step's own back.
TEST_F(CkptQueuesTest, AnOrdersLimitsWithinTheClassOrAnAdministratorsAnyValue) {
    StepVars *v = step->stepVars();
    ZvLimit *own = v->limit(ZvLimit::CKPT_TIME);
    own->hard = 400;
    own->soft = 200;
    struct Row {
        const char *cls;
        long long hard, soft;
        int admin;
        long long wantHard, wantSoft;
    } rows[] = {
        {"small", -1, -1, 0, 400, 200},    // none given: the step's own
        {"small", 500, 250, 0, 500, 250},  // within the class's
        {"small", 600, 300, 0, 600, 300},  // the class's own values
        {"small", 700, 350, 0, 400, 200},  // above the class's: the step's own
        {"small", 100, 0, 0, 100, 200},    // soft 0: not given
        {"tiny", 100, 50, 0, 400, 200},    // a class without a limit takes none from a user
        {"small", 7200, 0, 1, 7200, 200},  // an administrator's, above the class's
        {"tiny", 0, 30, 1, 400, 30},       // hard 0: not given
        {"small", -1, -1, 1, 400, 200},    // none given: an administrator's plain order lifts nothing
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.cls) + " " + std::to_string(r.hard) + "," + std::to_string(r.soft) +
                     " admin " + std::to_string(r.admin));
        v->class_name = r.cls;
        step->writeLock("test");
        step->setOrderCkptLimit(r.hard, r.soft, r.admin);
        step->unlock("test");
        EXPECT_EQ(step->ckptTimeLimit->hard, r.wantHard);
        EXPECT_EQ(step->ckptTimeLimit->soft, r.wantSoft);
    }
    // The checkpoint is timed by the order's limit.
    step->writeLock("test");
    step->setOrderCkptLimit(7200, 0, 1);
    step->unlock("test");
    update(CkptUpdateData::STARTED, 1800000000);
    EXPECT_EQ(step->ckptHardDeadline, 1800007200);
    EXPECT_EQ(step->ckptSoftDeadline, 1800000200);
    update(CkptUpdateData::ENDED);
    EXPECT_EQ(step->ckptTimeLimit->hard, 400);
    EXPECT_EQ(step->ckptTimeLimit->soft, 200);
}

}  // namespace
