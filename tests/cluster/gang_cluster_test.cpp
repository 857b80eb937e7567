// Gang time slicing on a real cluster: a manager with the job queue daemon and two execute nodes,
// in slices of two seconds. Two jobs of two nodes each take both levels; each task notes on a
// ledger when it runs and ends after six seconds of running. The ledgers show the jobs by turns on
// each node, and each job's turns at once on both nodes. A node of a parallel job holds one
// initiator (the task daemon's master task runs beside the task), so a node has one CPU and two
// starters: one column, two levels.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// Ticks of a task closer than this belong to one run; runs of two steps may overlap, and the same
// step's runs on two nodes may start apart, by at most the switch margin: the time a switch takes
// to reach the tasks, which grows with the load as every bound of the harness does.
constexpr long long kRunGapMs = 1000;
const long long kSwitchMarginMs = static_cast<long long>(600 * zvtest::time_scale());

struct Turn {
    long long from, to;
};

class Gang : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zv_history_dump", "tkd"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        cpu_set_t mine;
        if (sched_getaffinity(0, sizeof mine, &mine) != 0) GTEST_SKIP() << "no CPU affinity";
        std::vector<int> two;
        for (int k = 0; k < CPU_SETSIZE && two.size() < 2; k++)
            if (CPU_ISSET(k, &mine)) two.push_back(k);
        if (two.size() < 2) GTEST_SKIP() << "fewer than two CPUs";
        c.machines(3);
        c.machine(0).startd = false;
        for (size_t i = 1; i < 3; i++) {
            c.machine(i).schedd = false;
            c.machine(i).cpus = node_cpus == 2 ? two : std::vector<int>{two[0]};
            c.machine(i).stanza = "\tMAX_STARTERS = 2\n\tSTARTD_DEBUG = D_FULLDEBUG D_STARTD\n" + node_stanza;
        }
        c.machine(0).stanza = "\tNEGOTIATOR_DEBUG = D_FULLDEBUG D_NEGOTIATE\n";
        c.set("SCHEDULER_TYPE = GANG");
        c.set("GANG_MATRIX_TIME_SLICE = 2");
        for (const std::string &l : settings) c.set(l);
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvgang");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        // Thirty ticks of a fifth of a second: six seconds of running, each tick on the ledger.
        c.writeFile(u, "task.sh",
                    "#!/bin/sh\nn=0\nwhile [ $n -lt 30 ]; do\n  echo \"$ZELVA_HOSTNAME $(date +%s%3N)\" >> "
                    "\"ledger.$ZELVA_STEP_ID.$ZELVA_TASK_ID\"\n  sleep 0.2\n  n=$((n+1))\ndone\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of three machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    }

    // A job of the tasks of long.sh, which trap SIGXCPU into xcpu.<step> and loop that many times
    // of 0.2 s (each pass running extra first), under the wall-clock limits given.
    std::string limitJob(const std::string &name, const std::string &limits, int passes,
                         const std::string &extra) {
        c.writeFile(
            u, "long.sh",
            "#!/bin/sh\ntrap 'echo \"$ZELVA_TASK_ID\" >> \"xcpu.$ZELVA_STEP_ID\"' XCPU\nn=0\nwhile [ $n "
            "-lt " +
                std::to_string(passes) + " ]; do\n" + extra + "  sleep 0.2\n  n=$((n+1))\ndone\n");
        std::string file = jobFile(name);
        std::string body = slurp(c.home(u) + "/" + file);
        size_t at = body.find("00:05:00");
        EXPECT_NE(at, std::string::npos);
        if (at == std::string::npos) return file;
        body.replace(at, 8, limits);
        at = body.find("./task.sh");
        body.replace(at, 9, "./long.sh");
        c.writeFile(u, file, body);
        return file;
    }
    std::string jobFile(const std::string &name) {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "# @ job_name = " + name + "\n# @ job_type = parallel\n# @ node = 2\n" +
                        "# @ wall_clock_limit = 00:05:00\n# @ executable = " + binDir() +
                        "/tkd\n# @ arguments = ./task.sh\n# @ output = " + name +
                        ".out\n# @ error = " + name + ".err\n# @ queue\n");
        return file;
    }
    // The ticks of a step on each node, from its tasks' ledgers, in order.
    std::map<std::string, std::vector<long long>> ticksOf(const std::string &step) {
        std::map<std::string, std::vector<long long>> ticks;
        for (const auto &e : std::filesystem::directory_iterator(c.home(u))) {
            std::string n = e.path().filename().string();
            if (n.rfind("ledger." + step + ".", 0) != 0) continue;
            std::istringstream in(slurp(e.path().string()));
            std::string host;
            long long ms;
            while (in >> host >> ms) ticks[host].push_back(ms);
        }
        for (auto &[host, t] : ticks) std::sort(t.begin(), t.end());
        return ticks;
    }
    // The runs of a step on each node.
    std::map<std::string, std::vector<Turn>> runsOf(const std::string &step) {
        std::map<std::string, std::vector<Turn>> runs;
        for (auto &[host, t] : ticksOf(step)) {
            for (long long x : t) {
                std::vector<Turn> &r = runs[host];
                if (r.empty() || x - r.back().to > kRunGapMs)
                    r.push_back({x, x});
                else
                    r.back().to = x;
            }
        }
        return runs;
    }
    static std::string text(const std::vector<Turn> &rs) {
        std::string t;
        for (const Turn &r : rs)
            t += "[" + std::to_string(r.from % 100000) + "," + std::to_string(r.to % 100000) + "] ";
        return t;
    }

    // Submits a and b; both their steps' ids.
    void submitBoth(std::string &sa, std::string &sb) {
        std::string text_a, text_b;
        std::string a = c.submit(u, 0, jobFile("a"), &text_a);
        ASSERT_FALSE(a.empty()) << text_a;
        std::string b = c.submit(u, 0, jobFile("b"), &text_b);
        ASSERT_FALSE(b.empty()) << text_b;
        sa = a + ".0";
        sb = b + ".0";
    }
    // The negotiator's rows (100), one line per node after its name.
    std::string matrixRows() {
        return runProgram({binDir() + "/zv_cluster_client", "matrix", c.machine(0).addr,
                           std::to_string(c.port("NEGOTIATOR_STREAM_PORT"))},
                          c.env(c.machine(0)));
    }
    static std::map<std::string, std::string> rowLines(const std::string &rows) {
        std::map<std::string, std::string> lines;
        for (const char *n : {"zm2:", "zm3:"}) {
            size_t at = rows.find(n);
            if (at != std::string::npos) lines[n] = rows.substr(at, rows.find('\n', at) - at);
        }
        return lines;
    }
    // The rows show both steps on both nodes.
    bool rowsShowBoth(const std::string &sa, const std::string &sb, std::string &rows) {
        return c.waitFor("both steps in the negotiator's rows", [&] {
            auto lines = rowLines(rows = matrixRows());
            if (lines.size() != 2) return false;
            for (auto &[n, line] : lines)
                if (line.find(sa) == std::string::npos || line.find(sb) == std::string::npos) return false;
            return true;
        });
    }
    bool completed(const std::string &s) {
        return c.waitFor(
            s + " completed",
            [&] {
                std::string h =
                    runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
                return h.find("step " + s + " state Completed ") != std::string::npos;
            },
            120);
    }
    // On each node the two steps ran by turns, and each step's turns began together on both.
    void byTurns(const std::string &sa, const std::string &sb) {
        auto ra = runsOf(sa), rb = runsOf(sb);
        ASSERT_EQ(ra.size(), 2u) << "the ledgers of " << sa;
        ASSERT_EQ(rb.size(), 2u) << "the ledgers of " << sb;
        for (const char *node : {"zm2", "zm3"}) {
            const std::vector<Turn> &x = ra[node], &y = rb[node];
            // Six seconds of running in two-second slices: more than one turn each.
            EXPECT_GE(x.size(), 2u) << node << " " << text(x);
            EXPECT_GE(y.size(), 2u) << node << " " << text(y);
            for (const Turn &p : x)
                for (const Turn &q : y) {
                    long long overlap = std::min(p.to, q.to) - std::max(p.from, q.from);
                    EXPECT_LE(overlap, kSwitchMarginMs) << node << ": " << text(x) << "| " << text(y);
                }
        }
        // A task that starts outside its slice may tick once before it is stopped: such single
        // ticks are no turn.
        auto turns = [](const std::vector<Turn> &all) {
            std::vector<Turn> t;
            for (const Turn &r : all)
                if (r.to > r.from) t.push_back(r);
            return t;
        };
        // Each task counts its own ticks, so one node's task may finish its count in a slice and
        // the other's need a last few ticks in one more: the turns both ran began together. The
        // first began when each node started its task, which is no switch: it ended together.
        for (auto *r : {&ra, &rb}) {
            std::vector<Turn> x = turns((*r)["zm2"]), y = turns((*r)["zm3"]);
            size_t both = std::min(x.size(), y.size());
            EXPECT_LE(std::max(x.size(), y.size()) - both, 1u) << text(x) << "| " << text(y);
            for (size_t i = 0; i < both; i++) {
                long long apart = i == 0 ? x[i].to - y[i].to : x[i].from - y[i].from;
                EXPECT_LE(std::llabs(apart), kSwitchMarginMs)
                    << "turn " << i << ": " << text(x) << "| " << text(y);
            }
        }
    }

    Cluster c;
    ClusterUser u;
    std::vector<std::string> settings;  // added before the start
    int node_cpus = 1;                  // 1 or 2
    std::string node_stanza;            // more of each execute node's stanza
};

