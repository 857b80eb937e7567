// The backfill scheduler on a manager and three execute nodes of one initiator each: a step that
// cannot start (the top dog) has its future start planned, shorter steps start around it on what
// is free only when they end before it, and the top dog starts once the steps before it ended.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// The state letter of each of the user's processes whose command line holds what.
std::vector<char> statesOf(uid_t uid, const std::string &what) {
    std::vector<char> out;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string pid = e.path().filename().string();
        if (pid.empty() || !isdigit(static_cast<unsigned char>(pid[0]))) continue;
        struct stat st;
        if (stat(e.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
        std::string cmd = slurp(e.path().string() + "/cmdline");
        for (char &ch : cmd)
            if (ch == '\0') ch = ' ';
        if (cmd.find(what) == std::string::npos) continue;
        char state = zvtest::stop_state(atoi(pid.c_str()));
        if (state) out.push_back(state);
    }
    return out;
}

class Backfill : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvcancel", "tkd", "zv_history_dump"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
    }
    // zm1: central manager and job queue daemon; zm2, zm3, zm4: execute nodes; the settings are
    // added before the start.
    void start(const std::vector<std::string> &settings, size_t machines = 4, bool backfill = true) {
        started = true;
        c.machines(machines);
        c.machine(0).startd = false;
        for (size_t i = 1; i < machines; i++) {
            c.machine(i).schedd = false;
            c.machine(i).stanza += node_stanza;
        }
        c.machine(0).stanza = "\tNEGOTIATOR_DEBUG = " + negotiator_debug + "\n";
        if (backfill) c.set("SCHEDULER_TYPE = BACKFILL");
        for (const std::string &l : settings) c.set(l);
        std::string why;
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvbf");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        // Each job waits for its own file in its owner's home.
        c.writeFile(u, "wait.sh", "#!/bin/sh\nwhile [ ! -e \"$HOME/$1.go\" ]; do sleep 0.1; done\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of every machine up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    }
    void TearDown() override {
        if (!started) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
    }

    // A serial job of the given hard limit waiting for "<name>.go" (a vacated one runs again); its
    // step id.
    std::string serial(const std::string &name, int limit, const std::string &cls = "",
                       const std::string &extra = "") {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "# @ job_name = " + name + "\n" + (cls.empty() ? "" : "# @ class = " + cls + "\n") +
                        extra + "# @ wall_clock_limit = " + std::to_string(limit) +
                        "\n# @ executable = " + c.home(u) + "/wait.sh\n# @ arguments = " + name +
                        "\n# @ output = /dev/null\n# @ error = /dev/null\n# @ restart = yes\n# @ queue\n");
        return submitted(file);
    }
    // A parallel job on that many nodes (three by default), each task waiting for "<name>.go".
    std::string parallel(const std::string &name, int limit, int nodes = 3) {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "# @ job_name = " + name + "\n# @ job_type = parallel\n# @ node = " +
                        std::to_string(nodes) + "\n# @ wall_clock_limit = " + std::to_string(limit) +
                        "\n# @ executable = " + binDir() + "/tkd\n# @ arguments = " + c.home(u) +
                        "/wait.sh " + name + "\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n");
        return submitted(file);
    }
    std::string submitted(const std::string &file) {
        std::string out, id = c.submit(u, 0, file, &out);
        EXPECT_FALSE(id.empty()) << out;
        return id + ".0";
    }
    void go(const std::string &name) { c.writeFile(u, name + ".go", "go\n"); }
    std::string state(const std::string &step) { return c.stepState(u, step); }
    bool runs(const std::string &step) {
        return c.waitFor(step + " running", [&] { return state(step) == "R"; });
    }
    int cycles() { return countOf(c.log(0, "NegotiatorLog"), "Do_hard_dispatching_time = "); }
    static int countOf(const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
        return n;
    }

    // The last value a log line of the form "<key><number>" gave, every value it gave in *all.
    static int lastValue(const std::string &text, const std::string &key, std::vector<int> *all = nullptr) {
        int v = -1;
        for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
            v = std::atoi(text.c_str() + p + key.size());
            if (all) all->push_back(v);
        }
        return v;
    }

    Cluster c;
    ClusterUser u;
    std::string negotiator_debug = "D_FULLDEBUG D_NEGOTIATE";
    bool started = false;
    std::string node_stanza;  // added to every execute node's stanza
};

