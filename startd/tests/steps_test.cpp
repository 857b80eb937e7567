// A step's road through the execute node with the real starter and a real user: the start order,
// the reports passed on to the job queue daemon, the files kept in "terminated" until the job queue
// daemon lets them go, the start checks, and the kill.
#include <gtest/gtest.h>
#include <spawn.h>

#include "StepsHarness.h"
#include "TestPaths.h"
#include "model/answer/CkptUpdateData.h"
#include "model/job/ZvLimit.h"
#include "model/request/CkptParms.h"
#include "startd/step/StartdStep.h"
#include "thread/Event.h"

using namespace zvtest;

TEST_F(StepsTest, AStepRunsReportsEndsAndLeavesItsFilesUntilTheyAreTaken) {
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(makeJob(7, "id -u > ran")), 1) << log();
    ASSERT_TRUE(reported("cm.7.0", Status::COMPLETED)) << log();
    std::vector<int> c = codes("cm.7.0");
    // In order, each once, the final one last.
    std::vector<int> want = {Status::READY, Status::RUNNING, Status::COMPLETED};
    std::vector<int> seen;
    for (int x : c)
        if (std::find(want.begin(), want.end(), x) != want.end() && (seen.empty() || seen.back() != x))
            seen.push_back(x);
    EXPECT_EQ(seen, want) << log();
    EXPECT_EQ(c.back(), Status::COMPLETED);
    EXPECT_EQ(slurp(home + "/ran"), std::to_string(owner->user().uid) + "\n");
    // The accounting update goes with the final status, with the step's usage.
    ASSERT_TRUE(reported("cm.7.0", Status::COMPLETED, 60)) << log();
    for (auto &r : schedd->records()) {
        if (r.number != 60) continue;
        EXPECT_EQ(r.ints.back(), 1) << "the update carries the dispatch usage";
    }
    EXPECT_TRUE(eventually([&] { return exists("execute/terminated/job_status.cm.7.0"); })) << log();
    EXPECT_TRUE(exists("execute/terminated/job_usage.cm.7.0"));
    EXPECT_FALSE(exists("execute/job_status.cm.7.0"));
    EXPECT_FALSE(exists("execute/cm.7.0"));
    // A second start of the same dispatch finds it ended here: ignored.
    EXPECT_EQ(startOrder(makeJob(7, "id -u > again")), 2) << log();
    EXPECT_FALSE(exists("execute/job_status.cm.7.0"));
    order(17, "cm.7.0", {}, false);
    EXPECT_TRUE(eventually([&] {
        return !exists("execute/terminated/job_status.cm.7.0") &&
               !exists("execute/terminated/job_usage.cm.7.0");
    })) << log();
    EXPECT_FALSE(std::filesystem::exists(home + "/again"));
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(), 0) << log();
}

TEST_F(StepsTest, TheStartOrderIsAnsweredAndCheckedAsThePartsOfTheNodeSay) {
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    // A step that runs until it is told to end, so later orders find it here.
    ASSERT_EQ(startOrder(makeJob(1, "while [ ! -e stop1 ]; do sleep 0.1; done", 1000)), 1) << log();
    ASSERT_TRUE(reported("cm.1.0", Status::RUNNING)) << log();
    EXPECT_EQ(startOrder(makeJob(1, "true", 1000)), 2) << "the same dispatch again is ignored";
    EXPECT_EQ(startOrder(makeJob(1, "true", 2000)), -1) << "another dispatch of a step that runs here";
    EXPECT_NE(order(3, "not a job"), 1) << "a start order that does not decode";
    // A status file that cannot be made (a directory holds its place): refused, and the daemon
    // serves on.
    std::filesystem::create_directories(dir + "/execute/job_status.cm.3.0");
    EXPECT_EQ(startOrder(makeJob(3, "touch ran3")), -1) << log();
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/execute/job_status.cm.3.0"));
    EXPECT_FALSE(std::filesystem::exists(home + "/ran3"));
    std::filesystem::remove(dir + "/execute/job_status.cm.3.0");
    struct Case {
        const char *what;
        std::function<void(StepsTest &)> set;
        int answer;
        int rejected;  // the reject message expected, 0 for none
        const char *message;
    } cases[] = {
        {"no status for this machine", [](StepsTest &t) { t.status_machine = "cm"; }, 0, 0, ""},
        {"a root step", [](StepsTest &t) { t.uid = 0; }, 0, 0, ""},
        {"from a machine that is not the job's job queue daemon", [](StepsTest &t) { t.schedd_host = "n1"; },
         0, 0, ""},
        {"a class this machine does not serve", [](StepsTest &t) { t.job_class = "big"; }, 1, 4,
         "Startd Class specified is not available."},
        {"a checkpointing step", [](StepsTest &t) { t.checkpoint = 1; }, 1, 20,
         "does not support checkpointing."},
        {"a job key already running here", [](StepsTest &t) { t.job_key = 5; }, 1, 14,
         "Duplicate job key encountered."},
    };
    // The step running here holds job key 5 from now on.
    job_key = 5;
    ASSERT_EQ(startOrder(makeJob(2, "while [ ! -e stop2 ]; do sleep 0.1; done")), 1) << log();
    ASSERT_TRUE(reported("cm.2.0", Status::RUNNING)) << log();
    int n = 10;
    for (auto &c : cases) {
        status_machine = "n1", uid = -1, schedd_host = "cm", job_class = "small", checkpoint = 2,
        job_key = -1;
        c.set(*this);
        std::string id = "cm." + std::to_string(n) + ".0";
        EXPECT_EQ(startOrder(makeJob(n, "touch ran" + std::to_string(n))), c.answer) << c.what;
        if (c.rejected) {
            EXPECT_TRUE(reported(id, Status::REJECTED)) << c.what << log();
            EXPECT_NE(message(id, Status::REJECTED).find(c.message), std::string::npos) << c.what;
            EXPECT_TRUE(eventually([&] { return !exists("execute/job_status." + id); })) << c.what;
        }
        EXPECT_FALSE(std::filesystem::exists(home + "/ran" + std::to_string(n))) << c.what;
        n++;
    }
    // A START expression that is false refuses every step.
    kill(pid, SIGTERM);
    ASSERT_EQ(waitExit(), 0) << log();
    configure("START = (1 == 2)\n");
    start();
    ASSERT_TRUE(serving()) << log();
    status_machine = "n1", uid = -1, schedd_host = "cm", job_class = "small", checkpoint = 2, job_key = -1;
    EXPECT_EQ(startOrder(makeJob(20, "touch ran20")), 1);
    EXPECT_TRUE(reported("cm.20.0", Status::REJECTED)) << log();
    EXPECT_NE(message("cm.20.0", Status::REJECTED).find("Startd can't eval START expression or is false."),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home + "/ran20"));
    // A drained node refuses what it is sent.
    kill(pid, SIGTERM);
    ASSERT_EQ(waitExit(), 0) << log();
    std::filesystem::remove_all(dir + "/execute");
    std::filesystem::create_directories(dir + "/execute");
    chmod((dir + "/execute").c_str(), 0755);
    start({"-f", "-d"});
    ASSERT_TRUE(serving()) << log();
    status_machine = "n1", uid = -1, schedd_host = "cm", job_class = "small", checkpoint = 2, job_key = -1;
    ASSERT_TRUE(logHas("Set POLLS_PER_UPDATE"));
    EXPECT_TRUE(eventually([&] {
        for (auto &r : cm->records())
            if (r.number == 20 && !r.strings.empty() && r.strings.back() == "Drain") return true;
        return false;
    })) << log();
    EXPECT_EQ(startOrder(makeJob(30, "touch ran30")), 1);
    EXPECT_TRUE(reported("cm.30.0", Status::REJECTED)) << log();
    EXPECT_NE(message("cm.30.0", Status::REJECTED).find("Startd machine suspended, drained or flushed."),
              std::string::npos);
}

