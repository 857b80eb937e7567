// A job queue daemon's host lost for good: zm2's master and daemons killed with -9, zm2 fenced in
// the administration file and the central manager reconfigured; zvpurgeschedd on zm1, run by an
// administrator who is not root, ends zm2's steps on zm3, tells the central manager and mails the
// owner. With zm3's node stopped, zm3 is named unconfirmed after the time-out. And the refusals.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class Purge : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvpurgeschedd"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.machines(3);
        // zm1: central manager alone; zm2: job queue daemon and execute node; zm3: execute node.
        c.machine(0).schedd = false;
        c.machine(0).startd = false;
        c.machine(2).schedd = false;
        c.allowSignal(SIGKILL);
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvpo");
        admin = c.user("zvpa");
        ASSERT_FALSE(u.name.empty() || admin.name.empty()) << "useradd failed";
        c.set("ZELVA_ADMIN = root " + admin.name);
        // The purge mails as the administrator who runs it, not as root.
        chmod(c.mailDir().c_str(), 01777);
        c.writeConfig();
    }
    void start() {
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of three machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("both execute nodes known", [&] { return c.machinesKnown(); }));
    }
    // A job of u's submitted on zm2 that runs on the node named until its "go" file is there.
    std::string submitOn(const std::string &name, const std::string &node) {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "#!/bin/sh\n# @ job_name = " + name + "\n# @ output = " + name + ".out\n# @ error = " +
                        name + ".err\n# @ notification = always\n# @ requirements = (Machine == \"" + node +
                        "\")\n# @ queue\nwhile [ ! -e go ]; do sleep 0.2; done\n");
        std::string out;
        std::string id = c.submit(u, 1, file, &out);
        EXPECT_FALSE(id.empty()) << out;
        return id;
    }
    // Every process below the pid (its children, theirs, ...).
    static std::vector<pid_t> below(pid_t top) {
        std::vector<pid_t> out, all;
        for (const auto &e : fs::directory_iterator("/proc")) {
            pid_t p = atoi(e.path().filename().c_str());
            if (p > 0) all.push_back(p);
        }
        for (pid_t p : all)
            for (pid_t q = p; q > 1; q = Cluster::parentOf(q))
                if (q == top && p != top) {
                    out.push_back(p);
                    break;
                }
        return out;
    }
    // Machine i is gone: its master and all below it killed at once.
    void lose(size_t i) {
        pid_t master = c.machine(i).master;
        std::vector<pid_t> procs = below(master);
        // Wholly stopped first: a thread still running would start a killed daemon again.
        c.stopProcess(master, "the master");
        for (pid_t p : procs) kill(p, SIGKILL);
        kill(master, SIGKILL);
    }
    // zm2 is gone, then fenced and the manager told.
    void loseZm2() {
        lose(1);
        c.machine(1).stanza += "\tschedd_fenced = true\n";
        c.writeConfig();
        fence();
    }
    void fence() {
        pid_t neg = c.daemonPid(0, "Zelva_negotiator");
        ASSERT_GT(neg, 0);
        ASSERT_EQ(0, kill(neg, SIGHUP));
        ASSERT_TRUE(c.logHas(0, "NegotiatorLog", "Schedd on machine zm2 is down", 60));
    }
    std::string purge(int *code) {
        return c.runAs(admin, 0, {binDir() + "/zvpurgeschedd", "-h", "zm2"}, code);
    }
    int ownerProcesses() {
        int n = 0;
        for (const auto &e : fs::directory_iterator("/proc")) {
            struct stat st;
            if (atoi(e.path().filename().c_str()) > 0 && stat(e.path().c_str(), &st) == 0 &&
                st.st_uid == u.uid)
                n++;
        }
        return n;
    }
    bool running(const std::string &id) { return c.stepState(u, id + ".0") == "R"; }

    Cluster c;
    ClusterUser u, admin;
};

