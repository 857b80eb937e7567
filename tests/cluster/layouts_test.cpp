// Parallel steps laid out by the job command file, on a manager and three execute nodes of two
// starters each, under backfill and gang, with the negotiator at its default flags (the placement a
// site runs): every task runs once, with its task id, on the machine the listing names for it, and
// the history says Completed. A step whose master ends before the other machines' tasks ran is not
// told it completed.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <map>
#include <set>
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
    // The node minimum and maximum zvq -l shows for each node; empty: one blocking node, shown
    // with its total tasks.
    std::vector<std::pair<int, int>> nodes;
};

const Layout kLayouts[] = {
    {"geometry of three groups",
     "# @ task_geometry = {(0,3) (1,4) (2)}\n",
     {{0, 3}, {1, 4}, {2}},
     5,
     {{1, 1}, {1, 1}, {1, 1}}},
    {"geometry whose first group holds neither task 0 nor the most tasks",
     "# @ task_geometry = {(4) (0,2) (3,1)}\n",
     {{4}, {0, 2}, {3, 1}},
     5,
     {{1, 1}, {1, 1}, {1, 1}}},
    {"blocking 2", "# @ total_tasks = 6\n# @ blocking = 2\n", {}, 6, {}},
    {"blocking unlimited", "# @ total_tasks = 5\n# @ blocking = unlimited\n", {}, 5, {}},
    {"total_tasks over a node range", "# @ node = 2,3\n# @ total_tasks = 4\n", {}, 4, {{2, 2}}},
    {"total_tasks over three nodes", "# @ node = 3\n# @ total_tasks = 5\n", {}, 5, {{2, 2}, {1, 1}}},
    {"tasks_per_node", "# @ node = 2\n# @ tasks_per_node = 2\n", {}, 4, {{2, 2}}},
};

// One node of the long listing: its minimum, maximum (or total tasks) and actual machines, and
// the machines of its tasks' instances.
struct ListedNode {
    int min = -1, max = -1, total = -1, actual = -1;
    std::set<std::string> hosts;
};

std::vector<ListedNode> listedNodes(const std::string &listing) {
    std::vector<ListedNode> out;
    std::istringstream in(listing);
    std::string line;
    bool master = false;
    auto value = [&](const char *key, int &v) {
        size_t at = line.find(key);
        if (at != std::string::npos) v = std::atoi(line.c_str() + line.find(':', at) + 1);
    };
    while (std::getline(in, line)) {
        if (line == "Node") {
            out.emplace_back();
            master = false;
            continue;
        }
        if (out.empty()) continue;
        ListedNode &n = out.back();
        value("   Node minimum    :", n.min);
        value("   Node maximum    :", n.max);
        value("   Node actual     :", n.actual);
        value("   Total Tasks     :", n.total);
        if (line.find("   Master Task") == 0) master = true;
        if (line == "   Task") master = false;
        size_t at = line.find("Task Instance: ");
        if (!master && at != std::string::npos) {
            std::string v = line.substr(at + 15);
            n.hosts.insert(v.substr(0, v.find(':')));
        }
    }
    return out;
}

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
        // The nodes the step really has, each with as many machines as its tasks run on.
        std::vector<ListedNode> nodes = listedNodes(listing);
        EXPECT_EQ(nodes.size(), l.nodes.empty() ? 1u : l.nodes.size()) << listing;
        for (size_t k = 0; k < nodes.size(); k++) {
            SCOPED_TRACE("node " + std::to_string(k));
            EXPECT_EQ(nodes[k].actual, static_cast<int>(nodes[k].hosts.size())) << listing;
            if (l.nodes.empty()) {
                EXPECT_EQ(nodes[k].total, l.tasks) << listing;
            } else if (k < l.nodes.size()) {
                EXPECT_EQ(nodes[k].min, l.nodes[k].first) << listing;
                EXPECT_EQ(nodes[k].max, l.nodes[k].second) << listing;
                EXPECT_EQ(nodes[k].actual, l.nodes[k].first) << listing;
            }
        }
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