TEST_F(StepsTest, AKillOrderEndsTheStepAndEverythingItStartedWithRemoved) {
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(makeJob(3, "sleep 300 & echo $! > child; wait")), 1) << log();
    ASSERT_TRUE(reported("cm.3.0", Status::RUNNING)) << log();
    ASSERT_TRUE(eventually([&] { return atoi(slurp(home + "/child").c_str()) > 0; }));
    int child = atoi(slurp(home + "/child").c_str());
    // Neither another machine's order nor a report from a process that is not the step's starter
    // touches the step.
    {
        TestPeer other("n1", nodeAddr);
        Event done;
        other.send(new StepOrderAsk(53, "cm.3.0", {}, true, &done), nodeAddr, startdPort);
        EXPECT_EQ(done.wait(), 0);
        EXPECT_TRUE(logHas("is not the step's job queue daemon")) << log();
    }
    {
        MachineQueue *q = new MachineQueue(MachineQueue::UNIX_QUEUE, SOCKET_STREAM,
                                           string((dir + "/comm/zelva_startd_stream").c_str()), 0);
        Event done;
        q->enQueue(new StepOrderAsk(117, "cm.3.0", {}, true, &done), nullptr);
        EXPECT_EQ(done.wait(), 1) << "answered before it is looked at";
        q->rel_ref(nullptr);
        EXPECT_TRUE(logHas("is not the starter of step cm.3.0")) << log();
    }
    EXPECT_EQ(kill(child, 0), 0);
    EXPECT_EQ(order(53, "cm.3.0"), 1) << "the step's status file is here";
    EXPECT_TRUE(reported("cm.3.0", Status::REMOVED)) << log();
    EXPECT_TRUE(eventually([&] { return kill(child, 0) != 0; })) << "the task's child is gone";
    EXPECT_TRUE(eventually([&] { return exists("execute/terminated/job_status.cm.3.0"); })) << log();
    // Once ended, the step has no status file here: the job queue daemon removes it itself.
    EXPECT_EQ(order(53, "cm.3.0"), 0);
}

TEST_F(StepsTest, ReportsWaitForAJobQueueDaemonThatIsAwayAndArriveInOrder) {
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(makeJob(4, "while [ ! -e go ]; do sleep 0.1; done")), 1) << log();
    ASSERT_TRUE(reported("cm.4.0", Status::RUNNING)) << log();
    size_t before = codes("cm.4.0").size();
    schedd.reset();
    std::ofstream(home + "/go") << "";
    ASSERT_TRUE(logHas("failed (attempt 2)")) << log();
    schedd = std::make_unique<TestPeer>("cm", cmAddr);
    listenAsSchedd(scheddPort);
    ASSERT_TRUE(reported("cm.4.0", Status::COMPLETED)) << log();
    std::vector<int> after = codes("cm.4.0");
    EXPECT_EQ(after.back(), Status::COMPLETED);
    EXPECT_GE(after.size() + before, 1u);
    EXPECT_TRUE(reported("cm.4.0", Status::COMPLETED, 60)) << log();
}