// One initiator a node: a parallel step's node holds one for its task, its master runs beside it.
const char *kOneInitiator = "MAX_STARTERS = 1";

TEST_F(Backfill, ShortStepsRunAroundTheTopDogLongOnesWait) {
    start({kOneInitiator});
    std::string r = serial("R", 600);
    ASSERT_TRUE(runs(r)) << c.listing();
    std::string t = parallel("T", 600);
    ASSERT_TRUE(c.logHas(0, "NegotiatorLog", "BF PR: TopDog = " + t)) << c.listing();
    std::string s = serial("S", 300);
    std::string l = serial("L", 1200);
    // S ends before the top dog can start: it takes a free node at once.
    ASSERT_TRUE(runs(s)) << c.listing();
    // L would still run then: it stays Idle beside the free node, cycle after cycle.
    int seen = cycles();
    ASSERT_TRUE(c.waitFor("two more cycles", [&] { return cycles() >= seen + 2; }));
    EXPECT_EQ(state(l), "I") << c.listing();
    EXPECT_EQ(state(t), "I");
    // R and S end: T runs on all three nodes, and L after T.
    go("R");
    go("S");
    ASSERT_TRUE(runs(t)) << c.listing();
    EXPECT_EQ(state(l), "I");
    go("T");
    ASSERT_TRUE(runs(l)) << c.listing();
    go("L");
    EXPECT_TRUE(c.waitFor("every job gone", [&] {
        return c.command(0, {"zvq"}).find(l) == std::string::npos;
    })) << c.listing();
    std::string log = c.log(0, "NegotiatorLog");
    EXPECT_EQ(log.find("LOCK ORDER:"), std::string::npos);
}

TEST_F(Backfill, WithoutATopDogALongStepRunsAtOnce) {
    start({kOneInitiator});
    std::string r = serial("R", 600);
    ASSERT_TRUE(runs(r)) << c.listing();
    std::string l = serial("L", 1200);
    ASSERT_TRUE(runs(l)) << c.listing();
    go("R");
    go("L");
    EXPECT_TRUE(c.waitFor("every job gone", [&] {
        return c.command(0, {"zvq"}).find(l) == std::string::npos;
    })) << c.listing();
}

// Nodes of four initiators: a step without a wall-clock limit is Not Run; a step past its hard
// limit is ended by the negotiator.
TEST_F(Backfill, LimitsOnFourInitiatorNodes) {
    start({"MAX_STARTERS = 4"});
    // No limit: zvsubmit refuses it before sending, so nothing is queued for the negotiator to
    // mark Not Run.
    c.writeFile(
        u, "N.cmd",
        "# @ job_name = N\n# @ executable = " + c.home(u) +
            "/wait.sh\n# @ arguments = N\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n");
    std::string refusal, none = c.submit(u, 0, "N.cmd", &refusal);
    EXPECT_TRUE(none.empty()) << refusal;
    EXPECT_NE(refusal.find("gives no wall_clock_limit"), std::string::npos) << refusal;
    // Past its hard limit: the negotiator ends it though its file never comes.
    std::string h = serial("H", 3);
    ASSERT_TRUE(runs(h)) << c.listing();
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Step " + h + " exceeded the hard wallclock limit", 60))
        << c.listing();
    EXPECT_TRUE(c.waitFor("H ended", [&] { return c.command(0, {"zvq"}).find(h) == std::string::npos; }))
        << c.listing();
    EXPECT_TRUE(statesOf(u.uid, "wait.sh H").empty());
}

