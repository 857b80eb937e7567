// The job queue as users and administrators handle it on a running cluster: holds, releases and
// cancels through the commands, and the queue kept across the end of every daemon.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class Queue : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvhold", "zvcancel"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.machines(1);
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvcq");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.writeFile(u, "held.cmd", "#!/bin/sh\n# @ job_name = held\n# @ hold = user\n# @ queue\nsleep 30\n");
        // Held, and idle whenever it is not: no machine meets its requirements.
        c.writeFile(u, "waits.cmd",
                    "#!/bin/sh\n# @ job_name = waits\n# @ hold = user\n# @ requirements = (Machine == "
                    "\"nowhere\")\n# @ queue\nsleep 30\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    }
    std::string as(const std::vector<std::string> &args, int *code = nullptr) {
        return c.commandAs(u, 0, args, code);
    }
    std::string state(const std::string &step) { return c.stepState(u, step); }

    Cluster c;
    ClusterUser u;
};

TEST_F(Queue, HeldJobIsReleasedHeldAgainAndCancelled) {
    std::string out;
    std::string id = c.submit(u, 0, "waits.cmd", &out);
    ASSERT_FALSE(id.empty()) << out;
    std::string step = id + ".0";
    ASSERT_TRUE(c.waitFor("the step held", [&] { return state(step) == "H"; })) << as({"zvq"});
    int code = -1;
    out = as({"zvhold", "-r", id}, &code);
    EXPECT_EQ(0, code) << out;
    EXPECT_TRUE(c.waitFor("the step released", [&] {
        std::string s = state(step);
        return !s.empty() && s != "H";
    })) << as({"zvq"});
    out = as({"zvhold", id}, &code);
    EXPECT_EQ(0, code) << out;
    EXPECT_TRUE(c.waitFor("the step held again", [&] { return state(step) == "H"; })) << as({"zvq"});
    out = as({"zvcancel", id}, &code);
    EXPECT_EQ(0, code) << out;
    EXPECT_TRUE(c.waitFor("the job gone from the queue", [&] { return state(step).empty(); })) << as({"zvq"});
    EXPECT_TRUE(c.waitFor("the cancelled job in the history", [&] { return c.historyRecords(0) == 1; }));
    EXPECT_TRUE(c.stopAll());
}

// Jobs the job queue daemon acknowledged are still there after it is killed with -9, and after
// SIGTERM of the master and a fresh start; no job number is given twice.
TEST_F(Queue, AcknowledgedJobsOutliveTheDaemonsAndNoNumberIsGivenTwice) {
    c.allowSignal(9);
    std::set<std::string> ids;
    auto submit = [&] {
        std::string out, id = c.submit(u, 0, "held.cmd", &out);
        EXPECT_FALSE(id.empty()) << out;
        EXPECT_TRUE(ids.insert(id).second) << id << " given twice";
    };
    auto allListed = [&] {
        for (auto &id : ids)
            if (state(id + ".0") != "H") return false;
        return true;
    };
    submit();
    submit();
    pid_t schedd = c.daemonPid(0, "Zelva_schedd");
    ASSERT_EQ(0, kill(schedd, SIGKILL));
    ASSERT_TRUE(c.waitFor("the job queue daemon back", [&] {
        pid_t now = c.daemonPid(0, "Zelva_schedd");
        return now > 0 && now != schedd && c.up(0);
    }));
    submit();
    EXPECT_TRUE(c.waitFor("every acknowledged job listed", allListed)) << as({"zvq"});
    ASSERT_TRUE(c.stopAll());
    c.forgetMasters();
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up again", [&] { return c.allUp(); }));
    submit();
    EXPECT_EQ(4u, ids.size());
    EXPECT_TRUE(c.waitFor("every acknowledged job listed after the fresh start", allListed)) << as({"zvq"});
    EXPECT_TRUE(c.stopAll());
}

// A job command file the parser refuses never reaches the queue, and says why.
TEST_F(Queue, RefusedJobCommandFileNeverReachesTheQueue) {
    c.writeFile(u, "bad.cmd", "#!/bin/sh\n# @ colour = red\n# @ queue\ntrue\n");
    std::string out;
    EXPECT_TRUE(c.submit(u, 0, "bad.cmd", &out).empty()) << out;
    EXPECT_NE(out.find("\"colour\" is not a job command file keyword"), std::string::npos) << out;
    EXPECT_NE(out.find("This job has not been submitted to Zelvane."), std::string::npos) << out;
    std::string id = c.submit(u, 0, "held.cmd", &out);
    ASSERT_FALSE(id.empty()) << out;
    EXPECT_EQ(id, "zm1.1") << "the refused file took no job number";
    EXPECT_TRUE(c.waitFor("only the good job listed", [&] { return state(id + ".0") == "H"; }));
    EXPECT_TRUE(c.stopAll());
}

}  // namespace