TEST_F(Gang, TwoTwoNodeJobsShareTwoNodesByTurns) {
    std::string sa, sb, rows;
    ASSERT_NO_FATAL_FAILURE(submitBoth(sa, sb));
    EXPECT_TRUE(rowsShowBoth(sa, sb, rows)) << rows;
    ASSERT_TRUE(completed(sa)) << tail(c.log(1, "StartdLog"), 80);
    ASSERT_TRUE(completed(sb)) << tail(c.log(1, "StartdLog"), 80);
    byTurns(sa, sb);
    EXPECT_TRUE(c.stopAll());
}

// The negotiator killed while both run: the master starts it again, it finds both steps in the
// levels they had (the job queue daemon keeps them), and the nodes go on by turns. Both levels
// are taken, so a third job waits until one of the two ends.
TEST_F(Gang, ANegotiatorKilledWhileBothRunKeepsTheTurns) {
    std::string sa, sb, rows;
    ASSERT_NO_FATAL_FAILURE(submitBoth(sa, sb));
    ASSERT_TRUE(rowsShowBoth(sa, sb, rows)) << rows;
    const std::map<std::string, std::string> before = rowLines(rows);
    pid_t old = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(old, 0);
    c.allowSignal(SIGKILL);
    kill(old, SIGKILL);
    ASSERT_TRUE(c.waitFor("a new negotiator", [&] {
        pid_t now = c.daemonPid(0, "Zelva_negotiator");
        return now > 0 && now != old;
    }));
    EXPECT_TRUE(c.waitFor("the rows from before", [&] { return rowLines(rows = matrixRows()) == before; }))
        << rows << "\nbefore:\n"
        << before.begin()->second << "\n"
        << before.rbegin()->second;
    // Found running, both go back into their rows through the recovery pass, at the levels they had.
    EXPECT_TRUE(c.waitFor("both steps through the recovery pass", [&] {
        std::string l = c.log(0, "NegotiatorLog");
        return l.find("Step " + sa + " dequeued from recoverypath") != std::string::npos &&
               l.find("Step " + sb + " dequeued from recoverypath") != std::string::npos;
    })) << tail(c.log(0, "NegotiatorLog"), 80);
    std::string text_c, jc = c.submit(u, 0, jobFile("c"), &text_c);
    ASSERT_FALSE(jc.empty()) << text_c;
    const std::string sc = jc + ".0";
    ASSERT_TRUE(completed(sa)) << tail(c.log(0, "NegotiatorLog"), 80);
    ASSERT_TRUE(completed(sb)) << tail(c.log(0, "NegotiatorLog"), 80);
    ASSERT_TRUE(completed(sc)) << tail(c.log(0, "NegotiatorLog"), 80);
    byTurns(sa, sb);
    long long a_end = 0, b_end = 0, c_begin = -1;
    for (auto &[host, t] : ticksOf(sa)) a_end = std::max(a_end, t.back());
    for (auto &[host, t] : ticksOf(sb)) b_end = std::max(b_end, t.back());
    for (auto &[host, t] : ticksOf(sc)) c_begin = c_begin < 0 ? t.front() : std::min(c_begin, t.front());
    ASSERT_GE(c_begin, 0) << "no ledger of " << sc;
    EXPECT_GE(c_begin, std::min(a_end, b_end) - kSwitchMarginMs) << sc << " ran before a level was free";
    EXPECT_TRUE(c.stopAll());
}

