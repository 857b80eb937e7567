// The outside scheduler on a three-machine cluster of the real programs: the negotiator runs no
// cycle of its own, and the test's scheduler (public calls only) puts each job where its plan
// says; the history shows every job run once, on the machine named. A non-administrator's
// scheduler is refused every start.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

const char *kJob =
    "#!/bin/sh\n# @ job_name = placed\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\nexit 0\n";

// Counts its starts in the owner's home and waits there for the file "go".
const char *kWaits =
    "#!/bin/sh\n# @ job_name = waits\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n"
    "cd \"$HOME\"\necho x >> starts\nwhile [ ! -f go ]; do sleep 0.2; done\nexit 0\n";

class ExtScheduler : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zv_history_dump", "zv_test_ext_scheduler"});
            !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.set("SCHEDULER_TYPE = 2");
        c.machines(3);
        // zm1: central manager and job queue daemon; zm2 and zm3: execute nodes.
        c.machine(0).startd = false;
        c.machine(1).schedd = false;
        c.machine(2).schedd = false;
        c.machine(0).stanza = "\tNEGOTIATOR_DEBUG = D_FULLDEBUG\n";
        // zm2 runs one step at a time, whatever its class slots.
        c.machine(1).stanza = "\tMAX_STARTERS = 1\n";
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvxs");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.writeFile(u, "placed.cmd", kJob);
        c.writeFile(u, "waits.cmd", kWaits);
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    }
    void TearDown() override {
        if (!Cluster::missing().empty()) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
    }
    // Each step of the job queue daemon's history: the machines it ran on, once per record.
    std::map<std::string, std::vector<std::string>> ranOn() {
        std::map<std::string, std::vector<std::string>> out;
        std::string text = runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
        for (const std::string &l : linesOf(text)) {
            std::stringstream w(l);
            std::string kind, id, machine;
            w >> kind >> id >> machine;
            if (kind == "machine") out[id].push_back(machine);
        }
        return out;
    }

    Cluster c;
    ClusterUser u;
};

TEST_F(ExtScheduler, EveryJobRunsOnceWhereThePlanSays) {
    // The plan puts the first ten on zm3 and the rest on zm2: not the negotiator's own order.
    const int kJobs = 20;
    std::string plan;
    std::map<std::string, std::string> planned;
    for (int k = 0; k < kJobs; k++) {
        std::string out, job = c.submit(u, 0, "placed.cmd", &out);
        ASSERT_FALSE(job.empty()) << out;
        std::string step = job + ".0";
        planned[step] = k < kJobs / 2 ? "zm3" : "zm2";
        plan += step + " " + planned[step] + "\n";
    }
    std::string plan_file = c.writeFile(u, "plan", plan);
    // The negotiator starts nothing by itself.
    EXPECT_TRUE(ranOn().empty());

    // A user who is no administrator may start nothing.
    int code = -1;
    std::string refused =
        c.runAs(u, 0, {binDir() + "/zv_test_ext_scheduler", "-p", plan_file, "-r", "2", "-i", "10"}, &code);
    EXPECT_EQ(code, 0) << refused;
    int requests = 0;
    for (const std::string &l : linesOf(refused))
        if (l.rfind("start ", 0) == 0) {
            requests++;
            EXPECT_NE(l.find("-> -7"), std::string::npos) << l;
        }
    EXPECT_GE(requests, kJobs) << refused;

    std::string log =
        c.command(0, {"zv_test_ext_scheduler", "-p", plan_file, "-n", std::to_string(kJobs)}, &code);
    EXPECT_EQ(code, 0) << log;
    EXPECT_NE(log.find("started 20"), std::string::npos) << log;
    ASSERT_TRUE(c.waitFor(
        "every job in the history", [&] { return static_cast<int>(ranOn().size()) == kJobs; }, 120))
        << log;
    auto ran = ranOn();
    for (auto &p : planned) {
        SCOPED_TRACE(p.first);
        ASSERT_EQ(ran[p.first].size(), 1u);
        EXPECT_EQ(ran[p.first][0], p.second);
    }
}

