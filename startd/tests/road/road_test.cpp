// A step's whole road on one machine of the real programs under their master: the negotiator
// places it, the job queue daemon starts it here, the real starter runs it as its owner, and the
// node's reports and the files' removal go back and forth.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class Road : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        c.set("CLASS = No_Class(2)");
        c.machines(1);
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvrd");
        if (u.name.empty()) GTEST_SKIP() << "cannot make a test user (useradd)";
        c.startAll();
        ASSERT_TRUE(c.waitFor("the machine's daemons up", [&] { return c.allUp(); }));
    }
    std::string home() const { return c.dir() + "/home/" + u.name; }
    std::string submit(const std::string &name, const std::string &script) {
        std::string sh = home() + "/" + name + ".sh";
        std::ofstream(sh) << "#!/bin/sh\n" << script << "\n";
        chmod(sh.c_str(), 0755);
        chown(sh.c_str(), u.uid, u.gid);
        std::string cmd = home() + "/" + name + ".cmd";
        std::ofstream(cmd) << "# @ executable = " << sh << "\n# @ output = " << name
                           << ".out\n# @ error = " << name << ".err\n# @ queue\n";
        chown(cmd.c_str(), u.uid, u.gid);
        int code = -1;
        std::string out = c.runAs(u, 0, {binDir() + "/zvsubmit", cmd}, &code);
        EXPECT_EQ(code, 0) << out;
        return out;
    }
    bool until(const std::function<bool()> &cond, int seconds) {
        for (int i = 0; i < seconds * 10; i++) {
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return cond();
    }
    std::string startdLog() { return c.log(0, "StartLog"); }

    Cluster c;
    ClusterUser u;
};

TEST_F(Road, TheNegotiatorPlacesAStepThatRunsHereAsItsOwnerAndItsFilesGoOnceTaken) {
    ASSERT_NE(submit("one", "id -u > ran").find("has been submitted"), std::string::npos);
    // The shell makes the file before the task writes it: wait for the whole line.
    ASSERT_TRUE(until(
        [&] {
            std::string got = fs::exists(home() + "/ran") ? slurp(home() + "/ran") : "";
            return !got.empty() && got.back() == '\n';
        },
        120))
        << startdLog();
    EXPECT_EQ(slurp(home() + "/ran"), std::to_string(u.uid) + "\n");
    EXPECT_TRUE(until(
        [&] { return startdLog().find("Status COMPLETED routed successfully") != std::string::npos; }, 60))
        << startdLog();
    EXPECT_TRUE(until(
        [&] {
            std::error_code ec;
            return fs::is_empty(c.machine(0).execute() + "/terminated", ec);
        },
        60))
        << startdLog();
    EXPECT_TRUE(c.stopAll());
}

}  // namespace