TEST_F(Purge, StepsOfTheLostDaemonAreEndedReportedAndMailed) {
    start();
    std::string onZm3 = submitOn("onzm3", "zm3");
    std::string onZm2 = submitOn("onzm2", "zm2");
    ASSERT_TRUE(c.waitFor(
        "both steps running", [&] { return running(onZm3) && running(onZm2); }, 90));
    // zm3's job query (31) by step id names the step's job while it runs there.
    std::string port = std::to_string(c.port("STARTD_STREAM_PORT"));
    auto asked = [&] { return c.command(0, {"zv_cluster_client", "jobs", "zm3", port, onZm3 + ".0"}); };
    EXPECT_EQ(asked(), "job " + onZm3 + "\nend\n");
    loseZm2();
    int code = -1;
    std::string out = purge(&code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("Job step " + onZm2 + ".0 is declared to be removed from zm2."), std::string::npos)
        << out;
    EXPECT_NE(out.find("The following 2 job steps, which were scheduled from zm2, were purged:"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\t" + onZm3 + ".0 was running on the following nodes:\n\t\tzm3\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\t" + onZm2 + ".0 was running on the following nodes:\n\t\tzm2\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("PURGE NOT CONFIRMED"), std::string::npos) << out;
    EXPECT_TRUE(c.waitFor("no process of the owner left", [&] { return ownerProcesses() == 0; }));
    // Purged there: the query answers the end marker alone.
    EXPECT_TRUE(c.waitFor("zm3 no longer holding the step", [&] { return asked() == "end\n"; })) << asked();
    EXPECT_TRUE(c.waitFor("the steps no longer running", [&] {
        std::string a = c.stepState(u, onZm3 + ".0"), b = c.stepState(u, onZm2 + ".0");
        return a != "R" && b != "R";
    }));
    EXPECT_TRUE(c.waitFor("a mail per step", [&] {
        return c.mailsWith("canceled by the Zelvane administrator") == 2;
    })) << out;
}

TEST_F(Purge, NodeThatNeverConfirmsIsNamedAfterTheTimeOut) {
    c.set("PURGESCHEDD_TIMEOUT = 1");
    c.writeConfig();
    start();
    std::string onZm3 = submitOn("waits", "zm3");
    ASSERT_TRUE(c.waitFor(
        "the step running", [&] { return running(onZm3); }, 90));
    loseZm2();
    // zm3's node is gone too: its orders cannot be delivered, its end is never reported.
    lose(2);
    int code = -1;
    std::string out = purge(&code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("The following job step, which was scheduled from zm2, was purged:"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\t\tzm3 - PURGE NOT CONFIRMED"), std::string::npos) << out;
    EXPECT_TRUE(c.waitFor("the step removed at the central manager",
                          [&] { return c.stepState(u, onZm3 + ".0") != "R"; }));
}

TEST_F(Purge, Refusals) {
    start();
    int code = -1;
    std::string out = c.runAs(admin, 0, {binDir() + "/zvpurgeschedd"}, &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("2512-189 No schedd host was specified."), std::string::npos) << out;
    out = c.runAs(u, 0, {binDir() + "/zvpurgeschedd", "-h", "zm2"}, &code);
    EXPECT_EQ(code, 16);
    EXPECT_NE(out.find("2512-025"), std::string::npos) << out;
    // zm2 is up and not fenced: nothing is purged.
    out = purge(&code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("Central Manager has not fenced off the target schedd (zm2)."), std::string::npos)
        << out;
    EXPECT_NE(out.find("Specify schedd_fenced = true in the admin file for the target schedd (zm2)."),
              std::string::npos);
    EXPECT_NE(out.find("Reconfig the central manager and then retry this command."), std::string::npos);
    EXPECT_EQ(out.find("purged"), std::string::npos) << out;
    // zvctl runs the program for its keyword and ends with its status.
    out = c.runAs(admin, 0, {binDir() + "/zvctl", "-h", "zm2", "purgeschedd"}, &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("Central Manager has not fenced off the target schedd (zm2)."), std::string::npos)
        << out;
    // On a machine the configuration does not name the nodes could not report back.
    out = c.runAs(admin, 0, {"/usr/bin/env", "ZELVA_HOSTNAME=zm9", binDir() + "/zvpurgeschedd", "-h", "zm2"},
                  &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("is not a machine of the Zelvane configuration"), std::string::npos) << out;
    // The program's lines are its own: no log time stamps.
    EXPECT_FALSE(std::regex_search(out, std::regex("(^|\n)[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ")))
        << out;
    // The central manager gone: its queries are given up, and the program says so.
    pid_t master = c.machine(0).master;
    pid_t neg = c.daemonPid(0, "Zelva_negotiator");
    kill(master, SIGKILL);
    if (neg > 0) kill(neg, SIGKILL);
    out = purge(&code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("The central manager did not answer"), std::string::npos) << out;
}

}  // namespace
