// Admission on running clusters of the real programs: a held or deferred job of a job queue daemon
// that went down waits not queued with the negotiator up throughout, and runs once its daemon is
// back; a held job does not count against max_queued; a step being removed keeps its initiator.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <string>

#include "Cluster.h"

using namespace zvcluster;

namespace {

std::string jobFile(const std::string &name, const std::string &extra, const std::string &body) {
    return "#!/bin/sh\n# @ job_name = " + name + "\n# @ output = /dev/null\n# @ error = /dev/null\n" + extra +
           "# @ queue\n" + body + "\n";
}

// A start date the job command file takes, seconds from now, in local time.
std::string startDate(int seconds) {
    time_t t = time(nullptr) + seconds;
    struct tm tmv;
    localtime_r(&t, &tmv);
    char buf[64];
    strftime(buf, sizeof buf, "%m/%d/%Y %H:%M:%S", &tmv);
    return buf;
}

class Admission : public ::testing::Test {
protected:
    void SetUp() override {
        why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvhold", "zvcancel"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
    }
    void TearDown() override {
        if (!Cluster::missing().empty()) return;
    }
    bool negotiatorLogHas(const std::string &text, int seconds = 60) {
        return c.logHas(0, "NegotiatorLog", text, seconds);
    }
    std::string why;
    Cluster c;
    ClusterUser u;
};

// zm1: the negotiator and an execute node; zm2: a job queue daemon only. A held job, and a job
// with a start date, of zm2; zm2's master stopped; the held one released and the date passed
// meanwhile: both wait not queued and the negotiator stays up; zm2 back, both run to the end.
TEST_F(Admission, HeldAndDeferredJobsOfADownScheddWaitNotQueuedAndRunWhenItIsBack) {
    c.machines(2);
    c.machine(0).schedd = false;
    c.machine(1).startd = false;
    ASSERT_TRUE(c.prepare(&why)) << why;
    u = c.user("zvad");
    ASSERT_FALSE(u.name.empty());
    c.writeFile(u, "held.cmd", jobFile("held", "# @ hold = user\n", "exit 0"));
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    std::string out;
    std::string held = c.submit(u, 1, "held.cmd", &out);
    ASSERT_FALSE(held.empty()) << out;
    ASSERT_TRUE(negotiatorLogHas("Step " + held + ".0 enqueued HOLD")) << c.listing();
    // Far enough ahead that the daemon is down before it comes.
    c.writeFile(u, "later.cmd", jobFile("later", "# @ startdate = " + startDate(30) + "\n", "exit 0"));
    std::string later = c.submit(u, 1, "later.cmd", &out);
    ASSERT_FALSE(later.empty()) << out;
    ASSERT_TRUE(negotiatorLogHas("Step " + later + ".0 enqueued DEFERRED")) << c.listing();
    pid_t negotiator = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(negotiator, 0);

    kill(c.machine(1).master, SIGTERM);
    ASSERT_TRUE(c.waitFor(
        "zm2's master ended", [&] { return c.masterEnded(1); }, 150));
    EXPECT_EQ(c.masterExit(1), 0);
    ASSERT_TRUE(c.waitFor("the negotiator knows zm2's daemon down", [&] {
        std::string l = c.log(0, "NegotiatorLog");
        return l.find("Schedd on machine zm2 is down") != std::string::npos;
    }));
    EXPECT_EQ(c.log(0, "NegotiatorLog").find("Released step " + later + ".0"), std::string::npos)
        << "the start date came before the daemon went down";

    // The release is made at the central manager, but the job's own daemon is down and cannot
    // store it: the command says so and fails; the order waits for the daemon's return.
    int code = -1;
    out = c.commandAs(u, 0, {"zvhold", "-r", held}, &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("its job queue daemon did not confirm storing it"), std::string::npos) << out;
    EXPECT_TRUE(negotiatorLogHas("Step " + held + ".0 enqueued NOTQUEUED")) << c.listing();
    EXPECT_TRUE(negotiatorLogHas("Released step " + later + ".0", 90)) << c.listing();
    EXPECT_TRUE(negotiatorLogHas("Step " + later + ".0 enqueued NOTQUEUED")) << c.listing();
    // Cycles go on meeting neither, and the negotiator is the same process.
    std::string l = c.log(0, "NegotiatorLog");
    size_t cycles = 0;
    for (size_t p = l.find("Dispatching."); p != std::string::npos; p = l.find("Dispatching.", p + 1))
        cycles++;
    ASSERT_TRUE(c.waitFor("two cycles more", [&] {
        std::string m = c.log(0, "NegotiatorLog");
        size_t n = 0;
        for (size_t p = m.find("Dispatching."); p != std::string::npos; p = m.find("Dispatching.", p + 1))
            n++;
        return n >= cycles + 2;
    }));
    EXPECT_EQ(c.daemonPid(0, "Zelva_negotiator"), negotiator);
    EXPECT_EQ(c.log(0, "NegotiatorLog").find("is not available"), std::string::npos);

    c.startMaster(1);
    ASSERT_TRUE(c.waitFor("zm2 back", [&] { return c.up(1); }));
    EXPECT_TRUE(c.waitFor(
        "both jobs ran to their end", [&] { return c.historyRecords(1) == 2; }, 120))
        << c.listing();
    EXPECT_EQ(c.daemonPid(0, "Zelva_negotiator"), negotiator);
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

// max_queued 1: a held job does not take the one place, a new job runs.
TEST_F(Admission, AHeldJobDoesNotCountAgainstMaxQueued) {
    c.set("default: type = user\n\tmax_queued = 1");
    c.machines(1);
    ASSERT_TRUE(c.prepare(&why)) << why;
    u = c.user("zvmq");
    ASSERT_FALSE(u.name.empty());
    c.writeFile(u, "held.cmd", jobFile("held", "# @ hold = user\n", "exit 0"));
    c.writeFile(u, "runs.cmd", jobFile("runs", "", "exit 0"));
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    std::string out;
    std::string held = c.submit(u, 0, "held.cmd", &out);
    ASSERT_FALSE(held.empty()) << out;
    ASSERT_TRUE(negotiatorLogHas("Step " + held + ".0 enqueued HOLD")) << c.listing();
    std::string runs = c.submit(u, 0, "runs.cmd", &out);
    ASSERT_FALSE(runs.empty()) << out;
    EXPECT_TRUE(c.waitFor(
        "the new job ran", [&] { return c.historyRecords(0) == 1; }, 90))
        << c.listing();
    EXPECT_EQ(c.log(0, "NegotiatorLog").find("Step " + runs + ".0 not queued; user or group at max queued"),
              std::string::npos);
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

// One initiator: a running job whose task takes some seconds to end on SIGTERM is cancelled while
// a second job waits; the second is not dispatched before the first is reported removed.
TEST_F(Admission, ACancelledStepKeepsItsInitiatorUntilItIsRemoved) {
    c.set("MAX_STARTERS = 1");
    c.machines(1);
    ASSERT_TRUE(c.prepare(&why)) << why;
    u = c.user("zvrp");
    ASSERT_FALSE(u.name.empty());
    c.writeFile(u, "slow.cmd", jobFile("slow", "", "trap 'sleep 4; exit 1' TERM\nsleep 600 &\nwait\nwait"));
    c.writeFile(u, "next.cmd", jobFile("next", "", "exit 0"));
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    std::string out;
    std::string slow = c.submit(u, 0, "slow.cmd", &out);
    ASSERT_FALSE(slow.empty()) << out;
    ASSERT_TRUE(negotiatorLogHas(slow + ".0 state change ", 60)) << c.listing();
    ASSERT_TRUE(c.waitFor("the slow job running", [&] {
        std::string l = c.log(0, "NegotiatorLog");
        return l.find("Step " + slow + ".0 enqueued RUNNING") != std::string::npos;
    })) << c.listing();
    std::string next = c.submit(u, 0, "next.cmd", &out);
    ASSERT_FALSE(next.empty()) << out;
    ASSERT_TRUE(negotiatorLogHas("Step " + next + ".0 filed")) << c.listing();
    int code = -1;
    out = c.commandAs(u, 0, {"zvcancel", slow}, &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(negotiatorLogHas("Step " + slow + ".0 enqueued REMOVE_PENDING")) << c.listing();
    EXPECT_TRUE(c.waitFor(
        "both jobs in the history", [&] { return c.historyRecords(0) == 2; }, 90))
        << c.listing();
    // In the negotiator's own order: the first reported removed, then the second made pending.
    std::string l = c.log(0, "NegotiatorLog");
    size_t removed = std::min(l.find("Step " + slow + ".0 enqueued REMOVED\n"),
                              l.find("Step " + slow + ".0 enqueued COMPLETED"));
    size_t started = l.find(next + ".0 state change ");
    while (started != std::string::npos && l.compare(l.find('\n', started) - 12, 12, "Pending(new)") != 0)
        started = l.find(next + ".0 state change ", started + 1);
    ASSERT_NE(removed, std::string::npos) << l;
    ASSERT_NE(started, std::string::npos) << l;
    EXPECT_LT(removed, started);
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

}  // namespace
