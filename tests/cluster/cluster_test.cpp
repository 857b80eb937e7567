// Whole clusters of the real programs under their masters, as an administrator runs them.
#include "Cluster.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

using namespace zvcluster;

namespace {

class Masters : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        // These tests kill execute-node daemons within moments of their start; a prestarted
        // starter whose daemon dies before it has checked in waits for it for ever.
        c.set("PRESTARTED_STARTERS = 0");
    }
    // Brings machine i's daemon back: a new process under the same master, listening again.
    void expectRestarted(size_t i, const std::string &daemon, pid_t old) {
        EXPECT_TRUE(c.waitFor(daemon + " restarted by its master", [&] {
            pid_t now = c.daemonPid(i, daemon);
            return now > 0 && now != old && c.up(i);
        })) << daemon;
    }

    Cluster c;
};

TEST_F(Masters, OneMachineComesUpRestartsKilledDaemonsStopsOnSigtermAndStartsAfresh) {
    c.machines(1);
    std::string why;
    ASSERT_TRUE(c.prepare(&why)) << why;
    c.startAll();
    ASSERT_TRUE(
        c.waitFor("the negotiator, job queue daemon and execute-node daemon up", [&] { return c.allUp(); }));

    // kill -9 is restarted without an obituary.
    c.allowSignal(9);
    pid_t schedd = c.daemonPid(0, "Zelva_schedd");
    ASSERT_EQ(0, kill(schedd, SIGKILL));
    expectRestarted(0, "Zelva_schedd", schedd);
    EXPECT_EQ(0u, c.mails().size());

    // A crash is restarted too, and mourned with the end of the daemon's log.
    c.allowSignal(11);
    pid_t startd = c.daemonPid(0, "Zelva_startd");
    ASSERT_EQ(0, kill(startd, SIGSEGV));
    expectRestarted(0, "Zelva_startd", startd);
    ASSERT_TRUE(c.waitFor("the obituary", [&] { return c.mails().size() == 1; }));
    std::string obit = c.mails()[0];
    EXPECT_NE(obit.find("\"Zelva_startd\" on \"zm1\" died due to signal 11"), std::string::npos) << obit;
    EXPECT_NE(obit.find("***** The last 5 lines of the \"Zelva_startd\" logfile follow: *****"),
              std::string::npos)
        << obit;
    pid_t negotiator = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_EQ(0, kill(negotiator, SIGKILL));
    expectRestarted(0, "Zelva_negotiator", negotiator);

    ASSERT_TRUE(c.stopAll());
    EXPECT_TRUE(c.leftovers().empty()) << c.listing();
    EXPECT_FALSE(Cluster::listening(c.machine(0).addr, c.port("SCHEDD_STREAM_PORT")));

    // A fresh start on the same directories and queues.
    c.forgetMasters();
    c.startAll();
    EXPECT_TRUE(c.waitFor("every daemon up again", [&] { return c.allUp(); }));
    EXPECT_TRUE(c.stopAll());
    EXPECT_EQ(1u, c.mails().size());
}

TEST_F(Masters, ThreeMachinesComeUpEachUnderItsMasterAndAllEndOnSigterm) {
    c.machines(3);
    // The central manager with a job queue daemon, a machine with both, an execute node.
    c.machine(0).startd = false;
    c.machine(2).schedd = false;
    std::string why;
    ASSERT_TRUE(c.prepare(&why)) << why;
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons of three machines up", [&] { return c.allUp(); }));
    EXPECT_LT(c.daemonPid(1, "Zelva_negotiator"), 0) << "only the first central manager runs one";
    EXPECT_LT(c.daemonPid(2, "Zelva_schedd"), 0);
    EXPECT_FALSE(Cluster::listening(c.machine(2).addr, c.port("SCHEDD_STREAM_PORT")));

    c.allowSignal(9);
    pid_t startd = c.daemonPid(2, "Zelva_startd");
    ASSERT_EQ(0, kill(startd, SIGKILL));
    expectRestarted(2, "Zelva_startd", startd);
    pid_t negotiator = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_EQ(0, kill(negotiator, SIGKILL));
    expectRestarted(0, "Zelva_negotiator", negotiator);

    ASSERT_TRUE(c.stopAll());
    EXPECT_TRUE(c.leftovers().empty()) << c.listing();
    c.forgetMasters();
    c.startAll();
    EXPECT_TRUE(c.waitFor("three machines up again", [&] { return c.allUp(); }));
    EXPECT_TRUE(c.stopAll());
    EXPECT_EQ(0u, c.mails().size()) << "kill -9 is not mourned";
}

TEST_F(Masters, DaemonKilledPastItsBudgetEndsTheMasterWithTheExceededMail) {
    c.machines(1);
    c.set("RESTARTS_PER_HOUR = 2");
    std::string why;
    ASSERT_TRUE(c.prepare(&why)) << why;
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    c.allowSignal(9);
    for (int restart = 1; restart <= 2; restart++) {
        pid_t startd = c.daemonPid(0, "Zelva_startd");
        ASSERT_EQ(0, kill(startd, SIGKILL));
        expectRestarted(0, "Zelva_startd", startd);
    }
    ASSERT_EQ(0, kill(c.daemonPid(0, "Zelva_startd"), SIGKILL));
    ASSERT_TRUE(c.waitFor("the master's end", [&] { return c.masterEnded(0); }));
    EXPECT_EQ(0, c.masterExit(0));
    EXPECT_TRUE(c.waitFor("every daemon gone", [&] { return c.leftovers().empty(); }));
    ASSERT_EQ(1u, c.mails().size());
    std::string mail = c.mails()[0];
    EXPECT_NE(mail.find("The Zelva_master Daemon on [zm1] has exceeded 2 restarts/hour for [Zelva_startd]"),
              std::string::npos)
        << mail;
    EXPECT_NE(mail.find("Zelvane will be terminated."), std::string::npos) << mail;
}

}  // namespace
