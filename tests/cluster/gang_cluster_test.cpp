// The gang scheduler on a manager and two execute nodes of one CPU each with two starters: two
// node = 2 jobs take the nodes' two levels, a third waits; the negotiator killed with two running
// comes back, keeps the third waiting while the steps it found running hold the nodes, and every
// job is recorded once.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class Gang : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zv_history_dump", "tkd"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        cpu_set_t mine;
        CPU_ZERO(&mine);
        ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
        std::vector<int> cpus;
        for (int i = 0; i < CPU_SETSIZE; i++)
            if (CPU_ISSET(i, &mine)) cpus.push_back(i);
        ASSERT_FALSE(cpus.empty());
        c.machines(3);
        c.machine(0).startd = false;
        for (size_t i = 1; i < 3; i++) {
            c.machine(i).schedd = false;
            c.machine(i).stanza = "\tMAX_STARTERS = 2\n";
            c.machine(i).cpu = cpus[(i - 1) % cpus.size()];
        }
        c.machine(0).stanza = "\tNEGOTIATOR_DEBUG = D_FULLDEBUG D_NEGOTIATE\n";
        c.set("SCHEDULER_TYPE = GANG");
        c.set("NEGOTIATOR_INTERVAL = 2");
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvgang");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        // Each task waits for its job's own file.
        c.writeFile(u, "task.sh",
                    "#!/bin/sh\necho \"task=$ZELVA_TASK_ID on $ZELVA_HOSTNAME\"\n"
                    "while [ ! -e \"go.$1\" ]; do sleep 0.1; done\necho done\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of three machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    }
    std::string submit(const std::string &name) {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "# @ job_name = " + name + "\n# @ job_type = parallel\n# @ node = 2\n" +
                        "# @ wall_clock_limit = 600\n# @ executable = " + binDir() +
                        "/tkd\n# @ arguments = ./task.sh " + name + "\n# @ output = " + name +
                        ".out\n# @ error = " + name + ".err\n# @ queue\n");
        std::string text, id = c.submit(u, 0, file, &text);
        EXPECT_FALSE(id.empty()) << text;
        return id + ".0";
    }
    int inHistory(const std::string &step) {
        std::string h = runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
        int n = 0;
        for (size_t at = h.find("step " + step + " state "); at != std::string::npos;
             at = h.find("step " + step + " state ", at + 1))
            n++;
        return n;
    }
    int cycles() { return countOf(c.log(0, "NegotiatorLog"), "Do_Gang_dispatching_time"); }
    static int countOf(const std::string &t, const std::string &w) {
        int n = 0;
        for (size_t p = t.find(w); p != std::string::npos; p = t.find(w, p + 1)) n++;
        return n;
    }

    Cluster c;
    ClusterUser u;
};

}  // namespace

TEST_F(Gang, TwoLevelsTakeTwoJobsTheThirdWaitsAlsoAcrossANegotiatorRestart) {
    std::string a = submit("ga"), b = submit("gb"), x = submit("gc");
    ASSERT_TRUE(c.waitFor(
        "two jobs running", [&] { return c.stepState(u, a) == "R" && c.stepState(u, b) == "R"; }, 120))
        << c.command(0, {"zvq"}) << c.log(0, "NegotiatorLog");
    EXPECT_EQ(c.stepState(u, x), "I");

    pid_t before = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(before, 0);
    kill(before, SIGKILL);
    ASSERT_TRUE(c.waitFor(
        "the negotiator restarted by its master",
        [&] {
            pid_t now = c.daemonPid(0, "Zelva_negotiator");
            return now > 0 && now != before && c.up(0);
        },
        90));
    // Cycles of the new negotiator run (it logs them), and the third still waits.
    int seen = cycles();
    ASSERT_TRUE(c.waitFor(
        "cycles of the restarted negotiator", [&] { return cycles() >= seen + 2; }, 90))
        << c.log(0, "NegotiatorLog");
    EXPECT_EQ(c.stepState(u, x), "I") << c.command(0, {"zvq"});

    // The steps found running keep their machines from placement until they end.
    c.writeFile(u, "go.ga", "");
    ASSERT_TRUE(c.waitFor(
        a + " in the history", [&] { return inHistory(a) >= 1; }, 120));
    seen = cycles();
    ASSERT_TRUE(c.waitFor(
        "two more cycles", [&] { return cycles() >= seen + 2; }, 90));
    EXPECT_EQ(c.stepState(u, x), "I") << c.command(0, {"zvq"});
    c.writeFile(u, "go.gb", "");
    ASSERT_TRUE(c.waitFor(
        "the third running once the others ended", [&] { return c.stepState(u, x) == "R"; }, 120))
        << c.command(0, {"zvq"}) << c.log(0, "NegotiatorLog");
    c.writeFile(u, "go.gc", "");
    for (const std::string &s : {a, b, x})
        EXPECT_TRUE(c.waitFor(
            s + " in the history", [&] { return inHistory(s) >= 1; }, 120));
    for (const std::string &s : {a, b, x}) EXPECT_EQ(inHistory(s), 1) << s;
}
