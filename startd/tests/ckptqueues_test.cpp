// The checkpoint time-limit queues on the driven process clock: a checkpoint's start queues the
// step's job with its soft and hard deadlines, its end takes it out, and a deadline that comes
// first sends the step's starter a limit order (78) of kind 5 (soft) or 4 (hard).
#include "startd/step/CkptQueues.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "TempDir.h"
#include "TestPeer.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/job/ZvLimit.h"
#include "startd/step/StartdStep.h"
#include "startd/step/StarterTable.h"
#include "thread/ZvClock.h"

using namespace zvtest;

namespace {

class CkptQueuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZvClock::drive(1800000000LL * 1000000);
        // The step's starter is this process, listening where the daemon reaches it.
        std::string path = tmp / "starter_sun";
        starter = std::make_unique<TestPeer>("n1", "127.0.0.1");
        starter->leg(78, "JobLimit", TestPeer::fields("ie"), TestPeer::noAnswer());
        ASSERT_EQ(starter->listenUnix(path), 0);
        job = Job::allocate();
        job->get_ref(nullptr);
        step = new StartdStep(0);
        step->_id = "cm.1.0";
        job->addStep(step);
        Status *st = Status::allocate();
        st->machine_name = "n1";
        st->state_code = Status::RUNNING;
        step->machines->append(st);
        step->status = st;
        step->primaryNode = 1;
        step->starterPid = getpid();
        step->starterUnixPath_ = string(path.c_str());
        step->ckptTimeLimit->hard = 600;
        step->ckptTimeLimit->soft = 300;
    }
    void TearDown() override {
        if (job) job->rel_ref(nullptr);
        starter.reset();
        ZvClock::release();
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
    StarterTable table;
    Job *job = nullptr;
    StartdStep *step = nullptr;
};

TEST_F(CkptQueuesTest, TheSoftThenTheHardLimitTellTheStarter) {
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

}  // namespace
