// The status manager's rules on one step of two task instances, without a daemon to tell: task-start
// counting, the preempted and suspended overlays, what a failed start means, how a task's end by
// the CPU-limit signal counts.
#include "starter/StatusMgr.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "TempDir.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/ZvLimit.h"
#include "starter/StarterProcess.h"
#include "stepfile/StatusFile.h"

namespace {

// Each test gets a new job holding one step, whose single task has two instances on machine n1.
// The second constructor argument is null here, where the resource set test passes a StatusFile,
// so these tests run without a status file. Construction is followed by stepInitialization(), so a
// test body begins with an initialized step on which setupComplete() has not yet been called.
class StatusMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText("MACHINE_LIST = n1\n", "", "n1");
        ZvConfig::install(g);
        job = Job::allocate();
        step = static_cast<JobStep *>(Step::allocate());
        step->_id = "n1.1.0";
        Node *n = Node::allocate();
        Task *t = Task::allocate();
        for (int i = 0; i < 2; i++) {
            TaskInstance *ti = TaskInstance::allocate();
            ti->task_id = i;
            ti->machine_name = "n1";
            t->instances->append(ti);
            inst[i] = ti;
        }
        n->tasks->append(t);
        step->nodes->append(n);
        job->addStep(step);
        mgr = new StatusMgr(step, nullptr, nullptr);
        mgr->stepInitialization();
    }
    void TearDown() override {
        delete mgr;
        // The job is the one model object released here, because the step, node, task and
        // instances were all hung beneath it; inst and step are only borrowed pointers. The
        // manager goes first, as it was built on that step.
        zv_release_element(job);
    }
    // A master task's process that ended with that wait status (a real child that did it).
    StarterProcess *ended(const char *script, TaskInstance *ti) {
        // A real shell runs the script, so the wait status comes from the kernel and is not made
        // up. In a script, $$ is the shell's own pid, so "kill -XCPU $$" makes the child end
        // itself by that signal. The caller must delete the returned process.
        auto *p = new StarterProcess(StarterProcess::MASTER_TASK, nullptr);
        p->instance = ti;
        p->command_text = "prog";
        EXPECT_GT(Process::spawnl(p, nullptr, 0, nullptr, "/bin/sh", "sh", "-c", script, (char *)nullptr), 0);
        p->wait();
        return p;
    }

    Job *job = nullptr;
    JobStep *step = nullptr;
    TaskInstance *inst[2] = {};
    StatusMgr *mgr = nullptr;
};

TEST_F(StatusMgrTest, StartedTasksMakeTheStepSomeRunningThenRunning) {
    mgr->setupComplete();
    EXPECT_EQ(mgr->state(), Status::READY);
    EXPECT_EQ(inst[1]->state_code, TaskInstance::READY);
    mgr->taskStarted(inst[0]);
    EXPECT_EQ(mgr->state(), Status::SOME_RUNNING);
    mgr->taskStarted(inst[1]);
    EXPECT_EQ(mgr->state(), Status::RUNNING);
    EXPECT_EQ(mgr->startedTasks(), 2);
}

TEST_F(StatusMgrTest, APreemptedStepRemembersChangesAndLeavesThePreemptedStateWhenItEnds) {
    mgr->setupComplete();
    mgr->stepPreempt();
    EXPECT_EQ(mgr->state(), Status::PREEMPTED);
    // Both starts are counted beneath the overlay: state() keeps answering PREEMPTED, and lifting
    // the preemption shows RUNNING at once, with no further start needed.
    mgr->taskStarted(inst[0]);
    mgr->taskStarted(inst[1]);
    EXPECT_EQ(mgr->state(), Status::PREEMPTED) << "only remembered";
    mgr->stepUnpreempt();
    EXPECT_EQ(mgr->state(), Status::RUNNING);
    mgr->stepPreempt();
    mgr->stepPreempt();
    // The end state replaces the overlay directly. The later stepUnpreempt() must then change
    // nothing; bringing back the remembered RUNNING would revive a finished step.
    mgr->stepTerminated(Status::REMOVED);
    EXPECT_EQ(mgr->state(), Status::REMOVED);
    EXPECT_EQ(inst[0]->state_code, TaskInstance::ENDED_REMOVED);
    mgr->stepUnpreempt();
    EXPECT_EQ(mgr->state(), Status::REMOVED);
}

