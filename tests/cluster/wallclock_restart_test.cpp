// A wall-clock limit timed by the central manager holds across the negotiator's restart: the
// negotiator is killed while the step runs, its limits pass while it is down, and the restarted
// negotiator still signals the soft limit once and removes the step at its hard limit.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

struct RestartCase {
    const char *scheduler;
    bool stopped;  // kept stopped past both limits before the kill; else killed at the step's start
};

class WallClockRestart : public ::testing::TestWithParam<RestartCase> {};

size_t lines(const std::string &t) { return static_cast<size_t>(std::count(t.begin(), t.end(), '\n')); }

// The cluster as configured started, and a step with a 12 s hard and a 6 s soft limit running to its
// task's second tick. The task ticks once a second and notes each SIGXCPU; its sleep is waited for,
// so that the trap runs as the signal comes.
struct LimitStep {
    ClusterUser u;
    std::string step, traps, ticks;
};

void startLimitStep(Cluster &c, const char *prefix, LimitStep *r) {
    std::string why;
    ASSERT_TRUE(c.prepare(&why)) << why;
    c.allowSignal(9);
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    r->u = c.user(prefix);
    ASSERT_FALSE(r->u.name.empty());
    r->traps = c.home(r->u) + "/soft";
    r->ticks = c.home(r->u) + "/ticks";
    c.writeFile(r->u, "limit.cmd",
                "#!/bin/sh\n# @ job_name = limit\n# @ output = /dev/null\n# @ error = /dev/null\n"
                "# @ wall_clock_limit = 00:00:12,00:00:06\n# @ queue\n"
                "trap 'echo soft >> " +
                    r->traps + "' XCPU\nwhile :; do echo t >> " + r->ticks + "; sleep 1 & wait $!; done\n");
    int code = -1;
    std::string out = c.commandAs(r->u, 0, {"zvsubmit", "limit.cmd"}, &code);
    std::smatch m;
    ASSERT_TRUE(code == 0 && std::regex_search(out, m, std::regex("\"(zm1\\.[0-9]+)\""))) << out;
    r->step = std::string(m[1]) + ".0";
    const ClusterUser &u = r->u;
    const std::string &step = r->step, &ticks = r->ticks;
    ASSERT_TRUE(c.waitFor("the step runs", [&] { return c.stepState(u, step) == "R"; })) << c.listing();
    ASSERT_TRUE(c.waitFor("the task's second tick", [&] { return lines(slurp(ticks)) >= 2; }));
}

TEST_P(WallClockRestart, LimitsThatPassWhileTheNegotiatorIsDownActOnceAfterItsRestart) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    Cluster c;
    const RestartCase rc = GetParam();
    if (*rc.scheduler) c.set(std::string("SCHEDULER_TYPE = ") + rc.scheduler);
    c.machines(2);
    // Down before either limit is due: killed two of the task's seconds after its start, or
    // stopped then and killed once the task's own ticks say both limits have passed.
    LimitStep r;
    startLimitStep(c, "zvwcr", &r);
    if (HasFatalFailure()) return;
    const ClusterUser &u = r.u;
    const std::string &step = r.step, &traps = r.traps, &ticks = r.ticks;
    pid_t old = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(old, 0);
    if (rc.stopped) {
        ASSERT_EQ(kill(old, SIGSTOP), 0);
        ASSERT_TRUE(c.waitFor("the task past both limits", [&] { return lines(slurp(ticks)) >= 14; }));
    }
    ASSERT_EQ(kill(old, SIGKILL), 0);
    ASSERT_TRUE(c.waitFor("the negotiator back", [&] {
        pid_t now = c.daemonPid(0, "Zelva_negotiator");
        return now > 0 && now != old;
    }));
    // The restarted negotiator ends the step by its hard limit, after one soft signal.
    const std::string hard = "Step " + step + " exceeded the hard wallclock limit";
    ASSERT_TRUE(c.waitFor(
        "the hard limit acted", [&] { return c.log(0, "NegotiatorLog").find(hard) != std::string::npos; },
        60))
        << tail(c.log(0, "NegotiatorLog"), 60);
    ASSERT_TRUE(c.waitFor(
        "the step gone", [&] { return c.stepState(u, step).empty(); }, 60))
        << c.listing();
    // One soft signal; none when the hard limit too had passed before the restart.
    std::string soft = slurp(traps);
    EXPECT_EQ(soft, rc.stopped ? "" : "soft\n") << soft;
    // Ended near its hard limit (12 of its seconds), not a reporting interval or more after it.
    if (!rc.stopped) {
        EXPECT_LE(lines(slurp(ticks)), 24u) << tail(c.log(0, "NegotiatorLog"), 60);
    }
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

INSTANTIATE_TEST_SUITE_P(Schedulers, WallClockRestart,
                         ::testing::Values(RestartCase{"", false}, RestartCase{"", true},
                                           RestartCase{"BACKFILL", false}, RestartCase{"BACKFILL", true}),
                         [](const ::testing::TestParamInfo<RestartCase> &i) {
                             return std::string(*i.param.scheduler ? i.param.scheduler : "HoldAndDefer") +
                                    (i.param.stopped ? "_StoppedPastBoth" : "_KilledAtStart");
                         });