// A step's wall-clock limits are timed by the node of its master task under the gang scheduler:
// the soft limit reaches the negotiator once and the node's starter once, and the tasks as
// SIGXCPU through the task daemon, which runs on; the hard limit then ends the step, once.
TEST_F(Gang, AStepReachesItsSoftWallClockLimitOnceAndIsRemoved) {
    std::string file =
        limitJob("w", "00:00:06,00:00:03", 300,
                 "  echo \"$ZELVA_HOSTNAME $(date +%s%3N)\" >> \"ledger.$ZELVA_STEP_ID.$ZELVA_TASK_ID\"\n");
    std::string text, j = c.submit(u, 0, file, &text);
    ASSERT_FALSE(j.empty()) << text;
    const std::string s = j + ".0";
    ASSERT_TRUE(c.waitFor(
        s + " removed",
        [&] {
            std::string h =
                runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
            return h.find("step " + s + " state Removed ") != std::string::npos;
        },
        120))
        << tail(c.log(1, "StartLog"), 80) << tail(c.log(2, "StartLog"), 80);
    auto count = [](const std::string &l, const std::string &k) {
        int n = 0;
        for (size_t p = l.find(k); p != std::string::npos; p = l.find(k, p + 1)) n++;
        return n;
    };
    std::string nodes = c.log(1, "StartLog") + c.log(2, "StartLog");
    EXPECT_EQ(count(nodes, "WALL_CLOCK_LIMIT_SOFT exceeded for step " + s), 1) << tail(nodes, 80);
    EXPECT_EQ(count(nodes, "WALL_CLOCK_LIMIT_HARD exceeded for step " + s), 1) << tail(nodes, 80);
    EXPECT_EQ(count(nodes, "exceeded the Soft Wall Clock limit of 3"), 1) << tail(nodes, 80);
    std::string neg = c.log(0, "NegotiatorLog");
    EXPECT_EQ(count(neg, "Step " + s + " exceeded the Soft Wall Clock limit"), 1) << tail(neg, 80);
    EXPECT_EQ(count(neg, "Step " + s + " exceeded the Hard Wall Clock limit"), 1) << tail(neg, 80);
    EXPECT_FALSE(slurp(c.home(u) + "/xcpu." + s).empty()) << "no task trapped SIGXCPU";
    EXPECT_TRUE(c.stopAll());
}

// The node that times a step's soft wall-clock limit is killed with -9 once the limit acted and
// is started again by its master: the limit is reported once and each task gets SIGXCPU once.
TEST_F(Gang, ASoftWallClockLimitActsOnceAcrossARestartOfItsNode) {
    std::string file = limitJob("ws", "00:10:00,00:00:03", 600, "");
    c.allowSignal(9);
    std::string text, j = c.submit(u, 0, file, &text);
    ASSERT_FALSE(j.empty()) << text;
    const std::string s = j + ".0", fired = "WALL_CLOCK_LIMIT_SOFT exceeded for step " + s;
    size_t node = 0;
    ASSERT_TRUE(c.waitFor(
        "the soft limit reported",
        [&] {
            for (size_t i = 1; i < 3; i++)
                if (c.log(i, "StartLog").find(fired) != std::string::npos) node = i;
            return node != 0;
        },
        120));
    auto lines = [&] { return linesOf(slurp(c.home(u) + "/xcpu." + s)); };
    ASSERT_TRUE(c.waitFor(
        "both tasks trapped SIGXCPU", [&] { return lines().size() >= 2; }, 120));
    pid_t before = c.daemonPid(node, "Zelva_startd");
    ASSERT_GT(before, 0);
    ASSERT_EQ(kill(before, SIGKILL), 0);
    ASSERT_TRUE(c.logHas(node, "StartLog", "was reached before; it is not armed again", 120))
        << tail(c.log(node, "StartLog"), 60);
    c.commandAs(u, 0, {"zvcancel", j});
    ASSERT_TRUE(c.waitFor(
        s + " removed",
        [&] {
            std::string h =
                runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
            return h.find("step " + s + " state Removed ") != std::string::npos;
        },
        120));
    auto count = [](const std::string &l, const std::string &k) {
        int n = 0;
        for (size_t p = l.find(k); p != std::string::npos; p = l.find(k, p + 1)) n++;
        return n;
    };
    std::string neg = c.log(0, "NegotiatorLog");
    EXPECT_EQ(count(neg, "Step " + s + " exceeded the Soft Wall Clock limit"), 1) << tail(neg, 80);
    EXPECT_LE(count(c.log(1, "StartLog") + c.log(2, "StartLog"), fired), 1);
    std::vector<std::string> got = lines();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got.size(), 2u) << slurp(c.home(u) + "/xcpu." + s);
    EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << "a task got SIGXCPU twice";
    EXPECT_TRUE(c.stopAll());
}

