// Parallel steps laid out by the job command file, on a manager and three execute nodes of two
// starters each, under backfill and gang, with the negotiator at its default flags (the placement a
// site runs): every task runs once, with its task id, on the machine the listing names for it, and
// the history says Completed. A step whose master ends before the other machines' tasks ran is not
// told it completed.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

struct Layout {
    const char *name;
    const char *keywords;
    // The task ids of each node, for a task geometry; empty: the ids count up over the nodes.
    std::vector<std::vector<int>> geometry;
    int tasks;
};

const Layout kLayouts[] = {
    {"geometry of three groups", "# @ task_geometry = {(0,3) (1,4) (2)}\n", {{0, 3}, {1, 4}, {2}}, 5},
    {"blocking 2", "# @ total_tasks = 6\n# @ blocking = 2\n", {}, 6},
    {"blocking unlimited", "# @ total_tasks = 5\n# @ blocking = unlimited\n", {}, 5},
    {"total_tasks over a node range", "# @ node = 2,3\n# @ total_tasks = 4\n", {}, 4},
    {"total_tasks over three nodes", "# @ node = 3\n# @ total_tasks = 5\n", {}, 5},
    {"tasks_per_node", "# @ node = 2\n# @ tasks_per_node = 2\n", {}, 4},
};

class LayoutCluster : public ::testing::Test {
protected:
    void start(const std::string &scheduler) {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvcancel", "zv_history_dump", "tkd"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        std::vector<int> two;
        if (scheduler == "GANG") {
            // The gang matrix has a column per CPU: two CPUs for the two starters of a node.
            cpu_set_t mine;
            if (sched_getaffinity(0, sizeof mine, &mine) != 0) GTEST_SKIP() << "no CPU affinity";
            for (int k = 0; k < CPU_SETSIZE && two.size() < 2; k++)
                if (CPU_ISSET(k, &mine)) two.push_back(k);
            if (two.size() < 2) GTEST_SKIP() << "fewer than two CPUs";
            c.set("GANG_MATRIX_TIME_SLICE = 2");
        }
        c.executeNodes(3);
        for (size_t i = 1; i < 4; i++) {
            c.machine(i).stanza = "\tMAX_STARTERS = 2\n";
            c.machine(i).cpus = two;
        }
        c.negotiatorDebug("");
        c.set("SCHEDULER_TYPE = " + scheduler);
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvlay");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        // Each task notes its machine under its step and id, then waits for its step's "go".
        c.writeFile(u, "task.sh",
                    "#!/bin/sh\necho \"$ZELVA_HOSTNAME\" >> \"$HOME/ran.$ZELVA_STEP_ID.$ZELVA_TASK_ID\"\n"
                    "while [ ! -e \"$HOME/$ZELVA_STEP_ID.go\" ]; do sleep 0.1; done\n");
        c.startAll();
        started = true;
        ASSERT_TRUE(c.waitFor("the daemons of four machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    }
    void TearDown() override {
        if (!started) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
    }

    std::string submit(const std::string &name, const std::string &keywords, const std::string &exe,
                       const std::string &args) {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "# @ job_name = " + name + "\n# @ job_type = parallel\n" + keywords +
                        "# @ wall_clock_limit = 00:05:00\n# @ executable = " + exe + "\n# @ arguments = " +
                        args + "\n# @ output = " + name + ".out\n# @ error = " + name + ".err\n# @ queue\n");
        std::string out, id = c.submit(u, 0, file, &out);
        EXPECT_FALSE(id.empty()) << out;
        return id.empty() ? id : id + ".0";
    }
    // The ran.<step>.<id> files: each task id with the machines it noted.
    std::map<int, std::string> ran(const std::string &step) {
        std::map<int, std::string> out;
        std::string prefix = "ran." + step + ".";
        for (const auto &e : std::filesystem::directory_iterator(c.home(u))) {
            std::string f = e.path().filename().string();
            if (f.rfind(prefix, 0) != 0) continue;
            out[std::atoi(f.c_str() + prefix.size())] = slurp(e.path().string());
        }
        return out;
    }
    std::string history() {
        return runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
    }
    bool inHistory(const std::string &step, std::string *text) {
        return c.waitFor(
            step + " in the history",
            [&] {
                *text = history();
                return text->find("step " + step + " state ") != std::string::npos;
            },
            120);
    }

    // The machine of each task id as the long listing places the step's task instances: a task
    // geometry's ids node by node, else counting up over the nodes' tasks.
    static std::map<int, std::string> placed(const std::string &listing, const Layout &l) {
        std::map<int, std::string> out;
        std::istringstream in(listing);
        std::string line;
        int node = -1, next = 0;
        size_t in_node = 0;
        bool master = false;
        while (std::getline(in, line)) {
            if (line == "Node") {
                node++;
                in_node = 0;
            } else if (line.find("   Master Task") == 0) {
                master = true;
            } else if (line == "   Task") {
                master = false;
            } else if (!master && line.find("Task Instance: ") != std::string::npos) {
                std::string v = line.substr(line.find("Task Instance: ") + 15);
                std::string host = v.substr(0, v.find(':'));
                int id = next++;
                if (!l.geometry.empty()) {
                    const std::vector<int> &g = l.geometry[static_cast<size_t>(node)];
                    id = in_node < g.size() ? g[in_node] : -1;
                }
                in_node++;
                out[id] = host;
            }
        }
        return out;
    }

    Cluster c;
    ClusterUser u;
    bool started = false;
};

class Layouts : public LayoutCluster, public ::testing::WithParamInterface<const char *> {};

TEST_P(Layouts, EveryTaskRunsOnceWithItsIdOnTheMachineTheListingNamesAndTheStepCompletes) {
    start(GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    int row = 0;
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(l.name);
        std::string name = "L" + std::to_string(row++);
        std::string step = submit(name, l.keywords, binDir() + "/tkd", c.home(u) + "/task.sh");
        if (step.empty()) continue;
        bool all = c.waitFor(
            "every task of " + step + " running",
            [&] { return static_cast<int>(ran(step).size()) == l.tasks; }, 120);
        EXPECT_TRUE(all) << c.listing() << slurp(c.home(u) + "/" + name + ".err")
                         << tail(c.log(0, "NegotiatorLog"), 40);
        std::string listing = c.command(0, {"zvq", "-l", step});
        std::map<int, std::string> where = placed(listing, l), got = ran(step);
        EXPECT_EQ(static_cast<int>(where.size()), l.tasks) << listing;
        for (int id = 0; id < l.tasks; id++) {
            SCOPED_TRACE("task " + std::to_string(id));
            ASSERT_TRUE(where.count(id)) << listing;
            // Once, on its machine.
            EXPECT_EQ(got[id], where[id] + "\n") << listing;
        }
        EXPECT_EQ(got.size(), static_cast<size_t>(l.tasks));
        c.writeFile(u, step + ".go", "go\n");
        std::string text;
        if (!inHistory(step, &text)) {
            c.command(0, {"zvcancel", step});
            ADD_FAILURE() << step << " never ended\n" << c.listing();
            continue;
        }
        EXPECT_NE(text.find("step " + step + " state Completed code 0 "), std::string::npos) << text;
    }
    EXPECT_EQ(c.log(0, "NegotiatorLog").find("LOCK ORDER:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Schedulers, Layouts, ::testing::Values("BACKFILL", "GANG"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param) == "GANG" ? std::string("Gang")
                                                                   : std::string("Backfill");
                         });

class HalfRun : public LayoutCluster {};

// The master task ends at once, asking no other machine for its tasks: the step did not run as it
// was laid out. The history does not say Completed; the job queue daemon's log says why.
TEST_F(HalfRun, AStepWhoseOtherMachinesNeverRanTheirTasksIsNotCompleted) {
    start("BACKFILL");
    if (IsSkipped() || HasFatalFailure()) return;
    c.writeFile(u, "alone.sh", "#!/bin/sh\nexit 0\n");
    std::string step = submit("alone", "# @ node = 3\n", c.home(u) + "/alone.sh", "");
    ASSERT_FALSE(step.empty());
    std::string text;
    ASSERT_TRUE(inHistory(step, &text)) << c.listing();
    EXPECT_EQ(text.find("step " + step + " state Completed "), std::string::npos) << text;
    EXPECT_NE(text.find("step " + step + " state Removed "), std::string::npos) << text;
    EXPECT_TRUE(c.logHas(0, "SchedLog", "Step " + step + " ended before the tasks of machine "))
        << c.listing();
}

}  // namespace