TEST_F(StepsTest, AStepKeepsRunningAcrossTheDaemonsKillAndRestart) {
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(makeJob(5, "while [ ! -e go5 ]; do sleep 0.1; done; echo done > ended5")), 1)
        << log();
    ASSERT_TRUE(reported("cm.5.0", Status::RUNNING)) << log();
    int starter = starterOf("cm.5.0");
    ASSERT_GT(starter, 0);
    kill(pid, SIGKILL);
    ASSERT_EQ(waitExit(), 200 + SIGKILL);
    EXPECT_EQ(kill(starter, 0), 0) << "the starter outlives the daemon";
    size_t before = codes("cm.5.0").size();
    start();
    ASSERT_TRUE(serving()) << log();
    // The rebuilt step answers for itself: its status goes out again.
    EXPECT_TRUE(eventually([&] { return codes("cm.5.0").size() > before; })) << log();
    std::ofstream(home + "/go5") << "";
    EXPECT_TRUE(reported("cm.5.0", Status::COMPLETED)) << log();
    EXPECT_EQ(slurp(home + "/ended5"), "done\n");
    EXPECT_TRUE(eventually([&] { return exists("execute/terminated/job_status.cm.5.0"); })) << log();
}

TEST_F(StepsTest, AStepWhoseStarterDiedWithTheDaemonEndsVacatedOnce) {
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(makeJob(6, "echo $$ > task6; exec sleep 300")), 1) << log();
    ASSERT_TRUE(reported("cm.6.0", Status::RUNNING)) << log();
    int starter = starterOf("cm.6.0");
    ASSERT_GT(starter, 0);
    ASSERT_TRUE(eventually([&] { return atoi(slurp(home + "/task6").c_str()) > 1; }));
    pid_t task = atoi(slurp(home + "/task6").c_str());
    unsigned long long taskStart = startTimeOf(task);
    ASSERT_TRUE(runs(task, taskStart));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitExit(), 200 + SIGKILL);
    kill(starter, SIGKILL);
    ASSERT_TRUE(eventually([&] { return kill(starter, 0) != 0; }));
    EXPECT_TRUE(runs(task, taskStart)) << "the task outlives its starter";
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_TRUE(reported("cm.6.0", Status::VACATED)) << log() << starterLogs();
    // The step may run again elsewhere from now on: its old task is gone already.
    EXPECT_FALSE(runs(task, taskStart)) << log() << starterLogs();
    EXPECT_NE(starterLogs().find("left by the previous starter"), std::string::npos) << starterLogs();
    EXPECT_TRUE(eventually([&] { return exists("execute/terminated/job_status.cm.6.0"); })) << log();
    int vacated = 0;
    for (int c : codes("cm.6.0")) vacated += c == Status::VACATED;
    EXPECT_EQ(vacated, 1);
}

// Run only by the case below, in a program of its own: it leaves a starter the daemon's kill
// orphaned with its task stopped, and a stopped task whose starter is gone too, then fails.
TEST_F(StepsTest, DISABLED_AFailedCaseThatLeavesItsProcesses) {
    const char *out = getenv("ZV_TEST_LEFT_PIDS");
    if (!out) GTEST_SKIP() << "run by TheEndOfAFailedCaseEndsEveryProcessItLeft";
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    std::ofstream left(out);
    std::vector<int> starters;
    for (int n : {40, 41}) {
        std::string step = "cm." + std::to_string(n) + ".0", file = "task" + std::to_string(n);
        ASSERT_EQ(startOrder(makeJob(n, "echo $$ > " + file + "; exec sleep 300")), 1) << log();
        ASSERT_TRUE(reported(step, Status::RUNNING)) << log();
        starters.push_back(starterOf(step));
        ASSERT_GT(starters.back(), 0);
        ASSERT_TRUE(eventually([&] { return atoi(slurp(home + "/" + file).c_str()) > 1; }));
        pid_t task = atoi(slurp(home + "/" + file).c_str());
        zvtest::stop_every_thread(task);
        left << task << " " << startTimeOf(task) << "\n";
    }
    left << starters[0] << " " << startTimeOf(starters[0]) << "\n";
    left.close();
    kill(pid, SIGKILL);
    ASSERT_EQ(waitExit(), 200 + SIGKILL);
    kill(starters[1], SIGKILL);
    ASSERT_TRUE(eventually([&] { return !startTimeOf(starters[1]); }));
    FAIL() << "the case fails with its processes left";
}