// The soft limit passes while the central manager does not answer (stopped), and the node that
// times it is killed with -9 before its report got through: the restarted node reports it again,
// the negotiator logs it once and each task gets SIGXCPU once.
TEST_F(Gang, ASoftLimitWhoseReportWasLostWithItsNodeActsOnce) {
    std::string file = limitJob("wl", "00:10:00,00:00:15", 900, "");
    c.allowSignal(9);
    std::string text, j = c.submit(u, 0, file, &text);
    ASSERT_FALSE(j.empty()) << text;
    const std::string s = j + ".0", fired = "WALL_CLOCK_LIMIT_SOFT exceeded for step " + s;
    ASSERT_TRUE(c.waitFor(
        s + " running", [&] { return c.stepState(u, s) == "R"; }, 120))
        << c.listing();
    pid_t negotiator = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(negotiator, 0);
    ASSERT_EQ(c.stopDaemon(0, "Zelva_negotiator"), negotiator);
    size_t node = 0;
    bool seen = c.waitFor(
        "the soft limit passed on its node",
        [&] {
            for (size_t i = 1; i < 3; i++)
                if (c.log(i, "StartLog").find(fired) != std::string::npos) node = i;
            return node != 0;
        },
        120);
    pid_t before = node ? c.daemonPid(node, "Zelva_startd") : -1;
    if (before > 0) kill(before, SIGKILL);
    kill(negotiator, SIGCONT);
    ASSERT_TRUE(seen);
    ASSERT_GT(before, 0);
    auto lines = [&] { return linesOf(slurp(c.home(u) + "/xcpu." + s)); };
    ASSERT_TRUE(c.waitFor(
        "both tasks trapped SIGXCPU", [&] { return lines().size() >= 2; }, 180))
        << tail(c.log(node, "StartLog"), 60) << tail(c.log(0, "NegotiatorLog"), 40);
    c.commandAs(u, 0, {"zvcancel", j});
    ASSERT_TRUE(c.waitFor(
        s + " removed",
        [&] {
            std::string h =
                runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
            return h.find("step " + s + " state Removed ") != std::string::npos;
        },
        120));
    std::string neg = c.log(0, "NegotiatorLog");
    EXPECT_EQ(occurrences(neg, "Step " + s + " exceeded the Soft Wall Clock limit"), 1u) << tail(neg, 80);
    std::vector<std::string> got = lines();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got.size(), 2u) << slurp(c.home(u) + "/xcpu." + s);
    EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << "a task got SIGXCPU twice";
    EXPECT_TRUE(c.stopAll());
}

}  // namespace

