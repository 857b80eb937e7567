// Whole clusters of the real programs under their masters, as an administrator runs them.
#include "Cluster.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

using namespace zvcluster;

namespace {

class Masters : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        // These tests look for leftovers as soon as the masters end. The execute-node daemon
        // sends its idle prestarted starters SIGTERM as it ends but does not wait for them, and
        // one of a killed daemon ends only at its next orphan check, a polling interval later.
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

    // An abort is restarted too, and mourned with the end of the daemon's log.
    c.allowSignal(6);
    pid_t startd = c.daemonPid(0, "Zelva_startd");
    ASSERT_EQ(0, kill(startd, SIGABRT));
    expectRestarted(0, "Zelva_startd", startd);
    ASSERT_TRUE(c.waitFor("the obituary", [&] { return c.mails().size() == 1; }));
    std::string obit = c.mails()[0];
    EXPECT_NE(obit.find("\"Zelva_startd\" on \"zm1\" died due to signal 6"), std::string::npos) << obit;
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
    EXPECT_TRUE(
        c.waitFor("both execute nodes known to the central manager", [&] { return c.machinesKnown(); }));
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
    EXPECT_TRUE(c.waitFor("both execute nodes known again", [&] { return c.machinesKnown(); }));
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

// Records no command would send: a job for another owner from a hand-made client, and daemons'
// reports from a user. Each is refused and said so in the receiver's log; the client's own job goes
// through, so the refusals are not the client's fault.
class Forged : public Masters {};

TEST_F(Forged, JobForAnotherOwnerAndReportsFromAUserAreRefused) {
    c.machines(1);
    std::string why;
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser a = c.user("zvca"), b = c.user("zvcb");
    ASSERT_FALSE(a.name.empty() || b.name.empty()) << "useradd failed";
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    std::string client = binDir() + "/zv_cluster_client", addr = c.machine(0).addr;
    std::string schedd = std::to_string(c.port("SCHEDD_STREAM_PORT"));

    std::string own = c.runAs(a, 0, {client, "submit", addr, schedd, a.name, std::to_string(a.uid)});
    EXPECT_NE(own.find("first 1 final 1 result 0"), std::string::npos) << own;

    // The files go out behind the job before its first answer: the refusal is read all the same,
    // whether they fit the connection's buffers or the daemon closes on them half sent.
    std::string big = c.dir() + "/big.exe";
    {
        std::ofstream f(big);
        f << std::string(8 << 20, 'x');
    }
    chmod(big.c_str(), 0755);
    for (const std::string &exe : {std::string("/bin/true"), big}) {
        std::string forged =
            c.runAs(a, 0, {client, "submit", addr, schedd, b.name, std::to_string(b.uid), exe});
        EXPECT_NE(forged.find("first 0 final -1 result -1"), std::string::npos) << exe << ": " << forged;
    }
    EXPECT_TRUE(c.logHas(0, "SchedLog", "refused: the job's owner is not its submitter."));

    struct Report {
        const char *port;
        int number, kind;
    } reports[] = {{"SCHEDD_STREAM_PORT", 25, 2},
                   {"SCHEDD_STREAM_PORT", 63, 2},
                   {"NEGOTIATOR_STREAM_PORT", 7, 3},
                   {"COLLECTOR_STREAM_PORT", 22, 3},
                   {"COLLECTOR_STREAM_PORT", 20, 3}};
    for (const Report &r : reports) {
        std::string out = c.runAs(a, 0,
                                  {client, "send", addr, std::to_string(c.port(r.port)),
                                   std::to_string(r.number), std::to_string(r.kind)});
        EXPECT_EQ(out.find("answer 1\n"), std::string::npos) << r.number << ": " << out;
        std::string line = "Transaction " + std::to_string(r.number) + " refused: sender " + a.name +
                           "@zm1 (uid " + std::to_string(a.uid) + ") is not a daemon of the cluster";
        EXPECT_TRUE(c.logHas(0, r.kind == 2 ? "SchedLog" : "NegotiatorLog", line)) << line;
    }
    EXPECT_TRUE(c.stopAll());
}

}  // namespace
