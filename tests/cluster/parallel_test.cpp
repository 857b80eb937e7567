// Parallel steps on a manager and three execute nodes: a step of node = 3 is held until it has its
// third machine, started on all, its master task (the task daemon's launcher) ordered to run once
// every node is ready, a task on each node as the owner, and the end on every machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class Parallel : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvcancel", "zv_history_dump", "tkd"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.machines(4);
        // zm1: central manager and job queue daemon; zm2, zm3, zm4: execute nodes.
        c.machine(0).startd = false;
        for (size_t i = 1; i < 4; i++) c.machine(i).schedd = false;
        c.machine(0).stanza = "\tNEGOTIATOR_DEBUG = D_FULLDEBUG D_NEGOTIATE D_PROC\n";
        c.set(extra_config);
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvpar");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        // Each task says where it runs and as whom, then waits for its owner's "go".
        c.writeFile(u, "task.sh",
                    "#!/bin/sh\necho \"task=$ZELVA_TASK_ID of $ZELVA_NTASKS on $ZELVA_HOSTNAME uid=$(id -u) "
                    "list=$ZELVA_PROCESSOR_LIST\"\nwhile [ ! -e go ]; do sleep 0.1; done\necho \"done=$ZELVA_TASK_ID\"\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of four machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    }

    std::string jobFile(const std::string &name, const std::string &nodes, const std::string &tkd_flags = "",
                        const std::string &more = "") {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "# @ job_name = " + name + "\n# @ job_type = parallel\n# @ node = " + nodes + "\n" + more +
                        "# @ executable = " + binDir() + "/tkd\n# @ arguments = " + tkd_flags + " ./task.sh\n" +
                        "# @ output = " + name + ".out\n# @ error = " + name + ".err\n# @ queue\n");
        return file;
    }
    std::string out(const std::string &name) { return slurp(c.home(u) + "/" + name + ".out"); }
    std::string err(const std::string &name) { return slurp(c.home(u) + "/" + name + ".err"); }
    // Each machine's starter log, all of it.
    std::string starterLogs(size_t i) {
        std::string all;
        for (const auto &e : std::filesystem::directory_iterator(c.machine(i).log())) {
            std::string n = e.path().filename().string();
            if (n.rfind("StarterLog", 0) == 0) all += slurp(e.path().string());
        }
        return all;
    }
    // The history holds the step, ended in state, on each of the three nodes in that state.
    bool historyHas(const std::string &step, const std::string &state, std::string *text) {
        return c.waitFor(step + " " + state + " in the history on the three nodes", [&] {
            *text = runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
            if (text->find("step " + step + " state " + state + " ") == std::string::npos) return false;
            for (const char *m : {"zm2", "zm3", "zm4"})
                if (text->find(std::string("machine ") + step + " " + m + " " + state) == std::string::npos)
                    return false;
            return true;
        });
    }
    // No task and no step directory left on any node.
    void nothingLeft(const std::string &step) {
        EXPECT_TRUE(c.waitFor("no task process of the step left", [&] {
            return c.processes("/bin/sh", "task.sh").empty() && c.processes(binDir() + "/tkd").empty();
        }));
        for (size_t i = 1; i < 4; i++)
            EXPECT_TRUE(c.waitFor("no step directory left on " + c.machine(i).name, [&] {
                return !std::filesystem::exists(c.machine(i).execute() + "/" + step);
            }));
    }
    // The run of one node = 3 job as far as its end: placed on the three nodes, every task
    // running as the owner, the ids of the instances with each starter, Completed.
    void runsOnThreeNodes(const std::string &name, const std::string &flags) {
        std::string text, id = c.submit(u, 0, jobFile(name, "3", flags), &text);
        ASSERT_FALSE(id.empty()) << text;
        std::string step = id + ".0";
        ASSERT_TRUE(c.waitFor("three tasks running", [&] {
            std::string o = out(name);
            return o.find("task=0 ") != std::string::npos && o.find("task=1 ") != std::string::npos &&
                   o.find("task=2 ") != std::string::npos;
        })) << out(name) << err(name);
        EXPECT_EQ("R", c.stepState(u, step));
        std::string o = out(name);
        std::set<std::string> hosts;
        std::string order;
        for (int t = 0; t < 3; t++) {
            size_t at = o.find("task=" + std::to_string(t) + " of 3 on ");
            ASSERT_NE(at, std::string::npos) << o;
            std::string line = o.substr(at, o.find('\n', at) - at);
            std::stringstream f(line);
            std::string w, of, n, on, host, uid, list;
            f >> w >> of >> n >> on >> host >> uid;
            hosts.insert(host);
            EXPECT_EQ("uid=" + std::to_string(u.uid), uid) << line;
            order += host + " ";
        }
        EXPECT_EQ((std::set<std::string>{"zm2", "zm3", "zm4"}), hosts) << o;
        // The master task's node knows every task's machine, in task order.
        EXPECT_EQ(order, hostsOf(o)) << o;
        // The start order reached the master task's node only once every node was ready.
        std::string slog = c.log(0, "ScheddLog");
        for (size_t i = 1; i < 4; i++)
            EXPECT_TRUE(c.waitFor("the process ids with " + c.machine(i).name + "'s starter", [&] {
                return starterLogs(i).find("Received task instance pids") != std::string::npos;
            })) << starterLogs(i);
        c.writeFile(u, "go", "");
        EXPECT_TRUE(historyHas(step, "Completed", &text)) << text;
        o = out(name);
        for (int t = 0; t < 3; t++) EXPECT_NE(o.find("done=" + std::to_string(t)), std::string::npos) << o;
        nothingLeft(step);
        unlink((c.home(u) + "/go").c_str());
    }
    // The processor list of the tasks, as the first task saw it.
    static std::string hostsOf(const std::string &o) {
        size_t at = o.find("list=");
        return at == std::string::npos ? std::string() : o.substr(at + 5, o.find('\n', at) - at - 5);
    }

    std::string extra_config;
    Cluster c;
    ClusterUser u;
};

TEST_F(Parallel, ANodeThreeJobRunsATaskOnEveryNodeAndCompletes) {
    ASSERT_NO_FATAL_FAILURE(runsOnThreeNodes("par", ""));
    ASSERT_NO_FATAL_FAILURE(runsOnThreeNodes("part", "-t"));
    EXPECT_TRUE(c.stopAll());
}

}  // namespace