namespace {

// zvmodify on steps the gang scheduler runs by turns: with execution factor 99 a step runs alone on
// its nodes (the other is preempted for it), with 1 again by turns; a lengthened wall-clock limit
// holds on the node that times it.
class GangModify : public Gang {
protected:
    // A two-node job that ticks for a long time, with the wall-clock limit.
    std::string longJob(const std::string &name, const std::string &limit) {
        std::string file = jobFile(name);
        std::string body = slurp(c.home(u) + "/" + file);
        size_t at = body.find("00:05:00");
        body.replace(at, 8, limit);
        at = body.find("./task.sh");
        body.replace(at, 9, "./long.sh");
        c.writeFile(u, file, body);
        std::string out, j = c.submit(u, 0, file, &out);
        EXPECT_FALSE(j.empty()) << out;
        return j.empty() ? "" : j + ".0";
    }
    int modify(const std::vector<std::string> &args, std::string *out) {
        std::vector<std::string> argv = args;
        argv.insert(argv.begin(), "zvmodify");
        int code = -1;
        *out = c.command(0, argv, &code);
        return code;
    }
    long long lastTick(const std::string &step) {
        long long last = 0;
        for (auto &[host, t] : ticksOf(step))
            if (!t.empty()) last = std::max(last, t.back());
        return last;
    }
    long long firstTick(const std::string &step) {
        long long first = 0;
        for (auto &[host, t] : ticksOf(step))
            if (!t.empty()) first = first ? std::min(first, t.front()) : t.front();
        return first;
    }
    static long long nowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

TEST_F(GangModify, FactorNinetyNineRunsAloneAndALengthenedLimitHolds) {
    c.writeFile(u, "long.sh",
                "#!/bin/sh\nn=0\nwhile [ $n -lt 1500 ]; do\n  echo \"$ZELVA_HOSTNAME $(date +%s%3N)\" >> "
                "\"ledger.$ZELVA_STEP_ID.$ZELVA_TASK_ID\"\n  sleep 0.2\n  n=$((n+1))\ndone\n");
    const std::string sa = longJob("a", "00:01:00"), sb = longJob("b", "00:10:00");
    ASSERT_FALSE(sa.empty() || sb.empty());
    std::string rows, out;
    ASSERT_TRUE(rowsShowBoth(sa, sb, rows)) << rows;
    ASSERT_TRUE(c.waitFor("both running on both nodes",
                          [&] { return ticksOf(sa).size() == 2 && ticksOf(sb).size() == 2; }));
    // The one-minute limit is lengthened by two minutes at the node of its master task.
    ASSERT_EQ(modify({"-W", "2", sa}, &out), 0) << out;

    ASSERT_EQ(modify({"-x", "99", sa}, &out), 0) << out;
    const long long asked = nowMs();
    ASSERT_TRUE(c.waitFor("the other step preempted", [&] { return c.stepState(u, sb) == "E"; }))
        << tail(c.log(0, "NegotiatorLog"), 80);
    EXPECT_TRUE(c.waitFor("the rows show it alone", [&] {
        auto lines = rowLines(rows = matrixRows());
        if (lines.size() != 2) return false;
        for (auto &[n, line] : lines)
            if (line.find(sa) == std::string::npos || line.find(sb) != std::string::npos) return false;
        return true;
    })) << rows;
    // Its ticks stopped within a slice of the request, and none come while a ticks on for three.
    const long long b_last = lastTick(sb);
    EXPECT_LE(b_last - asked, 2000 + 2 * kSwitchMarginMs) << "b ticked on after the request";
    ASSERT_TRUE(c.waitFor("a ticking three slices on", [&] { return lastTick(sa) > b_last + 6000; }));
    EXPECT_EQ(lastTick(sb), b_last) << "b ran beside the unpreemptable step";

    // Factor 1: b comes back and the two take turns again.
    ASSERT_EQ(modify({"-x", "1", sa}, &out), 0) << out;
    ASSERT_TRUE(c.waitFor("b ticking again", [&] { return lastTick(sb) > b_last + 1000; }))
        << tail(c.log(0, "NegotiatorLog"), 80);
    const long long back = lastTick(sb);
    ASSERT_TRUE(c.waitFor("a turn of a after b's return", [&] { return lastTick(sa) > back + 1000; }));
    EXPECT_TRUE(rowsShowBoth(sa, sb, rows)) << rows;

    // a outlives its old limit of one minute of running.
    const long long a_first = firstTick(sa);
    ASSERT_TRUE(c.waitFor(
        "a past its old limit", [&] { return lastTick(sa) > a_first + 70000; }, 150))
        << tail(c.log(1, "StartLog"), 40) << tail(c.log(2, "StartLog"), 40);
    EXPECT_EQ(c.stepState(u, sa), "R");
    std::string nodes = c.log(1, "StartLog") + c.log(2, "StartLog");
    EXPECT_EQ(nodes.find("WALL_CLOCK_LIMIT_HARD exceeded for step " + sa), std::string::npos)
        << tail(nodes, 40);
    c.commandAs(u, 0, {"zvcancel", sa, sb});
    EXPECT_EQ(c.log(0, "NegotiatorLog").find("LOCK ORDER:"), std::string::npos);
    EXPECT_TRUE(c.stopAll());
}

// kill -9 of both nodes' daemons four seconds into a step with a hard limit of six: the restarted
// node of its master task counts from the step's start, so the step ends before it could have
// run the whole limit again after the restart.
TEST_F(GangModify, ANodeDaemonKilledMidStepDoesNotLengthenItsLimit) {
    c.allowSignal(SIGKILL);
    c.writeFile(u, "long.sh",
                "#!/bin/sh\nn=0\nwhile [ $n -lt 1500 ]; do\n  echo \"$ZELVA_HOSTNAME $(date +%s%3N)\" >> "
                "\"ledger.$ZELVA_STEP_ID.$ZELVA_TASK_ID\"\n  sleep 0.2\n  n=$((n+1))\ndone\n");
    const std::string s = longJob("k", "00:00:06");
    ASSERT_FALSE(s.empty());
    ASSERT_TRUE(c.waitFor("four seconds of ticks", [&] {
        long long f = firstTick(s);
        return f > 0 && lastTick(s) >= f + 4000;
    })) << tail(c.log(0, "NegotiatorLog"), 40);
    for (size_t m : {size_t(1), size_t(2)}) {
        pid_t startd = c.daemonPid(m, "Zelva_startd");
        ASSERT_GT(startd, 0);
        ASSERT_EQ(0, kill(startd, SIGKILL));
    }
    ASSERT_TRUE(c.waitFor(
        s + " removed",
        [&] {
            std::string h =
                runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
            return h.find("step " + s + " state Removed ") != std::string::npos;
        },
        120))
        << tail(c.log(1, "StartLog"), 80) << tail(c.log(2, "StartLog"), 80);
    // Six seconds of the limit and the restart's pause, not four plus another six.
    EXPECT_LT(lastTick(s) - firstTick(s), 10000)
        << tail(c.log(1, "StartLog"), 80) << tail(c.log(2, "StartLog"), 80);
    std::string neg = c.log(0, "NegotiatorLog");
    size_t first = neg.find("Step " + s + " exceeded the Hard Wall Clock limit");
    ASSERT_NE(first, std::string::npos) << tail(neg, 80);
    EXPECT_EQ(neg.find("Step " + s + " exceeded the Hard Wall Clock limit", first + 1), std::string::npos)
        << "the hard limit fired twice";
    EXPECT_TRUE(c.stopAll());
}

class GangPreempt : public Gang {
protected:
    GangPreempt() {
        settings = {"low: type = class", "high: type = class", "CLASS = low(4) high(4)",
                    "PREEMPT_CLASS[high] = ENOUGH { low }"};
    }
    // The job file of a two-node job of the class.
    std::string jobFile(const std::string &name, const std::string &cls) {
        std::string file = Gang::jobFile(name);
        c.writeFile(u, file, "# @ class = " + cls + "\n" + slurp(c.home(u) + "/" + file));
        return file;
    }
};

// L1 and L2 (low) take both levels; H (high, two nodes) takes the level of one of them, which is
// preempted, runs not at all while H and the other low job hold both levels, and then goes on on
// the same nodes. All complete, each once in the history.
TEST_F(GangPreempt, AHighJobPreemptsALowOneWhichGoesOnAfterItOnTheSameNodes) {
    std::string t1, t2, th, rows;
    std::string l1 = c.submit(u, 0, jobFile("l1", "low"), &t1);
    ASSERT_FALSE(l1.empty()) << t1;
    std::string l2 = c.submit(u, 0, jobFile("l2", "low"), &t2);
    ASSERT_FALSE(l2.empty()) << t2;
    l1 += ".0";
    l2 += ".0";
    ASSERT_TRUE(rowsShowBoth(l1, l2, rows)) << rows;
    // H comes once both low jobs have their tasks on both nodes: preempted while its tasks are
    // still being spawned, a parallel step's report waits for the spawn's own timeout.
    ASSERT_TRUE(c.waitFor("both low jobs running on both nodes",
                          [&] { return ticksOf(l1).size() == 2 && ticksOf(l2).size() == 2; }));
    std::string h = c.submit(u, 0, jobFile("h", "high"), &th);
    ASSERT_FALSE(h.empty()) << th;
    h += ".0";
    std::string victim;
    ASSERT_TRUE(c.waitFor("a low step preempted", [&] {
        for (const std::string &s : {l1, l2})
            if (c.stepState(u, s) == "E") victim = s;
        return !victim.empty();
    })) << tail(c.log(0, "NegotiatorLog"), 80);
    ASSERT_TRUE(completed(h)) << tail(c.log(0, "NegotiatorLog"), 80);
    ASSERT_TRUE(completed(l1)) << tail(c.log(0, "NegotiatorLog"), 80);
    ASSERT_TRUE(completed(l2)) << tail(c.log(0, "NegotiatorLog"), 80);
    std::string other = victim == l1 ? l2 : l1;
    auto rh = runsOf(h), rv = runsOf(victim), ro = runsOf(other);
    ASSERT_EQ(rh.size(), 2u) << "the ledgers of " << h;
    ASSERT_EQ(rv.size(), 2u) << "the ledgers of " << victim << ": on the same two nodes";
    for (const char *node : {"zm2", "zm3"}) {
        const std::vector<Turn> &x = rh[node], &y = rv[node], &z = ro[node];
        ASSERT_FALSE(x.empty());
        ASSERT_FALSE(y.empty());
        ASSERT_FALSE(z.empty());
        // The two levels are H's and the other low job's: the victim gets one back when either
        // ends, so it may go on beside H once the other low job has ended.
        long long from = x.front().from, to = std::min(x.back().to, z.back().to);
        bool after = false;
        for (const Turn &r : y) {
            // Not while both levels are taken (beyond the switch margin), and again after.
            long long overlap = std::min(r.to, to) - std::max(r.from, from);
            EXPECT_LE(overlap, kSwitchMarginMs)
                << node << ": " << text(x) << "| " << text(y) << "| " << text(z);
            after = after || r.to > to;
        }
        EXPECT_TRUE(after) << node << ": " << text(x) << "| " << text(y) << "| " << text(z);
    }
    std::string hist = runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
    for (const std::string &s : {l1, l2, h}) {
        size_t n = 0;
        for (size_t p = hist.find("step " + s + " state "); p != std::string::npos;
             p = hist.find("step " + s + " state ", p + 1))
            n++;
        EXPECT_EQ(n, 1u) << s << "\n" << hist;
    }
    EXPECT_EQ(c.log(0, "NegotiatorLog").find("LOCK ORDER:"), std::string::npos);
    EXPECT_TRUE(c.stopAll());
}

// Nodes of two CPUs and two starters: one level of two columns. L1 and L2 (low, one task on each
// node) fill it; H (high, four tasks in blocks of two) needs both columns of both nodes, so it
// preempts both, runs, and they go on after it.
class GangBlockPreempt : public GangPreempt {
protected:
    GangBlockPreempt() { node_cpus = 2; }
    std::string blockingFile(const std::string &name) {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "# @ job_name = " + name + "\n# @ class = high\n# @ job_type = parallel\n" +
                        "# @ total_tasks = 4\n# @ blocking = 2\n# @ wall_clock_limit = 00:05:00\n" +
                        "# @ executable = " + binDir() + "/tkd\n# @ arguments = ./task.sh\n# @ output = " +
                        name + ".out\n# @ error = " + name + ".err\n# @ queue\n");
        return file;
    }
};

TEST_F(GangBlockPreempt, AHighBlockingJobPreemptsTwoLowOnesWhichGoOnAfterIt) {
    std::string t1, t2, th, rows;
    std::string l1 = c.submit(u, 0, jobFile("l1", "low"), &t1);
    ASSERT_FALSE(l1.empty()) << t1;
    std::string l2 = c.submit(u, 0, jobFile("l2", "low"), &t2);
    ASSERT_FALSE(l2.empty()) << t2;
    l1 += ".0";
    l2 += ".0";
    ASSERT_TRUE(rowsShowBoth(l1, l2, rows)) << rows;
    ASSERT_TRUE(c.waitFor("both low jobs running on both nodes",
                          [&] { return ticksOf(l1).size() == 2 && ticksOf(l2).size() == 2; }));
    std::string h = c.submit(u, 0, blockingFile("h"), &th);
    ASSERT_FALSE(h.empty()) << th;
    h += ".0";
    ASSERT_TRUE(c.waitFor("both low steps preempted", [&] {
        return c.stepState(u, l1) == "E" && c.stepState(u, l2) == "E";
    })) << tail(c.log(0, "NegotiatorLog"), 80);
    ASSERT_TRUE(completed(h)) << tail(c.log(0, "NegotiatorLog"), 80);
    ASSERT_TRUE(completed(l1)) << tail(c.log(0, "NegotiatorLog"), 80);
    ASSERT_TRUE(completed(l2)) << tail(c.log(0, "NegotiatorLog"), 80);
    auto rh = runsOf(h);
    ASSERT_EQ(rh.size(), 2u) << "the ledgers of " << h;
    for (const std::string &l : {l1, l2}) {
        auto rl = runsOf(l);
        ASSERT_EQ(rl.size(), 2u) << "the ledgers of " << l << ": on the same two nodes";
        for (const char *node : {"zm2", "zm3"}) {
            const std::vector<Turn> &x = rh[node], &y = rl[node];
            ASSERT_FALSE(x.empty()) << node;
            ASSERT_FALSE(y.empty()) << node;
            // Not beside H (beyond the switch margin), and again after it.
            bool after = false;
            for (const Turn &r : y) {
                long long overlap = std::min(r.to, x.back().to) - std::max(r.from, x.front().from);
                EXPECT_LE(overlap, kSwitchMarginMs) << node << ": " << text(x) << "| " << text(y);
                after = after || r.to > x.back().to;
            }
            EXPECT_TRUE(after) << node << ": " << text(x) << "| " << text(y);
        }
    }
    // H's four tasks, two on each node.
    size_t ledgers = 0;
    for (const auto &e : std::filesystem::directory_iterator(c.home(u)))
        if (e.path().filename().string().rfind("ledger." + h + ".", 0) == 0) ledgers++;
    EXPECT_EQ(ledgers, 4u);
    std::string hist = runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
    for (const std::string &s : {l1, l2, h}) {
        size_t n = 0;
        for (size_t p = hist.find("step " + s + " state "); p != std::string::npos;
             p = hist.find("step " + s + " state ", p + 1))
            n++;
        EXPECT_EQ(n, 1u) << s << "\n" << hist;
    }
    EXPECT_EQ(c.log(0, "NegotiatorLog").find("LOCK ORDER:"), std::string::npos);
    EXPECT_TRUE(c.stopAll());
}

// Nodes of two CPUs, two starters (one level of two columns) and 200 of memory. Two jobs hold
// both columns of zm2, so T (two nodes, 100 of memory each) waits and has zm3 reserved until they
// end. Beside it on zm3 a job of 150 that would still run then waits; one of 50 starts.
class GangMemory : public Gang {
protected:
    GangMemory() {
        node_cpus = 2;
        node_stanza = "\tresources = ConsumableMemory(200)\n";
        settings = {"SCHEDULE_BY_RESOURCES = ConsumableMemory", "NEGOTIATOR_RESCAN_QUEUE = 3"};
    }
    // A serial job that notes its start and runs until the "go" file is there.
    std::string holdFile(const std::string &name, const std::string &extra) {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "#!/bin/sh\n# @ job_name = " + name +
                        "\n# @ output = /dev/null\n# @ error = /dev/null\n" + extra +
                        "# @ queue\necho \"start $ZELVA_STEP_ID\" >> \"$HOME/ledger\"\n" +
                        "while [ ! -e \"$HOME/go\" ]; do sleep 0.2; done\n");
        return file;
    }
    bool started(const std::string &step) {
        return slurp(c.home(u) + "/ledger").find("start " + step + "\n") != std::string::npos;
    }
};