// A failed case's end leaves none of its processes: not an orphaned starter, not a stopped task,
// not a task whose starter is gone.
TEST_F(StepsTest, TheEndOfAFailedCaseEndsEveryProcessItLeft) {
    std::string pids = dir + "/left", out = dir + "/inner.out";
    std::vector<std::string> args = {"/proc/self/exe",
                                     "--gtest_filter=StepsTest.DISABLED_AFailedCaseThatLeavesItsProcesses",
                                     "--gtest_also_run_disabled_tests"};
    std::vector<std::string> env = {"ZV_TEST_LEFT_PIDS=" + pids};
    for (char **e = environ; *e; e++) env.push_back(*e);
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t inner = -1;
    ASSERT_EQ(posix_spawn(&inner, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    ASSERT_EQ(waitpid(inner, &status, 0), inner);
    std::string said = slurp(out);
    ASSERT_NE(said.find("the case fails with its processes left"), std::string::npos) << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << said;
    std::istringstream in(slurp(pids));
    int n = 0;
    pid_t p;
    unsigned long long since;
    while (in >> p >> since) {
        n++;
        EXPECT_FALSE(runs(p, since)) << "process " << p << " of the failed case still runs\n" << said;
    }
    EXPECT_EQ(n, 3) << said;
}

// A starter the restarted daemon took over ends without a word to it (one that gave up reporting
// while the daemon was down, say): the step is settled as after a starter of its own, not waited
// for for ever.
TEST_F(StepsTest, AStarterTakenOverAtTheStartThatEndsSilentlyIsNotWaitedForForEver) {
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(makeJob(7, "sleep 300")), 1) << log();
    ASSERT_TRUE(reported("cm.7.0", Status::RUNNING)) << log();
    int starter = starterOf("cm.7.0");
    ASSERT_GT(starter, 0);
    kill(pid, SIGKILL);
    ASSERT_EQ(waitExit(), 200 + SIGKILL);
    size_t before = codes("cm.7.0").size();
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_TRUE(eventually([&] { return codes("cm.7.0").size() > before; })) << log();
    kill(starter, SIGKILL);
    ASSERT_TRUE(eventually([&] { return kill(starter, 0) != 0; }));
    ASSERT_TRUE(reported("cm.7.0", Status::VACATED)) << log() << starterLogs();
    EXPECT_NE(log().find("Starter " + std::to_string(starter) + " of step cm.7.0 is no longer running."),
              std::string::npos)
        << log();
    int vacated = 0;
    for (int c : codes("cm.7.0")) vacated += c == Status::VACATED;
    EXPECT_EQ(vacated, 1);
}

// The stand-in starter in its quick mode: the final report, then its end at once.
TEST_F(StepsTest, AStarterThatEndsRightAfterItsFinalReportNeverGetsARecoveryStarter) {
    configure("STARTER = " + zvTestBinDir() + "/zv_test_starter\n");
    std::ofstream(dir + "/comm/test_starter.mode") << "quick\n" << dir << "/log/StarterLog\n";
    start();
    ASSERT_TRUE(serving()) << log();
    const int steps = 200;
    for (int i = 0; i < steps; i++) {
        std::string id = "cm." + std::to_string(100 + i) + ".0";
        ASSERT_EQ(startOrder(makeJob(100 + i, "true")), 1) << log();
        ASSERT_TRUE(reported(id, Status::COMPLETED, 63, 20000)) << id << log() << events(starterOf(id));
    }
    EXPECT_EQ(log().find("in recovery mode"), std::string::npos) << log();
    for (int p : starterPids()) EXPECT_EQ(events(p).find(" -r "), std::string::npos) << events(p);
    EXPECT_TRUE(eventually([&] { return !exists("execute/job_status.cm.299.0"); }));
    // Each starter's own log was taken into the starter log, the last one once its starter is reaped.
    EXPECT_TRUE(
        eventually([&] { return slurp(dir + "/log/StarterLog").find("for cm.299.0") != std::string::npos; }));
}

// 92 from a step's starter: logged and answered 0 (no switch table is kept here).
TEST_F(StepsTest, ASwitchTableFailureOfAStartersStepIsLoggedAndAnswered) {
    configure("STARTER = " + zvTestBinDir() + "/zv_test_starter\n");
    std::ofstream(dir + "/comm/test_starter.mode") << "switch\n";
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(makeJob(120, "true")), 1) << log();
    ASSERT_TRUE(reported("cm.120.0", Status::COMPLETED)) << log();
    EXPECT_TRUE(logHas("Received Switch Table error ( adapter sn0, windows 3 5 ) from starter.")) << log();
    EXPECT_NE(events(starterOf("cm.120.0")).find("switch table failure answered 0"), std::string::npos)
        << events(starterOf("cm.120.0"));
}

TEST_F(StepsTest, AHardWallClockLimitFromTheCentralManagerEndsTheStep) {
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    EXPECT_EQ(order(90, "cm.8.0", {2}), 0) << "not here";
    ASSERT_EQ(startOrder(makeJob(8, "sleep 300")), 1) << log();
    ASSERT_TRUE(reported("cm.8.0", Status::RUNNING)) << log();
    EXPECT_EQ(order(90, "cm.8.0", {2}), 1);
    EXPECT_TRUE(logHas("exceeded the Hard Wall Clock limit")) << log();
    EXPECT_TRUE(eventually([&] { return Status::isTerminated(codes("cm.8.0").back()); }, 60000)) << log();
    EXPECT_TRUE(eventually([&] { return exists("execute/terminated/job_status.cm.8.0"); })) << log();
}

TEST_F(StepsTest, SigtermEndsTheRunningStepsStartersAndTheDaemonWithStatusZero) {
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(makeJob(9, "sleep 300")), 1) << log();
    ASSERT_TRUE(reported("cm.9.0", Status::RUNNING)) << log();
    int starter = starterOf("cm.9.0");
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(90000), 0) << log();
    EXPECT_TRUE(cm->waitFor(27)) << log();
    EXPECT_TRUE(logHas("kill_starter: Sending signal 15 to starter " + std::to_string(starter))) << log();
    EXPECT_TRUE(eventually([&] { return kill(starter, 0) != 0; }, 60000));
}

TEST_F(StepsTest, APrestartedStarterIsHandedTheStepAndNoStarterIsSpawnedForIt) {
    configure("PRESTARTED_STARTERS = 1\nMAX_STARTERS = 4\n");
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_TRUE(logHas("is available for a step")) << log() << starterLogs();
    ASSERT_EQ(startOrder(makeJob(11, "id -u > ran11")), 1) << log();
    ASSERT_TRUE(reported("cm.11.0", Status::COMPLETED)) << log() << starterLogs();
    EXPECT_EQ(log().find("GETSTARTER: NO Pre Started Starter found."), std::string::npos) << log();
    EXPECT_EQ(slurp(home + "/ran11"), std::to_string(owner->user().uid) + "\n");
}

