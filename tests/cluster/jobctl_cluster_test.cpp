// Job control on a one-machine cluster of the real programs: a user cancels an idle and a running
// step, holds and releases a waiting one, and cannot touch another user's job.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// The processes of uid named comm (as /proc shows them), by pid.
std::vector<pid_t> processesOf(uid_t uid, const std::string &comm) {
    std::vector<pid_t> out;
    for (pid_t pid : zvtest::pids_of(uid)) {
        std::string name = slurp("/proc/" + std::to_string(pid) + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (name == comm) out.push_back(pid);
    }
    return out;
}

class JobControl : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        // One step at a time on the machine: a second job waits while the first runs.
        c.set("MAX_STARTERS = " + std::to_string(starters));
        c.machines(1);
        ASSERT_TRUE(c.prepare(&why)) << why;
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        a = c.user("zvjca");
        b = c.user("zvjcb");
        ASSERT_FALSE(a.name.empty());
        ASSERT_FALSE(b.name.empty());
        std::string file = c.dir() + "/home/" + a.name + "/long.cmd";
        std::ofstream(file)
            << "#!/bin/sh\n# @ job_name = long\n# @ output = /dev/null\n# @ error = /dev/null\n"
            << "# @ queue\nexec sleep 600\n";
        chown(file.c_str(), a.uid, a.gid);
        chmod(file.c_str(), 0755);
    }
    void TearDown() override {
        if (!Cluster::missing().empty()) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
    }

    std::string bin(const char *p) { return binDir() + "/" + p; }
    // Submits long.cmd as a; answers the job's id ("zm1.N").
    std::string submit() {
        int code = -1;
        std::string out = c.runAs(a, 0, {bin("zvsubmit"), "long.cmd"}, &code);
        std::smatch m;
        if (code != 0 || !std::regex_search(out, m, std::regex("\"(zm1\\.[0-9]+)\""))) {
            ADD_FAILURE() << "zvsubmit: " << code << " " << out;
            return "";
        }
        return m[1];
    }
    // Runs a job control command as u; answers its exit status, its output in *out.
    int control(const ClusterUser &u, std::vector<std::string> argv, std::string *out = nullptr) {
        int code = -1;
        std::string o = c.runAs(u, 0, argv, &code);
        if (out) *out = o;
        return code;
    }
    size_t sleeping() { return processesOf(a.uid, "sleep").size(); }
    int cycles() {
        std::string l = c.log(0, "NegotiatorLog");
        int n = 0;
        for (size_t p = l.find("Dispatching."); p != std::string::npos; p = l.find("Dispatching.", p + 1))
            n++;
        return n;
    }

    // A job of a's that runs until it is stopped, with the given keywords.
    std::string submitWith(const std::string &name, const std::string &keywords) {
        std::string file = name + ".cmd";
        c.writeFile(a, file,
                    "#!/bin/sh\n# @ job_name = " + name +
                        "\n# @ output = /dev/null\n# @ error = /dev/null\n" + keywords +
                        "# @ queue\nexec sleep 600\n");
        int code = -1;
        std::string out = c.runAs(a, 0, {bin("zvsubmit"), file}, &code);
        std::smatch m;
        if (code != 0 || !std::regex_search(out, m, std::regex("\"(zm1\\.[0-9]+)\""))) {
            ADD_FAILURE() << "zvsubmit: " << code << " " << out;
            return "";
        }
        return m[1];
    }

    int starters = 1;
    Cluster c;
    ClusterUser a, b;
};

// Three steps running side by side when the master is stopped.
class JobControlStop : public JobControl {
protected:
    JobControlStop() { starters = 3; }
};