// Nodes of four initiators: a blocking step of six tasks, factor four, runs as a block of four on
// one node and the remaining two on another, every task runs, and the job completes once.
TEST_F(Backfill, ABlockingStepOfSixTasksRunsAsFourAndTwo) {
    // At the negotiator's default flags: the placement a site runs.
    negotiator_debug = "";
    start({"MAX_STARTERS = 4"});
    c.writeFile(u, "block.sh",
                "#!/bin/sh\ntouch \"$HOME/B.$ZELVA_TASK_ID.$ZELVA_HOSTNAME\"\n"
                "while [ ! -e \"$HOME/B.go\" ]; do sleep 0.1; done\n");
    c.writeFile(u, "B.cmd",
                "# @ job_name = B\n# @ job_type = parallel\n# @ total_tasks = 6\n# @ blocking = 4\n"
                "# @ wall_clock_limit = 600\n# @ executable = " +
                    binDir() + "/tkd\n# @ arguments = " + c.home(u) +
                    "/block.sh\n# @ output = B.out\n# @ error = B.err\n# @ queue\n");
    std::string b = submitted("B.cmd");
    ASSERT_TRUE(runs(b)) << c.listing();
    // Each task leaves its file: six of them, four on one node and two on another.
    std::map<std::string, int> per;
    ASSERT_TRUE(c.waitFor("six tasks running",
                          [&] {
                              per.clear();
                              int n = 0;
                              for (const auto &e : std::filesystem::directory_iterator(c.home(u))) {
                                  std::string f = e.path().filename().string();
                                  if (f.rfind("B.", 0) != 0 || f == "B.cmd" || f == "B.go" || f == "B.out" ||
                                      f == "B.err")
                                      continue;
                                  n++;
                                  per[f.substr(f.find('.', 2) + 1)]++;
                              }
                              return n == 6;
                          }))
        << c.listing() << slurp(c.home(u) + "/B.err");
    std::vector<int> counts;
    for (auto &[m, n] : per) counts.push_back(n);
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<int>{2, 4}));
    // zvq shows the same placement; the master task's instance comes before the tasks'.
    std::string q = c.command(0, {"zvq", "-l", b});
    EXPECT_NE(q.find("Blocking        : 4\n   Total Tasks     : 6\n   Node actual     : 2\n"),
              std::string::npos)
        << q;
    size_t tasks = q.find("   Task\n   ----\n");
    ASSERT_NE(tasks, std::string::npos) << q;
    for (auto &[m, n] : per) EXPECT_EQ(countOf(q.substr(tasks), "Task Instance: " + m + ":"), n) << q;
    // zvstatus: the tasks on their two nodes (the master task runs beside the four without a starter
    // of its own), the third node idle.
    std::stringstream st(c.command(0, {"zvstatus"}));
    std::map<std::string, int> run;
    for (std::string line; std::getline(st, line);) {
        std::stringstream row(line);
        std::string name, schedd, inq, act, startd;
        int n = -1;
        if (row >> name >> schedd >> inq >> act >> startd >> n && name.rfind("zm", 0) == 0 && name != "zm1")
            run[name] = n;
    }
    EXPECT_EQ(run.size(), 3u) << st.str();
    for (auto &[m, n] : run) {
        int tasks = per.count(m) ? per[m] : 0;
        EXPECT_EQ(n, tasks) << m << "\n" << st.str();
    }
    go("B");
    std::string text;
    EXPECT_TRUE(c.waitFor(
        "B completed in the history",
        [&] {
            text = runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
            return text.find("step " + b + " state Completed ") != std::string::npos;
        }))
        << text << c.listing();
    EXPECT_EQ(countOf(text, "step " + b + " state "), 1) << text;
}