// An administrator's preempt and resume of a running job: the resumed step waits for the outside
// scheduler, which restarts it; it completes once, on its own machine.
TEST_F(ExtScheduler, APreemptedJobIsRestartedByTheScheduler) {
    std::string out, job = c.submit(u, 0, "waits.cmd", &out);
    ASSERT_FALSE(job.empty()) << out;
    std::string step = job + ".0";
    std::string plan_file = c.writeFile(u, "plan", step + " zm3\n");
    int code = -1;
    std::string log = c.command(0, {"zv_test_ext_scheduler", "-p", plan_file, "-n", "1"}, &code);
    ASSERT_NE(log.find("start " + step + " on zm3 -> 0"), std::string::npos) << log;
    ASSERT_TRUE(c.waitFor("the job running", [&] { return c.stepState(u, step) == "R"; }));
    c.command(0, {"zvpreempt", step}, &code);
    EXPECT_EQ(code, 0);
    // Its processes stopped (Preempted, not only Preempt Pending) before it can be resumed.
    ASSERT_TRUE(c.waitFor("the job preempted", [&] {
        for (const std::string &l : linesOf(c.log(0, "NegotiatorLog")))
            if (l.find(step + " state change ") != std::string::npos &&
                l.find("->Preempted(new)") != std::string::npos)
                return true;
        return false;
    }));
    c.command(0, {"zvpreempt", "-r", step}, &code);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(c.logHas(0, "NegotiatorLog", "Step " + step + " enqueued system preempted", 60));
    log = c.command(0, {"zv_test_ext_scheduler", "-n", "1", "-i", "50"}, &code);
    EXPECT_NE(log.find("start " + step + " on - -> 0"), std::string::npos) << log;
    ASSERT_TRUE(c.waitFor("the job running again", [&] { return c.stepState(u, step) == "R"; }));
    c.writeFile(u, "go", "");
    ASSERT_TRUE(c.waitFor(
        "the job in the history", [&] { return ranOn().count(step) == 1; }, 120));
    auto ran = ranOn()[step];
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0], "zm3");
    EXPECT_EQ(linesOf(slurp(c.home(u) + "/starts")).size(), 1u);
}

// Without a plan the scheduler tries the machines by name: the busy one answers -10, and the
// step runs where the next try puts it.
TEST_F(ExtScheduler, ABusyMachineIsRefusedAndTheNextOneTakesTheStep) {
    std::string out, first = c.submit(u, 0, "waits.cmd", &out);
    ASSERT_FALSE(first.empty()) << out;
    std::string plan_file = c.writeFile(u, "plan", first + ".0 zm2\n");
    int code = -1;
    std::string log = c.command(0, {"zv_test_ext_scheduler", "-p", plan_file, "-n", "1"}, &code);
    ASSERT_NE(log.find("start " + first + ".0 on zm2 -> 0"), std::string::npos) << log;
    ASSERT_TRUE(c.waitFor("the first job running", [&] { return c.stepState(u, first + ".0") == "R"; }));
    std::string second = c.submit(u, 0, "waits.cmd", &out);
    ASSERT_FALSE(second.empty()) << out;
    std::string step = second + ".0";
    log = c.command(0, {"zv_test_ext_scheduler", "-n", "1"}, &code);
    EXPECT_NE(log.find("start " + step + " on zm2 -> -10"), std::string::npos) << log;
    EXPECT_NE(log.find("start " + step + " on zm3 -> 0"), std::string::npos) << log;
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Machine zm2 busy: total_starters_inuse=1 max_starters=1"));
    c.writeFile(u, "go", "");
    ASSERT_TRUE(c.waitFor(
        "both jobs in the history", [&] { return ranOn().size() == 2; }, 120));
    auto ran = ranOn();
    EXPECT_EQ(ran[first + ".0"], std::vector<std::string>{"zm2"});
    EXPECT_EQ(ran[step], std::vector<std::string>{"zm3"});
}

}  // namespace