// A step vacated before its prestarted starter holds its job (the starter is stopped, so the
// hand-over waits): the node ends the starter's session after the short grace, the step ends
// vacated and leaves the node, and a replay of its start order is refused.
TEST_F(StepsTest, AStepVacatedBeforeItsPrestartedStarterHoldsItsJobEndsAndLeavesTheNode) {
    configure("PRESTARTED_STARTERS = 1\nMAX_STARTERS = 4\nPOLLING_FREQUENCY = 1\n");
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_TRUE(logHas("is available for a step")) << log() << starterLogs();
    std::string l = log();
    const std::string key = "Prestarted starter ";
    int pre = atoi(l.c_str() + l.find(key) + key.size());
    ASSERT_GT(pre, 1);
    ASSERT_TRUE(zvtest::stop_every_thread(pre));
    ASSERT_EQ(startOrder(makeJob(15, "sleep 300")), 1) << log();
    ASSERT_TRUE(eventually([&] { return starterOf("cm.15.0") == pre; })) << log();
    EXPECT_EQ(order(56, "cm.15.0"), 1);
    ASSERT_TRUE(reported("cm.15.0", Status::VACATED, 63,
                         scaled_seconds(StartdStep::ORDER_LOST_KILL_SECONDS + 60) * 1000))
        << log();
    EXPECT_TRUE(logHas("Step cm.15.0 has been vacating for more than")) << log();
    EXPECT_TRUE(eventually([&] { return startTimeOf(pre) == 0; })) << "the prestarted starter is gone";
    EXPECT_TRUE(eventually([&] { return !exists("execute/job_status.cm.15.0"); })) << log();
    // The job queue daemon has the end: it removes the step's record.
    order(17, "cm.15.0", {}, false);
    EXPECT_TRUE(eventually([&] { return !exists("execute/terminated/job_status.cm.15.0"); })) << log();
    EXPECT_EQ(order(53, "cm.15.0"), 0) << "the step has left the node's table";
    // The same run's start order again: it ended here, and is refused.
    EXPECT_EQ(startOrder(makeJob(15, "sleep 300")), 0) << log();
    EXPECT_TRUE(logHas("Step cm.15.0 (dispatched at")) << log();
    EXPECT_TRUE(logHas("has already ended on this node; its start order is refused.")) << log();
}

TEST_F(StepsTest, APurgeOrderSendsTheStepsLastReportsToThePurgeProgram) {
    configure("POLLING_FREQUENCY = 1\nPOLLS_PER_UPDATE = 1\n");
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(makeJob(12, "sleep 300")), 1) << log();
    ASSERT_TRUE(reported("cm.12.0", Status::RUNNING)) << log();
    // The node's update logs its table of steps first.
    int starter = starterOf("cm.12.0");
    EXPECT_TRUE(eventually([&] {
        std::string l = log();
        size_t at = l.rfind("StarterPid = " + std::to_string(starter) + ", ");
        return l.rfind("Starter Table: \n") < at && at != std::string::npos &&
               l.find(", user = " + owner->name() + ", ", at) < l.find(", sid = cm.12.0, ", at) &&
               l.find(", sid = cm.12.0, ", at) < l.find('\n', at);
    })) << log();
    TestPeer purge("cm", cmAddr);
    purge.leg(63, "JobStatus", &StepsTest::readStatus, TestPeer::answers({1}));
    purge.leg(60, "AcctUpdate", &StepsTest::readAcct, TestPeer::answers({1}));
    int port = purge.listen(0);
    ASSERT_GT(port, 0);
    EXPECT_EQ(order(16, "cm.12.0", {port}), 1);
    EXPECT_TRUE(purge.waitFor(63)) << log();
    EXPECT_TRUE(eventually([&] {
        for (auto &r : purge.records())
            if (r.number == 63 && !r.ints.empty() && r.ints[0] == Status::REMOVED) return true;
        return false;
    })) << log();
    for (auto &r : purge.records()) EXPECT_NE(r.number, 60) << "no accounting goes to a purge program";
    for (int c : codes("cm.12.0")) EXPECT_NE(c, Status::REMOVED) << "the job queue daemon is not told";
}

// The central manager asks a node that was taken for lost to verify its steps: a step still
// running is reported again, and one its job queue daemon no longer has here is ended.
TEST_F(StepsTest, AVerifyRequestReportsRunningStepsAndEndsOnesTheJobQueueDaemonDisowns) {
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(makeJob(13, "sleep 300")), 1) << log();
    ASSERT_TRUE(reported("cm.13.0", Status::RUNNING)) << log();
    struct Case {
        const char *what;
        int answer;
        bool ends;
    } cases[] = {{"the job queue daemon still has the step here", 1, false},
                 {"the job queue daemon has rerun the step elsewhere", -1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        answer63 = c.answer;
        size_t before = codes("cm.13.0").size();
        ask(50);
        ASSERT_TRUE(eventually([&] {
            std::vector<int> now = codes("cm.13.0");
            return now.size() > before && now[before] == Status::RUNNING;
        })) << log();
        if (c.ends) {
            EXPECT_TRUE(logHas("does not recognize job step cm.13.0. The job step will be removed")) << log();
            EXPECT_TRUE(eventually(
                [&] {
                    return exists("execute/terminated/job_status.cm.13.0") ||
                           !exists("execute/job_status.cm.13.0");
                },
                60000))
                << log();
            int starter = starterOf("cm.13.0");
            EXPECT_TRUE(eventually([&] { return starter > 0 && kill(starter, 0) != 0; }, 60000)) << log();
        } else {
            EXPECT_EQ(log().find("does not recognize job step cm.13.0"), std::string::npos) << log();
            EXPECT_TRUE(exists("execute/job_status.cm.13.0"));
        }
    }
}

