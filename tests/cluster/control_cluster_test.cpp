// zvctl on three machines: zm1 the central manager and the job queue daemon, zm2 and zm3 execute
// nodes. The administrator drains, flushes, suspends and resumes a node and the job queue daemon
// through the masters; a user who is not an administrator changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class Control : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvstatus", "zvctl"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.machines(3);
        c.machine(0).startd = false;
        c.machine(1).schedd = false;
        c.machine(2).schedd = false;
        configure();
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvct");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        beforeStart();
        if (IsSkipped() || HasFatalFailure()) return;
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of three machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("both execute nodes known", [&] { return c.machinesKnown(); }));
    }
    virtual void configure() {}
    virtual void beforeStart() {}
    // zvctl as root on zm1; its output, the exit status in *code.
    std::string zvctl(const std::vector<std::string> &words, int *code = nullptr) {
        std::vector<std::string> argv = {"zvctl"};
        argv.insert(argv.end(), words.begin(), words.end());
        return c.command(0, argv, code);
    }
    // zvstatus's schedd and startd columns by machine name.
    std::map<std::string, std::pair<std::string, std::string>> status() {
        std::map<std::string, std::pair<std::string, std::string>> out;
        std::stringstream lines(c.command(0, {"zvstatus"}));
        std::string l;
        while (std::getline(lines, l)) {
            std::stringstream f(l);
            std::string name, schedd, inq, act, startd;
            f >> name >> schedd >> inq >> act >> startd;
            if (name.rfind("zm", 0) == 0 && !startd.empty()) out[name] = {schedd, startd};
        }
        return out;
    }
    std::string startdOf(const std::string &m) { return Cluster::longState(status()[m].second); }
    std::string scheddOf(const std::string &m) { return Cluster::longState(status()[m].first); }
    // zvq's state and machine of the user's step id.
    std::pair<std::string, std::string> step(const std::string &id) {
        std::stringstream lines(c.runAs(u, 0, {binDir() + "/zvq"}));
        std::string l;
        while (std::getline(lines, l)) {
            std::stringstream f(l);
            std::string sid, owner, date, time, st, pri, cls, on;
            f >> sid >> owner >> date >> time >> st >> pri >> cls >> on;
            if (sid.rfind(id, 0) == 0) return {st, on};
        }
        return {"", ""};
    }
    // A job that runs on the named node until its owner's "go" file appears, then exits 7.
    std::string submitTo(const std::string &name, const std::string &node, const std::string &go = "go") {
        std::string file = name + ".cmd";
        std::string req = node.empty() ? "" : "# @ requirements = (Machine == \"" + node + "\")\n";
        c.writeFile(u, file,
                    "#!/bin/sh\n# @ job_name = " + name + "\n# @ output = " + name +
                        ".out\n# @ error = " + name + ".err\n# @ restart = yes\n" + req +
                        "# @ queue\nwhile [ ! -e " + go + " ]; do sleep 0.2; done\nexit 7\n");
        return c.submit(u, 0, file);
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
    std::string client(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {"zv_cluster_client"};
        argv.insert(argv.end(), args.begin(), args.end());
        return c.command(0, argv);
    }
    std::vector<int> figures(const std::string &host, const std::string &portKey, int kind) {
        std::stringstream f(client({"perf", host, std::to_string(c.port(portKey)), std::to_string(kind)}));
        std::string w;
        std::vector<int> out;
        f >> w;
        if (w != "counts") return out;
        for (int v; f >> v;) out.push_back(v);
        return out;
    }
    Cluster c;
    ClusterUser u;
};

