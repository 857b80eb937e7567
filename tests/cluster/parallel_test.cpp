// Parallel steps on a manager and three execute nodes: a step of node = 3 is held until it has its
// third machine, started on all, its master task (the task daemon's launcher) ordered to run once
// every node is ready, a task on each node as the owner, and the end on every machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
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
        // The negotiator at its default flags: the placement a site runs.
        c.negotiatorDebug("");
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
        // Each node's starter holds its own tasks in a container of its own, on one host.
        std::set<std::string> containers;
        for (size_t i = 1; i < 4; i++) {
            std::string l = starterLogs(i), key = step + " Step container: ";
            size_t at = l.find(key);
            if (at == std::string::npos || l.compare(at + key.size(), 4, "none") == 0) continue;
            std::stringstream f(l.substr(at + key.size(), l.find('\n', at) - at - key.size()));
            std::string kind, dir;
            f >> kind >> dir;
            if (!dir.empty() && dir.back() == '.') dir.pop_back();
            containers.insert(dir);
            std::string name = dir.substr(dir.rfind('/') + 1);
            for (int t = 0; t < 3; t++)
                for (auto &[pid, host] : runs(step, t))
                    if (host == c.machine(i).name) {
                        EXPECT_NE(slurp("/proc/" + std::to_string(pid) + "/cgroup").find("/" + name),
                                  std::string::npos)
                            << "task " << t << " (" << pid << ") of " << host << " is in " << name;
                    }
        }
        EXPECT_TRUE(containers.empty() || containers.size() == 3u) << "one container a node";
        c.writeFile(u, "go", "");
        EXPECT_TRUE(historyHas(step, "Completed", "COMPLETED", {"zm2", "zm3", "zm4"}, &text)) << text;
        // No node's end took another's tasks: each task ran to its own end, and no container is left.
        for (const std::string &d : containers)
            EXPECT_TRUE(c.waitFor("no " + d, [&] { return !std::filesystem::exists(d); }));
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
    // The starter a process runs below: the child of the execute-node daemon above it (a child the
    // starter forks on its way to a task bears the starter's name too).
    static pid_t starterAbove(pid_t p) {
        while (p > 1) {
            pid_t parent = Cluster::parentOf(p);
            if (parent <= 1) return -1;
            if (slurp("/proc/" + std::to_string(parent) + "/comm") == "Zelva_startd\n") return p;
            p = parent;
        }
        return -1;
    }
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
    // The sample job comes from the installed tree, which ctest's fixture install_tree makes.
    if (access((Cluster::shareDir() + "/parallel.cmd").c_str(), R_OK) != 0)
        GTEST_SKIP() << Cluster::shareDir()
                     << "/parallel.cmd is missing: the installed tree's sample, made by ctest's fixture "
                        "install_tree (run this test through ctest)";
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
    // The installed sample, with this tree's task daemon: each task names its own machine, not the
    // submitting one.
    std::string sample = slurp(Cluster::shareDir() + "/parallel.cmd");
    size_t at = sample.find("/opt/zelvane/sbin/tkd");
    ASSERT_NE(at, std::string::npos) << sample;
    sample.replace(at, strlen("/opt/zelvane/sbin/tkd"), binDir() + "/tkd");
    c.writeFile(u, "parallel.cmd", sample);
    std::string text, id = c.submit(u, 0, "parallel.cmd", &text);
    ASSERT_FALSE(id.empty()) << text;
    ASSERT_TRUE(c.waitFor("the sample's three tasks",
                          [&] {
                              std::string o = out("parallel");
                              return o.find("task 0 of 3 ") != std::string::npos &&
                                     o.find("task 1 of 3 ") != std::string::npos &&
                                     o.find("task 2 of 3 ") != std::string::npos;
                          }))
        << out("parallel") << err("parallel");
    std::set<std::string> hosts;
    std::string o = out("parallel");
    for (const char *m : {"zm2", "zm3", "zm4"})
        if (o.find(std::string(" on ") + m + " as " + u.name) != std::string::npos) hosts.insert(m);
    EXPECT_EQ((std::set<std::string>{"zm2", "zm3", "zm4"}), hosts) << o;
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
    // node = 4 on three execute nodes can never run: Not Run with the need and the capacity; a
    // serial job runs.
    {
        std::string id = c.submit(u, 0, jobFile("four", "4"), &text);
        ASSERT_FALSE(id.empty()) << text;
        EXPECT_TRUE(
            c.logHas(0, "NegotiatorLog", "2544-881 Step " + id + ".0 can never run: it needs 4 machines"));
        std::string serial = c.submit(u, 0, serialJob("between", ""), &text);
        ASSERT_FALSE(serial.empty()) << text;
        go();
        EXPECT_TRUE(c.waitFor("the serial job's end in the history", [&] {
            return history().find("step " + serial + ".0 state Completed") != std::string::npos;
        })) << history();
        stop();
        EXPECT_TRUE(runs(id + ".0", 0).empty());
        EXPECT_TRUE(c.waitFor("the step Not Run in the history", [&] {
            return history().find("step " + id + ".0 state Not Run") != std::string::npos;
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
        std::string id = c.submit(u, 0, jobFile("killed", "3", "", "# @ restart = yes\n"), &text);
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
        pid_t starter = starterAbove(task);
        ASSERT_GT(starter, 1);
        c.allowSignal(SIGKILL);
        ASSERT_EQ(0, kill(starter, SIGKILL));
        // Gone, or a zombie not yet reaped by this process (the subreaper of the cluster).
        auto gone = [](pid_t p) { return Cluster::parentOf(p) < 0; };
        EXPECT_TRUE(c.waitFor("the killed starter's task ended", [&] { return gone(task); }));
        EXPECT_TRUE(c.waitFor(
            "the step run again on every node",
            [&] {
                return runs(step, 0).size() == 2 && runs(step, 1).size() == 2 && runs(step, 2).size() == 2;
            },
            120))
            << out("killed") << err("killed");
        // Nothing of the first run runs beside the second.
        for (pid_t p : first_run) EXPECT_TRUE(gone(p)) << "task " << p << " of the first run";
        go();
        EXPECT_TRUE(historyHas(step, "Completed", "COMPLETED", {"zm2", "zm3", "zm4"}, &text)) << text;
        stop();
        nothingLeft(step);
    }
    EXPECT_TRUE(c.stopAll());
}

// Requests for a step's task manager that may not reach its starter, and an oversized list of
// process ids: each is answered as refused and starts nothing.
TEST_F(Parallel, RefusalsStartNothing) {
    // The tasks first send their starter more process ids than the step has instances.
    c.writeFile(u, "pids.sh",
                "#!/bin/sh\n" + binDir() +
                    "/zv_cluster_client pids 99 1 2 3 > pids.$ZELVA_TASK_ID\n"
                    "while [ ! -e go ]; do sleep 0.1; done\n");
    std::string text, id = c.submit(u, 0, jobFile("refused", "3"), &text);
    ASSERT_FALSE(id.empty()) << text;
    std::string step = id + ".0";
    ASSERT_TRUE(
        c.waitFor("three tasks running",
                  [&] { return !runs(step, 0).empty() && !runs(step, 1).empty() && !runs(step, 2).empty(); }))
        << out("refused") << err("refused");
    std::string port = std::to_string(c.portsOf("Zelva_startd")[0]);
    ClusterUser other = c.user("zvoth");
    ASSERT_FALSE(other.name.empty());
    auto ask = [&](const ClusterUser &who, size_t from, const std::string &step_id, const std::string &flag) {
        int code = -1;
        std::vector<std::string> argv = {"/usr/bin/env", "ZELVA_STEP_ID=" + step_id,
                                         "ZELVA_PROCESSOR_LIST=zm3", "ZELVA_STARTD_PORT=" + port,
                                         binDir() + "/tkd"};
        if (!flag.empty()) argv.push_back(flag);
        argv.push_back("/bin/true");
        std::string said = c.runAs(who, from, argv, &code);
        EXPECT_EQ(1, code) << said;
        EXPECT_NE(said.find("refused the step's task request (-8)"), std::string::npos) << said;
    };
    // Another user, on a machine of the step, for 130 and for 76.
    ask(other, 1, step, "");
    ask(other, 1, step, "-t");
    EXPECT_TRUE(c.logHas(2, "StartLog", "neither the step's owner nor root"));
    // The owner, from the central manager's machine (not one of the step's).
    ask(u, 0, step, "");
    EXPECT_TRUE(c.logHas(2, "StartLog", "is not on a machine of the step"));
    // A step the node does not run.
    ask(u, 1, id + ".9", "");
    EXPECT_TRUE(c.logHas(2, "StartLog", "PASS_OPEN_SOCKET: Job " + id + ".9 cannot find starter process."));

    // The open-socket channel of zm3's starter takes no connection of the owner's.
    // The starter of whichever task runs on zm3: its channel is in zm3's directory (the machines'
    // order in the placement is the negotiator's, and every node runs on this one host).
    pid_t starter = -1;
    std::string path;
    for (int t = 0; t < 3 && starter < 0; t++)
        for (const auto &run : runs(step, t)) {
            pid_t p = starterAbove(run.first);
            std::string candidate = c.machine(2).comm() + "/." + std::to_string(p) + "_pos_sun";
            if (p > 1 && std::filesystem::exists(candidate)) starter = p, path = candidate;
        }
    std::string listing;
    for (const auto &e : std::filesystem::directory_iterator(c.machine(2).comm()))
        listing += e.path().filename().string() + " ";
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " among " << listing;
    pid_t child = fork();
    if (child == 0) {
        if (setgid(u.gid) != 0 || setuid(u.uid) != 0) _exit(126);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) _exit(0);
        int command = 130;
        (void)!write(fd, &command, sizeof command);
        char b;
        _exit(read(fd, &b, 1) == 0 ? 0 : 1);  // closed without a word
    }
    int status = -1;
    ASSERT_TRUE(childEnded(child, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Nothing more started on the nodes: one manager each.
    for (size_t i = 1; i < 4; i++) {
        std::string all;
        for (const auto &e : std::filesystem::directory_iterator(c.machine(i).log()))
            if (e.path().filename().string().rfind("StarterLog", 0) == 0) all += slurp(e.path().string());
        size_t n = 0;
        for (size_t at = all.find(step + " All parallel task started"); at != std::string::npos;
             at = all.find(step + " All parallel task started", at + 1))
            n++;
        EXPECT_EQ(1u, n) << c.machine(i).name;
    }
    go();
    EXPECT_TRUE(historyHas(step, "Completed", "COMPLETED", {"zm2", "zm3", "zm4"}, &text)) << text;
    stop();
    nothingLeft(step);
    // The oversized list of ids: refused by each starter.
    c.writeFile(u, "task.sh", slurp(c.home(u) + "/pids.sh"));
    std::string id2 = c.submit(u, 0, jobFile("pids", "3"), &text);
    ASSERT_FALSE(id2.empty()) << text;
    for (int t = 0; t < 3; t++)
        EXPECT_TRUE(c.waitFor("the answer to task " + std::to_string(t) + "'s ids", [&] {
            return slurp(c.home(u) + "/pids." + std::to_string(t)) == "answer -1\n";
        })) << slurp(c.home(u) + "/pids." + std::to_string(t));
    go();
    EXPECT_TRUE(historyHas(id2 + ".0", "Completed", "COMPLETED", {"zm2", "zm3", "zm4"}, &text)) << text;
    stop();
    nothingLeft(id2 + ".0");
    EXPECT_TRUE(c.stopAll());
}

}  // namespace
