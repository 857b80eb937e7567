// Interactive jobs on three machines under backfill: the test session submits a two-node job,
// hears of its step's Pending and Running and completes the job; the step ends on both nodes,
// their starters are gone and the job is once in the history. A session that is killed has its
// job completed by the job queue daemon once it stops answering.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class Interactive : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvq", "zvcancel", "zv_test_session", "zv_history_dump"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
    }
    // zm1: central manager and job queue daemon; zm2 and zm3: execute nodes with their stanzas.
    void start(bool backfill, const std::string &zm2 = "", const std::string &zm3 = "") {
        c.machines(3);
        c.machine(0).startd = false;
        c.machine(1).schedd = false;
        c.machine(2).schedd = false;
        c.machine(1).stanza = zm2;
        c.machine(2).stanza = zm3;
        if (backfill) c.set("SCHEDULER_TYPE = BACKFILL");
        c.set("HEARTBEAT_INTERVAL = 1");
        std::string why;
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvis");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.writeFile(u, "two.cmd",
                    "# @ job_name = two\n# @ job_type = parallel\n# @ node = 2\n# @ wall_clock_limit = 600\n"
                    "# @ queue\n");
        c.writeFile(u, "one.cmd", "# @ job_name = one\n# @ wall_clock_limit = 600\n# @ queue\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of three machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("both execute nodes known", [&] { return c.machinesKnown(); }));
    }
    void TearDown() override {
        c.teardown();
        for (int fd : outputs) close(fd);
    }

    // Starts the session as the user on machine 0; its pid.
    pid_t session(const std::string &record, const std::string &mode, const std::string &jcf = "two.cmd") {
        auto [pid, fd] =
            c.startAs(u, 0,
                      {binDir() + "/zv_test_session", c.home(u) + "/" + jcf, c.machine(0).addr,
                       std::to_string(c.port("SCHEDD_STREAM_PORT")), c.home(u) + "/" + record, mode});
        // Its output is read (and dropped) at the end: a closed pipe would end it.
        if (fd >= 0) outputs.push_back(fd);
        return pid;
    }
    std::string recorded(const std::string &record) { return slurp(c.home(u) + "/" + record); }
    std::string jobOf(const std::string &record) {
        std::string r = recorded(record);
        size_t at = r.find("submitted ");
        if (at == std::string::npos) return "";
        return r.substr(at + 10, r.find('\n', at) - at - 10);
    }

    Cluster c;
    ClusterUser u;
    std::vector<int> outputs;
};

