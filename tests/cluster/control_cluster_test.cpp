// zvctl on three machines: zm1 the central manager and the job queue daemon, zm2 and zm3 execute
// nodes. The administrator drains, flushes, suspends and resumes a node and the job queue daemon
// through the masters; a user who is not an administrator changes nothing.
#include <gtest/gtest.h>
#include <signal.h>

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
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvct");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of three machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("both execute nodes known", [&] { return c.machinesKnown(); }));
    }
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
    // The long state name, whether the listing shows it whole or shortened.
    static std::string longName(const std::string &s) {
        static const std::map<std::string, std::string> shortened = {
            {"Drned", "Drained"}, {"Drning", "Draining"}, {"Suspnd", "Suspend"}, {"Run", "Running"}};
        auto it = shortened.find(s);
        return it == shortened.end() ? s : it->second;
    }
    std::string startdOf(const std::string &m) { return longName(status()[m].second); }
    std::string scheddOf(const std::string &m) { return longName(status()[m].first); }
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
        for (pid_t p : ps) {
            std::string st = slurp("/proc/" + std::to_string(p) + "/stat");
            size_t at = st.rfind(')');
            if (at == std::string::npos || at + 2 >= st.size() || st[at + 2] != 'T') return false;
        }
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
    ASSERT_TRUE(
        c.waitFor("the job queue daemon known as draining", [&] { return scheddOf("zm1") == "Draining"; }));
    std::string refused;
    EXPECT_TRUE(submitTo("refused", "", "go").empty());
    c.writeFile(u, "go", "");
    ASSERT_TRUE(c.waitFor("the job queue daemon drained", [&] { return scheddOf("zm1") == "Drained"; }));
    out = zvctl({"-h", "zm1", "resume", "schedd"}, &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(c.waitFor("the job queue daemon available", [&] { return scheddOf("zm1") == "Avail"; }));
}

TEST_F(Control, AUserIsRefused) {
    int code = -1;
    std::string out = c.runAs(u, 0, {binDir() + "/zvctl", "-h", "zm2", "drain", "startd"}, &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("2512-025"), std::string::npos) << out;
    EXPECT_EQ(startdOf("zm2"), "Idle");
}

}  // namespace