TEST_F(StatusMgrTest, SetupCompleteOnAPreemptedStepSendsNothingAndSucceeds) {
    mgr->stepPreempt();
    // The call returns 0 although the visible state does not move; READY is kept and appears only
    // after stepUnpreempt().
    EXPECT_EQ(mgr->setupComplete(), 0);
    EXPECT_EQ(mgr->state(), Status::PREEMPTED);
    mgr->stepUnpreempt();
    EXPECT_EQ(mgr->state(), Status::READY);
}

TEST_F(StatusMgrTest, ResumeReturnsToTheStateBeforeTheSuspensionAndClearsTheMessages) {
    mgr->setupComplete();
    mgr->taskStarted(inst[0]);
    mgr->taskStarted(inst[1]);
    mgr->stepSuspended();
    // The repeat matters: if the second call remembered the current state again, it would store
    // SUSPENDED and the resume could not return to RUNNING.
    mgr->stepSuspended();
    EXPECT_EQ(mgr->state(), Status::SUSPENDED);
    // Hands over a message first, so that the empty list after the resume has something to prove.
    mgr->softLimitExceeded("a message\n", 0);
    mgr->stepResumed();
    EXPECT_EQ(mgr->state(), Status::RUNNING);
    EXPECT_EQ(mgr->statusRec()->messages.size(), 0);
    // A resume with nothing suspended has to leave the state alone.
    mgr->stepResumed();
    EXPECT_EQ(mgr->state(), Status::RUNNING);
}

TEST_F(StatusMgrTest, ATaskThatFailsToStartRejectsTheStepUntilTwoHaveStarted) {
    StarterProcess p(StarterProcess::MASTER_TASK, nullptr);
    p.instance = inst[1];
    mgr->taskStarted(inst[0]);
    // The answer depends on how many tasks have started. With one started the failure gives
    // REJECTED; after the next taskStarted() makes it two, the same process and instance give
    // REMOVED.
    EXPECT_EQ(mgr->processStartupFailed(&p, "x"), Status::REJECTED);
    EXPECT_EQ(inst[1]->state_code, TaskInstance::ENDED_REJECTED);
    mgr->taskStarted(inst[1]);
    EXPECT_EQ(mgr->processStartupFailed(&p, "x"), Status::REMOVED);
    EXPECT_EQ(inst[1]->state_code, TaskInstance::ENDED_REMOVED);
    StarterProcess epilog(StarterProcess::EPILOG, nullptr);
    // An epilog is no master task, so its failed start gives COMPLETED even though two tasks were
    // counted as started.
    EXPECT_EQ(mgr->processStartupFailed(&epilog, "no epilog\n"), Status::COMPLETED);
}

TEST_F(StatusMgrTest, TasksStartedTogetherChangeTogetherUntilTheyEnd) {
    mgr->setupComplete();
    mgr->allTasksStarted();
    EXPECT_EQ(mgr->state(), Status::RUNNING);
    EXPECT_EQ(mgr->startedTasks(), 2);
    // The sum checks both flags at once: 2 while the instances form a group, 0 after the group has
    // changed state together and dissolved.
    EXPECT_EQ(inst[0]->group_flag + inst[1]->group_flag, 2);
    mgr->changeTaskState(inst[0], TaskInstance::ENDED);
    EXPECT_EQ(inst[1]->state_code, TaskInstance::ENDED) << "one of a group changes all";
    EXPECT_EQ(inst[0]->group_flag + inst[1]->group_flag, 0);
    // Ended instances are ready for the next request.
    mgr->readyTasks();
    EXPECT_EQ(inst[0]->state_code, TaskInstance::READY);
    EXPECT_EQ(mgr->state(), Status::READY);
}

// A recovering starter reads back which resource sets the step had (records 25 and 106).
TEST_F(StatusMgrTest, TheStepsResourceSetsComeBackFromTheStatusFile) {
    if (geteuid() != 0) GTEST_SKIP() << "status files are root's; run the tests as root to check them";
    zvtest::TempDir d("zv-rset");
    StatusFile f(string("n1.1.0"), string(d.path().c_str()));
    f.owner("nobody");
    ASSERT_EQ(f.create(), 0);
    for (int item : {7, 8, 9, 10}) f.save(item, 0);
    // Three managers share one file. The first writes; the other two play a restarted starter and
    // are never handed the list themselves, only asked to restore().
    StatusMgr first(step, &f, nullptr);
    first.rsetAllocated("n1.1.0.0.0 n1.1.0.1.0");
    StatusMgr again(step, &f, nullptr);
    ASSERT_EQ(again.restore(), 0);
    EXPECT_TRUE(again.rsetOn());
    EXPECT_STREQ(again.rsetList().c_str(), "n1.1.0.0.0 n1.1.0.1.0");
    first.rsetFreed();
    // A third manager is needed because the second restored its copy before the sets were freed.
    StatusMgr last(step, &f, nullptr);
    ASSERT_EQ(last.restore(), 0);
    EXPECT_FALSE(last.rsetOn());
}

