// Re-reads of the configuration on a running three-machine cluster: no re-read stops a daemon or a
// running step; a scheduler written into the configuration waits for the restarts, the central
// manager's first, and every node takes it up once the negotiator runs it; a node whose scheduler
// differs from the central manager's refuses it and stays up, shown Down.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// How long a process has run, in seconds; -1 when it is gone.
double secondsRunning(pid_t p) {
    std::istringstream f(zvtest::stat_fields("/proc/" + std::to_string(p) + "/stat"));
    std::string field;
    for (int i = 0; i < 20 && f >> field; i++) {
    }
    double up = -1;
    std::ifstream("/proc/uptime") >> up;
    if (field.empty() || up < 0) return -1;
    return up - std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int countOf(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

class Reread : public ::testing::Test {
protected:
    // Every machine an execute node; zm1 the central manager with the one job queue daemon. A
    // skip or a failure here ends only this function: the test returns on either.
    void start(const std::function<void()> &before = {}) {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvstatus", "zvctl", "zv_history_dump"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.machines(3);
        c.machine(1).schedd = false;
        c.machine(2).schedd = false;
        ASSERT_TRUE(c.prepare(&why)) << why;
        if (before) before();
        u = c.user("zvrr");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of three machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the three execute nodes known", [&] { return c.machinesKnown(); }));
    }
    // A job that runs on the machine until the "go" file of its owner's home is there.
    std::string waiting(const std::string &name, const std::string &machine, const std::string &go = "go") {
        c.writeFile(
            u, name + ".cmd",
            "#!/bin/sh\n# @ job_name = " + name + "\n# @ output = " + name + ".out\n# @ error = " + name +
                ".err\n# @ restart = no\n# @ wall_clock_limit = 00:30:00\n# @ requirements = (Machine == \"" +
                machine + "\")\n# @ queue\nwhile [ ! -e " + go + " ]; do sleep 0.2; done\n");
        std::string out, id = c.submit(u, 0, name + ".cmd", &out);
        EXPECT_FALSE(id.empty()) << out;
        return id + ".0";
    }
    bool running(const std::string &step) {
        return c.waitFor(step + " running", [&] { return c.stepState(u, step) == "R"; });
    }
    std::string history() {
        return runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
    }
    bool completed(const std::string &step) {
        std::string text;
        bool ok = c.waitFor(step + " Completed in the history", [&] {
            text = history();
            return text.find("step " + step + " state Completed ") != std::string::npos;
        });
        if (!ok) ADD_FAILURE() << text;
        return ok;
    }
    // The pid of every daemon of every machine, the masters' with them.
    std::map<std::string, pid_t> pids() {
        std::map<std::string, pid_t> out;
        for (size_t i = 0; i < c.size(); i++) {
            out[c.machine(i).name + " master"] = c.machine(i).master;
            for (auto &d : c.daemonsOf(i)) out[c.machine(i).name + " " + d] = c.daemonPid(i, d);
        }
        return out;
    }
    int asks(size_t i) {
        return countOf(c.log(i, "StartLog"), "SendAllAdapters: Sending machine object buffer");
    }
    std::vector<int> asksNow() {
        std::vector<int> v;
        for (size_t i = 0; i < c.size(); i++) v.push_back(asks(i));
        return v;
    }
    // Each execute node has asked the central manager for its types n more times than it had.
    bool askedAgain(const std::vector<int> &before, int n) {
        return c.waitFor("every node asking the central manager again", [&] {
            for (size_t i = 0; i < c.size(); i++)
                if (asks(i) < before[i] + n) return false;
            return true;
        });
    }
    std::string zvstatus(size_t i = 0) { return c.command(i, {"zvstatus"}); }
    // The startd column of zvstatus for the machine.
    std::string startdState(const std::string &machine) {
        std::stringstream lines(zvstatus());
        std::string l;
        while (std::getline(lines, l)) {
            std::stringstream f(l);
            std::string name, schedd, inq, act, startd;
            f >> name >> schedd >> inq >> act >> startd;
            if (name == machine) return startd;
        }
        return "";
    }
    void sighupMasters() {
        for (size_t i = 0; i < c.size(); i++) ASSERT_EQ(0, kill(c.machine(i).master, SIGHUP));
    }
    bool noBudgetExceeded() {
        for (size_t i = 0; i < c.size(); i++)
            if (c.log(i, "MasterLog").find("exceeded Restarts_Per_Hour") != std::string::npos) return false;
        return true;
    }

    Cluster c;
    ClusterUser u;
};

// SIGHUP with a new scheduler written: nothing stops, the running step completes, zvstatus names
// both schedulers; the central manager's master restarted, every node takes the new one up and a
// job with a wall-clock limit runs under it.
TEST_F(Reread, ASchedulerSwitchWaitsForTheCentralManagersRestartAndThenReachesEveryNode) {
    start();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string step = waiting("held", "zm2");
    ASSERT_TRUE(running(step)) << c.listing();
    std::map<std::string, pid_t> before = pids();
    c.set("SCHEDULER_TYPE = BACKFILL");
    c.writeConfig();
    std::vector<int> asked = asksNow();
    sighupMasters();
    for (size_t i = 0; i < c.size(); i++)
        EXPECT_TRUE(c.logHas(i, "StartLog",
                             "SCHEDULER_TYPE now names the BACKFILL scheduler; the change takes effect when "
                             "Zelva_startd restarts. The ZV_DEFAULT scheduler stays in use."))
            << c.listing();
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "the change takes effect when the negotiator restarts"));
    EXPECT_TRUE(c.logHas(0, "SchedLog",
                         "SCHEDULER_TYPE now names the BACKFILL scheduler; the change takes effect when "
                         "Zelva_schedd restarts. The ZV_DEFAULT scheduler stays in use."))
        << c.listing();
    // The central manager's master restarts to take it up; the other nodes' masters need not.
    EXPECT_TRUE(c.logHas(0, "MasterLog",
                         "SCHEDULER_TYPE now names the BACKFILL scheduler; the change takes effect when "
                         "Zelva_master restarts. The ZV_DEFAULT scheduler stays in use."))
        << c.listing();
    for (size_t i = 1; i < c.size(); i++) {
        EXPECT_TRUE(
            c.logHas(i, "MasterLog",
                     "SCHEDULER_TYPE now names the BACKFILL scheduler; the daemons of this node take it "
                     "up once the central manager runs it, with no restart of Zelva_master."))
            << c.listing();
        EXPECT_EQ(c.log(i, "MasterLog").find("the change takes effect when Zelva_master restarts"),
                  std::string::npos)
            << c.machine(i).name;
    }
    // Several update intervals later every node still runs under the scheduler it started with.
    ASSERT_TRUE(askedAgain(asked, 10)) << c.listing();
    EXPECT_EQ(pids(), before) << c.listing();
    EXPECT_TRUE(c.allUp());
    for (size_t i = 0; i < c.size(); i++)
        EXPECT_EQ(c.log(i, "StartLog").find("does not match local"), std::string::npos) << c.machine(i).name;
    EXPECT_EQ(c.stepState(u, step), "R");
    std::string text = zvstatus();
    EXPECT_NE(text.find("The ZV_DEFAULT scheduler is in use"), std::string::npos) << text;
    EXPECT_NE(text.find("The configuration names the BACKFILL scheduler"), std::string::npos) << text;
    c.writeFile(u, "go", "");
    EXPECT_TRUE(completed(step));

    // The switch: the central manager's master first; the other nodes follow by their own restart,
    // which leaves their running steps to the restarted node.
    std::string across = waiting("across", "zm2", "go3");
    ASSERT_TRUE(running(across)) << c.listing();
    pid_t zm2 = c.daemonPid(1, "Zelva_startd"), zm3 = c.daemonPid(2, "Zelva_startd");
    // A daemon that ends for a change within seconds of its start is a failed start to its master:
    // the switch comes once each node's daemon has run past that span.
    ASSERT_TRUE(c.waitFor(
        "each node's Zelva_startd past its first seconds",
        [&] { return secondsRunning(zm2) >= 12 && secondsRunning(zm3) >= 12; }, 60));
    ASSERT_EQ(0, kill(c.machine(0).master, SIGTERM));
    ASSERT_TRUE(c.waitFor(
        "zm1's master ended", [&] { return c.masterEnded(0); }, 150));
    EXPECT_EQ(c.masterExit(0), 0);
    c.startMaster(0);
    for (size_t i = 1; i < c.size(); i++)
        EXPECT_TRUE(c.logHas(i, "MasterLog", "ended to take up a change of its configuration", 60))
            << c.listing();
    EXPECT_TRUE(c.waitFor("every machine up again", [&] { return c.allUp(); }));
    EXPECT_NE(c.daemonPid(1, "Zelva_startd"), zm2);
    EXPECT_NE(c.daemonPid(2, "Zelva_startd"), zm3);
    EXPECT_EQ(c.machine(1).master, before["zm2 master"]);
    EXPECT_EQ(c.machine(2).master, before["zm3 master"]);
    for (size_t i = 0; i < c.size(); i++)
        EXPECT_TRUE(c.logHas(i, "StartLog", "matches local scheduler type, BACKFILL", 60))
            << c.machine(i).name;
    ASSERT_TRUE(c.waitFor("the three execute nodes known", [&] { return c.machinesKnown(); }));
    text = zvstatus();
    EXPECT_NE(text.find("The BACKFILL scheduler is in use"), std::string::npos) << text;
    c.writeFile(u, "limited.cmd",
                "#!/bin/sh\n# @ job_name = limited\n# @ output = limited.out\n# @ error = limited.err\n"
                "# @ wall_clock_limit = 00:10:00\n# @ queue\necho done\n");
    std::string out, id = c.submit(u, 0, "limited.cmd", &out);
    ASSERT_FALSE(id.empty()) << out;
    EXPECT_TRUE(completed(id + ".0"));
    c.writeFile(u, "go3", "");
    EXPECT_TRUE(completed(across));
    EXPECT_TRUE(noBudgetExceeded());
    EXPECT_TRUE(c.stopAll());
}