TEST_F(JobControl, CancelHoldReleaseAndAnotherUsersCancel) {
    std::string first = submit();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(c.waitFor("the first job's task runs", [&] { return sleeping() == 1; }));
    std::string second = submit();
    ASSERT_FALSE(second.empty());

    // Another user may not cancel the running job: refused, and the task runs on.
    std::string out;
    EXPECT_EQ(control(b, {bin("zvcancel"), first}, &out), 1) << out;
    EXPECT_NE(out.find("zvcancel: User " + b.name + " cannot remove step " + first + ".0"), std::string::npos)
        << out;
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "User " + b.name + " cannot remove step " + first + ".0"));
    EXPECT_EQ(sleeping(), 1u);

    // The waiting job held; the running one cancelled: its task goes, and the held one stays.
    EXPECT_EQ(control(a, {bin("zvhold"), second}, &out), 0) << out;
    EXPECT_TRUE(c.logHas(0, "SchedLog", second + ".0")) << c.listing();
    EXPECT_EQ(control(a, {bin("zvcancel"), first}, &out), 0) << out;
    EXPECT_NE(out.find("Cancel command has been sent to the central manager."), std::string::npos);
    ASSERT_TRUE(c.waitFor("the cancelled task gone", [&] { return sleeping() == 0; }));
    EXPECT_TRUE(
        c.waitFor("one history record, of the cancelled job", [&] { return c.historyRecords(0) == 1; }));
    int seen = cycles();
    ASSERT_TRUE(c.waitFor("two negotiation cycles after the removal", [&] { return cycles() >= seen + 2; }));
    EXPECT_EQ(sleeping(), 0u) << "a held step started";

    // Released, it starts.
    EXPECT_EQ(control(a, {bin("zvhold"), "-r", second}, &out), 0) << out;
    ASSERT_TRUE(c.waitFor("the released job's task runs", [&] { return sleeping() == 1; }));
    EXPECT_EQ(control(a, {bin("zvcancel"), second}, &out), 0) << out;
    ASSERT_TRUE(c.waitFor("its task gone", [&] { return sleeping() == 0; }));
    EXPECT_TRUE(c.waitFor("a history record for each job", [&] { return c.historyRecords(0) == 2; }));
    EXPECT_EQ(c.historyRecords(0), 2);
}

TEST_F(JobControl, CancelAnIdleStep) {
    std::string first = submit();
    ASSERT_TRUE(c.waitFor("the first job's task runs", [&] { return sleeping() == 1; }));
    std::string second = submit();
    std::string out;
    EXPECT_EQ(control(a, {bin("zvcancel"), second}, &out), 0) << out;
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Removed step " + second + ".0 by user " + a.name));
    EXPECT_EQ(control(a, {bin("zvcancel"), first}, &out), 0) << out;
    ASSERT_TRUE(c.waitFor("the running task gone", [&] { return sleeping() == 0; }));
    int seen = cycles();
    ASSERT_TRUE(c.waitFor("two negotiation cycles after the removal", [&] { return cycles() >= seen + 2; }));
    EXPECT_EQ(sleeping(), 0u) << "the cancelled idle step started";
    EXPECT_TRUE(c.waitFor("a history record for each job", [&] { return c.historyRecords(0) == 2; }));
}

// SIGTERM to the master vacates the running steps: the restartable one comes back idle and runs
// again under the next master, the other is removed; each owner is mailed as notification asks.
TEST_F(JobControlStop, SigtermRequeuesRestartableStepsAndRemovesTheOthers) {
    std::string again = submitWith("again", "# @ restart = yes\n# @ notification = always\n");
    std::string once = submitWith("once", "# @ restart = no\n# @ notification = error\n");
    std::string quiet = submitWith("quiet", "# @ restart = no\n# @ notification = never\n");
    ASSERT_FALSE(again.empty() || once.empty() || quiet.empty());
    ASSERT_TRUE(c.waitFor("three tasks run", [&] { return sleeping() == 3; })) << c.listing();
    ASSERT_TRUE(c.stopAll()) << c.listing();
    EXPECT_EQ(sleeping(), 0u);
    c.forgetMasters();
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up again", [&] { return c.allUp(); }));
    ASSERT_TRUE(
        c.waitFor("the restartable step runs again", [&] { return c.stepState(a, again + ".0") == "R"; }))
        << c.commandAs(a, 0, {"zvq"}) << c.listing();
    EXPECT_TRUE(c.waitFor("its task runs", [&] { return sleeping() == 1; })) << c.listing();
    EXPECT_TRUE(c.waitFor("the other two removed", [&] {
        return c.stepState(a, once + ".0").empty() && c.stepState(a, quiet + ".0").empty();
    })) << c.commandAs(a, 0, {"zvq"});
    // The end of a run is mailed by the job queue daemon (an always also mails each start).
    auto ends = [&](const std::string &job, const std::string &text) {
        int k = 0;
        for (auto &m : c.mails())
            k += m.find("Zelvane Job Step: " + job + ".0\n") != std::string::npos &&
                 m.find(text) != std::string::npos;
        return k;
    };
    EXPECT_TRUE(c.waitFor("the end mailed", [&] {
        return ends(again, "This job step was dispatched to run 1 time(s).") == 1;
    })) << c.listing();
    EXPECT_TRUE(c.waitFor("the removal mailed", [&] {
        return ends(once, "Non restartable completion state.") == 1;
    })) << c.listing();
    EXPECT_EQ(c.mailsWith(quiet + ".0"), 0) << c.listing();
}

}  // namespace
