// The owner's tracker program on three machines: it runs as the owner when a step starts running
// and when it ends, with the step, its extra argument, the state and the code, and no mail goes
// out for the step; what it writes to standard error reaches the job queue daemon's log in pieces;
// one writing to standard output ends normally; one that never ends is ended at TRACKER_TIMEOUT;
// one that cannot start gives the owner the mail instead; and no more than MAX_TRACKERS run at once.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// The records the tracker left: one line per run, "step|args|state|code|uid|argc".
struct Record {
    std::string step, args, state, code, uid, argc;
};

std::vector<Record> records(const std::string &file) {
    std::vector<Record> out;
    std::ifstream in(file);
    std::string l;
    while (std::getline(in, l)) {
        std::vector<std::string> f;
        std::stringstream s(l);
        std::string p;
        while (std::getline(s, p, '|')) f.push_back(p);
        while (f.size() < 6) f.push_back("");
        out.push_back(Record{f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return out;
}

// The trackers of uid that run: the process groups of the processes whose command line names the
// tracker (a shell's subshell shares its group).
int trackersOf(uid_t uid, const std::string &tracker) {
    std::set<long> groups;
    DIR *d = opendir("/proc");
    if (!d) return 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string dir = std::string("/proc/") + e->d_name;
        std::string status = slurp(dir + "/status");
        size_t at = status.find("\nUid:");
        if (at == std::string::npos || static_cast<uid_t>(atol(status.c_str() + at + 5)) != uid) continue;
        std::string cmd = slurp(dir + "/cmdline");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.find(tracker) == std::string::npos) continue;
        std::string stat = slurp(dir + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::stringstream f(stat.substr(close + 2));
        std::string state;
        long ppid = 0, pgrp = 0;
        f >> state >> ppid >> pgrp;
        if (pgrp > 0) groups.insert(pgrp);
    }
    closedir(d);
    return static_cast<int>(groups.size());
}

class Tracker : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvq"}); !p.empty()) GTEST_SKIP() << p << " is not built";
        c.machines(3);
        c.machine(0).startd = false;
        c.machine(1).schedd = false;
        c.machine(2).schedd = false;
        c.set("MAX_TRACKERS = 4");
        c.set("TRACKER_TIMEOUT = 3");
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvtr");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        log = c.home(u) + "/track.log";
        // The mode is the extra argument: "" records only, "err" writes 300 bytes of the state's
        // first letter to standard error, "out" floods standard output, "hang" never ends, "slow"
        // takes a moment.
        tracker = c.writeFile(u, "tracker.sh",
                              "#!/bin/sh\n"
                              "echo \"$1|$2|$3|$4|$(id -u)|$#\" >> " +
                                  log +
                                  "\n"
                                  "case \"$2\" in\n"
                                  "err) l=$(printf %.1s \"$3\"); s=$(printf '%300s' '' | tr ' ' \"$l\"); "
                                  "printf %s \"$s\" >&2 ;;\n"
                                  "out) head -c 200000 /dev/zero; echo \"$1|out-done\" >> " +
                                  log +
                                  " ;;\n"
                                  "hang) sleep 1000 ;;\n"
                                  "slow) sleep 0.3 ;;\n"
                                  "esac\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of three machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("both execute nodes known", [&] { return c.machinesKnown(); }));
    }
    // Submits a job of `steps` steps of /bin/true-like work with the tracker and its argument; the
    // job's id.
    std::string submit(const std::string &name, const std::string &path, const std::string &args,
                       int steps = 1) {
        std::string text = "#!/bin/sh\n# @ job_name = " + name +
                           "\n# @ notification = always\n# @ output = " + name + ".out\n# @ error = " + name +
                           ".err\n";
        for (int i = 0; i < steps; i++) text += "# @ queue\n";
        text += "exit 0\n";
        std::string file = c.writeFile(u, name + ".cmd", text);
        std::string out = c.runAs(u, 0, {binDir() + "/zv_cluster_client", "track", file, path, args});
        size_t at = out.find("submitted ");
        if (at == std::string::npos) {
            ADD_FAILURE() << "not submitted: " << out;
            return "";
        }
        std::string id = out.substr(at + 10);
        return id.substr(0, id.find_first_of(" \n"));
    }
    std::vector<Record> of(const std::string &step) {
        std::vector<Record> out;
        for (auto &r : records(log))
            if (r.step == step) out.push_back(r);
        return out;
    }
    bool ran(const std::string &step, const std::string &state) {
        for (auto &r : of(step))
            if (r.state == state) return true;
        return false;
    }
    void TearDown() override { c.teardown(); }

    Cluster c;
    ClusterUser u;
    std::string log, tracker;
};

TEST_F(Tracker, RunsAsTheOwnerInsteadOfMailAndCostsTheDaemonNothing) {
    // Always: the tracker at Running and at Completed, as the owner, an empty extra argument kept.
    std::string a = submit("plain", tracker, "");
    ASSERT_FALSE(a.empty());
    std::string as = a + ".0";
    ASSERT_TRUE(c.waitFor("the tracker at Running and at Completed",
                          [&] { return ran(as, "Running") && ran(as, "Completed"); }))
        << slurp(log) << tail(c.log(0, "SchedLog"), 40);
    for (auto &r : of(as)) {
        EXPECT_EQ(r.args, "");
        EXPECT_EQ(r.argc, "4") << "the empty extra argument is an argument";
        EXPECT_EQ(r.uid, std::to_string(u.uid));
        EXPECT_EQ(r.code, "0");
    }

    // Standard error: 300 bytes in pieces of 132.
    std::string b = submit("stderr", tracker, "err");
    ASSERT_FALSE(b.empty());
    ASSERT_TRUE(c.waitFor("the stderr tracker at Completed", [&] { return ran(b + ".0", "Completed"); }));
    ASSERT_TRUE(c.waitFor("its output logged", [&] {
        return c.log(0, "SchedLog").find("\t" + std::string(36, 'C') + "\n") != std::string::npos;
    })) << tail(c.log(0, "SchedLog"), 40);
    {
        std::string sched = c.log(0, "SchedLog");
        EXPECT_NE(sched.find("Output from monitor program:"), std::string::npos);
        std::vector<size_t> pieces;
        std::stringstream lines(sched);
        std::string l;
        while (std::getline(lines, l))
            if (l.size() > 1 && l[0] == '\t' && l.find_first_not_of('C', 1) == std::string::npos)
                pieces.push_back(l.size() - 1);
        EXPECT_EQ(pieces, (std::vector<size_t>{132, 132, 36}));
    }

    // Standard output goes nowhere; the tracker ends normally.
    std::string cjob = submit("stdout", tracker, "out");
    ASSERT_FALSE(cjob.empty());
    ASSERT_TRUE(c.waitFor("the stdout tracker ended normally", [&] {
        return slurp(log).find(cjob + ".0|out-done") != std::string::npos && ran(cjob + ".0", "Completed");
    }));

    // One that never ends is ended.
    std::string d = submit("hang", tracker, "hang");
    ASSERT_FALSE(d.empty());
    ASSERT_TRUE(c.logHas(0, "SchedLog", "for " + d + ".0 ran past TRACKER_TIMEOUT", 60));
    // Its run at Completed sleeps on too: once it is recorded and no tracker is left, it was ended.
    ASSERT_TRUE(c.waitFor(
        "the hanging trackers ended",
        [&] { return ran(d + ".0", "Completed") && trackersOf(u.uid, tracker) == 0; }, 60))
        << tail(c.log(0, "SchedLog"), 40);

    // One that cannot start: the owner's mail instead.
    std::string e = submit("missing", c.home(u) + "/no-such-tracker", "");
    ASSERT_FALSE(e.empty());
    ASSERT_TRUE(c.waitFor("the owner's mail for the step", [&] { return c.mailsWith(e + ".0") > 0; }))
        << tail(c.log(0, "SchedLog"), 40);
    EXPECT_NE(
        c.log(0, "SchedLog").find("cannot start program " + c.home(u) + "/no-such-tracker for " + e + ".0"),
        std::string::npos);

    // Forty steps: never more than four trackers at once, and every one ran.
    std::atomic<bool> stop{false};
    std::atomic<int> most{0};
    std::thread watch([&] {
        while (!stop.load()) {
            int n = trackersOf(u.uid, tracker);
            if (n > most.load()) most.store(n);
        }
    });
    std::string f = submit("forty", tracker, "slow", 40);
    bool all = !f.empty() && c.waitFor(
                                 "forty steps tracked at their ends",
                                 [&] {
                                     int n = 0;
                                     for (auto &r : records(log))
                                         if (r.step.rfind(f + ".", 0) == 0 && r.state == "Completed") n++;
                                     return n == 40;
                                 },
                                 180);
    stop.store(true);
    watch.join();
    EXPECT_TRUE(all) << slurp(log);
    EXPECT_GT(most.load(), 0);
    EXPECT_LE(most.load(), 4);

    // None of the tracked steps was mailed.
    for (const std::string &j : {a, b, cjob, d, f}) EXPECT_EQ(c.mailsWith(j + ".0"), 0) << j;
}

}  // namespace
