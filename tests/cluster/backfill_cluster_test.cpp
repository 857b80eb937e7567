// The backfill scheduler on a manager and three execute nodes of two initiators each: a step that
// cannot start (the top dog) has its future start planned, shorter steps start around it on what
// is free only when they end before it, and the top dog starts once the steps before it ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class Backfill : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvcancel", "tkd"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.machines(4);
        // zm1: central manager and job queue daemon; zm2, zm3, zm4: execute nodes.
        c.machine(0).startd = false;
        for (size_t i = 1; i < 4; i++) c.machine(i).schedd = false;
        c.machine(0).stanza = "\tNEGOTIATOR_DEBUG = D_FULLDEBUG D_NEGOTIATE\n";
        c.set("SCHEDULER_TYPE = BACKFILL");
        // A parallel step's node counts its master task and its task: two initiators a node.
        c.set("MAX_STARTERS = 2");
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvbf");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        // Each job waits for its own file in its owner's home.
        c.writeFile(u, "wait.sh", "#!/bin/sh\nwhile [ ! -e \"$HOME/$1.go\" ]; do sleep 0.1; done\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of four machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    }
    void TearDown() override {
        if (!Cluster::missing().empty()) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
    }

    // A serial job of the given hard limit waiting for "<name>.go"; its step id.
    std::string serial(const std::string &name, int limit) {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "# @ job_name = " + name + "\n# @ wall_clock_limit = " + std::to_string(limit) +
                        "\n# @ executable = " + c.home(u) + "/wait.sh\n# @ arguments = " + name +
                        "\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n");
        return submitted(file);
    }
    // A parallel job on three nodes, each task waiting for "<name>.go".
    std::string parallel(const std::string &name, int limit) {
        std::string file = name + ".cmd";
        c.writeFile(
            u, file,
            "# @ job_name = " + name +
                "\n# @ job_type = parallel\n# @ node = 3\n# @ wall_clock_limit = " + std::to_string(limit) +
                "\n# @ executable = " + binDir() + "/tkd\n# @ arguments = " + c.home(u) + "/wait.sh " + name +
                "\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n");
        return submitted(file);
    }
    std::string submitted(const std::string &file) {
        std::string out, id = c.submit(u, 0, file, &out);
        EXPECT_FALSE(id.empty()) << out;
        return id + ".0";
    }
    void go(const std::string &name) { c.writeFile(u, name + ".go", "go\n"); }
    std::string state(const std::string &step) { return c.stepState(u, step); }
    bool runs(const std::string &step) {
        return c.waitFor(step + " running", [&] { return state(step) == "R"; });
    }
    int cycles() { return countOf(c.log(0, "NegotiatorLog"), "Do_hard_dispatching_time = "); }
    static int countOf(const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
        return n;
    }

    Cluster c;
    ClusterUser u;
};

TEST_F(Backfill, ShortStepsRunAroundTheTopDogLongOnesWait) {
    std::string r = serial("R", 600);
    ASSERT_TRUE(runs(r)) << c.listing();
    std::string t = parallel("T", 600);
    ASSERT_TRUE(c.logHas(0, "NegotiatorLog", "BF PR: TopDog = " + t)) << c.listing();
    std::string s = serial("S", 300);
    std::string l = serial("L", 1200);
    // S ends before the top dog can start: it takes a free node at once.
    ASSERT_TRUE(runs(s)) << c.listing();
    // L would still run then: it stays Idle beside the free node, cycle after cycle.
    int seen = cycles();
    ASSERT_TRUE(c.waitFor("two more cycles", [&] { return cycles() >= seen + 2; }));
    EXPECT_EQ(state(l), "I") << c.listing();
    EXPECT_EQ(state(t), "I");
    // R and S end: T runs on all three nodes, and L after T.
    go("R");
    go("S");
    ASSERT_TRUE(runs(t)) << c.listing();
    EXPECT_EQ(state(l), "I");
    go("T");
    ASSERT_TRUE(runs(l)) << c.listing();
    go("L");
    EXPECT_TRUE(c.waitFor("every job gone", [&] {
        return c.command(0, {"zvq"}).find(l) == std::string::npos;
    })) << c.listing();
    std::string log = c.log(0, "NegotiatorLog");
    EXPECT_EQ(log.find("LOCK ORDER:"), std::string::npos);
}

TEST_F(Backfill, WithoutATopDogALongStepRunsAtOnce) {
    std::string r = serial("R", 600);
    ASSERT_TRUE(runs(r)) << c.listing();
    std::string l = serial("L", 1200);
    ASSERT_TRUE(runs(l)) << c.listing();
    go("R");
    go("L");
    EXPECT_TRUE(c.waitFor("every job gone", [&] {
        return c.command(0, {"zvq"}).find(l) == std::string::npos;
    })) << c.listing();
}

}  // namespace