// Every node reports each second and each report is decoded into a record of its own: after 60
// reports of each, a newly waiting step's machine map is still made over the machines known.
TEST_F(Backfill, SixtyReportsOfEachNodeLeaveTheMachineCountAtTheMachinesKnown) {
    negotiator_debug += " D_MACHINE";
    start({kOneInitiator});
    for (int i = 0; i < 3; i++) ASSERT_TRUE(runs(serial("H" + std::to_string(i), 600))) << c.listing();
    std::string w1 = serial("W1", 600);
    ASSERT_TRUE(c.logHas(0, "NegotiatorLog", "MachineNumber:")) << c.listing();
    const int known = lastValue(c.log(0, "NegotiatorLog"), "MachineNumber:");
    EXPECT_GE(known, 3);
    EXPECT_LE(known, 4);  // the three nodes and, once its job queue daemon reports, zm1
    ASSERT_TRUE(c.waitFor(
        "60 reports of each node",
        [&] {
            std::string log = c.log(0, "NegotiatorLog");
            for (size_t i = 1; i < 4; i++)
                if (countOf(log, "STARTD update for \"" + c.machine(i).name) < 60) return false;
            return true;
        },
        180))
        << c.listing();
    // A second waiting step has its map made once an initiator is free for it.
    std::string w2 = serial("W2", 600);
    go("H0");
    go("H1");
    ASSERT_TRUE(runs(w1)) << c.listing();
    ASSERT_TRUE(runs(w2)) << c.listing();
    std::vector<int> all;
    std::string log = c.log(0, "NegotiatorLog");
    lastValue(log, "MachineNumber:", &all);
    ASSERT_NE(log.find("Create_vector_map is called for step " + w2), std::string::npos) << c.listing();
    for (int m : all) EXPECT_LE(m, 4) << "a map made over machines that are not there";
}

// A class of one running step: a step of it that takes ten seconds to end its SIGTERM is still
// counted while it is Remove Pending, so the second step of the class waits until it is gone.
TEST_F(Backfill, ARemovePendingStepHoldsItsClassesOnlyPlaceUntilItIsGone) {
    start({"MAX_STARTERS = 2", "one: type = class\n\tmaxjobs = 1", "CLASS = one(2)"});
    c.writeFile(u, "slow.sh",
                "#!/bin/sh\ntrap 'sleep 10; exit 0' TERM\n"
                "while [ ! -e \"$HOME/$1.go\" ]; do sleep 0.1; done\n");
    auto job = [&](const std::string &name) {
        c.writeFile(u, name + ".cmd",
                    "# @ job_name = " + name +
                        "\n# @ class = one\n# @ wall_clock_limit = 600\n# @ executable = " + c.home(u) +
                        "/slow.sh\n# @ arguments = " + name +
                        "\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n");
        return submitted(name + ".cmd");
    };
    std::string first = job("F");
    ASSERT_TRUE(runs(first)) << c.listing();
    std::string second = job("S");
    int seen = cycles();
    ASSERT_TRUE(c.waitFor("two more cycles", [&] { return cycles() >= seen + 2; }));
    ASSERT_EQ(state(second), "I") << c.listing();
    std::string out = c.commandAs(u, 0, {"zvcancel", first});
    // While the first is still in the queue the second stays Idle, in the same listing.
    bool pending_seen = false;
    ASSERT_TRUE(c.waitFor(
        "the cancelled step gone",
        [&] {
            std::string q = "\n" + c.commandAs(u, 0, {"zvq"});
            auto stateIn = [&](const std::string &step) {
                size_t at = q.find("\n" + step + " ");
                if (at == std::string::npos) return std::string();
                std::stringstream line(q.substr(at + 1, q.find('\n', at + 1) - at - 1));
                std::string id, owner, date, time, st;
                line >> id >> owner >> date >> time >> st;
                return st;
            };
            std::string f = stateIn(first), s2 = stateIn(second);
            if (f.empty()) return true;
            if (f == "RP") pending_seen = true;
            EXPECT_EQ(s2, "I") << "the second step left Idle while the first is " << f << q;
            return false;
        },
        90))
        << out << c.listing();
    EXPECT_TRUE(pending_seen) << "the first step was never seen Remove Pending";
    ASSERT_TRUE(runs(second)) << c.listing();
    go("S");
    EXPECT_EQ(c.log(0, "NegotiatorLog").find("LOCK ORDER:"), std::string::npos);
}

// At the negotiator's default flags: the placement a site runs.
class NodeCost : public Backfill, public ::testing::WithParamInterface<bool> {
protected:
    NodeCost() { negotiator_debug = ""; }
};