TEST_F(GangMemory, AStepThatWouldLeaveTheTopDogTooLittleMemoryWaits) {
    c.writeFile(u, "ledger", "");
    std::vector<std::string> ids;
    for (const char *n : {"r1", "r2"}) {
        std::string t;
        std::string id = c.submit(
            u, 0, holdFile(n, "# @ wall_clock_limit = 00:02:00\n# @ requirements = (Machine == \"zm2\")\n"),
            &t);
        ASSERT_FALSE(id.empty()) << t;
        ids.push_back(id + ".0");
    }
    ASSERT_TRUE(c.waitFor("both holders started", [&] { return started(ids[0]) && started(ids[1]); }))
        << tail(c.log(0, "NegotiatorLog"), 60);
    std::string tt, tb, ts;
    std::string top_file = jobFile("top");
    c.writeFile(u, top_file, "# @ resources = ConsumableMemory(100)\n" + slurp(c.home(u) + "/" + top_file));
    std::string top = c.submit(u, 0, top_file, &tt);
    ASSERT_FALSE(top.empty()) << tt;
    std::string big = c.submit(
        u, 0, holdFile("big", "# @ wall_clock_limit = 00:05:00\n# @ resources = ConsumableMemory(150)\n"),
        &tb);
    ASSERT_FALSE(big.empty()) << tb;
    std::string small = c.submit(
        u, 0, holdFile("small", "# @ wall_clock_limit = 00:05:00\n# @ resources = ConsumableMemory(50)\n"),
        &ts);
    ASSERT_FALSE(small.empty()) << ts;
    ASSERT_TRUE(c.waitFor("the small job started", [&] { return started(small + ".0"); }))
        << tail(c.log(0, "NegotiatorLog"), 80);
    ASSERT_TRUE(c.waitFor("the big job refused beside the top dog", [&] {
        return c.log(0, "NegotiatorLog")
                   .find("Step " + big + ".0 cannot have its consumable resources on machine") !=
               std::string::npos;
    })) << tail(c.log(0, "NegotiatorLog"), 80);
    EXPECT_FALSE(started(big + ".0")) << tail(c.log(0, "NegotiatorLog"), 80);
    EXPECT_EQ(c.stepState(u, big + ".0"), "I");
    c.writeFile(u, "go", "");
    EXPECT_TRUE(c.stopAll());
}

}  // namespace

