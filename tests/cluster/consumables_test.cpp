// Consumable resources on a real one-machine cluster: the node has ConsumableCpus(2) and all of
// its memory, the cluster one floating licence. Two jobs each ask for all the CPUs and the
// licence: the second starts only after the first ends, also when the negotiator is killed and
// restarted meanwhile (it counts the running job again from its job queue daemon's report).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class Consumables : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvstatus"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.set("PRESTARTED_STARTERS = 0");
        c.set("SCHEDULE_BY_RESOURCES = ConsumableCpus ConsumableMemory");
        c.set("FLOATING_RESOURCES = lic(1)");
        // A step refused for its consumables is looked at again soon.
        c.set("NEGOTIATOR_RESCAN_QUEUE = 3");
        c.machines(1);
        c.machine(0).stanza += "\tresources = ConsumableCpus(2) ConsumableMemory(ALL)\n";
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvcr");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.writeFile(u, "ledger", "");
        // The job says it started, then runs until the test lets it end.
        c.writeFile(u, "hold.cmd",
                    "#!/bin/sh\n# @ job_name = hold\n# @ output = /dev/null\n# @ error = /dev/null\n"
                    "# @ resources = ConsumableCpus(2) lic(1)\n# @ queue\n"
                    "echo \"start $ZELVA_STEP_ID\" >> \"$HOME/ledger\"\n"
                    "while [ ! -e \"$HOME/release\" ]; do sleep 0.2; done\n");
        c.allowSignal(9);
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    }
    bool started(const std::string &step) {
        return slurp(c.home(u) + "/ledger").find("start " + step + "\n") != std::string::npos;
    }
    // The negotiator refused the step for its consumables at least n times.
    bool refused(const std::string &step, size_t n) {
        return occurrences(c.log(0, "NegotiatorLog"), "called undoResolveResources for step " + step + " ") >=
               n;
    }
    std::string logs() {
        return tail(c.log(0, "NegotiatorLog"), 60) + "\n----\n" + tail(c.log(0, "SchedLog"), 30);
    }

    Cluster c;
    ClusterUser u;
};

