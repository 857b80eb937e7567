// The execute-node daemon killed with -9 the moment a start order arrives, round after round,
// under its master: a step that has ended never gets its start order again, each step runs once,
// and no starter is left once the masters have stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

struct StaleCase {
    const char *name;
    int prestarted;  // PRESTARTED_STARTERS: the step gets a ready starter, or one started for it
    int rounds;
};

const StaleCase kStale[] = {
    {"Prestarted", 1, 12},
    {"StartedForTheStep", 0, 12},
};

class StaleStart : public ::testing::TestWithParam<StaleCase> {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq"}); !p.empty()) GTEST_SKIP() << p << " is not built";
        c.set("PRESTARTED_STARTERS = " + std::to_string(GetParam().prestarted));
        // Every round costs the execute node a restart.
        c.set("RESTARTS_PER_HOUR = 120");
        // A node killed before its starter had the step rejects it on recovery; the negotiator
        // keeps the step off that node (the only one) this long.
        c.set("NEGOTIATOR_REJECT_DEFER = " + std::to_string(kRejectDefer));
        c.machines(2);
        c.machine(0).startd = false;  // the execute node is apart
        c.machine(1).schedd = false;
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvss");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.writeFile(u, "ledger", "");
        c.writeFile(u, "job.cmd",
                    "#!/bin/sh\n# @ job_name = stale\n# @ output = /dev/null\n# @ error = /dev/null\n"
                    "# @ queue\necho \"start $ZELVA_STEP_ID\" >> \"$HOME/ledger\"\n");
        c.allowSignal(9);
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    }

    static int count(const std::string &text, const std::string &what, size_t from = 0) {
        int n = 0;
        for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }
    int ledgerHas(const std::string &line) {
        int n = 0;
        for (auto &l : linesOf(slurp(c.home(u) + "/ledger"))) n += l == line;
        return n;
    }
    std::string startLog() { return c.log(1, "StartLog"); }
    // What a failure prints: the node's, the negotiator's and the job queue daemon's ends.
    std::string tails() {
        return "--- StartLog\n" + tail(startLog(), 60) + "--- NegotiatorLog\n" +
               tail(c.log(0, "NegotiatorLog"), 40) + "--- SchedLog\n" + tail(c.log(0, "SchedLog"), 40);
    }
    static constexpr int kRejectDefer = 3;

    Cluster c;
    ClusterUser u;
};

TEST_P(StaleStart, NoStartOrderAfterTheStepEndedAndNoStarterOutlivesTheMasters) {
    // The points of the start where the node dies, one a round in turn: as the order arrives, as
    // its step is read, as the step's status file is made (the order accepted, not yet answered),
    // once its starter runs.
    const auto reached = [&](int round, const std::string &step, size_t from) {
        switch (round % 4) {
            case 0:
                return count(startLog(), "JOB_START: Received start order from", from) > 0;
            case 1:
                return count(startLog(), "JOB_START: Step " + step + " (dispatched", from) > 0;
            case 2:
                return access((c.machine(1).execute() + "/job_status." + step).c_str(), F_OK) == 0;
            default:
                return count(startLog(), "JOB_START: Step " + step + ": Starting.", from) > 0;
        }
    };
    // Where the node's log stood when each step was seen ended.
    std::map<std::string, size_t> endedAt;
    int records = c.historyRecords(0);
    for (int round = 0; round < GetParam().rounds; round++) {
        pid_t startd = c.daemonPid(1, "Zelva_startd");
        ASSERT_GT(startd, 0);
        size_t from = startLog().size();
        std::string out, job = c.submit(u, 0, "job.cmd", &out);
        ASSERT_FALSE(job.empty()) << out;
        std::string step = job + ".0";
        // No sleep between the polls: the kill must follow the point at once.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(zvtest::scaled_seconds(60));
        while (!reached(round, step, from) && std::chrono::steady_clock::now() < end) {
        }
        ASSERT_TRUE(reached(round, step, from)) << "round " << round << " never reached its point";
        kill(startd, SIGKILL);
        ASSERT_TRUE(c.waitFor(
            "the execute node restarted by its master",
            [&] {
                pid_t now = c.daemonPid(1, "Zelva_startd");
                return now > 0 && now != startd;
            },
            60));
        // A rejected step waits out the deferral, then runs: the bound follows from it.
        ASSERT_TRUE(c.waitFor(
            step + " in the history", [&] { return c.historyRecords(0) > records; }, 60 + 4 * kRejectDefer))
            << c.command(0, {"zvq"}) << tails();
        records = c.historyRecords(0);
        ASSERT_TRUE(c.waitFor("zvq without " + step, [&] { return c.stepState(u, step).empty(); }));
        endedAt[step] = startLog().size();
        // The step's starter ends with it, and a starter the killed daemon left ends too: each
        // one left is a child of the daemon that runs now.
        ASSERT_TRUE(c.waitFor(
            "every starter a child of the running execute-node daemon",
            [&] {
                pid_t now = c.daemonPid(1, "Zelva_startd");
                for (pid_t p : c.processes("Zelva_starter"))
                    if (Cluster::parentOf(p) != now) return false;
                return true;
            },
            60))
            << tails();
    }
    // Every step ran once, and the node never heard of an ended step's start again.
    std::string log = startLog();
    for (auto &[step, at] : endedAt) {
        EXPECT_LE(ledgerHas("start " + step), 1) << slurp(c.home(u) + "/ledger");
        EXPECT_EQ(count(log, "JOB_START: Step " + step + " (dispatched", at), 0)
            << step << " was ordered to start after it ended:\n"
            << log.substr(at);
    }
    EXPECT_TRUE(c.stopAll()) << c.listing();
    EXPECT_TRUE(c.processes("Zelva_starter").empty()) << c.listing();
}

INSTANTIATE_TEST_SUITE_P(, StaleStart, ::testing::ValuesIn(kStale),
                         [](const ::testing::TestParamInfo<StaleCase> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