// A step that ends while the daemon shuts down wakes the prestarted-starter monitor in the middle
// of the shutdown: the idle prestarted starter must still end with the daemon. The starters look
// for their daemon only rarely here, so one that was not told to end stays.
TEST_F(StepsTest, EveryPrestartedStarterEndsWithTheDaemonEvenWhenAStepEndsDuringTheShutdown) {
    configure("PRESTARTED_STARTERS = 1\nMAX_STARTERS = 4\nPOLLING_FREQUENCY = 300\n");
    start();
    ASSERT_TRUE(serving()) << log();
    auto prestarters = [&] {
        std::vector<int> out;
        const std::string key = "Prestarted starter ";
        std::string l = log();
        for (size_t at = l.find(key); at != std::string::npos; at = l.find(key, at + 1))
            if (l.compare(l.find(' ', at + key.size()), 22, " is available for a st") == 0)
                out.push_back(atoi(l.c_str() + at + key.size()));
        return out;
    };
    ASSERT_TRUE(eventually([&] { return prestarters().size() == 1; })) << log();
    ASSERT_EQ(startOrder(makeJob(14, "sleep 300")), 1) << log();
    ASSERT_TRUE(reported("cm.14.0", Status::RUNNING)) << log();
    // The pool is refilled once the first one was handed the step.
    ASSERT_TRUE(eventually([&] { return prestarters().size() == 2; })) << log() << starterLogs();
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(90000), 0) << log();
    // The shutdown waited for the step's starter and said so.
    EXPECT_TRUE(logHas("Attempt to shut down with 1 active starters. Will wait up to 60 seconds.")) << log();
    EXPECT_TRUE(logHas("Queued work completed. Exiting now.")) << log();
    for (int p : prestarters()) {
        EXPECT_TRUE(eventually([&] { return kill(p, 0) != 0; }, 30000))
            << "prestarted starter " << p << " outlived the daemon\n"
            << log();
        kill(p, SIGKILL);
    }
}

// Re-reads of the configuration while steps start one after another and their starters are reaped:
// each step ends Completed, and the daemon stays up and ends with status 0 (debug builds end it
// at once should a timer or a reaper read the configuration unheld).
TEST_F(StepsTest, SighupLoopWhileStepsStartAndEnd) {
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    const std::string hup = "Rereading configuration files.";
    int hups = 0;
    for (int job = 40; job < 44; job++) {
        std::string id = "cm." + std::to_string(job) + ".0";
        ASSERT_EQ(startOrder(makeJob(job, "true")), 1) << log();
        do {
            ASSERT_EQ(kill(daemon > 0 ? daemon : pid, SIGHUP), 0);
            hups++;
            ASSERT_TRUE(eventually([&] {
                std::string l = log();
                int n = 0;
                for (size_t p = l.find(hup); p != std::string::npos; p = l.find(hup, p + 1)) n++;
                return n >= hups;
            })) << log();
            // A start that fails under a re-read (its starter program's path replaced meanwhile, say)
            // ends the step rejected: it never completes.
            ASSERT_FALSE(reported(id, Status::REJECTED, 63, 1)) << log();
        } while (!reported(id, Status::COMPLETED, 63, 1));
        ASSERT_TRUE(reported(id, Status::COMPLETED)) << log();
    }
    EXPECT_TRUE(serving()) << log();
    EXPECT_EQ(log().find("configuration held"), std::string::npos);
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(), 0) << log();
}

// Re-reads do not grow the daemon: what one re-read replaces (the run policy merged into the new
// one, say) goes.
TEST_F(StepsTest, AThousandRereadsLeaveTheDaemonsSizeWhereItWasAfterTheFirstHundred) {
#ifdef ZV_SANITIZE_BUILD
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine: the size says nothing";
#endif
#ifdef ZV_TSAN_BUILD
    GTEST_SKIP() << "the thread sanitizer keeps a history of every access: the size says nothing";
#endif
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    pid_t d = daemon > 0 ? daemon : pid;
    const std::string hup = "Rereading configuration files.";
    size_t at = 0;
    // Each re-read is waited for in the log before the next signal, read from where the last ended.
    auto reread = [&] {
        if (kill(d, SIGHUP) != 0) return false;
        return eventually([&] {
            std::ifstream f(logPath());
            f.seekg(static_cast<std::streamoff>(at));
            std::string rest((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            size_t p = rest.find(hup);
            if (p == std::string::npos) return false;
            at += p + hup.size();
            return true;
        });
    };
    auto rss = [&] {
        std::ifstream f("/proc/" + std::to_string(d) + "/status");
        std::string k;
        long kb = -1;
        while (f >> k)
            if (k == "VmRSS:") f >> kb;
        return kb;
    };
    for (int i = 0; i < 100; i++) ASSERT_TRUE(reread()) << i << log();
    long base = rss();
    ASSERT_GT(base, 0);
    for (int i = 100; i < 1000; i++) ASSERT_TRUE(reread()) << i;
    long now = rss();
    EXPECT_LE(now, base + base / 10) << "after 100 re-reads " << base << " kB, after 1000 " << now << " kB";
    EXPECT_TRUE(serving()) << log();
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(), 0) << log();
}

// kill -9 of the daemon alone, of a starter alone, of both, of a starter whose step is being
// removed (its task holding out against the end): a step whose task may still run is never
// reported ended (and so never run again elsewhere) before that task is gone, and nothing of the
// step is left, its container included.
TEST_F(StepsTest, KillTableAStepIsReportedEndedOnlyOnceItsOldTaskIsGone) {
    struct Row {
        const char *what;
        bool daemon, starter;
        int final;
        bool removing = false;
    } rows[] = {
        {"the daemon alone", true, false, Status::COMPLETED},
        {"a starter alone", false, true, Status::VACATED},
        {"both", true, true, Status::VACATED},
        {"a starter whose step is being removed", false, true, Status::REMOVED, true},
    };
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    int job = 40;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        job++;
        std::string id = "cm." + std::to_string(job) + ".0", j = std::to_string(job);
        ASSERT_EQ(startOrder(makeJob(job, "trap 'touch term" + j + "' TERM; echo $$ > task" + j +
                                              "; while [ ! -e go" + j + " ]; do sleep 0.1; done")),
                  1)
            << log();
        ASSERT_TRUE(reported(id, Status::RUNNING)) << log();
        int starter = starterOf(id);
        ASSERT_GT(starter, 0);
        ASSERT_TRUE(eventually([&] { return atoi(slurp(home + "/task" + j).c_str()) > 1; }));
        pid_t task = atoi(slurp(home + "/task" + j).c_str());
        unsigned long long taskStart = startTimeOf(task);
        if (r.daemon) {
            kill(pid, SIGKILL);
            ASSERT_EQ(waitExit(), 200 + SIGKILL);
        }
        if (r.removing) {
            EXPECT_EQ(order(53, id), 1);
            ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/term" + j); })) << log();
        }
        const std::vector<std::string> groups = containersOf(id, starter);
        if (r.starter) {
            kill(starter, SIGKILL);
            ASSERT_TRUE(eventually([&] { return startTimeOf(starter) == 0; }));
        }
        if (r.daemon) {
            start();
            ASSERT_TRUE(serving()) << log();
        }
        if (!r.starter) {
            EXPECT_TRUE(runs(task, taskStart)) << "the step runs on";
            std::ofstream(home + "/go" + j) << "";
        }
        ASSERT_TRUE(reported(id, r.final)) << log() << starterLogs();
        EXPECT_FALSE(runs(task, taskStart)) << log() << starterLogs();
        for (const std::string &g : groups) EXPECT_FALSE(std::filesystem::exists(g)) << g << " is left";
        int finals = 0;
        for (int c : codes(id)) finals += c == r.final;
        EXPECT_EQ(finals, 1);
        EXPECT_TRUE(eventually([&] { return processesOfOwner(owner->user().uid) == 0; }));
    }
}