TEST_F(Consumables, SecondJobWaitsForTheFirstAlsoAcrossANegotiatorRestart) {
    std::string out;
    std::string a = c.submit(u, 0, "hold.cmd", &out);
    ASSERT_FALSE(a.empty()) << out;
    ASSERT_TRUE(c.waitFor(
        "the first job started", [&] { return started(a + ".0"); }, 90))
        << logs();
    std::string b = c.submit(u, 0, "hold.cmd", &out);
    ASSERT_FALSE(b.empty()) << out;
    ASSERT_TRUE(c.waitFor(
        "the second job refused for its consumables", [&] { return refused(b + ".0", 1); }, 60))
        << logs();
    EXPECT_FALSE(started(b + ".0"));
    EXPECT_EQ(c.stepState(u, b + ".0"), "I");

    // While the first runs the floating view shows the licence taken, and the resource view the
    // node's memory, which nothing asks for, free in full as the node reported it.
    std::string r = c.runAs(u, 0, {binDir() + "/zvstatus", "-R"});
    std::smatch mem;
    ASSERT_TRUE(std::regex_search(r, mem, std::regex(R"(ConsumableMemory\+\((\d+),(\d+)\))"))) << r;
    EXPECT_EQ(mem[1], mem[2]) << r;
    EXPECT_NE(mem[1], "0") << r;
    std::string f = c.runAs(u, 0, {binDir() + "/zvstatus", "-F"});
    EXPECT_TRUE(std::regex_search(f, std::regex(R"((^|\n)lic\* +0 +1 *\n)"))) << f;

    // A new negotiator learns the first job runs and counts what it holds before it places the second.
    pid_t old = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(old, 0);
    size_t before =
        occurrences(c.log(0, "NegotiatorLog"), "called undoResolveResources for step " + b + ".0 ");
    ASSERT_EQ(kill(old, SIGKILL), 0);
    ASSERT_TRUE(c.waitFor(
        "the negotiator restarted and the second job refused again",
        [&] {
            pid_t now = c.daemonPid(0, "Zelva_negotiator");
            return now > 0 && now != old && refused(b + ".0", before + 1);
        },
        120))
        << logs();
    EXPECT_FALSE(started(b + ".0"));

    // The first ends: the second gets the CPUs and the licence.
    c.writeFile(u, "release", "");
    ASSERT_TRUE(c.waitFor(
        "the second job started", [&] { return started(b + ".0"); }, 90))
        << logs();
    EXPECT_TRUE(c.waitFor("both jobs done", [&] {
        return c.stepState(u, a + ".0").empty() && c.stepState(u, b + ".0").empty();
    }));
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

// A parallel step of three tasks on one node under backfill, each task asking one share of a
// consumable that the node or the cluster holds exactly three times: it runs and completes. One
// that asks more of a floating resource than the cluster has is told at once it can never run.
class ConsumablesOfTasks : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "tkd", "zv_history_dump"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.set("SCHEDULER_TYPE = BACKFILL");
        c.set("SCHEDULE_BY_RESOURCES = ConsumableCpus ConsumableMemory lic lid");
        c.set("FLOATING_RESOURCES = lic(3) lid(2)");
        c.set("NEGOTIATOR_RESCAN_QUEUE = 3");
        c.machines(1);
        c.machine(0).stanza += "\tMAX_STARTERS = 3\n\tresources = ConsumableCpus(3) ConsumableMemory(300)\n";
        // At the negotiator's default flags: the placement a site runs.
        c.negotiatorDebug("");
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvct");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        // Each task leaves a file named by its step and task id.
        c.writeFile(u, "task.sh", "#!/bin/sh\n: > \"$HOME/ran.$ZELVA_STEP_ID.$ZELVA_TASK_ID\"\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    }
    std::string submit(const std::string &name, const std::string &resources) {
        c.writeFile(u, name + ".cmd",
                    "# @ job_name = " + name +
                        "\n# @ job_type = parallel\n# @ node = 1\n# @ tasks_per_node = 3\n# @ resources = " +
                        resources + "\n# @ wall_clock_limit = 300\n# @ executable = " + binDir() +
                        "/tkd\n# @ arguments = ./task.sh\n# @ output = " + name +
                        ".out\n# @ error = " + name + ".err\n# @ queue\n");
        std::string out, id = c.submit(u, 0, name + ".cmd", &out);
        EXPECT_FALSE(id.empty()) << out;
        return id + ".0";
    }

    Cluster c;
    ClusterUser u;
};

TEST_F(ConsumablesOfTasks, ThreeTasksRunOnExactlyThreeSharesAndTooManyFloatingOnesNeverRun) {
    const struct {
        const char *name, *resources;
    } fit[] = {{"cpus", "ConsumableCpus(1)"}, {"memory", "ConsumableMemory(100)"}, {"lic", "lic(1)"}};
    for (const auto &f : fit) {
        SCOPED_TRACE(f.name);
        std::string step = submit(f.name, f.resources);
        // Leaving the listing is no proof: a removed or half-run step leaves it too. The history
        // says how it ended.
        std::string history;
        EXPECT_TRUE(c.waitFor(
            step + " completed in the history",
            [&] {
                history = runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
                return history.find("step " + step + " state ") != std::string::npos;
            },
            120))
            << c.listing() << tail(c.log(0, "NegotiatorLog"), 60);
        EXPECT_NE(history.find("step " + step + " state Completed code 0 "), std::string::npos) << history;
        for (int id = 0; id < 3; id++)
            EXPECT_TRUE(std::filesystem::exists(c.home(u) + "/ran." + step + "." + std::to_string(id)))
                << "task " << id;
        EXPECT_FALSE(std::filesystem::exists(c.home(u) + "/ran." + step + ".3"));
    }
    std::string never = submit("lid", "lid(1)");
    std::string history;
    EXPECT_TRUE(c.waitFor(
        "the lid step Not Run in the history",
        [&] {
            history = runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
            return history.find("step " + never + " state Not Run") != std::string::npos;
        }))
        << c.listing() << history;
    EXPECT_TRUE(c.logHas(0, "SchedLog", "2544-881 Step " + never + " can never run")) << c.listing();
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog",
                         "2544-881 Step " + never +
                             " can never run: it needs 3 of the floating resource lid, "
                             "and the configuration has 2."))
        << tail(c.log(0, "NegotiatorLog"), 60);
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

}  // namespace
