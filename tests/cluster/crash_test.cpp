// The job queue daemon killed with -9 at the points where a step's end, a cancel or a job's
// arrival is half done (a test build kills itself there, once per spool, and its master starts it
// again). Afterwards nothing that reached its end or was cancelled runs again, every job is in the
// history once, the owner has at most one mail per step, and zvq no longer lists the job.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"
#include "StepGroups.h"

using namespace zvcluster;

namespace {

struct CrashCase {
    const char *name;
    const char *point;  // the daemon's crash point
    bool cancel;        // the running step is cancelled (else it runs to its end)
    bool arrival;       // the point is in the job's arrival: zvsubmit may not have its answer
    // A second step waits on the first: the cancel's removal of the waiting one and of the
    // running one reach the daemon on different connections.
    bool waiting_step = false;
};

const CrashCase kCrashes[] = {
    {"ArrivalCommitted", "arrival_committed", false, true},
    {"BeforeFinalStore", "before_final_store", false, false},
    {"AfterFinalStore", "after_final_store", false, false},
    {"AfterFinalReports", "after_final_reports", false, false},
    {"CancelStored", "cancel_stored", true, false},
    {"CancelInTheHistory", "history_synced", true, false},
    {"CancelStoredWithAWaitingStep", "cancel_stored", true, false, true},
};

// The groups of the host's control-group hierarchies named name, below "zelvane".
std::vector<std::string> stepGroups(const std::string &name) {
    std::vector<std::string> out;
    for (const std::string &p : zvtest::containerParents())
        if (std::filesystem::is_directory(p + "/" + name)) out.push_back(p + "/" + name);
    return out;
}

// How often the job is in the history of the first machine, as zvsummary lists it.
int historyCount(Cluster &c, const std::string &job) {
    std::stringstream s(c.command(0, {"zvsummary", "-l", c.machine(0).spool() + "/history"}));
    std::string l;
    int n = 0;
    while (std::getline(s, l)) {
        std::stringstream w(l);
        std::string id;
        w >> id;
        n += id == job;
    }
    return n;
}

class Crash : public ::testing::TestWithParam<CrashCase> {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
#ifndef ZV_CRASH_POINTS
        GTEST_SKIP() << "the daemons have no crash points in this build (ZV_CRASH_POINTS)";
#endif
        if (std::string p = unbuilt({"zvsubmit", "zvsummary", "zvcancel", "zvq"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.set("PRESTARTED_STARTERS = 0");
        c.set(std::string("SCHEDD_CRASH_POINT = ") + GetParam().point);
        c.executeNodes(1);
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvcr");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.writeFile(u, "ledger", "");
        c.writeFile(
            u, "job.cmd",
            std::string("#!/bin/sh\n"
                        "# @ job_name = crash\n"
                        "# @ step_name = first\n"
                        "# @ restart = yes\n"
                        "# @ notification = complete\n"
                        "# @ output = /dev/null\n"
                        "# @ error = /dev/null\n"
                        "# @ queue\n") +
                (GetParam().waiting_step ? "# @ step_name = later\n# @ dependency = (first == 0)\n# @ queue\n"
                                         : "") +
                "echo \"start $ZELVA_STEP_ID\" >> \"$HOME/ledger\"\n"
                "sleep " +
                (GetParam().cancel ? "60" : "2") +
                "\n"
                "echo \"end $ZELVA_STEP_ID\" >> \"$HOME/ledger\"\n");
        c.allowSignal(9);
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    }

    // How often the ledger has the line.
    int ledgerHas(const std::string &line) {
        int n = 0;
        for (auto &l : linesOf(slurp(c.home(u) + "/ledger"))) n += l == line;
        return n;
    }
    // The name of the step's container: the step and its starter, found while the task runs.
    std::string groupName(const std::string &step) {
        if (!c.waitFor(
                "the step started", [&] { return ledgerHas("start " + step) == 1; }, 150))
            return "";
        pid_t startd = c.daemonPid(1, "Zelva_startd");
        for (pid_t p : c.processes("Zelva_starter"))
            if (parentOf(p) == startd) return zvtest::containerName(step, c.machine(1).name, p);
        return "";
    }
    // The number the job queue daemon last gave out.
    std::string lastNumber() {
        std::string log = c.log(0, "SchedLog"), mark = "GET_JOBID: Returned jobid ";
        size_t at = log.rfind(mark);
        if (at == std::string::npos) return "";
        return std::to_string(atoi(log.c_str() + at + mark.size()));
    }

    Cluster c;
    ClusterUser u;
};

TEST_P(Crash, NothingEndedOrCancelledRunsAgainAndEveryJobIsRecordedOnce) {
    const CrashCase &k = GetParam();
    pid_t before = c.daemonPid(0, "Zelva_schedd");
    ASSERT_GT(before, 0);
    std::string out, job = c.submit(u, 0, "job.cmd", &out);
    if (k.arrival) {
        // The daemon died before the final answer: what zvsubmit says is the submission command's
        // affair; the job is kept, once.
        std::string n = lastNumber();
        ASSERT_FALSE(n.empty()) << c.log(0, "SchedLog");
        job = "zm1." + n;
    } else {
        ASSERT_FALSE(job.empty()) << out;
    }
    if (k.waiting_step) {
        EXPECT_NE(out.find("with 2 job steps"), std::string::npos) << out;
    }
    std::string step = job + ".0";
    // The job arrives whole only after the restart.
    std::string group = k.arrival ? "" : groupName(step);
    if (k.cancel) {
        int code = -1;
        std::string said = c.commandAs(u, 0, {"zvcancel", job}, &code);
        // A daemon that dies after storing the cancel never acknowledges it: the command may only
        // say that the store was not confirmed.
        EXPECT_TRUE(code == 0 || (code == 1 && said.find("did not confirm storing it") != std::string::npos))
            << code << " " << said;
    }
    ASSERT_TRUE(c.logHas(0, "SchedLog", std::string("CRASH_POINT: ") + k.point, 120));
    ASSERT_TRUE(c.waitFor(
        "the job queue daemon restarted by its master",
        [&] {
            pid_t now = c.daemonPid(0, "Zelva_schedd");
            return now > 0 && now != before && c.up(0);
        },
        90));
    ASSERT_TRUE(c.waitFor(
        "the job in the history", [&] { return historyCount(c, job) >= 1; }, 150))
        << c.command(0, {"zvq"});
    EXPECT_EQ(historyCount(c, job), 1);
    EXPECT_TRUE(c.waitFor("zvq without the job", [&] { return c.stepState(u, step).empty(); }));
    // The step has left the node: its container with it.
    if (!group.empty()) {
        EXPECT_TRUE(c.waitFor("no group of the step left", [&] { return stepGroups(group).empty(); }))
            << tail(c.log(1, "StartLog"), 60);
    }
    // One run: a step that reached its end, or was cancelled, never started again.
    EXPECT_EQ(ledgerHas("start " + step), 1) << slurp(c.home(u) + "/ledger");
    EXPECT_EQ(ledgerHas("end " + step), k.cancel ? 0 : 1) << slurp(c.home(u) + "/ledger");
    EXPECT_LE(c.mailsWith(step), 1);
    if (k.waiting_step) {
        std::string later = job + ".1";
        EXPECT_EQ(ledgerHas("start " + later), 0) << slurp(c.home(u) + "/ledger");
        EXPECT_TRUE(c.stepState(u, later).empty());
    }
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

INSTANTIATE_TEST_SUITE_P(, Crash, ::testing::ValuesIn(kCrashes),
                         [](const ::testing::TestParamInfo<CrashCase> &i) {
                             return std::string(i.param.name);
                         });

// The execute-node daemon killed with -9 where a step's end is half passed on: its end moved to
// "terminated" with the report to the job queue daemon not yet sent, or the starter's final report
// filed with the starter not yet answered. The restarted daemon reports the end it kept; the step
// is in the history once and its one run is not started again.
// The starter's rows: killed with its task's exit seen and not yet reaped (the task is left to
// the node), with the task reaped and its end not yet in the step's state, with its end written to
// the status file and the node not yet told, and that again (the reaped task) with the
// recovery starter killed too, once it has the end from the status file; and the execute-node
// daemon killed while the task runs, so that its starter, killed at the task's exit, was no child
// of the daemon that recovers the step.
struct StartdCrashCase {
    const char *name;
    const char *point;
    const char *keyword = "STARTD_CRASH_POINT";
    const char *log = "StartLog";
    bool startdFirst = false;  // the execute-node daemon is killed once the task has started
};

const StartdCrashCase kStartdCrashes[] = {
    {"FinalStatusQueued", "final_status_queued"},
    {"StarterReportTaken", "starter_report_taken"},
    {"StarterKilledAtTheTasksExit", "task_exit_seen", "STARTER_CRASH_POINT", "StarterLog"},
    {"StarterKilledWithTheTaskReaped", "task_reaped", "STARTER_CRASH_POINT", "StarterLog"},
    {"StarterKilledWithItsEndSavedNotTold", "step_end_saved", "STARTER_CRASH_POINT", "StarterLog"},
    {"RecoveryStarterKilledToo", "task_reaped recovery_end_known", "STARTER_CRASH_POINT", "StarterLog"},
    {"StartdThenStarterKilled", "task_exit_seen", "STARTER_CRASH_POINT", "StarterLog", true},
};

class StartdCrash : public ::testing::TestWithParam<StartdCrashCase> {};

TEST_P(StartdCrash, AnEndKeptByTheNodeIsReportedAndTheStepDoesNotRunAgain) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
#ifndef ZV_CRASH_POINTS
    GTEST_SKIP() << "the daemons have no crash points in this build (ZV_CRASH_POINTS)";
#endif
    if (std::string p = unbuilt({"zvsubmit", "zvsummary", "zvq"}); !p.empty())
        GTEST_SKIP() << p << " is not built";
    Cluster c;
    c.set("PRESTARTED_STARTERS = 0");
    c.set(std::string(GetParam().keyword) + " = " + GetParam().point);
    c.executeNodes(1);
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvsc");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    c.writeFile(u, "ledger", "");
    c.writeFile(u, "job.cmd",
                "#!/bin/sh\n"
                "# @ job_name = startdcrash\n"
                "# @ restart = yes\n"
                "# @ output = /dev/null\n"
                "# @ error = /dev/null\n"
                "# @ queue\n"
                "echo \"start $ZELVA_STEP_ID\" >> \"$HOME/ledger\"\n"
                "sleep 2\n"
                "echo \"end $ZELVA_STEP_ID\" >> \"$HOME/ledger\"\n");
    c.allowSignal(9);
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    auto ledgerHas = [&](const std::string &line) {
        int n = 0;
        for (auto &l : linesOf(slurp(c.home(u) + "/ledger"))) n += l == line;
        return n;
    };
    pid_t before = c.daemonPid(1, "Zelva_startd");
    ASSERT_GT(before, 0);
    std::string out, job = c.submit(u, 0, "job.cmd", &out);
    ASSERT_FALSE(job.empty()) << out;
    std::string step = job + ".0";
    if (GetParam().startdFirst) {
        ASSERT_TRUE(c.waitFor("the task started", [&] { return ledgerHas("start " + step) > 0; }));
        ASSERT_EQ(kill(before, SIGKILL), 0);
    }
    std::stringstream points(GetParam().point);
    for (std::string p; points >> p;) ASSERT_TRUE(c.logHas(1, GetParam().log, "CRASH_POINT: " + p, 120)) << p;
    if (std::string(GetParam().keyword) == "STARTD_CRASH_POINT" || GetParam().startdFirst) {
        ASSERT_TRUE(c.waitFor(
            "the execute-node daemon restarted by its master",
            [&] {
                pid_t now = c.daemonPid(1, "Zelva_startd");
                return now > 0 && now != before;
            },
            90));
    }
    ASSERT_TRUE(c.waitFor(
        "the job in the history", [&] { return historyCount(c, job) >= 1; }, 150))
        << c.command(0, {"zvq"}) << tail(c.log(1, "StartLog"), 60);
    EXPECT_EQ(historyCount(c, job), 1);
    EXPECT_TRUE(c.waitFor("zvq without the job", [&] { return c.stepState(u, step).empty(); }));
    EXPECT_EQ(ledgerHas("start " + step), 1) << slurp(c.home(u) + "/ledger");
    EXPECT_EQ(ledgerHas("end " + step), 1) << slurp(c.home(u) + "/ledger");
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

INSTANTIATE_TEST_SUITE_P(, StartdCrash, ::testing::ValuesIn(kStartdCrashes),
                         [](const ::testing::TestParamInfo<StartdCrashCase> &i) {
                             return std::string(i.param.name);
                         });

// Starts the cluster and submits the owner's two-node parallel job.cmd, whose master task writes
// "start <step> <machine>" to the owner's ledger first: the job, its step, the master's machine and
// the other node's index once that line is there.
struct TwoNodeStart {
    std::string job, step, master;
    size_t other = 0;
};

void startTwoNodeStep(Cluster &c, const ClusterUser &u, TwoNodeStart *r) {
    c.allowSignal(9);
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    auto ledger = [&] { return linesOf(slurp(c.home(u) + "/ledger")); };
    std::string out;
    r->job = c.submit(u, 0, "job.cmd", &out);
    ASSERT_FALSE(r->job.empty()) << out;
    r->step = r->job + ".0";
    ASSERT_TRUE(c.waitFor("the master task started", [&] { return !ledger().empty(); }));
    r->master = ledger()[0].substr(ledger()[0].rfind(' ') + 1);
    r->other = r->master == c.machine(1).name ? 2 : 1;
}

// A two-node parallel step whose other node's starter is killed as its master task ends: at the
// order that tells the other node of the master's end (a crash point), or by the test the moment
// the master task exits (its end and the other node's failure then reach the job queue daemon in
// either order, and its vacate may meet the master's exit). The step ends once, its task ran once,
// and it is not run again.
struct ParallelEndCase {
    const char *name;
    const char *point;  // STARTER_CRASH_POINT; none: the test kills the starter
};

const ParallelEndCase kParallelEnds[] = {
    {"AtTheOrderTellingTheMastersEnd", "complete_order"},
    {"AsTheMasterTaskExits", ""},
};

class ParallelEnd : public ::testing::TestWithParam<ParallelEndCase> {};

TEST_P(ParallelEnd, TheOtherNodesStarterKilledAsTheMasterEndsLeavesTheStepCompletedOnce) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    const bool hook = !*GetParam().point;
#ifndef ZV_CRASH_POINTS
    // The test's own kill needs no crash point: only that row runs in every build.
    if (!hook) GTEST_SKIP() << "the daemons have no crash points in this build (ZV_CRASH_POINTS)";
#endif
    if (std::string p = unbuilt({"zvsubmit", "zvsummary", "zvq", "zv_history_dump"}); !p.empty())
        GTEST_SKIP() << p << " is not built";
    Cluster c;
    c.set("PRESTARTED_STARTERS = 0");
    if (!hook) c.set(std::string("STARTER_CRASH_POINT = ") + GetParam().point);
    c.executeNodes(2);
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvpe");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    c.writeFile(u, "ledger", "");
    // Under the hook the task says its number and ends once the test watches it.
    c.writeFile(u, "job.cmd",
                std::string("#!/bin/sh\n"
                            "# @ job_name = parend\n"
                            "# @ job_type = parallel\n"
                            "# @ node = 2\n"
                            "# @ restart = yes\n"
                            "# @ output = /dev/null\n"
                            "# @ error = /dev/null\n"
                            "# @ queue\n"
                            "echo \"start $ZELVA_STEP_ID $ZELVA_HOSTNAME\" >> \"$HOME/ledger\"\n") +
                    (hook ? "echo $$ > \"$HOME/master.pid\"\n"
                            "while [ ! -e \"$HOME/armed\" ]; do sleep 0.05; done\n"
                          : "sleep 1\n") +
                    "echo \"end $ZELVA_STEP_ID $ZELVA_HOSTNAME\" >> \"$HOME/ledger\"\n");
    TwoNodeStart r;
    startTwoNodeStep(c, u, &r);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string job = r.job, step = r.step, master = r.master;
    const size_t other = r.other;
    auto ledger = [&] { return linesOf(slurp(c.home(u) + "/ledger")); };
    if (hook) {
        pid_t startd = c.daemonPid(other, "Zelva_startd"), starter = 0;
        ASSERT_GT(startd, 0);
        for (pid_t p : c.processes("Zelva_starter"))
            if (parentOf(p) == startd) starter = p;
        ASSERT_GT(starter, 0) << "no starter on " << c.machine(other).name;
        ASSERT_TRUE(
            c.waitFor("the master task's number", [&] { return !slurp(c.home(u) + "/master.pid").empty(); }));
        int task = atoi(slurp(c.home(u) + "/master.pid").c_str());
        int fd = static_cast<int>(syscall(SYS_pidfd_open, task, 0));
        if (fd < 0) GTEST_SKIP() << "pidfd_open: " << strerror(errno);
        c.writeFile(u, "armed", "");
        struct pollfd w = {fd, POLLIN, 0};
        ASSERT_EQ(poll(&w, 1, zvtest::scaled_seconds(60) * 1000), 1) << "the master task did not end";
        close(fd);
        ASSERT_EQ(kill(starter, SIGKILL), 0);
    } else {
        ASSERT_TRUE(c.logHas(other, "StarterLog", "CRASH_POINT: complete_order", 120))
            << tail(c.log(other, "StartLog"), 40);
    }
    ASSERT_TRUE(c.waitFor(
        "the job in the history", [&] { return historyCount(c, job) >= 1; }, 150))
        << c.command(0, {"zvq"}) << tail(c.log(0, "SchedLog"), 60);
    EXPECT_TRUE(c.waitFor("zvq without the job", [&] { return c.stepState(u, step).empty(); }));
    EXPECT_EQ(historyCount(c, job), 1);
    std::string text = slurp(c.home(u) + "/ledger");
    EXPECT_EQ(ledger(),
              (std::vector<std::string>{"start " + step + " " + master, "end " + step + " " + master}))
        << text;
    std::string hist = runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
    // Its master task ended normally and asked the other node for no task: that node's starter
    // stood ready, and its loss once the master's end is known takes nothing from the step's run:
    // Completed, once. Killed the moment the master task exits, the loss may reach the job queue
    // daemon before the master's end does: then the step lost a part while it ran, and ends Removed.
    // Never both.
    bool completed = hist.find("step " + step + " state Completed code 0 ") != std::string::npos;
    bool removed = hist.find("step " + step + " state Removed ") != std::string::npos;
    EXPECT_NE(completed, removed) << hist;
    if (!hook) {
        EXPECT_TRUE(completed) << hist;
    }
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

INSTANTIATE_TEST_SUITE_P(, ParallelEnd, ::testing::ValuesIn(kParallelEnds),
                         [](const ::testing::TestParamInfo<ParallelEndCase> &i) {
                             return std::string(i.param.name);
                         });

// A parallel step's other node restarts while the master task ends, and the starter it takes
// over is stopped, so it never answers: the take-over's wait is bounded, the step is checked with
// the job queue daemon once the node's ports are open, and the part on that node ends with its
// job; no starter of the step is left.
TEST(TakeOver, AStoppedStarterOfAnEndedParallelStepIsEndedAfterItsNodesRestart) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    if (std::string p = unbuilt({"zvsubmit", "zvsummary", "zvq"}); !p.empty())
        GTEST_SKIP() << p << " is not built";
    Cluster c;
    c.set("PRESTARTED_STARTERS = 0");
    c.executeNodes(2);
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvto");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    c.writeFile(u, "ledger", "");
    c.writeFile(u, "job.cmd",
                "#!/bin/sh\n# @ job_name = takeover\n# @ job_type = parallel\n# @ node = 2\n"
                "# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n"
                "echo \"start $ZELVA_STEP_ID $ZELVA_HOSTNAME\" >> \"$HOME/ledger\"\n"
                "while [ ! -e \"$HOME/armed\" ]; do sleep 0.05; done\n"
                "echo \"end $ZELVA_STEP_ID $ZELVA_HOSTNAME\" >> \"$HOME/ledger\"\n");
    TwoNodeStart r;
    startTwoNodeStep(c, u, &r);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string job = r.job, step = r.step, master = r.master;
    const size_t other = r.other;
    pid_t startd = c.daemonPid(other, "Zelva_startd"), starter = 0;
    ASSERT_GT(startd, 0);
    ASSERT_TRUE(c.waitFor("the other node's starter", [&] {
        for (pid_t p : c.processes("Zelva_starter"))
            if (parentOf(p) == startd) starter = p;
        return starter > 0;
    }));
    ASSERT_TRUE(c.stopProcess(starter, "the starter"));
    ASSERT_EQ(kill(startd, SIGKILL), 0);
    c.writeFile(u, "armed", "");
    bool ended = c.waitFor(
        "the part on the other node ended",
        [&] {
            // The test collects the orphans it is given, the taken-over starter among them.
            c.reap();
            return kill(starter, 0) != 0 && errno == ESRCH;
        },
        240);
    if (!ended) {
        kill(starter, SIGKILL);
        kill(starter, SIGCONT);
    }
    ASSERT_TRUE(ended) << tail(c.log(other, "StartLog"), 60) << tail(c.log(0, "SchedLog"), 40);
    EXPECT_NE(c.log(other, "StartLog").find("did not answer within"), std::string::npos)
        << tail(c.log(other, "StartLog"), 60);
    ASSERT_TRUE(c.waitFor(
        "the job in the history", [&] { return historyCount(c, job) >= 1; }, 150))
        << c.command(0, {"zvq"}) << tail(c.log(0, "SchedLog"), 60);
    EXPECT_TRUE(c.waitFor("zvq without the job", [&] { return c.stepState(u, step).empty(); }));
    EXPECT_TRUE(
        c.waitFor("no starter of the step left", [&] { return c.processes("Zelva_starter", step).empty(); }));
    EXPECT_EQ(historyCount(c, job), 1);
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

// A parallel step's other node also runs serial steps whose starters are stopped (SIGSTOP); the
// node restarts while the step's master task ends. The take-over pings of the silent starters run
// side by side, so the node's ports open after one ping's bound, and every rebuilt step, the part
// whose starter answered too, is checked with its job queue daemon: the part ends within the
// bound, and no starter of the step is left.
class TakeOverBehindStopped : public ::testing::TestWithParam<int> {};

TEST_P(TakeOverBehindStopped, ThePartOfAnEndedParallelStepEndsWithinItsBound) {
    const int stoppedCount = GetParam();
    // From the master task's end: the node's restart by its master, one ping's bound, the check
    // and the end of the part, with room for a loaded machine (the waits scale it further).
    const int kBoundSeconds = 120;
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    if (std::string p = unbuilt({"zvsubmit", "zvsummary", "zvq", "zvcancel"}); !p.empty())
        GTEST_SKIP() << p << " is not built";
    Cluster c;
    c.set("PRESTARTED_STARTERS = 0");
    c.executeNodes(2);
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvtb");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    c.writeFile(u, "ledger", "");
    c.writeFile(u, "serial", "");
    c.writeFile(u, "job.cmd",
                "#!/bin/sh\n# @ job_name = behind\n# @ job_type = parallel\n# @ node = 2\n"
                "# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n"
                "echo \"start $ZELVA_STEP_ID $ZELVA_HOSTNAME\" >> \"$HOME/ledger\"\n"
                "while [ ! -e \"$HOME/armed\" ]; do sleep 0.05; done\n"
                "echo \"end $ZELVA_STEP_ID $ZELVA_HOSTNAME\" >> \"$HOME/ledger\"\n");
    TwoNodeStart r;
    startTwoNodeStep(c, u, &r);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string job = r.job, step = r.step;
    const size_t other = r.other;
    const std::string node = c.machine(other).name;
    c.writeFile(u, "serial.cmd",
                "#!/bin/sh\n# @ job_name = serial\n# @ output = /dev/null\n# @ error = /dev/null\n"
                "# @ requirements = (Machine == \"" +
                    node +
                    "\")\n# @ queue\n"
                    "echo \"$ZELVA_STEP_ID\" >> \"$HOME/serial\"\n"
                    "while [ ! -e \"$HOME/release\" ]; do sleep 0.1; done\n");
    std::vector<std::string> serials;
    for (int i = 0; i < stoppedCount; i++) {
        std::string out, j = c.submit(u, 0, "serial.cmd", &out);
        ASSERT_FALSE(j.empty()) << out;
        serials.push_back(j + ".0");
    }
    ASSERT_TRUE(c.waitFor("the serial steps running on " + node, [&] {
        return static_cast<int>(linesOf(slurp(c.home(u) + "/serial")).size()) == stoppedCount;
    }));
    pid_t startd = c.daemonPid(other, "Zelva_startd");
    ASSERT_GT(startd, 0);
    pid_t part = 0;
    for (pid_t p : c.processes("Zelva_starter", step))
        if (parentOf(p) == startd) part = p;
    ASSERT_GT(part, 0) << "no starter of " << step << " on " << node;
    std::vector<pid_t> stopped;
    for (const std::string &s : serials) {
        std::vector<pid_t> ps = c.processes("Zelva_starter", s);
        ASSERT_EQ(ps.size(), 1u) << s;
        ASSERT_TRUE(c.stopProcess(ps[0], "the starter of " + s));
        stopped.push_back(ps[0]);
    }
    auto release = [&] {
        for (pid_t p : stopped) kill(p, SIGCONT);
        c.writeFile(u, "release", "");
    };
    ASSERT_EQ(kill(startd, SIGKILL), 0);
    // The master task ends once the restarted node has taken over the part (its starter answered)
    // while the silent starters still hold its ports shut: the job queue daemon's completion order
    // then meets refusals until it gives up.
    ASSERT_TRUE(c.waitFor("the part taken over on " + node, [&] {
        pid_t now = c.daemonPid(other, "Zelva_startd");
        if (now <= 0 || now == startd) return false;
        std::string l = c.log(other, "StartLog");
        size_t up = l.rfind("STARTING UP");
        return up != std::string::npos && l.find("JOB_STATUS: Job " + step, up) != std::string::npos;
    }));
    c.writeFile(u, "armed", "");
    bool ended = c.waitFor(
        "the part on " + node + " ended",
        [&] {
            c.reap();
            return kill(part, 0) != 0 && errno == ESRCH;
        },
        kBoundSeconds);
    if (!ended) kill(part, SIGKILL);
    EXPECT_TRUE(ended) << tail(c.log(other, "StartLog"), 80) << tail(c.log(0, "SchedLog"), 40);
    std::string startLog = c.log(other, "StartLog");
    EXPECT_NE(startLog.find("did not answer within"), std::string::npos) << tail(startLog, 60);
    EXPECT_NE(
        startLog.find("Step " + step + " was rebuilt at start-up: its status goes to its job queue daemon."),
        std::string::npos)
        << tail(startLog, 60);
    EXPECT_TRUE(
        c.waitFor("no starter of the step left", [&] { return c.processes("Zelva_starter", step).empty(); }));
    EXPECT_TRUE(c.waitFor(
        "the job in the history", [&] { return historyCount(c, job) >= 1; }, 150))
        << c.command(0, {"zvq"});
    release();
    for (const std::string &s : serials)
        EXPECT_TRUE(c.waitFor(
            "zvq without " + s, [&] { return c.stepState(u, s).empty(); }, 150));
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

INSTANTIATE_TEST_SUITE_P(, TakeOverBehindStopped, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::to_string(i.param) + "StoppedStarters";
                         });

// The execute-node daemon and a running step's starter killed together: the restarted daemon
// ends the step, and once the step has left the node no control group of it is left.
TEST(StepContainer, StarterAndNodeDaemonKilledTogetherLeaveNoGroupOfTheStep) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    if (std::string p = unbuilt({"zvsubmit", "zvsummary", "zvq"}); !p.empty())
        GTEST_SKIP() << p << " is not built";
    Cluster c;
    c.set("PRESTARTED_STARTERS = 0");
    c.executeNodes(1);
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvct");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    c.writeFile(u, "job.cmd",
                "#!/bin/sh\n"
                "# @ job_name = together\n"
                "# @ restart = no\n"
                "# @ output = /dev/null\n"
                "# @ error = /dev/null\n"
                "# @ queue\n"
                "touch \"$HOME/running\"\n"
                "while [ ! -e \"$HOME/go\" ]; do sleep 0.1; done\n");
    c.allowSignal(9);
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    std::string out, job = c.submit(u, 0, "job.cmd", &out);
    ASSERT_FALSE(job.empty()) << out;
    std::string step = job + ".0";
    ASSERT_TRUE(
        c.waitFor("the task running", [&] { return std::filesystem::exists(c.home(u) + "/running"); }));
    pid_t startd = c.daemonPid(1, "Zelva_startd"), starter = 0;
    ASSERT_GT(startd, 0);
    for (pid_t p : c.processes("Zelva_starter"))
        if (parentOf(p) == startd) starter = p;
    ASSERT_GT(starter, 0);
    const std::string name = zvtest::containerName(step, c.machine(1).name, starter);
    if (stepGroups(name).empty()) GTEST_SKIP() << "the step runs in no control group on this host";
    ASSERT_EQ(kill(startd, SIGKILL), 0);
    ASSERT_EQ(kill(starter, SIGKILL), 0);
    ASSERT_TRUE(c.waitFor(
        "the execute-node daemon restarted by its master",
        [&] {
            pid_t now = c.daemonPid(1, "Zelva_startd");
            return now > 0 && now != startd && c.up(1);
        },
        90));
    ASSERT_TRUE(c.waitFor(
        "the job in the history", [&] { return historyCount(c, job) >= 1; }, 150))
        << c.command(0, {"zvq"}) << tail(c.log(1, "StartLog"), 60);
    EXPECT_TRUE(c.waitFor("no group of the step left", [&] { return stepGroups(name).empty(); }))
        << tail(c.log(1, "StartLog"), 60);
    c.writeFile(u, "go", "");
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

// Eight submitters at once while the job queue daemon is killed where submissions in flight
// together are half stored: with an arrival's files named and not yet stored, between their file
// syncs and their shared directory sync, or with a job committed and not yet answered. After the
// restart every job zvsubmit was told of is listed once, every job listed has its executable in
// the spool (no half job), and every job file in the spool is a listed job's.
class CrashGroup : public ::testing::TestWithParam<const char *> {};

TEST_P(CrashGroup, EveryAcknowledgedJobOnceAndNoHalfJob) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
#ifndef ZV_CRASH_POINTS
    GTEST_SKIP() << "the daemons have no crash points in this build (ZV_CRASH_POINTS)";
#endif
    if (std::string p = unbuilt({"zvsubmit", "zvq"}); !p.empty()) GTEST_SKIP() << p << " is not built";
    Cluster c;
    c.set(std::string("SCHEDD_CRASH_POINT = ") + GetParam());
    c.machines(1);
    c.machine(0).startd = false;
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvcg");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    c.writeFile(u, "held.cmd", "#!/bin/sh\n# @ job_name = held\n# @ hold = user\n# @ queue\nexit 0\n");
    c.allowSignal(9);
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    pid_t before = c.daemonPid(0, "Zelva_schedd");
    std::string point = std::string("CRASH_POINT: ") + GetParam();
    std::set<std::string> told;
    std::vector<std::pair<pid_t, int>> running;
    auto finish = [&](std::pair<pid_t, int> r) {
        std::string out = drain(r.second);
        int status = 0;
        childEnded(r.first, &status);
        size_t at = out.find("The job \"");
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && at != std::string::npos) {
            at += 9;
            EXPECT_TRUE(told.insert(out.substr(at, out.find('"', at) - at)).second);
        }
    };
    // Eight at a time until the point has fired: it needs two arrivals at the directory's sync
    // together, which a fast sync makes rare.
    int started = 0;
    bool fired = false;
    while (!fired && started < 3000) {
        while (running.size() < 8) {
            running.push_back(c.startAs(u, 0, {binDir() + "/zvsubmit", "held.cmd"}));
            ASSERT_GE(running.back().first, 0);
            started++;
        }
        finish(running.front());
        running.erase(running.begin());
        if (started % 8 == 0) fired = c.log(0, "SchedLog").find(point) != std::string::npos;
    }
    for (auto &r : running) finish(r);
    running.clear();
    ASSERT_TRUE(fired) << started << " submissions without the point";
    ASSERT_TRUE(c.waitFor("the job queue daemon restarted by its master", [&] {
        pid_t now = c.daemonPid(0, "Zelva_schedd");
        return now > 0 && now != before && c.up(0);
    }));
    // Eight more at once after the restart: each is acknowledged.
    size_t was = told.size();
    for (int i = 0; i < 8; i++) running.push_back(c.startAs(u, 0, {binDir() + "/zvsubmit", "held.cmd"}));
    for (auto &r : running) finish(r);
    EXPECT_EQ(told.size(), was + 8);
    // zvq answers from the central manager, which hears of the restarted daemon's jobs again in
    // its own time: a job stored before the crash and never answered is kept, yet listed only once
    // the manager has asked for the restarted daemon's jobs, after the new arrivals it was told of
    // as they came. The listing is awaited until it has every acknowledged job and every job whose
    // files are in the spool (or the wait ends); a file of an arrival the crash cut short stays
    // unlisted for good.
    std::map<std::string, int> listed;
    auto unlisted = [&] {
        std::vector<std::string> left;
        for (auto &f : std::filesystem::directory_iterator(c.machine(0).spool())) {
            std::string n = f.path().filename().string();
            if (n.rfind("job", 0) != 0 || n.size() < 4 || !isdigit((unsigned char)n[3])) continue;
            if (!listed.count("zm1." + std::to_string(atoi(n.c_str() + 3)))) left.push_back(n);
        }
        return left;
    };
    c.waitFor("zvq listing every acknowledged job and every job in the spool", [&] {
        listed.clear();
        std::stringstream q(c.commandAs(u, 0, {"zvq"}));
        std::string l;
        while (std::getline(q, l)) {
            std::string id = l.substr(0, l.find(' '));
            if (id.rfind("zm1.", 0) == 0 && id.size() > 2) listed[id.substr(0, id.rfind('.'))]++;
        }
        for (auto &id : told)
            if (!listed.count(id)) return false;
        return unlisted().empty();
    });
    for (auto &id : told) EXPECT_EQ(listed[id], 1) << id << " was acknowledged";
    for (auto &e : listed) {
        EXPECT_EQ(e.second, 1) << e.first;
        char name[64];
        snprintf(name, sizeof name, "/job%06d.ickpt.0", atoi(e.first.c_str() + 4));
        EXPECT_EQ(access((c.machine(0).spool() + name).c_str(), F_OK), 0) << e.first << " without " << name;
    }
    // The files of an arrival the crash cut short went with the restart: each one left is a
    // listed job's.
    for (auto &n : unlisted()) {
        // What the daemons' logs say of that job, to tell a leak from a job listed late.
        std::string id = "zm1." + std::to_string(atoi(n.c_str() + 3)), said, l;
        std::stringstream log(c.log(0, "SchedLog"));
        while (std::getline(log, l))
            for (size_t at = l.find(id); at != std::string::npos; at = l.find(id, at + 1))
                if (at + id.size() == l.size() || !isdigit((unsigned char)l[at + id.size()])) {
                    said += l + "\n";
                    break;
                }
        ADD_FAILURE() << n << " of no listed job\n" << said;
    }
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

INSTANTIATE_TEST_SUITE_P(, CrashGroup,
                         ::testing::Values("spool_named", "spool_group_sync", "arrival_committed"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string p = i.param;
                             return p == "spool_named"        ? "FilesNamedNotStored"
                                    : p == "spool_group_sync" ? "BetweenTheGroupsSyncs"
                                                              : "ArrivalCommitted";
                         });

}  // namespace