TEST_F(Interactive, ASessionIsToldOfItsStepAndCompletesItsJob) {
    start(true);
    pid_t s = session("one.rec", "complete");
    ASSERT_GT(s, 0);
    ASSERT_TRUE(c.waitFor("the job submitted", [&] { return !jobOf("one.rec").empty(); }))
        << recorded("one.rec");
    std::string job = jobOf("one.rec"), step = job + ".0";
    ASSERT_TRUE(c.waitFor(
        "the session told of Pending and Running, and the job completed",
        [&] { return recorded("one.rec").find(step + "|Completed|") != std::string::npos; }, 90))
        << recorded("one.rec") << tail(c.log(0, "SchedLog"), 60);
    std::string r = recorded("one.rec");
    EXPECT_NE(r.find(step + "|Pending|"), std::string::npos) << r;
    EXPECT_NE(r.find(step + "|Running|"), std::string::npos) << r;
    EXPECT_NE(r.find("complete 0"), std::string::npos) << r;
    EXPECT_TRUE(c.waitFor("the starters gone", [&] { return c.processes("Zelva_starter", step).empty(); }));
    EXPECT_TRUE(c.waitFor("the job once in the history", [&] { return c.historyRecords(0) == 1; }));

    // A session that is killed: the daemon finds it gone and completes its job.
    pid_t k = session("two.rec", "wait");
    ASSERT_GT(k, 0);
    ASSERT_TRUE(c.waitFor(
        "the second job running",
        [&] {
            std::string j = jobOf("two.rec");
            return !j.empty() && recorded("two.rec").find(j + ".0|Running|") != std::string::npos;
        },
        90))
        << recorded("two.rec") << tail(c.log(0, "SchedLog"), 60);
    std::string gone = jobOf("two.rec");
    // A user's connection to the session's port is refused by the session.
    std::string r2 = recorded("two.rec");
    size_t at = r2.find("port ");
    ASSERT_NE(at, std::string::npos);
    int sport = atoi(r2.c_str() + at + 5);
    std::string answer = c.runAs(
        u, 0, {binDir() + "/zv_cluster_client", "send", c.machine(0).addr, std::to_string(sport), "29", "8"});
    EXPECT_EQ(answer.find("answer 1"), std::string::npos) << answer;
    EXPECT_TRUE(c.waitFor("the session's refusal", [&] {
        return recorded("two.rec").find("refused 1") != std::string::npos;
    })) << recorded("two.rec");
    kill(k, SIGKILL);
    ASSERT_TRUE(c.logHas(0, "SchedLog", "HEARTBEAT: API Process not responding. Job " + gone, 60))
        << tail(c.log(0, "SchedLog"), 60);
    EXPECT_TRUE(c.waitFor(
        "the second job in the history", [&] { return c.historyRecords(0) == 2; }, 60))
        << tail(c.log(0, "SchedLog"), 60);
    EXPECT_TRUE(
        c.waitFor("its starters gone", [&] { return c.processes("Zelva_starter", gone + ".0").empty(); }));

    // zvcancel of a running interactive step: the session hears it was removed, and by whom.
    pid_t x = session("three.rec", "wait");
    ASSERT_GT(x, 0);
    ASSERT_TRUE(c.waitFor(
        "the third job running",
        [&] {
            std::string j = jobOf("three.rec");
            return !j.empty() && recorded("three.rec").find(j + ".0|Running|") != std::string::npos;
        },
        90))
        << recorded("three.rec");
    std::string third = jobOf("three.rec") + ".0";
    std::string out = c.commandAs(u, 0, {"zvcancel", third});
    ASSERT_TRUE(c.waitFor(
        "the session told of the removal",
        [&] { return recorded("three.rec").find(third + "|Removed|") != std::string::npos; }, 60))
        << out << recorded("three.rec") << tail(c.log(0, "SchedLog"), 40);
    std::string r3 = recorded("three.rec");
    std::string line = r3.substr(r3.find(third + "|Removed|"));
    line = line.substr(0, line.find('\n'));
    EXPECT_NE(line.find(" by " + u.name + " at: "), std::string::npos) << line;
    kill(x, SIGKILL);
    EXPECT_TRUE(c.waitFor(
        "the third job in the history", [&] { return c.historyRecords(0) == 3; }, 60));
}

// A session that vanishes while its job queue daemon is down: the daemon, restarted by its
// master, watches the job it reads back and completes it once the session stops answering.
TEST_F(Interactive, AJobReadBackAtStartIsWatchedForItsSession) {
    start(true);
    c.allowSignal(9);
    pid_t s = session("back.rec", "wait");
    ASSERT_GT(s, 0);
    ASSERT_TRUE(c.waitFor(
        "the job running",
        [&] {
            std::string j = jobOf("back.rec");
            return !j.empty() && recorded("back.rec").find(j + ".0|Running|") != std::string::npos;
        },
        90))
        << recorded("back.rec") << tail(c.log(0, "SchedLog"), 60);
    std::string job = jobOf("back.rec");
    pid_t before = c.daemonPid(0, "Zelva_schedd");
    ASSERT_GT(before, 0);
    kill(before, SIGKILL);
    kill(s, SIGKILL);
    ASSERT_TRUE(c.waitFor(
        "the job queue daemon restarted by its master",
        [&] {
            pid_t now = c.daemonPid(0, "Zelva_schedd");
            return now > 0 && now != before && c.up(0);
        },
        90));
    ASSERT_TRUE(c.logHas(0, "SchedLog", "HEARTBEAT: API Process not responding. Job " + job, 90))
        << tail(c.log(0, "SchedLog"), 60);
    EXPECT_TRUE(c.waitFor(
        "the job in the history", [&] { return c.historyRecords(0) == 1; }, 90))
        << tail(c.log(0, "SchedLog"), 60);
    EXPECT_TRUE(c.waitFor(
        "its starter gone", [&] { return c.processes("Zelva_starter", job + ".0").empty(); }, 90));
}

