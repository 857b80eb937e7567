// A starter that ignores the kill order: the periodic pass SIGKILLs its whole session once the step
// has been killing for more than 240 seconds on the process clock, and the step, reaped while
// being killed, ends removed without a recovery starter.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "RunningStep.h"
#include "TestLog.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "startd/step/StartdStep.h"
#include "startd/step/StarterTable.h"
#include "startd/trans/StarterOrderOutboundTransaction.h"
#include "thread/ZvClock.h"

namespace {

bool gone(pid_t p) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(p));
    FILE *f = fopen(path, "r");
    if (!f) return true;
    char buf[512] = "";
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char *close = strrchr(buf, ')');
    return close && close[1] == ' ' && close[2] == 'Z';
}

class ForceKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (pipe(fds) != 0) GTEST_SKIP() << "no pipe";
        // A starter of its own session that ignores the kill signals, with a child in its session
        // and a grandchild that left it.
        starter = fork();
        if (starter == 0) {
            setsid();
            signal(SIGINT, SIG_IGN);
            signal(SIGQUIT, SIG_IGN);
            signal(SIGTERM, SIG_IGN);
            signal(SIGTSTP, SIG_IGN);
            pid_t a = fork();
            if (a == 0) {
                for (;;) pause();
            }
            pid_t b = fork();
            if (b == 0) {
                setsid();
                for (;;) pause();
            }
            int both[2] = {a, b};
            (void)!write(fds[1], both, sizeof both);
            for (;;) pause();
        }
        int both[2] = {0, 0};
        ASSERT_EQ(read(fds[0], both, sizeof both), static_cast<ssize_t>(sizeof both));
        inSession = both[0];
        leftSession = both[1];
        ZvClock::drive();
        step = runningStep(job);
        step->starterPid = starter;
        step->stepFlags = StartdStep::STEP_FLAG_STARTER_EXECED;
        ASSERT_EQ(table.addEntry(step), 1);
    }
    void TearDown() override {
        for (pid_t p : {inSession, leftSession, starter})
            if (p > 0) kill(p, SIGKILL);
        if (starter > 0) waitpid(starter, nullptr, 0);
        if (job) {
            table.removeEntry(step);
            job->rel_ref(nullptr);
        }
        ZvClock::release();
        close(fds[0]);
        close(fds[1]);
    }

    int fds[2] = {-1, -1};
    pid_t starter = -1, inSession = -1, leftSession = -1;
    StarterTable table;
    Job *job = nullptr;
    StartdStep *step = nullptr;
};

TEST_F(ForceKillTest, TheSessionIsKilledOnlyAfter240SecondsAndTheStepEndsRemoved) {
    step->kill_job(1);
    EXPECT_EQ(step->state, StartdStep::STEP_STATE_KILLING);
    // Ignored: the starter lives on through passes up to 240 seconds.
    for (int s : {0, 120, 240}) {
        if (s) ZvClock::advance_ms(120 * 1000);
        table.evaluate_situation();
        EXPECT_FALSE(gone(starter)) << s;
        EXPECT_FALSE(gone(inSession)) << s;
    }
    ZvClock::advance_ms(1000);
    table.evaluate_situation();
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    int reaped = starter;
    starter = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(zvtest::eventually([&] { return gone(inSession) && gone(leftSession); }))
        << "the starter's session and descendants are gone";
    // The reaper of a step being killed ends it; no recovery starter is made.
    step->reaper(status);
    EXPECT_EQ(step->status->state_code, Status::REMOVED);
    EXPECT_EQ(step->stepFlags & StartdStep::STEP_FLAG_RECOVERY, 0);
    EXPECT_EQ(step->starterPid, reaped);
}

// A completion order the starter never took (stopped, or hung): it is signalled as the order's
// give-up does, and its session is SIGKILLed after the short grace, not the usual 240 seconds.
TEST_F(ForceKillTest, AStarterThatDidNotTakeTheCompletionOrderIsKilledAfterTheShortGrace) {
    StarterOrderOutboundTransaction *t = new StarterOrderOutboundTransaction(89, step);
    t->get_ref(nullptr);
    EXPECT_EQ(t->reInit(1), 0) << "the lost completion order is not tried again";
    t->rel_ref(nullptr);
    // The order's give-up kills the step through the table, which the daemon holds; here the
    // table is the test's own.
    step->kill_job(0);
    ASSERT_EQ(step->state, StartdStep::STEP_STATE_KILLING);
    table.evaluate_situation();
    ZvClock::advance_ms(StartdStep::ORDER_LOST_KILL_SECONDS * 1000);
    table.evaluate_situation();
    EXPECT_FALSE(gone(starter)) << "killed before its grace";
    ZvClock::advance_ms(1000);
    table.evaluate_situation();
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    starter = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(zvtest::eventually([&] { return gone(inSession) && gone(leftSession); }));
}

// A vacate the starter does not carry out: one that never held its job (a prestarted starter
// vacated before the job was handed over) has its session killed after the short grace, one that
// holds its job after the killing state's bound; the reaper then ends the step vacated, with no
// recovery starter.
TEST_F(ForceKillTest, AVacateTheStarterDoesNotCarryOutEndsItsSessionAfterItsBound) {
    struct Row {
        const char *what;
        bool holdsJob;
        int bound;
        const char *message;
    } rows[] = {
        {"before it holds its job", false, StartdStep::ORDER_LOST_KILL_SECONDS,
         "vacated before its starter held its job"},
        {"holding its job", true, StartdStep::FORCE_KILL_SECONDS, "did not carry out the vacate order"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.holdsJob) {
            // A fresh stand-in starter for the second row.
            TearDown();
            SetUp();
            step->stepFlags |= StartdStep::STEP_FLAG_STEP_SENT;
        }
        step->vacate_order(SIGTSTP);
        ASSERT_EQ(step->state, StartdStep::STEP_STATE_VACATING);
        table.evaluate_situation();
        ZvClock::advance_ms(r.bound * 1000LL);
        table.evaluate_situation();
        EXPECT_FALSE(gone(starter)) << "killed before its bound";
        ZvClock::advance_ms(1000);
        table.evaluate_situation();
        int status = 0;
        ASSERT_EQ(waitpid(starter, &status, 0), starter);
        starter = -1;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_TRUE(zvtest::eventually([&] { return gone(inSession) && gone(leftSession); }));
        step->reaper(status);
        EXPECT_EQ(step->status->state_code, Status::VACATED);
        EXPECT_EQ(step->stepFlags & StartdStep::STEP_FLAG_RECOVERY, 0);
        std::string said;
        for (int i = 0; i < step->status->messages.size(); i++) said += step->status->messages[i].c_str();
        EXPECT_NE(said.find(r.message), std::string::npos) << said;
    }
}

}  // namespace
