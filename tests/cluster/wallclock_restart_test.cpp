// A wall-clock limit timed by the central manager holds across the negotiator's restart: the
// negotiator is killed while the step runs, its limits pass while it is down, and the restarted
// negotiator still signals the soft limit once and removes the step at its hard limit.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>

#include "Cluster.h"

using namespace zvcluster;

namespace {

struct RestartCase {
    const char *scheduler;
    bool stopped;  // kept stopped past both limits before the kill; else killed at the step's start
};

class WallClockRestart : public ::testing::TestWithParam<RestartCase> {};

size_t lines(const std::string &t) { return static_cast<size_t>(std::count(t.begin(), t.end(), '\n')); }

TEST_P(WallClockRestart, LimitsThatPassWhileTheNegotiatorIsDownActOnceAfterItsRestart) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    Cluster c;
    const RestartCase rc = GetParam();
    if (*rc.scheduler) c.set(std::string("SCHEDULER_TYPE = ") + rc.scheduler);
    c.machines(2);
    ASSERT_TRUE(c.prepare(&why)) << why;
    c.allowSignal(9);
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    ClusterUser u = c.user("zvwcr");
    ASSERT_FALSE(u.name.empty());
    std::string traps = c.home(u) + "/soft", ticks = c.home(u) + "/ticks";
    c.writeFile(u, "limit.cmd",
                "#!/bin/sh\n# @ job_name = limit\n# @ output = /dev/null\n# @ error = /dev/null\n"
                "# @ wall_clock_limit = 00:00:12,00:00:06\n# @ queue\n"
                "trap 'echo soft >> " +
                    traps + "' XCPU\nwhile :; do echo t >> " + ticks + "; sleep 1; done\n");
    int code = -1;
    std::string out = c.commandAs(u, 0, {"zvsubmit", "limit.cmd"}, &code);
    std::smatch m;
    ASSERT_TRUE(code == 0 && std::regex_search(out, m, std::regex("\"(zm1\\.[0-9]+)\""))) << out;
    std::string step = std::string(m[1]) + ".0";
    ASSERT_TRUE(c.waitFor("the step runs", [&] { return c.stepState(u, step) == "R"; })) << c.listing();

    // Down before either limit is due: killed two of the task's seconds after its start, or
    // stopped then and killed once the task's own ticks say both limits have passed.
    ASSERT_TRUE(c.waitFor("the task's second tick", [&] { return lines(slurp(ticks)) >= 2; }));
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

}  // namespace