TEST_F(Control, DrainAndResumeANode) {
    std::string id = submitTo("drained", "zm2");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(c.waitFor("the step running on zm2", [&] { return step(id).first == "R"; }));
    int code = -1;
    std::string out = zvctl({"-h", "zm2", "drain", "startd"}, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("Sent drain command to host zm2"), std::string::npos) << out;
    ASSERT_TRUE(c.waitFor("zm2 known as draining", [&] { return startdOf("zm2").rfind("Drain", 0) == 0; }));
    // A new job finds zm2 closed and runs on zm3.
    std::string other = submitTo("elsewhere", "");
    ASSERT_FALSE(other.empty());
    ASSERT_TRUE(c.waitFor("the new step running on zm3", [&] {
        auto s = step(other);
        return s.first == "R" && s.second.rfind("zm3", 0) == 0;
    }));
    c.writeFile(u, "go", "");
    ASSERT_TRUE(c.waitFor("zm2 drained once its step ended", [&] { return startdOf("zm2") == "Drained"; }));
    out = zvctl({"-h", "zm2", "resume", "startd"}, &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(c.waitFor("zm2 idle again", [&] { return startdOf("zm2") == "Idle"; }));
}

TEST_F(Control, FlushSuspendAndResume) {
    std::string id = submitTo("flushed", "");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(c.waitFor("the step running", [&] { return step(id).first == "R"; }));
    std::string first = step(id).second.substr(0, 3), second = first == "zm2" ? "zm3" : "zm2";
    int code = -1;
    std::string out = zvctl({"-h", first, "flush"}, &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(c.waitFor(
        "the step vacated and run on the other node",
        [&] {
            auto s = step(id);
            return s.first == "R" && s.second.rfind(second, 0) == 0;
        },
        120));
    out = zvctl({"-h", second, "suspend"}, &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(c.waitFor("the node suspended", [&] { return startdOf(second) == "Suspend"; }));
    // Every process of the step stands stopped.
    ASSERT_TRUE(c.waitFor("the step's processes stopped", [&] {
        std::vector<pid_t> ps = c.processes("sh", "flushed.cmd");
        if (ps.empty()) return false;
        for (pid_t p : ps)
            if (zvtest::stop_state(p) != 'T') return false;
        return true;
    }));
    out = zvctl({"-h", second, "resume"}, &code);
    EXPECT_EQ(code, 0) << out;
    out = zvctl({"-h", first, "resume"}, &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(c.waitFor("the node running again",
                          [&] { return startdOf(second) == "Busy" || startdOf(second) == "Running"; }));
    c.writeFile(u, "go", "");
    ASSERT_TRUE(c.waitFor("the step done", [&] { return step(id).first.empty() || step(id).first == "C"; }));
}

TEST_F(Control, DrainAndResumeTheJobQueueDaemon) {
    std::string id = submitTo("held", "");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(c.waitFor("the step running", [&] { return step(id).first == "R"; }));
    int code = -1;
    std::string out = zvctl({"-h", "zm1", "drain", "schedd"}, &code);
    EXPECT_EQ(code, 0) << out;
    // A daemon that reports itself draining or drained is up: never shown Down meanwhile.
    int down = 0;
    auto seen = [&](const char *want) {
        std::string s = scheddOf("zm1");
        down += s == "Down";
        return s == want;
    };
    ASSERT_TRUE(c.waitFor("the job queue daemon known as draining", [&] { return seen("Draining"); }));
    std::string refused;
    EXPECT_TRUE(submitTo("refused", "", "go").empty());
    c.writeFile(u, "go", "");
    ASSERT_TRUE(c.waitFor("the job queue daemon drained", [&] { return seen("Drained"); }));
    EXPECT_EQ(down, 0) << "shown Down while draining";
    out = zvctl({"-h", "zm1", "resume", "schedd"}, &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(c.waitFor("the job queue daemon available", [&] { return scheddOf("zm1") == "Avail"; }));
}

// reconfig reaches the master through its control transaction: the node reads the changed
// configuration, and the master goes on taking orders.
TEST_F(Control, ReconfigReadsTheConfigurationAndTheMasterGoesOn) {
    c.machine(1).stanza += "\tMAX_STARTERS = 3\n";
    c.writeConfig();
    int code = -1;
    std::string out = zvctl({"-h", "zm2", "reconfig"}, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(c.waitFor("zm2's node with three starters", [&] {
        return c.command(0, {"zvstatus", "-l", "zm2"}).find("Max_Starters        = 3\n") != std::string::npos;
    }));
    out = zvctl({"-h", "zm2", "drain", "startd"}, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(c.waitFor("zm2 drained", [&] { return startdOf("zm2") == "Drained"; }));
}

// A second SIGTERM while the job queue daemon shuts down (it waits on a central manager that does
// not answer) ends it at once, with status 0; a shutdown that runs its course says it completed.
TEST_F(Control, ASecondSignalEndsTheJobQueueDaemonAtOnce) {
    c.allowExit("Zelva_schedd");
    pid_t negotiator = c.daemonPid(0, "Zelva_negotiator"), schedd = c.daemonPid(0, "Zelva_schedd");
    ASSERT_GT(negotiator, 0);
    ASSERT_GT(schedd, 0);
    ASSERT_EQ(c.stopDaemon(0, "Zelva_negotiator"), negotiator);
    kill(schedd, SIGTERM);
    bool waiting = c.logHas(0, "SchedLog", "shutting down.");
    kill(schedd, SIGTERM);
    std::string ended = "\"Zelva_schedd\" on \"zm1\" exited with status 0";
    bool exited = c.waitFor("the job queue daemon's end",
                            [&] { return slurp(c.machine(0).masterLog()).find(ended) != std::string::npos; });
    std::string first = c.log(0, "SchedLog");
    kill(negotiator, SIGCONT);
    ASSERT_TRUE(waiting) << first;
    ASSERT_TRUE(exited) << slurp(c.machine(0).masterLog());
    EXPECT_NE(first.find("a second request to stop during the shutdown: exiting now."), std::string::npos)
        << first;
    EXPECT_EQ(first.find("Shutdown completed."), std::string::npos) << "the shutdown was cut short\n"
                                                                    << first;
    // The master starts it again; stopped once, it runs its shutdown to the end.
    ASSERT_TRUE(c.waitFor("the job queue daemon again", [&] {
        pid_t again = c.daemonPid(0, "Zelva_schedd");
        return again > 0 && again != schedd && c.up(0);
    }));
    ASSERT_TRUE(c.stopAll());
    std::vector<std::string> lines = linesOf(c.log(0, "SchedLog"));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Shutdown completed. Exiting now."), std::string::npos) << lines.back();
}

TEST_F(Control, AUserIsRefused) {
    int code = -1;
    std::string out = c.runAs(u, 0, {binDir() + "/zvctl", "-h", "zm2", "drain", "startd"}, &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("2512-025"), std::string::npos) << out;
    EXPECT_EQ(startdOf("zm2"), "Idle");
    // Forged: a user's control request naming root, to zm2's master and to the job queue daemon.
    std::string client = binDir() + "/zv_cluster_client";
    out =
        c.runAs(u, 0, {client, "ctl", "zm2", std::to_string(c.port("MASTER_STREAM_PORT")), "9", "5", "root"});
    EXPECT_EQ(out, "answer -1\n");
    out = c.runAs(
        u, 0, {client, "ctl", "zm1", std::to_string(c.port("SCHEDD_STREAM_PORT")), "2", "9", "root", "zm2"});
    EXPECT_EQ(out, "answer -1\n");
    EXPECT_EQ(c.log(0, "SchedLog").find("PURGE: Purging machine zm2"), std::string::npos);
    // Root on zm3 is not zm2's master: its drain order to zm2's node is refused there.
    c.command(2,
              {"zv_cluster_client", "send", "zm2", std::to_string(c.port("STARTD_STREAM_PORT")), "45", "4"});
    EXPECT_TRUE(c.logHas(1, "StartLog", "DrainStartd refused"));
    EXPECT_EQ(startdOf("zm2"), "Idle");
}

// zm2 offers classes A, B and No_Class; zm3 none.
class ControlClasses : public Control {
protected:
    void configure() override {
        c.set("A: type = class");
        c.set("B: type = class");
        c.machine(1).stanza += "\tCLASS = A(2) B(2) No_Class(1)\n";
    }
    std::string submitClass(const std::string &name, const std::string &cls) {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "#!/bin/sh\n# @ job_name = " + name + "\n# @ output = " + name +
                        ".out\n# @ error = " + name + ".err\n# @ class = " + cls +
                        "\n# @ queue\nwhile [ ! -e go ]; do sleep 0.2; done\n");
        return c.submit(u, 0, file);
    }
};

TEST_F(ControlClasses, TheClassTableAndADrainedClass) {
    struct Case {
        std::vector<std::string> words;
        int code;
        const char *says = nullptr;
    };
    const Case cases[] = {
        // A mistyped daemon word is refused, never a drain of the whole machine.
        {{"drain", "stard"}, 1, "2512-182 The keyword stard is not valid."},
        {{"resume", "shedd", "A"}, 1, "2512-182 The keyword shedd is not valid."},
        {{"drain", "startd", "allclasses", "A"}, 0},  // allclasses first: every class, no check
        {{"resume", "startd", "allclasses"}, 0},
        {{"drain", "startd", "A", "allclasses"}, 0},  // A is known; the unknown word is named
        {{"drain", "startd", "Nosuch"}, 22},
        {{"resume", "startd", "Nosuch", "Other"}, 22},
        {{"drain", "startd", "No_Class"}, 0},  // the default class needs no stanza
        {{"resume", "startd", "No_Class"}, 0},
        {{"resume", "startd", "A"}, 0},
    };
    for (const Case &k : cases) {
        std::vector<std::string> w = {"-h", "zm2"};
        w.insert(w.end(), k.words.begin(), k.words.end());
        int code = -1;
        std::string out = zvctl(w, &code);
        EXPECT_EQ(code, k.code) << k.words[0] << " " << k.words[1] << "\n" << out;
        if (k.says) {
            EXPECT_NE(out.find(k.says), std::string::npos) << out;
        }
    }
    int code = -1;
    std::string out = zvctl({"-h", "zm2", "drain", "startd", "A"}, &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(c.logHas(1, "StartLog", "Got DRAIN_CLASS command."));
    std::string a = submitClass("classa", "A"), b = submitClass("classb", "B");
    ASSERT_FALSE(a.empty() || b.empty());
    ASSERT_TRUE(c.waitFor("the class-B step running on zm2", [&] {
        auto s = step(b);
        return s.first == "R" && s.second.rfind("zm2", 0) == 0;
    }));
    EXPECT_EQ(step(a).first, "I");
    // The mistyped daemon words above drained nothing.
    EXPECT_EQ(c.log(1, "StartLog").find("Got DRAIN command"), std::string::npos);
    out = zvctl({"-h", "zm2", "resume", "startd", "A"}, &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(c.logHas(1, "StartLog", "Got RESUMECLASS command."));
    // The waiting step may have been refused by zm2 meanwhile (the central manager then leaves
    // zm2 out for it a while); a new class-A step runs there.
    std::string again = submitClass("classc", "A");
    ASSERT_FALSE(again.empty());
    ASSERT_TRUE(c.waitFor("a class-A step running on zm2 once A is resumed", [&] {
        auto s = step(again);
        return s.first == "R" && s.second.rfind("zm2", 0) == 0;
    }));
    c.writeFile(u, "go", "");
}

// Every master stopped from zm1, then started again through the remote start program (a stand-in
// that runs the master as the named machine), once of them drained; the version report.
class ControlRemote : public Control {
protected:
    void configure() override {
        c.remoteStartStandIn();
        c.set("BIN = " + binDir());
    }
    bool allEnded() {
        for (size_t i = 0; i < c.size(); i++)
            if (!c.masterEnded(i)) return false;
        return c.leftovers().empty();
    }
};

TEST_F(ControlRemote, StopEverywhereStartRemotelyAndReportVersions) {
    int code = -1;
    std::string out = zvctl({"-g", "stop"}, &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(c.waitFor(
        "no process of the cluster left", [&] { return allEnded(); }, 90));
    c.startMaster(0);
    ASSERT_TRUE(c.waitFor("zm1 up again", [&] { return c.up(0); }));
    out = zvctl({"-h", "zm3", "start"}, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("Attempting to start Zelvane on host zm3"), std::string::npos) << out;
    out = zvctl({"-h", "zm2", "start", "drained"}, &code);
    EXPECT_EQ(code, 0) << out;
    std::string words = slurp(c.dir() + "/rstart.log");
    EXPECT_NE(words.find("zm3 " + binDir() + "/Zelva_master"), std::string::npos) << words;
    EXPECT_NE(words.find("zm2 " + binDir() + "/Zelva_master -d"), std::string::npos) << words;
    ASSERT_TRUE(c.waitFor("zm3 idle and zm2 drained", [&] {
        auto s = status();
        return s.count("zm3") && Cluster::longState(s["zm3"].second) == "Idle" && s.count("zm2") &&
               Cluster::longState(s["zm2"].second) == "Drained";
    }));
    out = zvctl({"-h", "zm1", "version"}, &code);
    EXPECT_NE(out.find("***********************************************\nzm1\n"), std::string::npos) << out;
    // On a node that runs neither, the central manager's and the job queue daemon's programs give
    // their version lines and end: none of them stays behind as a daemon.
    out = c.command(2, {"zvctl", "-h", "zm3", "version"}, &code);
    EXPECT_NE(out.find("***********************************************\nzm3\n"), std::string::npos) << out;
    for (const char *d : {"Zelva_negotiator ", "Zelva_schedd ", "Zelva_startd "})
        EXPECT_NE(out.find(std::string("\n") + d), std::string::npos) << d << "\n" << out;
    out = zvctl({"-g", "stop"}, &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(c.waitFor(
        "no process of the cluster left", [&] { return allEnded(); }, 90));
}

// A node lost with its step: the central manager still counts it (its updates are far apart).
// The administrator purges it at the job queue daemon: the step is vacated, forced idle there once
// the node cannot be reached, and runs on the other node.
class ControlLost : public Control {
protected:
    void configure() override {
        c.set("MACHINE_UPDATE_INTERVAL = 300");
        c.allowSignal(SIGKILL);
    }
};

TEST_F(ControlLost, PurgeRunsTheStepsOfALostNodeElsewhere) {
    std::string id = submitTo("lost", "");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(c.waitFor("the step running", [&] { return step(id).first == "R"; }));
    std::string gone = step(id).second.substr(0, 3), other = gone == "zm2" ? "zm3" : "zm2";
    lose(gone == "zm2" ? 1 : 2);
    int code = -1;
    std::string out = zvctl({"-h", "zm1", "purge", gone}, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("Sent purge command to host zm1"), std::string::npos) << out;
    EXPECT_TRUE(c.logHas(0, "SchedLog", "PURGE: All transactions to machine " + gone + " are purged."));
    ASSERT_TRUE(c.waitFor(
        "the step running on " + other,
        [&] {
            auto s = step(id);
            return s.first == "R" && s.second.rfind(other, 0) == 0;
        },
        120));
    c.writeFile(u, "go", "");
    ASSERT_TRUE(c.waitFor("the step done", [&] { return step(id).first.empty() || step(id).first == "C"; }));
    // A user's purge is refused and purges nothing.
    out = c.runAs(u, 0, {binDir() + "/zvctl", "-h", "zm1", "purge", other}, &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("2512-025"), std::string::npos) << out;
}

// zm2's execute directory on a file system of few inodes that the test uses up with empty files:
// the status file of a step cannot be made there, while the node's free disk stays what it was.
class ControlIoError : public Control {
protected:
    void beforeStart() override {
        exec = c.machine(1).execute();
        if (mount("zvexec", exec.c_str(), "tmpfs", 0, "size=8m,nr_inodes=64,mode=0755") != 0)
            GTEST_SKIP() << "no tmpfs could be mounted for the execute directory";
        mounted = true;
    }
    void TearDown() override {
        c.teardown();
        if (mounted) {
            umount2(exec.c_str(), MNT_DETACH);
            c.removeDir();
        }
    }
    void fill() {
        for (int n = 0;; n++) {
            int fd = open((exec + "/filler." + std::to_string(n)).c_str(), O_CREAT | O_WRONLY, 0600);
            if (fd < 0) break;
            close(fd);
            fillers = n + 1;
        }
    }
    void unfill() {
        for (int n = 0; n < fillers; n++) unlink((exec + "/filler." + std::to_string(n)).c_str());
    }
    int fillers = 0;
    std::string exec;
    bool mounted = false;
};

TEST_F(ControlIoError, ANodeDrainedByAnIoErrorResumesAndMailsAgainAtTheNext) {
    fill();
    const std::string mailText = "Error attempting to write a status file on";
    std::string a = submitTo("ioa", "zm2");
    ASSERT_FALSE(a.empty());
    ASSERT_TRUE(c.waitFor("the administrators told", [&] { return c.mailsWith(mailText) == 1; }));
    ASSERT_TRUE(c.waitFor("zm2 drained", [&] { return startdOf("zm2") == "Drained"; }));
    int code = -1;
    std::string out = zvctl({"-h", "zm2", "resume"}, &code);
    EXPECT_EQ(code, 0) << out;
    // The node takes work again: the next step meets the full directory, and that is news again.
    std::string b = submitTo("iob", "zm2");
    ASSERT_FALSE(b.empty());
    ASSERT_TRUE(c.waitFor("the second error told", [&] { return c.mailsWith(mailText) == 2; }));
    ASSERT_TRUE(c.waitFor("zm2 drained again", [&] { return startdOf("zm2") == "Drained"; }));
    // Room again: resumed, the node runs its steps.
    unfill();
    c.writeFile(u, "go", "");
    out = zvctl({"-h", "zm2", "resume"}, &code);
    EXPECT_EQ(code, 0) << out;
    std::string d = submitTo("iod", "zm2");
    ASSERT_FALSE(d.empty());
    ASSERT_TRUE(c.waitFor(
        "a step run on zm2",
        [&] {
            return c.log(1, "StartLog").find("Step " + d + ".0") != std::string::npos &&
                   step(d).first.empty();
        },
        120));
    EXPECT_EQ(c.mailsWith(mailText), 2);
}

// The node's job query (31) and figures (82), the job queue daemon's figures, against a step run.
TEST_F(Control, TheNodeAnswersJobQueriesAndBothDaemonsTheirFigures) {
    std::string id = submitTo("asked", "zm2");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(c.waitFor("the step running on zm2", [&] { return step(id).first == "R"; }));
    std::string port = std::to_string(c.port("STARTD_STREAM_PORT"));
    EXPECT_EQ(client({"jobs", "zm2", port, id + ".0"}), "job " + id + "\nend\n");
    EXPECT_EQ(client({"jobs", "zm2", port, "zm1.999.0", id + ".0"}), "job " + id + "\nend\n");
    EXPECT_EQ(client({"jobs", "zm3", port, id + ".0"}), "end\n");
    std::vector<int> node = figures("zm2", "STARTD_STREAM_PORT", 4);
    ASSERT_EQ(node.size(), 16u);
    EXPECT_EQ(node[0], 1);  // running
    EXPECT_EQ(node[3], 1);  // with a starter
    c.writeFile(u, "go", "");
    ASSERT_TRUE(c.waitFor("the step done", [&] { return step(id).first.empty() || step(id).first == "C"; }));
    EXPECT_EQ(client({"jobs", "zm2", port, id + ".0"}), "end\n");
    ASSERT_TRUE(c.waitFor("zm2's figures counting it completed", [&] {
        node = figures("zm2", "STARTD_STREAM_PORT", 4);
        return node.size() == 16u && node[5] >= 1;
    })) << node.size();
    EXPECT_EQ(node[0], 0);
    EXPECT_GT(node[10], 0);  // connections
    std::vector<int> schedd = figures("zm1", "SCHEDD_STREAM_PORT", 2);
    ASSERT_EQ(schedd.size(), 16u);
    EXPECT_GE(schedd[5], 1);  // submitted
    EXPECT_GE(schedd[6], 1);  // completed
    EXPECT_GT(schedd[10], 0);
}

// The node's master killed: nobody would restart the node, which sends its step back and ends.
class ControlOrphan : public Control {
protected:
    void configure() override { c.allowSignal(SIGKILL); }
};

TEST_F(ControlOrphan, ANodeWhoseMasterIsKilledVacatesItsStepAndEnds) {
    std::string id = submitTo("orphan", "");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(c.waitFor("the step running", [&] { return step(id).first == "R"; }));
    std::string first = step(id).second.substr(0, 3), second = first == "zm2" ? "zm3" : "zm2";
    size_t i = first == "zm2" ? 1 : 2;
    pid_t startd = c.daemonPid(i, "Zelva_startd");
    ASSERT_GT(startd, 0);
    ASSERT_EQ(0, kill(c.machine(i).master, SIGKILL));
    ASSERT_TRUE(c.waitFor("the orphaned node ended", [&] { return kill(startd, 0) != 0; }));
    EXPECT_TRUE(c.logHas(i, "StartLog", "has been orphaned! startd will shutdown."));
    ASSERT_TRUE(c.waitFor("the step running on " + second, [&] {
        auto s = step(id);
        return s.first == "R" && s.second.rfind(second, 0) == 0;
    }));
    // The node's report reached the job queue daemon before the node ended, once.
    std::string vacated = "Step " + id + ".0 receiving status VACATED from Startd on machine " + first;
    std::string log = c.log(0, "SchedLog");
    size_t at = log.find(vacated);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(log.find(vacated, at + 1), std::string::npos);
    c.writeFile(u, "go", "");
    ASSERT_TRUE(c.waitFor("the step done", [&] { return step(id).first.empty() || step(id).first == "C"; }));
}

}  // namespace