// How a parallel step whose master task ended ends: Completed when no other machine lost its part
// (its starters stood ready and were never asked, or their tasks ran and ended); Removed when a
// machine's starter was lost before its tasks started, with the reason in the job queue daemon's log
// and in the owner's mail.
struct HalfRunCase {
    const char *name;
    const char *crashPoint;  // STARTER_CRASH_POINT, or none
    bool masterOnly;         // the script runs on the master's machine only and exits 0
    bool completed;          // the history says Completed; else Removed
};

class HalfRun : public LayoutCluster, public ::testing::WithParamInterface<HalfRunCase> {};

TEST_P(HalfRun, AParallelStepIsCompletedUnlessAMachineLostItsPartBeforeItsTasksRan) {
    const HalfRunCase hc = GetParam();
    if (*hc.crashPoint) {
#ifndef ZV_CRASH_POINTS
        GTEST_SKIP() << "the starter has no crash points in this build (ZV_CRASH_POINTS)";
#endif
        c.set(std::string("STARTER_CRASH_POINT = ") + hc.crashPoint);
        c.allowSignal(9);
    }
    start("BACKFILL");
    if (IsSkipped() || HasFatalFailure()) return;
    std::string step;
    if (hc.masterOnly) {
        c.writeFile(u, "alone.sh", "#!/bin/sh\nexit 0\n");
        step = submit("alone", "# @ node = 3\n", c.home(u) + "/alone.sh", "");
    } else {
        step = submit("dies", "# @ node = 3\n# @ restart = no\n", binDir() + "/tkd", c.home(u) + "/task.sh");
    }
    ASSERT_FALSE(step.empty());
    // The master's own task need not wait.
    c.writeFile(u, step + ".go", "go\n");
    std::vector<std::string> crashed;
    auto killed = [&] {
        crashed.clear();
        for (size_t i = 1; i < 4; i++)
            if (c.log(i, "StarterLog").find(std::string("CRASH_POINT: ") + hc.crashPoint) !=
                std::string::npos)
                crashed.push_back(c.machine(i).name);
        return !crashed.empty();
    };
    if (*hc.crashPoint) {
        ASSERT_TRUE(c.waitFor("a starter killed at its task request", killed)) << c.listing();
    }
    std::string text;
    ASSERT_TRUE(inHistory(step, &text)) << c.listing();
    const std::string why = "Step " + step + " ended before the tasks of machine ";
    if (hc.completed) {
        EXPECT_NE(text.find("step " + step + " state Completed code 0 "), std::string::npos) << text;
        EXPECT_EQ(text.find("step " + step + " state Removed "), std::string::npos) << text;
        EXPECT_EQ(c.log(0, "SchedLog").find(why), std::string::npos);
        return;
    }
    killed();
    // The lost starter's report and the master's end reach the job queue daemon in either order
    // on a busy machine. When the end came first, the part is not counted lost, and the step ends
    // Completed with the master's failing code, never code 0. Only one end is ever told.
    bool removed = text.find("step " + step + " state Removed ") != std::string::npos;
    bool completed = text.find("step " + step + " state Completed ") != std::string::npos;
    EXPECT_NE(removed, completed) << text;
    if (completed) {
        EXPECT_EQ(text.find("step " + step + " state Completed code 0 "), std::string::npos) << text;
        return;
    }
    EXPECT_TRUE(c.logHas(0, "SchedLog", why)) << c.listing();
    // The owner is told why, by mail.
    EXPECT_TRUE(c.waitFor("the owner told why", [&] { return c.mailsWith(why) > 0; }));
    for (const auto &[id, hosts] : ran(step))
        for (const std::string &m : crashed)
            EXPECT_EQ(hosts.find(m + "\n"), std::string::npos) << "task " << id << " ran on " << m;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HalfRun,
    ::testing::Values(HalfRunCase{"MasterOnlyScript_Completed", "", true, true},
                      HalfRunCase{"StarterLostAtItsTaskRequest_Removed", "other_task_request", false, false}),
    [](const ::testing::TestParamInfo<HalfRunCase> &i) { return std::string(i.param.name); });

}  // namespace
