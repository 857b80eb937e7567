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
        // zm4 runs one step at a time: a serial job there makes it busy for a parallel one.
        c.machine(3).stanza = "\tMAX_STARTERS = 1\n";
        // Machines a parallel step holds without starting are given back after five seconds.
        c.set("NEGOTIATOR_PARALLEL_HOLD = 5");
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvpar");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        // Each task says where it runs and as whom, then waits for its owner's "go".
        c.writeFile(u, "task.sh",
                    "#!/bin/sh\necho \"task=$ZELVA_TASK_ID of $ZELVA_NTASKS on $ZELVA_HOSTNAME uid=$(id -u) "
                    "list=$ZELVA_PROCESSOR_LIST\"\necho \"$$ $ZELVA_HOSTNAME\" >> "
                    "\"runs.$ZELVA_STEP_ID.$ZELVA_TASK_ID\"\n"
                    "while [ ! -e go ]; do sleep 0.1; done\necho \"done=$ZELVA_TASK_ID\"\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of four machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    }

    std::string jobFile(const std::string &name, const std::string &nodes, const std::string &tkd_flags = "",
                        const std::string &more = "") {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "# @ job_name = " + name + "\n# @ job_type = parallel\n# @ node = " + nodes + "\n" +
                        more + "# @ executable = " + binDir() + "/tkd\n# @ arguments = " + tkd_flags +
                        " ./task.sh\n" + "# @ output = " + name + ".out\n# @ error = " + name +
                        ".err\n# @ queue\n");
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
    // The history holds the step, ended in state, and on each of the three nodes node_state.
    bool historyHas(const std::string &step, const std::string &state, const std::string &node_state,
                    const std::vector<std::string> &nodes, std::string *text) {
        return c.waitFor(step + " " + state + " in the history", [&] {
            *text = runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
            if (text->find("step " + step + " state " + state + " ") == std::string::npos) return false;
            int listed = 0;
            for (size_t at = text->find("machine " + step + " "); at != std::string::npos;
                 at = text->find("machine " + step + " ", at + 1))
                listed++;
            for (const std::string &m : nodes)
                if (text->find("machine " + step + " " + m + " " + node_state) == std::string::npos)
                    return false;
            return listed == static_cast<int>(nodes.size());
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
        ASSERT_TRUE(c.waitFor("three tasks running",
                              [&] {
                                  std::string o = out(name);
                                  return o.find("task=0 ") != std::string::npos &&
                                         o.find("task=1 ") != std::string::npos &&
                                         o.find("task=2 ") != std::string::npos;
                              }))
            << out(name) << err(name);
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
        // The order to start the master task went out only once every node was ready.
        std::string slog = c.log(0, "SchedLog");
        size_t order_at = slog.find("START_EXEC: Step " + step + " InitiateExecOutbound sent");
        EXPECT_NE(order_at, std::string::npos) << slog;
        for (const char *m : {"zm2", "zm3", "zm4"}) {
            size_t ready = slog.find("Step " + step + " receiving status READY from Startd on machine " + m);
            EXPECT_LT(ready, order_at) << m;
        }
        for (size_t i = 1; i < 4; i++)
            EXPECT_TRUE(c.waitFor("the process ids with " + c.machine(i).name + "'s starter", [&] {
                return starterLogs(i).find("Received task instance pids") != std::string::npos;
            })) << starterLogs(i);
        c.writeFile(u, "go", "");
        EXPECT_TRUE(historyHas(step, "Completed", "COMPLETED", {"zm2", "zm3", "zm4"}, &text)) << text;
        o = out(name);
        for (int t = 0; t < 3; t++) EXPECT_NE(o.find("done=" + std::to_string(t)), std::string::npos) << o;
        nothingLeft(step);
        unlink((c.home(u) + "/go").c_str());
    }
    // A job that waits on the owner's "go" file, placed by its requirements.
    std::string serialJob(const std::string &name, const std::string &requirements) {
        std::string file = name + ".cmd";
        c.writeFile(
            u, file,
            "#!/bin/sh\n# @ job_name = " + name + "\n# @ output = " + name + ".out\n# @ error = " + name +
                ".err\n" + (requirements.empty() ? "" : "# @ requirements = " + requirements + "\n") +
                "# @ queue\necho started > " + name + ".started\nwhile [ ! -e go ]; do sleep 0.1; done\n");
        return file;
    }
    std::string history() {
        return runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
    }
    // The processes of the tasks that still run, by pid, with their machine.
    std::map<pid_t, std::string> runs(const std::string &step, int task) {
        std::map<pid_t, std::string> out;
        std::stringstream f(slurp(c.home(u) + "/runs." + step + "." + std::to_string(task)));
        pid_t pid;
        std::string host;
        while (f >> pid >> host) out[pid] = host;
        return out;
    }
    void go() { c.writeFile(u, "go", ""); }
    void stop() { unlink((c.home(u) + "/go").c_str()); }

    // The processor list of the tasks, as the first task saw it.
    static std::string hostsOf(const std::string &o) {
        size_t at = o.find("list=zm");
        return at == std::string::npos ? std::string() : o.substr(at + 5, o.find('\n', at) - at - 5);
    }

    Cluster c;
    ClusterUser u;
};

TEST_F(Parallel, ANodeThreeJobRunsATaskOnEveryNodeAndCompletes) {
    ASSERT_NO_FATAL_FAILURE(runsOnThreeNodes("par", ""));
    ASSERT_NO_FATAL_FAILURE(runsOnThreeNodes("part", "-t"));
    // With the switch tables the execute-node daemon's, the master task's start is registered.
    c.set("SWITCH_TABLE_MODE = 0");
    c.writeConfig();
    ASSERT_NO_FATAL_FAILURE(runsOnThreeNodes("parsw", "-t"));
    bool registered = false;
    for (size_t i = 1; i < 4; i++)
        registered = registered || c.log(i, "StartLog").find("Master Task Started received from Starter") !=
                                       std::string::npos;
    EXPECT_TRUE(registered);
    EXPECT_TRUE(c.stopAll());
}

// One cluster, one row after the other; every row leaves no process of its steps behind.
TEST_F(Parallel, PlacementsRefusalsAndEnds) {
    std::string text;
    // node = 2,3 with a node busy: it runs on the two that are free.
    {
        std::string busy = c.submit(u, 0, serialJob("busy", "(Machine == \"zm4\")"), &text);
        ASSERT_FALSE(busy.empty()) << text;
        ASSERT_TRUE(c.waitFor("the busy job running on zm4",
                              [&] { return std::filesystem::exists(c.home(u) + "/busy.started"); }));
        std::string id = c.submit(u, 0, jobFile("two", "2,3"), &text);
        ASSERT_FALSE(id.empty()) << text;
        ASSERT_TRUE(c.waitFor("two tasks running",
                              [&] { return !runs(id + ".0", 0).empty() && !runs(id + ".0", 1).empty(); }))
            << out("two") << err("two");
        go();
        EXPECT_TRUE(historyHas(id + ".0", "Completed", "COMPLETED", {"zm2", "zm3"}, &text)) << text;
        EXPECT_TRUE(historyHas(busy + ".0", "Completed", "COMPLETED", {"zm4"}, &text)) << text;
        EXPECT_TRUE(runs(id + ".0", 2).empty());
        stop();
        nothingLeft(id + ".0");
    }
    // node = 4: held, given back at the hold interval and never started; a serial job runs.
    {
        std::string id = c.submit(u, 0, jobFile("four", "4"), &text);
        ASSERT_FALSE(id.empty()) << text;
        EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Released processors held by step " + id + ".0"));
        std::string serial = c.submit(u, 0, serialJob("between", ""), &text);
        ASSERT_FALSE(serial.empty()) << text;
        go();
        EXPECT_TRUE(c.waitFor("the serial job's end in the history", [&] {
            return history().find("step " + serial + ".0 state Completed") != std::string::npos;
        })) << history();
        stop();
        EXPECT_EQ("I", c.stepState(u, id + ".0"));
        EXPECT_TRUE(runs(id + ".0", 0).empty());
        int code = -1;
        c.commandAs(u, 0, {"zvcancel", id}, &code);
        EXPECT_EQ(0, code);
        EXPECT_TRUE(c.waitFor("the held job removed", [&] {
            return history().find("step " + id + ".0 state Removed") != std::string::npos;
        })) << history();
    }
    // tasks_per_node = 4: the default scheduler runs one task per node; the step is not run.
    {
        std::string id = c.submit(u, 0, jobFile("perfour", "3", "", "# @ tasks_per_node = 4\n"), &text);
        ASSERT_FALSE(id.empty()) << text;
        EXPECT_TRUE(c.waitFor("the step not run", [&] {
            return history().find("step " + id + ".0 state Not Run") != std::string::npos;
        })) << history();
        EXPECT_TRUE(c.waitFor("the owner told why", [&] { return c.mailsWith("2544-852") > 0; }));
        EXPECT_TRUE(runs(id + ".0", 0).empty());
    }
    // zvcancel while it runs: removed on every node.
    {
        std::string id = c.submit(u, 0, jobFile("cancelled", "3"), &text);
        ASSERT_FALSE(id.empty()) << text;
        ASSERT_TRUE(c.waitFor("three tasks running",
                              [&] {
                                  return !runs(id + ".0", 0).empty() && !runs(id + ".0", 1).empty() &&
                                         !runs(id + ".0", 2).empty();
                              }))
            << out("cancelled") << err("cancelled");
        int code = -1;
        c.commandAs(u, 0, {"zvcancel", id}, &code);
        EXPECT_EQ(0, code);
        EXPECT_TRUE(historyHas(id + ".0", "Removed", "REMOVED", {"zm2", "zm3", "zm4"}, &text)) << text;
        nothingLeft(id + ".0");
    }
    // kill -9 of one node's starter while the step runs: its tasks end, the step is vacated on
    // every node and runs again to its end.
    {
        std::string id = c.submit(u, 0, jobFile("killed", "3"), &text);
        ASSERT_FALSE(id.empty()) << text;
        std::string step = id + ".0";
        ASSERT_TRUE(c.waitFor("three tasks running",
                              [&] {
                                  return runs(step, 0).size() == 1 && runs(step, 1).size() == 1 &&
                                         runs(step, 2).size() == 1;
                              }))
            << out("killed") << err("killed");
        std::vector<pid_t> first_run;
        for (int t = 0; t < 3; t++) first_run.push_back(runs(step, t).begin()->first);
        // Task 1 runs below its node's starter.
        pid_t task = first_run[1];
        pid_t starter = task;
        while (starter > 1 && slurp("/proc/" + std::to_string(starter) + "/comm") != "Zelva_starter\n")
            starter = Cluster::parentOf(starter);
        ASSERT_GT(starter, 1);
        c.allowSignal(SIGKILL);
        ASSERT_EQ(0, kill(starter, SIGKILL));
        EXPECT_TRUE(c.waitFor("the killed starter's task ended", [&] { return kill(task, 0) != 0; }));
        EXPECT_TRUE(c.waitFor(
            "the step run again on every node",
            [&] {
                return runs(step, 0).size() == 2 && runs(step, 1).size() == 2 && runs(step, 2).size() == 2;
            },
            120))
            << out("killed") << err("killed");
        // Nothing of the first run runs beside the second.
        for (pid_t p : first_run) EXPECT_NE(0, kill(p, 0)) << "task " << p << " of the first run";
        go();
        EXPECT_TRUE(historyHas(step, "Completed", "COMPLETED", {"zm2", "zm3", "zm4"}, &text)) << text;
        stop();
        nothingLeft(step);
    }
    EXPECT_TRUE(c.stopAll());
}

}  // namespace
