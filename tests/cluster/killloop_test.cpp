// Random kill -9 loops under a stream of serial and parallel jobs, as an administrator testing a
// cluster would run them: the job queue daemon, the negotiator, an execute-node daemon and a
// running step's starter are killed at random moments, each daemon restarted by its master. Every
// task appends a start and an end line to the user's ledger and holds a lock of its own while it
// runs. Nothing acknowledged may be lost (every acknowledged job once in the history), no run of
// a task overlaps another, no task starts again after a run of it reached its end, and the job
// queue passes sqlite's integrity check after each restart of its daemon. The short form runs with
// the other cluster tests; the long form (three times the kills) only with ZV_KILL_LOOP_LONG=1.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

struct LoopCase {
    const char *name;
    int machines;
    int kills;
    bool longForm;
    int prestarted;  // PRESTARTED_STARTERS
};

const LoopCase kLoops[] = {
    {"OneMachine", 1, 12, false, 1},
    {"ThreeMachines", 3, 12, false, 0},
    {"OneMachineLong", 1, 60, true, 1},
    {"ThreeMachinesLong", 3, 60, true, 0},
};

void PrintTo(const LoopCase &c, std::ostream *os) { *os << c.name; }

class KillLoop : public ::testing::TestWithParam<LoopCase> {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (GetParam().longForm && !getenv("ZV_KILL_LOOP_LONG"))
            GTEST_SKIP() << "the long kill loop runs with ZV_KILL_LOOP_LONG=1";
        if (std::string p = unbuilt({"zvsubmit", "zvsummary"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        if (access("/usr/bin/flock", X_OK) != 0)
            GTEST_SKIP() << "flock is not installed (package util-linux)";
        if (access("/usr/bin/sqlite3", X_OK) != 0)
            GTEST_SKIP() << "sqlite3 is not installed (package sqlite3)";
        c.set("PRESTARTED_STARTERS = " + std::to_string(GetParam().prestarted));
        c.set("NEGOTIATOR_REJECT_DEFER = 1");
        // Sixty kills in minutes: the masters' restart budget does not run out.
        c.set("RESTARTS_PER_HOUR = 1000");
        c.machines(GetParam().machines);
        if (GetParam().machines > 1) {
            c.machine(0).startd = false;
            for (int i = 1; i < GetParam().machines; i++) c.machine(i).schedd = false;
        }
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvkl");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.writeFile(u, "ledger", "");
        const std::string head =
            "# @ restart = yes\n"
            "# @ output = /dev/null\n"
            "# @ error = /dev/null\n"
            "# @ queue\n";
        const std::string body =
            "t=\"$ZELVA_STEP_ID.$ZELVA_HOSTNAME\"\n"
            "exec 9>>\"$HOME/lock.$t\"\n"
            "if flock -n 9; then lock=free; else lock=taken; fi\n"
            "echo \"start $t $$ $lock $ZELVA_STEP_ID $kind\" >> \"$HOME/ledger\"\n"
            "sleep 1\n"
            "echo \"end $t $$ - $ZELVA_STEP_ID $kind\" >> \"$HOME/ledger\"\n";
        // Each node of a parallel step runs the script: a task is the step on one machine.
        c.writeFile(u, "serial.cmd", "#!/bin/sh\n# @ job_name = serial\n" + head + "kind=serial\n" + body);
        c.writeFile(u, "parallel.cmd",
                    "#!/bin/sh\n# @ job_name = par\n# @ job_type = parallel\n# @ node = 2\n" + head +
                        "kind=parallel\n" + body);
        c.allowSignal(9);
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    }

    std::map<std::string, int> history() {
        std::map<std::string, int> out;
        std::stringstream s(c.command(0, {"zvsummary", "-l", c.machine(0).spool() + "/history"}));
        std::string l;
        while (std::getline(s, l)) {
            std::stringstream w(l);
            std::string id;
            w >> id;
            if (id.rfind("zm1.", 0) == 0) out[id]++;
        }
        return out;
    }
    void submit(bool parallel) {
        std::string out, id = c.submit(u, 0, parallel ? "parallel.cmd" : "serial.cmd", &out);
        if (id.empty()) {
            refused_++;
            return;
        }
        EXPECT_TRUE(acked_.insert(id).second) << id << " was given twice";
        parallel_ += parallel;
    }
    std::string integrity() {
        return runProgram(
            {"/usr/bin/sqlite3", c.machine(0).spool() + "/job_queue.pag", "pragma integrity_check"}, {});
    }
    // Kills one process chosen by r and waits for its master to have the daemon back.
    void killOne(std::mt19937 &r, std::string *what) {
        const int machines = GetParam().machines;
        const char *daemons[] = {"Zelva_schedd", "Zelva_negotiator", "Zelva_startd", "Zelva_starter"};
        std::string d = daemons[r() % 4];
        size_t m = d == "Zelva_startd" && machines > 1 ? 1 + r() % (machines - 1) : 0;
        *what = d + " on machine " + std::to_string(m);
        if (d == "Zelva_starter") {
            std::vector<pid_t> s = c.processes("Zelva_starter");
            if (s.empty()) {
                *what = "no starter to kill";
                return;
            }
            pid_t v = s[r() % s.size()];
            *what = "the starter " + std::to_string(v);
            kill(v, SIGKILL);
            return;
        }
        pid_t old = c.daemonPid(m, d);
        ASSERT_GT(old, 0) << *what;
        ASSERT_EQ(kill(old, SIGKILL), 0) << *what;
        ASSERT_TRUE(c.waitFor(
            *what + " restarted by its master",
            [&] {
                pid_t now = c.daemonPid(m, d);
                return now > 0 && now != old && c.up(m);
            },
            90))
            << *what;
        if (d == "Zelva_schedd") {
            EXPECT_EQ(integrity(), "ok\n") << "after " << *what;
        }
    }

    Cluster c;
    ClusterUser u;
    std::set<std::string> acked_;
    int refused_ = 0;
    int parallel_ = 0;
};

TEST_P(KillLoop, NothingLostNoRunOverlapsAndNoTaskStartsAfterItsEnd) {
    // ZV_KILL_LOOP_SEED repeats a run's choices (the timing of the cluster still differs).
    const char *given = getenv("ZV_KILL_LOOP_SEED");
    const unsigned seed =
        given ? static_cast<unsigned>(strtoul(given, nullptr, 10)) : static_cast<unsigned>(time(nullptr));
    std::mt19937 r(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::string> killed;
    for (int k = 0; k < GetParam().kills; k++) {
        int n = 1 + static_cast<int>(r() % 4);
        for (int i = 0; i < n; i++) submit(GetParam().machines > 1 && r() % 3 == 0);
        // The kill falls anywhere in a task's second of running, its end included.
        std::this_thread::sleep_for(std::chrono::milliseconds(r() % 1500));
        std::string what;
        killOne(r, &what);
        if (HasFatalFailure()) return;
        killed.push_back(what);
    }
    // A loop in which nothing was taken proves nothing (a cluster its users cannot reach, say).
    EXPECT_GT(acked_.size(), 0u) << refused_ << " submissions refused";
    std::map<std::string, int> seen;
    bool all = c.waitFor(
        "every acknowledged job in the history",
        [&] {
            seen = history();
            for (auto &id : acked_)
                if (!seen.count(id)) return false;
            return true;
        },
        240);
    std::string missing;
    for (auto &id : acked_)
        if (!seen.count(id)) missing += id + " ";
    EXPECT_TRUE(all) << "not in the history: " << missing << "\n" << c.command(0, {"zvq"});
    int unacked = 0;
    for (auto &h : seen) {
        EXPECT_EQ(1, h.second) << h.first << " is in the history " << h.second << " times";
        if (!acked_.count(h.first)) unacked++;
    }
    EXPECT_LE(unacked, refused_);
    // Every step has ended: a starter left is a prestarted one of a live execute-node daemon; one
    // whose daemon died ends by itself.
    std::set<pid_t> startds;
    for (size_t i = 0; i < static_cast<size_t>(GetParam().machines); i++)
        if (pid_t p = c.daemonPid(i, "Zelva_startd"); p > 0) startds.insert(p);
    EXPECT_TRUE(c.waitFor(
        "no starter without its execute-node daemon",
        [&] {
            for (pid_t p : c.processes("Zelva_starter"))
                if (pid_t pp = parentOf(p); pp > 0 && !startds.count(pp)) return false;
            return true;
        },
        60));

    // The ledger, task by task (a step on one machine): no start while another run holds the lock,
    // none after an end; a serial step's task is the whole step, on whichever machine it ran.
    std::map<std::string, std::vector<std::string>> bytask, bystep;
    std::string text;
    int runs = 0, ended = 0;
    for (auto &l : linesOf(slurp(c.home(u) + "/ledger"))) {
        text += l + "\n";
        std::stringstream s(l);
        std::string what, task, pid, lock, step, kind;
        s >> what >> task >> pid >> lock >> step >> kind;
        if (what == "start") {
            runs++;
            EXPECT_EQ(lock, "free") << task << " started beside another run of it\n" << text;
            for (auto &e : bytask[task]) {
                EXPECT_NE(e, "end") << task << " started again after a run that reached its end\n" << text;
            }
            if (kind == "serial") {
                for (auto &e : bystep[step]) {
                    EXPECT_NE(e, "end") << step << " started again after a run that reached its end\n"
                                        << text;
                }
            }
        }
        ended += what == "end";
        bytask[task].push_back(what);
        bystep[step].push_back(what);
    }
    const double seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
            .count() /
        1000.0;
    std::string kills;
    for (auto &k : killed) kills += "  " + k + "\n";
    std::cout << "KillLoop " << GetParam().name << ": " << acked_.size() << " jobs acknowledged, " << refused_
              << " refused, " << parallel_ << " parallel, " << killed.size() << " kills, " << runs
              << " task runs (" << ended << " ended), " << seconds << " s\n"
              << kills;
    EXPECT_EQ(integrity(), "ok\n");
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

INSTANTIATE_TEST_SUITE_P(, KillLoop, ::testing::ValuesIn(kLoops),
                         [](const ::testing::TestParamInfo<LoopCase> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace

namespace {

// The kill loop's case made certain: a serial step with a wall-clock limit loses its run (its
// starter killed) while the negotiator does not answer, and the negotiator is killed before it
// placed the step again. The restarted negotiator, handed the job again by the resync, places it
// anew: it is sent to one machine only, and its limit ends it there.
TEST(Redispatch, AVacatedLimitStepHandedOverAgainIsSentToOneMachineAndItsLimitActsThere) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    if (std::string p = unbuilt({"zvsubmit", "zvq", "zv_history_dump"}); !p.empty())
        GTEST_SKIP() << p << " is not built";
    Cluster c;
    c.set("PRESTARTED_STARTERS = 0");
    c.set("RESTARTS_PER_HOUR = 1000");
    c.machines(3);
    c.machine(0).startd = false;
    for (int i = 1; i < 3; i++) c.machine(i).schedd = false;
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvrd");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    c.writeFile(u, "ledger", "");
    c.writeFile(u, "limit.cmd",
                "#!/bin/sh\n# @ job_name = limit\n# @ restart = yes\n# @ wall_clock_limit = 00:00:20\n"
                "# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n"
                "echo \"start $ZELVA_STEP_ID $ZELVA_HOSTNAME\" >> \"$HOME/ledger\"\n"
                "sleep 600\n"
                "echo \"end $ZELVA_STEP_ID $ZELVA_HOSTNAME\" >> \"$HOME/ledger\"\n");
    c.allowSignal(9);
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    auto ledger = [&] { return linesOf(slurp(c.home(u) + "/ledger")); };
    std::string out, job = c.submit(u, 0, "limit.cmd", &out);
    ASSERT_FALSE(job.empty()) << out;
    const std::string step = job + ".0";
    ASSERT_TRUE(c.waitFor(
        "the step started", [&] { return ledger().size() == 1; }, 120));
    std::string first = ledger()[0].substr(ledger()[0].rfind(' ') + 1);
    size_t node = first == c.machine(1).name ? 1 : 2;
    pid_t startd = c.daemonPid(node, "Zelva_startd"), starter = 0;
    ASSERT_GT(startd, 0);
    for (pid_t p : c.processes("Zelva_starter", step))
        if (parentOf(p) == startd) starter = p;
    ASSERT_GT(starter, 0) << "no starter of " << step;
    pid_t negotiator = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(negotiator, 0);
    ASSERT_EQ(c.stopDaemon(0, "Zelva_negotiator"), negotiator);
    ASSERT_EQ(kill(starter, SIGKILL), 0);
    // The run's end filed and stored by the job queue daemon, its report to the manager queued.
    bool vacated = c.waitFor(
        "the run's end stored",
        [&] {
            std::string l = c.log(0, "SchedLog");
            size_t at = l.find("STATUS_UPDATE: Step " + step + " receiving status");
            while (at != std::string::npos) {
                size_t eol = l.find('\n', at);
                std::string line = l.substr(at, eol - at);
                if (line.find("RUNNING") == std::string::npos && line.find("PENDING") == std::string::npos &&
                    line.find("READY") == std::string::npos)
                    return l.find("Step " + step + " updated in Job Queue", eol) != std::string::npos;
                at = l.find("STATUS_UPDATE: Step " + step + " receiving status", eol);
            }
            return false;
        },
        120);
    kill(negotiator, SIGKILL);
    ASSERT_TRUE(vacated) << tail(c.log(0, "SchedLog"), 40);
    ASSERT_TRUE(c.waitFor(
        "the negotiator restarted",
        [&] {
            pid_t now = c.daemonPid(0, "Zelva_negotiator");
            return now > 0 && now != negotiator && c.up(0);
        },
        90));
    ASSERT_TRUE(c.waitFor(
        "the step ended by its limit",
        [&] {
            std::string h =
                runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
            return h.find("step " + step + " state Removed ") != std::string::npos;
        },
        240))
        << c.commandAs(u, 0, {"zvq"}) << tail(c.log(0, "SchedLog"), 60);
    std::string sched = c.log(0, "SchedLog");
    EXPECT_GE(occurrences(sched, "JOB_START: Step " + step + " on (1) servers"), 2u) << tail(sched, 80);
    EXPECT_EQ(occurrences(sched, "JOB_START: Step " + step + " on (2) servers"), 0u) << tail(sched, 80);
    // One start per dispatch, each on one machine; none ran to its end.
    std::vector<std::string> runs = ledger();
    EXPECT_GE(runs.size(), 2u);
    for (const std::string &l : runs) EXPECT_EQ(l.rfind("start ", 0), 0u) << l;
    EXPECT_TRUE(
        c.waitFor("no starter of the step left", [&] { return c.processes("Zelva_starter", step).empty(); }));
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

}  // namespace