TEST_F(StatusMgrTest, AStepWithoutTaskInstancesIsRunningWhenItsTasksAreReady) {
    Job *j = Job::allocate();
    JobStep *s = static_cast<JobStep *>(Step::allocate());
    s->_id = "n1.2.0";
    j->addStep(s);
    StatusMgr m(s, nullptr, nullptr);
    // This step has no nodes, so there is no instance whose start could move it on. readyTasks()
    // therefore takes it straight to RUNNING, where the two-instance step stops at READY.
    m.stepInitialization();
    m.readyTasks();
    EXPECT_EQ(m.state(), Status::RUNNING);
    zv_release_element(j);
}

// One way for a master task to end. starter_sent_limit tells whether the manager hears of a soft
// limit before the end, and message is a piece of text that must occur somewhere in the step's
// messages.
struct EndCase {
    const char *script;
    bool starter_sent_limit;
    int step_state;
    int task_state;
    const char *message;
};

class TaskEndTest : public StatusMgrTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TaskEndTest, TheMasterTasksEndSetsTheStepAndTheMessage) {
    const EndCase &c = GetParam();
    mgr->setupComplete();
    mgr->taskStarted(inst[0]);
    // This must come before the end is reported, since it decides how the same signal counts: a
    // SIGXCPU end gives COMPLETED without it and REMOVED with it.
    if (c.starter_sent_limit) mgr->softLimitExceeded("soft limit\n", 1);
    StarterProcess *p = ended(c.script, inst[0]);
    // Only inst[0] was ever started, yet the master task's end is enough to give the whole step
    // its final state.
    mgr->masterTaskCompleted(p);
    delete p;
    EXPECT_EQ(mgr->state(), c.step_state);
    EXPECT_EQ(inst[0]->state_code, c.task_state);
    std::string all;
    // Joining the messages lets a case pass whichever entry holds its text.
    for (int i = 0; i < mgr->statusRec()->messages.size(); i++) all += mgr->statusRec()->messages[i].c_str();
    EXPECT_NE(all.find(c.message), std::string::npos) << all;
}

// The second and third cases run the same script and differ only in the flag, which isolates its
// effect. Tests are named by index, 0 to 4, so a case inserted in the middle renames those after
// it.
INSTANTIATE_TEST_SUITE_P(
    Ends, TaskEndTest,
    ::testing::Values(
        EndCase{"exit 3", false, Status::COMPLETED, TaskInstance::ENDED,
                "The program, prog, exited normally and returned an exit code of 3."},
        EndCase{"kill -XCPU $$", false, Status::COMPLETED, TaskInstance::ENDED, "Soft cpu limit exceeded."},
        EndCase{"kill -XCPU $$", true, Status::REMOVED, TaskInstance::ENDED_REMOVED, "soft limit"},
        EndCase{"kill -XFSZ $$", false, Status::COMPLETED, TaskInstance::ENDED, "Soft file limit exceeded."},
        EndCase{"kill -SEGV $$", false, Status::COMPLETED, TaskInstance::ENDED,
                "The program, prog, terminated with a signal 11."}),
    [](const ::testing::TestParamInfo<EndCase> &i) { return std::to_string(i.index); });

// The wall-clock limits live beside the other limits, not in them: a limit message names the
// step's own figures, the other limits keep theirs.
TEST(LimitFigures, WallClockNamesTheStepsOwnLimits) {
    StepVars sv;
    sv.wallClockLimit = 5;
    sv.wallClockSoftLimit = 4;
    // Starting from -1 shows that 4 and 5 really came from the step.
    long long soft = -1, hard = -1;
    StatusMgr::wallClockFigures(&sv, ZvLimit::WALL_CLOCK, soft, hard);
    EXPECT_EQ(soft, 4);
    EXPECT_EQ(hard, 5);
    // 7 and 9 differ from the step's 4 and 5, so a CPU request that wrongly took the wall-clock
    // figures would show.
    soft = 7;
    hard = 9;
    StatusMgr::wallClockFigures(&sv, ZvLimit::CPU, soft, hard);
    EXPECT_EQ(soft, 7);
    EXPECT_EQ(hard, 9);
}

}  // namespace