// Two execute nodes of one initiator: a node = 2 step runs on both under either scheduler (its
// master runs beside its task), and a node = 3 step, which no two nodes can ever hold, is Not Run
// with the reason.
TEST_P(NodeCost, NodeTwoRunsOnTwoOneSlotNodesNodeThreeIsToldItNeverFits) {
    const bool backfill = GetParam();
    start({"MAX_STARTERS = 1"}, 3, backfill);
    std::string t = parallel("T", 600, 2);
    ASSERT_TRUE(runs(t)) << c.listing();
    std::string n = parallel("N", 600, 3);
    EXPECT_TRUE(c.waitFor("N Not Run", [&] { return state(n) == "NR" || state(n).empty(); })) << c.listing();
    EXPECT_TRUE(
        c.logHas(0, "NegotiatorLog",
                 "2544-881 Step " + n +
                     " can never run: it needs 3 machines and 3 initiators of class "
                     "No_Class, and the configuration has 2 machines with 2 initiators of that class."))
        << c.listing();
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Sent JobNotRunCommand to schedd on")) << c.listing();
    go("T");
    EXPECT_TRUE(c.waitFor("T gone", [&] { return c.command(0, {"zvq"}).find(t) == std::string::npos; }))
        << c.listing();
    EXPECT_EQ(c.log(0, "NegotiatorLog").find("LOCK ORDER:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Schedulers, NodeCost, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? std::string("Backfill") : std::string("HoldAndDefer");
                         });

struct PreemptCase {
    const char *name;
    const char *method;  // of PREEMPT_CLASS[high]
    const char *victim;  // the state letter of the low step while high runs
};

class BackfillPreempt : public Backfill, public ::testing::WithParamInterface<PreemptCase> {};

// Three low steps fill the three nodes; a high step takes one of them by its PREEMPT_CLASS rule,
// and the low step runs again after it.
TEST_P(BackfillPreempt, AHighStepTakesALowStepsNodeAndTheLowStepRunsAgain) {
    start({"MAX_STARTERS = 1", "low: type = class", "high: type = class", "CLASS = low(1) high(1)",
           std::string("PREEMPT_CLASS[high] = ENOUGH:") + GetParam().method + " { low }"});
    std::vector<std::string> low;
    for (int i = 0; i < 3; i++) {
        low.push_back(serial("low" + std::to_string(i), 600, "low"));
        ASSERT_TRUE(runs(low.back())) << c.listing();
    }
    std::string high = serial("high", 600, "high");
    ASSERT_TRUE(runs(high)) << c.listing();
    int victim = -1;
    for (int i = 0; i < 3; i++)
        if (state(low[i]) != "R") victim = i;
    ASSERT_GE(victim, 0);
    EXPECT_EQ(state(low[victim]), GetParam().victim) << c.listing();
    std::string who = "wait.sh low" + std::to_string(victim);
    if (std::string(GetParam().victim) == "E") {
        // Suspended: its processes stand stopped.
        std::vector<char> st = statesOf(u.uid, who);
        ASSERT_FALSE(st.empty());
        for (char ch : st) EXPECT_EQ(ch, 'T');
    } else {
        EXPECT_TRUE(
            c.waitFor("the vacated step's processes gone", [&] { return statesOf(u.uid, who).empty(); }));
    }
    for (int i = 0; i < 3; i++) {
        if (i != victim) {
            EXPECT_EQ(state(low[i]), "R");
        }
    }
    go("high");
    ASSERT_TRUE(runs(low[victim])) << c.listing();
    for (char ch : statesOf(u.uid, who)) EXPECT_NE(ch, 'T');
    for (int i = 0; i < 3; i++) go("low" + std::to_string(i));
    EXPECT_TRUE(c.waitFor("every job gone", [&] {
        std::string q = c.command(0, {"zvq"});
        return q.find(low[0]) == std::string::npos && q.find(low[1]) == std::string::npos &&
               q.find(low[2]) == std::string::npos && q.find(high) == std::string::npos;
    })) << c.listing();
    std::string log = c.log(0, "NegotiatorLog");
    EXPECT_EQ(log.find("LOCK ORDER:"), std::string::npos);
}

// A licence of one: whatever the free initiators, one step holds it at a time, and the others
// start one by one as it comes free.
TEST_F(Backfill, AOneLicenceResourceRunsOneStepAtATime) {
    c.checkLockOrder();
    start({"MAX_STARTERS = 2", "FLOATING_RESOURCES = lic1(1)", "SCHEDULE_BY_RESOURCES = lic1"});
    std::vector<std::string> names = {"A", "B", "C", "D"}, steps;
    for (const std::string &n : names) steps.push_back(serial(n, 600, "", "# @ resources = lic1(1)\n"));
    std::vector<bool> done(names.size(), false);
    for (size_t round = 0; round < names.size(); round++) {
        SCOPED_TRACE(round);
        int running = -1;
        ASSERT_TRUE(c.waitFor("one step holding the licence", [&] {
            for (size_t i = 0; i < steps.size(); i++)
                if (!done[i] && state(steps[i]) == "R") running = static_cast<int>(i);
            return running >= 0;
        })) << c.listing();
        int seen = cycles();
        ASSERT_TRUE(c.waitFor("two more cycles", [&] { return cycles() >= seen + 2; }));
        for (size_t i = 0; i < steps.size(); i++) {
            if (!done[i] && static_cast<int>(i) != running) {
                EXPECT_EQ(state(steps[i]), "I") << c.listing();
            }
        }
        go(names[running]);
        std::string gone = steps[running];
        ASSERT_TRUE(c.waitFor(gone + " gone", [&] {
            return c.command(0, {"zvq"}).find(gone) == std::string::npos;
        })) << c.listing();
        done[running] = true;
    }
}

// One machine of sixteen consumable CPUs: a step of twelve waiting behind a running one of eight
// gets a planned start, and a later step of eight that would still run then waits behind it.
TEST_F(Backfill, AStepBlockedByConsumableCpusIsPlannedAndProtected) {
    c.checkLockOrder();
    node_stanza = "\tresources = ConsumableCpus(16)\n";
    start({"MAX_STARTERS = 8", "SCHEDULE_BY_RESOURCES = ConsumableCpus"}, 2);
    auto cpus = [](int n) { return "# @ resources = ConsumableCpus(" + std::to_string(n) + ")\n"; };
    std::string r = serial("R", 600, "", cpus(8));
    ASSERT_TRUE(runs(r)) << c.listing();
    std::string big = serial("Big", 600, "", cpus(12));
    ASSERT_TRUE(c.logHas(0, "NegotiatorLog", "BF PR: TopDog = " + big)) << c.listing();
    std::string small = serial("Small", 1200, "", cpus(8));
    int seen = cycles();
    ASSERT_TRUE(c.waitFor("two more cycles", [&] { return cycles() >= seen + 2; }));
    EXPECT_EQ(state(small), "I") << c.listing();
    EXPECT_EQ(state(big), "I");
    go("R");
    ASSERT_TRUE(runs(big)) << c.listing();
    go("Big");
    ASSERT_TRUE(runs(small)) << c.listing();
    go("Small");
    EXPECT_TRUE(c.waitFor("every job gone", [&] {
        return c.command(0, {"zvq"}).find(small) == std::string::npos;
    })) << c.listing();
}

// Vacate round after round on one machine of one starter: each time the high step starts, the low
// step goes back to Idle and runs again after it.
TEST_F(Backfill, VacatePreemptionWorksEveryRound) {
    c.checkLockOrder();
    start({"MAX_STARTERS = 1", "low: type = class", "high: type = class", "CLASS = low(1) high(1)",
           "PREEMPT_CLASS[high] = ENOUGH:VC { low }"},
          2);
    std::string low = serial("low", 600, "low");
    ASSERT_TRUE(runs(low)) << c.listing();
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE(round);
        const std::string name = "high" + std::to_string(round);
        std::string high = serial(name, 600, "high");
        ASSERT_TRUE(runs(high)) << c.listing();
        EXPECT_NE(state(low), "R");
        go(name);
        ASSERT_TRUE(c.waitFor(high + " gone", [&] {
            return c.command(0, {"zvq"}).find(high) == std::string::npos;
        })) << c.listing();
        ASSERT_TRUE(runs(low)) << c.listing();
    }
    go("low");
    EXPECT_TRUE(c.waitFor("low gone", [&] { return c.command(0, {"zvq"}).find(low) == std::string::npos; }))
        << c.listing();
    // Vacated five times, the low step is still one job in the history, as is each high step.
    EXPECT_TRUE(c.waitFor("six jobs in the history", [&] { return c.historyRecords(0) >= 6; }))
        << c.listing();
    EXPECT_EQ(c.historyRecords(0), 6);
}