// The recovery window widened: the pass runs every second and the old starter's log is gone, so
// the daemon looks for it the longest before the recovery starter starts. The pass never takes
// the step for one whose starter vanished, and each step ends once, its task gone.
TEST_F(StepsTest, TheRecoveryOfAStarterThatDiedIsNeverTakenForAVanishedStarter) {
    configure("POLLING_FREQUENCY = 1\n");
    start();
    ASSERT_TRUE(serving()) << log();
    for (int job = 60; job < 64; job++) {
        std::string id = "cm." + std::to_string(job) + ".0", j = std::to_string(job);
        ASSERT_EQ(startOrder(makeJob(job, "echo $$ > task" + j + "; exec sleep 300")), 1) << log();
        ASSERT_TRUE(reported(id, Status::RUNNING)) << log();
        int starter = starterOf(id);
        ASSERT_GT(starter, 0);
        ASSERT_TRUE(eventually([&] { return atoi(slurp(home + "/task" + j).c_str()) > 1; }));
        pid_t task = atoi(slurp(home + "/task" + j).c_str());
        unsigned long long taskStart = startTimeOf(task);
        std::filesystem::remove(dir + "/log/StarterLog." + std::to_string(starter));
        kill(starter, SIGKILL);
        ASSERT_TRUE(reported(id, Status::VACATED)) << log() << starterLogs();
        EXPECT_FALSE(runs(task, taskStart)) << log() << starterLogs();
        EXPECT_EQ(log().find("of step " + id + " is no longer running"), std::string::npos) << log();
        EXPECT_TRUE(eventually([&] { return exists("execute/terminated/job_status." + id); })) << log();
        int vacated = 0;
        for (int c : codes(id)) vacated += c == Status::VACATED;
        EXPECT_EQ(vacated, 1);
    }
}

// An order the node cannot hand to the starter (its socket gone) ends, after the queue's tries, in a
// start failure to the job queue daemon (6/14), and the step is no longer taken as checkpointing: a
// later order is tried again rather than refused as pending.
TEST_F(StepsTest, ACheckpointOrderTheStarterCannotBeGivenIsReportedAndLeavesTheStepIdle) {
    schedd->leg(93, "CkptUpdate", TestPeer::fields("e"), TestPeer::noAnswer());
    configure("STARTD_DEBUG = D_FULLDEBUG D_STARTD D_CKPT\n");
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(makeJob(10, "while [ ! -e stop ]; do sleep 0.1; done")), 1) << log();
    ASSERT_TRUE(reported("cm.10.0", Status::RUNNING)) << log();
    int starter = starterOf("cm.10.0");
    ASSERT_GT(starter, 0);
    std::string sock = dir + "/comm/." + std::to_string(starter) + "_startd_sun";
    ASSERT_TRUE(std::filesystem::remove(sock)) << sock;
    auto failures = [&] {
        std::vector<std::string> out;
        for (auto &r : schedd->records())
            if (r.number == 93 && !r.elements.empty())
                if (auto *u = dynamic_cast<CkptUpdateData *>(r.elements[0]))
                    if (u->event == CkptUpdateData::START_FAILED) out.push_back(u->message.c_str());
        return out;
    };
    for (size_t n = 1; n <= 2; n++) {
        Event sent;
        schedd->send(new CkptOrderOut("cm.10.0", &sent), nodeAddr, startdPort);
        ASSERT_EQ(sent.wait(), 1);
        ASSERT_TRUE(eventually([&] { return failures().size() >= n; }, 60000)) << log();
        EXPECT_NE(
            failures()[n - 1].find("Request to checkpoint job step cm.10.0 failed because the checkpoint "
                                   "order cannot be sent to the Starter on node n1"),
            std::string::npos)
            << failures()[n - 1];
    }
    std::ofstream(home + "/stop") << "";
    ASSERT_TRUE(reported("cm.10.0", Status::COMPLETED)) << log();
}