// A vacate preemption of an interactive step removes it: a session's step is never put back.
TEST_F(Interactive, AVacatedInteractiveStepIsRemoved) {
    if (!unbuilt({"zvpreempt"}).empty()) GTEST_SKIP() << "zvpreempt is not built";
    start(true);
    pid_t s = session("vc.rec", "wait");
    ASSERT_GT(s, 0);
    ASSERT_TRUE(c.waitFor(
        "the job running",
        [&] {
            std::string j = jobOf("vc.rec");
            return !j.empty() && recorded("vc.rec").find(j + ".0|Running|") != std::string::npos;
        },
        90))
        << recorded("vc.rec") << tail(c.log(0, "SchedLog"), 60);
    std::string step = jobOf("vc.rec") + ".0";
    int code = -1;
    std::string out = c.command(0, {"zvpreempt", "-m", "vc", step}, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(c.waitFor(
        "the session told of the removal",
        [&] { return recorded("vc.rec").find(step + "|Removed|") != std::string::npos; }, 60))
        << recorded("vc.rec") << tail(c.log(0, "SchedLog"), 40);
    EXPECT_TRUE(c.waitFor(
        "its starters gone", [&] { return c.processes("Zelva_starter", step).empty(); }, 60));
    kill(s, SIGKILL);
}

}  // namespace

namespace {

// Under backfill an interactive step keeps off a machine of machine_mode batch and runs on one of
// machine_mode interactive.
TEST_F(Interactive, AnInteractiveStepKeepsOffABatchMachine) {
    start(true, "\tmachine_mode = batch\n", "\tmachine_mode = interactive\n");
    pid_t s = session("mode.rec", "complete", "one.cmd");
    ASSERT_GT(s, 0);
    ASSERT_TRUE(c.waitFor("the job submitted", [&] { return !jobOf("mode.rec").empty(); }));
    std::string step = jobOf("mode.rec") + ".0";
    ASSERT_TRUE(c.waitFor(
        "the step completed",
        [&] { return recorded("mode.rec").find(step + "|Completed|") != std::string::npos; }, 90))
        << recorded("mode.rec") << tail(c.log(0, "NegotiatorLog"), 40);
    std::string sched = c.log(0, "SchedLog");
    EXPECT_NE(sched.find("JOB_START: Sending step " + step + " to Startd zm3."), std::string::npos);
    EXPECT_EQ(sched.find("JOB_START: Sending step " + step + " to Startd zm2."), std::string::npos);
}

// Under hold-and-defer an interactive step is not run (2544-854); the session is told, and the
// job stays until the session completes it.
TEST_F(Interactive, UnderHoldAndDeferTheStepIsNotRunAndWaitsForItsSession) {
    start(false);
    pid_t s = session("hd.rec", "complete", "one.cmd");
    ASSERT_GT(s, 0);
    ASSERT_TRUE(c.waitFor("the job submitted", [&] { return !jobOf("hd.rec").empty(); }));
    std::string step = jobOf("hd.rec") + ".0";
    ASSERT_TRUE(c.waitFor(
        "the session told Not Run",
        [&] { return recorded("hd.rec").find(step + "|Not Run|") != std::string::npos; }, 60))
        << recorded("hd.rec") << tail(c.log(0, "SchedLog"), 40);
    EXPECT_NE(recorded("hd.rec").find("2544-854"), std::string::npos) << recorded("hd.rec");
    EXPECT_TRUE(c.waitFor("the job in the history once completed", [&] { return c.historyRecords(0) == 1; }));
    EXPECT_NE(recorded("hd.rec").find("complete 0"), std::string::npos) << recorded("hd.rec");
}

}  // namespace