// zvctl -g reconfig with the scheduler changed on one node only: nothing stops; once that node
// starts again it refuses the central manager, stays up and shows Down, and the other machines
// and their steps go on.
TEST_F(Reread, ANodeWhoseSchedulerDiffersRefusesTheCentralManagerAndStaysUp) {
    std::string own;
    start([&] {
        own = c.dir() + "/zm3.config";
        std::filesystem::copy_file(c.configPath(), own);
        c.machine(2).config = own;
    });
    if (IsSkipped() || HasFatalFailure()) return;
    std::string step = waiting("held", "zm2");
    ASSERT_TRUE(running(step)) << c.listing();
    std::map<std::string, pid_t> before = pids();
    std::ofstream(own, std::ios::app) << "SCHEDULER_TYPE = BACKFILL\n";
    std::vector<int> asked = asksNow();
    int code = -1;
    std::string out = c.command(0, {"zvctl", "-g", "reconfig"}, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(c.logHas(2, "StartLog", "SCHEDULER_TYPE now names the BACKFILL scheduler")) << c.listing();
    // Only the changed node waits for a central manager under its configured scheduler, and asks.
    ASSERT_TRUE(c.waitFor("zm3 asking again", [&] { return asks(2) >= asked[2] + 5; })) << c.listing();
    EXPECT_EQ(pids(), before) << c.listing();

    // zm3's node restarted (its master's restart) takes up BACKFILL and refuses the central manager.
    ASSERT_EQ(0, kill(c.machine(2).master, SIGTERM));
    ASSERT_TRUE(c.waitFor(
        "zm3's master ended", [&] { return c.masterEnded(2); }, 150));
    c.startMaster(2);
    EXPECT_TRUE(c.logHas(
        2, "StartLog",
        "Central Manager scheduler type, ZV_DEFAULT, does not match local scheduler type, BACKFILL.", 60))
        << c.listing();
    EXPECT_TRUE(c.waitFor("zm3 shown Down", [&] { return startdState("zm3") == "Down"; })) << zvstatus();
    // The reason reaches the central manager with the node's next asking.
    const std::string reason =
        "StateReason         = Central Manager scheduler type, ZV_DEFAULT, does not match local scheduler "
        "type, "
        "BACKFILL.";
    std::string longList;
    EXPECT_TRUE(c.waitFor("zm3's reason in zvstatus -l", [&] {
        longList = c.command(0, {"zvstatus", "-l", "zm3"});
        return longList.find(reason) != std::string::npos;
    })) << longList;
    EXPECT_NE(longList.find("State               = Down"), std::string::npos) << longList;
    std::string other = c.command(0, {"zvstatus", "-l", "zm2"});
    EXPECT_EQ(other.find("StateReason"), std::string::npos) << other;
    pid_t node = c.daemonPid(2, "Zelva_startd");
    int refusing = asks(2);
    EXPECT_TRUE(c.waitFor("zm3 asking again", [&] { return asks(2) >= refusing + 5; })) << c.listing();
    EXPECT_EQ(c.daemonPid(2, "Zelva_startd"), node);
    EXPECT_TRUE(c.up(2));
    EXPECT_EQ(startdState("zm3"), "Down");
    EXPECT_NE(startdState("zm2"), "Down");
    std::map<std::string, pid_t> now = pids();
    for (const char *k : {"zm1 master", "zm1 Zelva_negotiator", "zm1 Zelva_schedd", "zm1 Zelva_startd",
                          "zm2 master", "zm2 Zelva_startd"})
        EXPECT_EQ(now[k], before[k]) << k;
    EXPECT_EQ(c.stepState(u, step), "R");
    c.writeFile(u, "go", "");
    EXPECT_TRUE(completed(step));
    EXPECT_TRUE(noBudgetExceeded());
    EXPECT_TRUE(c.stopAll());
}

// The settings read only at a daemon's start, changed one after the other with a SIGHUP each: every
// daemon and the running step go on.
struct OnceRead {
    const char *what;
    std::string line;
};

TEST_F(Reread, ChangingASettingReadOnceLeavesEveryDaemonAndStepRunning) {
    start();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string step = waiting("held", "zm3");
    ASSERT_TRUE(running(step)) << c.listing();
    // The job's own process: a changed port leaves the commands unable to reach the daemons that
    // still listen on the old one, so the step is followed on its node.
    std::vector<pid_t> job;
    ASSERT_TRUE(c.waitFor("the job's process", [&] { return !(job = c.processes("sh", "held")).empty(); }));
    std::map<std::string, pid_t> before = pids();
    // Copies of the programs, and fresh directories, that the changed settings name.
    std::string alt = c.dir() + "/alt";
    std::filesystem::create_directories(alt + "/bin");
    for (const char *p :
         {"Zelva_master", "Zelva_negotiator", "Zelva_schedd", "Zelva_startd", "Zelva_starter"})
        std::filesystem::create_symlink(binDir() + "/" + p, alt + "/bin/" + p);
    for (const char *d : {"execute", "spool"}) std::filesystem::create_directories(alt + "/" + d);
    chmod((alt + "/execute").c_str(), 0755);
    const OnceRead kOnceRead[] = {
        {"scheduler type", "SCHEDULER_TYPE = BACKFILL"},
        {"preemption type", "PREEMPTION_SUPPORT = 1"},
        {"ports", "STARTD_STREAM_PORT = " + std::to_string(c.port("STARTD_STREAM_PORT") + 1) +
                      "\nSCHEDD_STREAM_PORT = " + std::to_string(c.port("SCHEDD_STREAM_PORT") + 1) +
                      "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(c.port("NEGOTIATOR_STREAM_PORT") + 1)},
        {"program paths", "MASTER = " + alt + "/bin/Zelva_master\nNEGOTIATOR = " + alt +
                              "/bin/Zelva_negotiator\nSCHEDD = " + alt + "/bin/Zelva_schedd\nSTARTD = " +
                              alt + "/bin/Zelva_startd\nSTARTER = " + alt + "/bin/Zelva_starter"},
        {"directories", "EXECUTE = " + alt + "/execute\nSPOOL = " + alt + "/spool"},
    };
    for (const OnceRead &k : kOnceRead) {
        SCOPED_TRACE(k.what);
        c.set(k.line);
        c.writeConfig();
        std::vector<int> asked = asksNow();
        sighupMasters();
        ASSERT_TRUE(askedAgain(asked, 3)) << c.listing();
        EXPECT_EQ(pids(), before) << c.listing();
        EXPECT_TRUE(c.allUp()) << c.listing();
        for (pid_t p : job) EXPECT_EQ(kill(p, 0), 0) << "job process " << p << " gone";
    }
    EXPECT_TRUE(noBudgetExceeded());
    EXPECT_TRUE(c.stopAll());
}

}  // namespace