// A checkpoint order for a running step reaches its starter, which refuses it on this system; the
// refusal comes back to the job queue daemon as a start failure. An order for a step the node does
// not hold is refused as not running, "<unknown>". A second order while the first is still with
// the starter is refused as pending. The step runs on to its end.
TEST_F(StepsTest, ACheckpointOrderIsRefusedByTheStarterAndTheRefusalReachesTheJobQueueDaemon) {
    schedd->leg(93, "CkptUpdate", TestPeer::fields("e"), TestPeer::noAnswer());
    configure("STARTD_DEBUG = D_FULLDEBUG D_STARTD D_CKPT\n");
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(makeJob(9, "while [ ! -e stop ]; do sleep 0.1; done")), 1) << log();
    ASSERT_TRUE(reported("cm.9.0", Status::RUNNING)) << log();
    auto updates = [&] {
        std::vector<CkptUpdateData *> out;
        for (auto &r : schedd->records())
            if (r.number == 93 && !r.elements.empty())
                if (auto *u = dynamic_cast<CkptUpdateData *>(r.elements[0])) out.push_back(u);
        return out;
    };
    Event sent;
    // An administrator's order with a hard limit of its own: the checkpoint would be timed by it.
    auto *first = new CkptOrderOut("cm.9.0", &sent);
    first->parms()->admin = 1;
    first->parms()->limit->hard = 7200;
    schedd->send(first, nodeAddr, startdPort);
    ASSERT_EQ(sent.wait(), 1);
    ASSERT_TRUE(eventually([&] { return updates().size() >= 1; })) << log();
    CkptUpdateData *u = updates()[0];
    EXPECT_EQ(std::string(u->step_id.c_str()), "cm.9.0");
    EXPECT_EQ(u->event, CkptUpdateData::START_FAILED);
    EXPECT_NE(std::string(u->message.c_str()).find("checkpointing is not enabled for the job step"),
              std::string::npos)
        << u->message.c_str();
    Event unknown;
    schedd->send(new CkptOrderOut("cm.99.0", &unknown), nodeAddr, startdPort);
    ASSERT_EQ(unknown.wait(), 1);
    ASSERT_TRUE(eventually([&] { return updates().size() >= 2; })) << log();
    u = updates()[1];
    EXPECT_EQ(u->event, CkptUpdateData::START_FAILED);
    EXPECT_NE(std::string(u->message.c_str()).find("is not running, current state = <unknown>"),
              std::string::npos)
        << u->message.c_str();
    EXPECT_TRUE(logHas("cm.99.0 Checkpoint request is ignored, current state = <unknown>.")) << log();

    // The starter held stopped: the first order waits for it unanswered, and the node refuses a
    // second one as pending. Once it goes on, the first gets the starter's refusal.
    int starter = starterOf("cm.9.0");
    ASSERT_GT(starter, 0);
    auto passed = [&] {
        std::string l = log(), key = "cm.9.0 Checkpoint order passed to the starter";
        int n = 0;
        for (size_t at = l.find(key); at != std::string::npos; at = l.find(key, at + 1)) n++;
        return n;
    };
    ASSERT_EQ(passed(), 1) << log();
    EXPECT_TRUE(logHas("cm.9.0 Checkpoint order passed to the starter, checkpoint time limit = 7200,-1."))
        << log();
    // An abort while nothing is checkpointing is only logged.
    Event idleAbort;
    schedd->send(new CkptOrderOut("cm.9.0", &idleAbort, CkptParms::ABORT), nodeAddr, startdPort);
    ASSERT_EQ(idleAbort.wait(), 1);
    EXPECT_TRUE(
        logHas("cm.9.0 Request to abort checkpoint operation is ignored, job step is not currently "
               "checkpointing."))
        << log();
    ASSERT_TRUE(zvtest::stop_every_thread(starter));
    struct Continue {
        int pid;
        ~Continue() { kill(pid, SIGCONT); }
    } goOn{starter};
    Event held;
    schedd->send(new CkptOrderOut("cm.9.0", &held), nodeAddr, startdPort);
    ASSERT_EQ(held.wait(), 1);
    ASSERT_TRUE(eventually([&] { return passed() == 2; })) << log();
    Event second;
    schedd->send(new CkptOrderOut("cm.9.0", &second), nodeAddr, startdPort);
    ASSERT_EQ(second.wait(), 1);
    ASSERT_TRUE(eventually([&] { return updates().size() >= 3; })) << log();
    u = updates()[2];
    EXPECT_EQ(u->event, CkptUpdateData::START_FAILED);
    EXPECT_NE(std::string(u->message.c_str()).find("a checkpoint is pending or already in progress"),
              std::string::npos)
        << u->message.c_str();
    EXPECT_TRUE(logHas("cm.9.0 Checkpoint request is ignored, checkpoint already in progess")) << log();
    // An abort while one is pending goes on to the starter.
    Event abort;
    schedd->send(new CkptOrderOut("cm.9.0", &abort, CkptParms::ABORT), nodeAddr, startdPort);
    ASSERT_EQ(abort.wait(), 1);
    ASSERT_TRUE(eventually([&] { return passed() == 3; })) << log();
    kill(starter, SIGCONT);
    ASSERT_TRUE(eventually([&] { return updates().size() >= 4; })) << log() << starterLogs();
    u = updates()[3];
    EXPECT_EQ(u->event, CkptUpdateData::START_FAILED);
    EXPECT_NE(std::string(u->message.c_str()).find("checkpointing is not enabled for the job step"),
              std::string::npos)
        << u->message.c_str();
    EXPECT_EQ(passed(), 3) << "the pending order's refusal went nowhere near the starter";
    EXPECT_EQ(updates().size(), 4u) << "the aborts are not answered";
    // The refused order left the step running.
    std::ofstream(home + "/stop") << "";
    ASSERT_TRUE(reported("cm.9.0", Status::COMPLETED)) << log();
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(), 0) << log();
}