// A step past its wall-clock limit is removed, and its owner's mail names the limit it had.
TEST_F(Backfill, TheWallClockMailNamesTheStepsLimit) {
    start({}, 2);
    std::string step = serial("brief", 5);
    ASSERT_TRUE(c.waitFor(
        "the limit's mail",
        [&] {
            for (const std::string &m : c.mails())
                if (m.find("Hard limit 5") != std::string::npos) return true;
            return false;
        },
        90))
        << c.listing();
    std::string text;
    for (const std::string &m : c.mails())
        if (m.find("Hard limit 5") != std::string::npos) text = m;
    EXPECT_NE(text.find("Soft limit 5, Hard limit 5"), std::string::npos) << text;
    EXPECT_EQ(text.find("limit -1"), std::string::npos) << text;
    // The negotiator times it: the node armed nothing, said why, and took one order per limit.
    std::string nodes;
    for (size_t i = 0; i < c.size(); i++) nodes += c.log(i, "StartLog");
    auto count = [&](const std::string &k) {
        int n = 0;
        for (size_t p = nodes.find(k); p != std::string::npos; p = nodes.find(k, p + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("The wall-clock limits of step " + step + " are timed by the central manager"), 1)
        << nodes;
    EXPECT_EQ(count("\"Soft Wall Clock\" from cm for step " + step + "."), 1) << nodes;
    EXPECT_EQ(count("\"Hard Wall Clock\" from cm for step " + step + "."), 1) << nodes;
    EXPECT_EQ(count("exceeded for step " + step), 0) << nodes;
}

INSTANTIATE_TEST_SUITE_P(Methods, BackfillPreempt,
                         ::testing::Values(PreemptCase{"Suspend", "SU", "E"},
                                           PreemptCase{"Vacate", "VC", "I"}),
                         [](const ::testing::TestParamInfo<PreemptCase> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace

namespace {

// A step passed over for want of initiators is written once, not once a cycle: later cycles only
// count it.
TEST_F(Backfill, AStepSkippedCycleAfterCycleIsWrittenOnce) {
    start({kOneInitiator}, 2);
    std::string r = serial("R", 600);
    ASSERT_TRUE(runs(r)) << c.listing();
    std::string t = serial("T", 600);
    ASSERT_TRUE(c.logHas(0, "NegotiatorLog", "BF PR: TopDog = " + t)) << c.listing();
    std::string w = serial("W", 600);
    const std::string line = "There are no machines with available initiators, skipping step " + w + ".";
    ASSERT_TRUE(c.logHas(0, "NegotiatorLog", line)) << c.listing();
    int seen = cycles();
    ASSERT_TRUE(c.waitFor("three more cycles", [&] { return cycles() >= seen + 3; }));
    std::string log = c.log(0, "NegotiatorLog");
    EXPECT_EQ(countOf(log, line), 1) << tail(log, 80);
    EXPECT_GE(countOf(log, "steps were skipped again for the reason already written for each."), 2);
    EXPECT_EQ(state(w), "I");
    go("R");
    go("T");
    go("W");
    EXPECT_TRUE(c.waitFor("every job gone", [&] {
        return c.command(0, {"zvq"}).find(w) == std::string::npos;
    })) << c.listing();
}

}  // namespace