// The central manager out of reach while limits pass: its master stopped and the negotiator killed,
// so that nothing answers until the master goes on and starts the negotiator again. Under the gang
// scheduler the node times the limits and keeps its reports until the restarted negotiator takes
// them (and may restart itself meanwhile); under backfill the restarted negotiator times them from
// the step's dispatch. Either way the tasks get SIGXCPU once at most, and the hard limit ends the
// step soon after the manager's return, not later by the outage.
struct OutageCase {
    const char *name;
    const char *scheduler;
    bool pastHard;     // down until both limits passed; else until the soft one only
    bool nodeRestart;  // the timing node's daemon killed and restarted during the outage
};

class WallClockOutage : public ::testing::TestWithParam<OutageCase> {};

TEST_P(WallClockOutage, LimitsThatPassWhileTheManagerIsOutOfReachActOnceAfterItsReturn) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    const OutageCase oc = GetParam();
    const bool gang = std::string(oc.scheduler) == "GANG";
    std::vector<int> one;
    if (gang) {
        cpu_set_t mine;
        if (sched_getaffinity(0, sizeof mine, &mine) != 0) GTEST_SKIP() << "no CPU affinity";
        for (int k = 0; k < CPU_SETSIZE && one.empty(); k++)
            if (CPU_ISSET(k, &mine)) one.push_back(k);
    }
    Cluster c;
    c.set(std::string("SCHEDULER_TYPE = ") + oc.scheduler);
    if (gang) c.set("GANG_MATRIX_TIME_SLICE = 2");
    c.machines(2);
    c.machine(0).startd = false;
    c.machine(1).schedd = false;
    c.machine(1).cpus = one;
    LimitStep r;
    startLimitStep(c, "zvwco", &r);
    if (HasFatalFailure()) return;
    const std::string &step = r.step, &traps = r.traps, &ticks = r.ticks;

    // Out of reach: the master stopped first, so that it starts no negotiator until it goes on.
    pid_t master = c.machine(0).master, old = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(old, 0);
    // Stopped in every thread before the negotiator goes: a thread still running would start it.
    ASSERT_TRUE(c.stopProcess(master, "the master"));
    ASSERT_EQ(kill(old, SIGKILL), 0);
    const size_t past = oc.pastHard ? 14 : 8;
    ASSERT_TRUE(c.waitFor("the task past the limits", [&] { return lines(slurp(ticks)) >= past; }));
    if (oc.nodeRestart) {
        c.kill9AndAwaitRestart(1, "Zelva_startd");
        if (HasFatalFailure()) {
            kill(master, SIGCONT);
            return;
        }
        // The node that times the limits counts them again from the step's start.
        if (gang) {
            ASSERT_TRUE(c.logHas(1, "StartLog", "Step " + step + " was rebuilt", 60))
                << tail(c.log(1, "StartLog"), 40);
        }
    }
    // Nothing was delivered while the manager was away: no soft signal yet.
    EXPECT_EQ(slurp(traps), "");
    const size_t back = lines(slurp(ticks));
    ASSERT_EQ(kill(master, SIGCONT), 0);
    ASSERT_TRUE(c.waitFor("the negotiator back", [&] {
        pid_t now = c.daemonPid(0, "Zelva_negotiator");
        return now > 0 && now != old;
    }));
    // The hard limit ends the step soon after the return, or at its own time when it had not passed.
    // Ended: in the history (a negotiator that is starting shows no step either).
    ASSERT_TRUE(c.waitFor(
        "the step ended", [&] { return c.historyRecords(0) >= 1; }, oc.pastHard ? 30 : 60))
        << c.listing() << tail(c.log(0, "NegotiatorLog"), 60) << tail(c.log(1, "StartLog"), 60);
    if (gang) {
        EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Step " + step + " exceeded the Hard Wall Clock limit"))
            << tail(c.log(0, "NegotiatorLog"), 60);
        if (!oc.pastHard) {
            EXPECT_TRUE(
                c.logHas(1, "StartLog", "Step " + step + ": the central manager has the report of its soft"))
                << tail(c.log(1, "StartLog"), 60);
        }
    }
    // SIGXCPU once. When the hard limit too had passed before the return, the step may end first:
    // never twice (under backfill the negotiator sends no soft order then).
    std::string soft = slurp(traps);
    if (!gang && oc.pastHard) {
        EXPECT_EQ(soft, "") << soft;
    } else if (oc.pastHard) {
        EXPECT_TRUE(soft == "" || soft == "soft\n") << soft << tail(c.log(1, "StartLog"), 60);
    } else {
        EXPECT_EQ(soft, "soft\n") << soft << tail(c.log(1, "StartLog"), 60);
    }
    // Not late by the outage: a hard limit still due ends the step near its 12 seconds.
    if (!oc.pastHard) {
        EXPECT_LE(lines(slurp(ticks)), 24u);
    } else {
        EXPECT_LE(lines(slurp(ticks)), back + 30u);
    }
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

INSTANTIATE_TEST_SUITE_P(
    Schedulers, WallClockOutage,
    ::testing::Values(OutageCase{"Gang_PastSoft", "GANG", false, false},
                      OutageCase{"Gang_PastBoth", "GANG", true, false},
                      OutageCase{"Gang_PastBoth_NodeRestarted", "GANG", true, true},
                      OutageCase{"Backfill_PastSoft", "BACKFILL", false, false},
                      OutageCase{"Backfill_PastBoth_NodeRestarted", "BACKFILL", true, true}),
    [](const ::testing::TestParamInfo<OutageCase> &i) { return std::string(i.param.name); });

}  // namespace