namespace {

// One execute node of one CPU with two starters, in slices of five seconds. Twelve one-line jobs
// go through in turn, then a job ticks every fifth of a second to its ledger: each matrix commits
// at the first slice start after the transmission delay (never later, however many were sent
// before it), so the ticking job runs on the idle node without a stop of more than two slices.
class GangSlices : public ::testing::Test {
protected:
    static constexpr int kSlice = 5;
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zv_history_dump", "zv_cluster_client"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        cpu_set_t mine;
        if (sched_getaffinity(0, sizeof mine, &mine) != 0) GTEST_SKIP() << "no CPU affinity";
        std::vector<int> one;
        for (int k = 0; k < CPU_SETSIZE && one.empty(); k++)
            if (CPU_ISSET(k, &mine)) one.push_back(k);
        c.machines(2);
        c.machine(0).startd = false;
        c.machine(1).schedd = false;
        c.machine(1).cpus = one;
        c.machine(1).stanza = "\tMAX_STARTERS = 2\n\tSTARTD_DEBUG = D_FULLDEBUG D_STARTD\n";
        c.machine(0).stanza = "\tNEGOTIATOR_DEBUG = D_FULLDEBUG D_NEGOTIATE\n";
        c.set("SCHEDULER_TYPE = GANG");
        c.set("GANG_MATRIX_TIME_SLICE = " + std::to_string(kSlice));
        c.checkLockOrder();
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvgsl");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.writeFile(u, "tick.sh",
                    "#!/bin/sh\nn=0\nwhile [ $n -lt 25 ]; do\n  echo \"$(date +%s%3N)\" >> ledger\n"
                    "  sleep 0.2\n  n=$((n+1))\ndone\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    }
    std::string job(const std::string &name, const std::string &exe, const std::string &args) {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "# @ job_name = " + name + "\n# @ wall_clock_limit = 00:05:00\n# @ executable = " + exe +
                        "\n# @ arguments = " + args + "\n# @ output = " + name + ".out\n# @ error = " + name +
                        ".err\n# @ queue\n");
        std::string out, id = c.submit(u, 0, file, &out);
        EXPECT_FALSE(id.empty()) << out;
        return id.empty() ? id : id + ".0";
    }
    bool completed(const std::string &s) {
        return c.waitFor(
            s + " completed",
            [&] {
                std::string h =
                    runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
                return h.find("step " + s + " state Completed ") != std::string::npos;
            },
            120);
    }
    std::string rows() {
        return runProgram({binDir() + "/zv_cluster_client", "matrix", c.machine(0).addr,
                           std::to_string(c.port("NEGOTIATOR_STREAM_PORT"))},
                          c.env(c.machine(0)));
    }
    // Runs the twelve short jobs, killing the negotiator after the sixth when asked, then the
    // ticking job; checks the commit leads and the ledger.
    void run(bool kill_negotiator) {
        for (int i = 0; i < 12; i++) {
            std::string s = job("short" + std::to_string(i), "/bin/echo", "short");
            ASSERT_FALSE(s.empty());
            ASSERT_TRUE(completed(s)) << tail(c.log(0, "NegotiatorLog"), 60);
            if (kill_negotiator && i == 5) {
                pid_t old = c.daemonPid(0, "Zelva_negotiator");
                ASSERT_GT(old, 0);
                c.allowSignal(SIGKILL);
                kill(old, SIGKILL);
                ASSERT_TRUE(c.waitFor("a new negotiator", [&] {
                    pid_t now = c.daemonPid(0, "Zelva_negotiator");
                    return now > 0 && now != old;
                }));
            }
        }
        std::string t = job("ticker", "/bin/sh", "./tick.sh");
        ASSERT_FALSE(t.empty());
        // While it runs, the query shows it in the node's row: the row the node runs.
        EXPECT_TRUE(c.waitFor("the ticker in the rows", [&] { return rows().find(t) != std::string::npos; }))
            << rows();
        ASSERT_TRUE(completed(t)) << tail(c.log(0, "NegotiatorLog"), 60);
        std::istringstream in(slurp(c.home(u) + "/ledger"));
        std::vector<long long> ticks;
        for (long long ms; in >> ms;) ticks.push_back(ms);
        ASSERT_EQ(ticks.size(), 25u);
        for (size_t i = 1; i < ticks.size(); i++)
            EXPECT_LE(ticks[i] - ticks[i - 1], 2 * kSlice * 1000 + kSwitchMarginMs) << "tick " << i;
        // Without level delays D is one second: every commit within D plus one slice.
        std::string log = c.log(0, "NegotiatorLog");
        int lines = 0;
        for (size_t p = log.find("committing in "); p != std::string::npos;
             p = log.find("committing in ", p + 1)) {
            int n = atoi(log.c_str() + p + 14);
            EXPECT_GE(n, 1) << log.substr(p, 40);
            EXPECT_LE(n, 1 + kSlice) << log.substr(p, 40);
            lines++;
        }
        EXPECT_GT(lines, 12);
        EXPECT_EQ(log.find("LOCK ORDER:"), std::string::npos);
        EXPECT_TRUE(c.stopAll());
    }
    Cluster c;
    ClusterUser u;
};

TEST_F(GangSlices, AStepAfterABurstOfShortJobsRunsWithinTwoSlices) { run(false); }

TEST_F(GangSlices, AlsoAcrossAKilledNegotiator) { run(true); }

}  // namespace
