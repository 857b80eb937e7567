// The road of a job on a real cluster: submitted with zvsubmit as its owner, placed by the
// negotiator, run by an execute node through a starter, recorded in the history and mailed about.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// Fixture that brings up a one-machine cluster with one user before the test body. The order in
// SetUp counts: the machine is declared before prepare, and the user exists before the daemons
// start.
class Road : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so nothing below is
        // prepared when a prerequisite is missing.
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit"}); !p.empty()) GTEST_SKIP() << p << " is not built";
        c.machines(1);
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvcr");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    }
    std::string read(const std::string &name) { return slurp(c.home(u) + "/" + name); }

    Cluster c;
    ClusterUser u;
};

TEST_F(Road, SerialJobRunsAsItsOwnerWithItsEnvironmentOutputMailAndOneHistoryRecord) {
    c.writeFile(u, "serial.cmd",
                "#!/bin/sh\n"
                "# @ job_name = serial\n"
                "# @ output = serial.out\n"
                "# @ error = serial.err\n"
                "# @ notification = complete\n"
                "# @ queue\n"
                "echo \"user=$(id -un) uid=$(id -u) gid=$(id -g)\"\n"
                "echo \"ZELVABATCH=$ZELVABATCH\"\n"
                "echo \"ZELVA_STEP_OWNER=$ZELVA_STEP_OWNER\"\n"
                "echo \"ZELVA_JOB_NAME=$ZELVA_JOB_NAME\"\n"
                "echo \"ZELVA_STEP_ID=$ZELVA_STEP_ID\"\n"
                "echo \"cwd=$(pwd)\"\n"
                "echo to-stderr >&2\n");
    std::string out;
    std::string id = c.submit(u, 0, "serial.cmd", &out);
    ASSERT_FALSE(id.empty()) << out;
    // The output files are read only after the history record is there, so a job still writing
    // them is not judged.
    ASSERT_TRUE(c.waitFor(
        "the job's history record", [&] { return c.historyRecords(0) >= 1; }, 90));
    std::string text = read("serial.out");
    // The std::string around the plain literals gives the braced list one element type; with a mix
    // of types the loop could not deduce it.
    for (std::string want :
         {"user=" + u.name + " uid=" + std::to_string(u.uid) + " gid=" + std::to_string(u.gid),
          std::string("ZELVABATCH=yes"), "ZELVA_STEP_OWNER=" + u.name, std::string("ZELVA_JOB_NAME=serial"),
          "ZELVA_STEP_ID=" + id + ".0", "cwd=" + c.home(u)})
        EXPECT_NE(text.find(want), std::string::npos) << want << " in:\n" << text;
    EXPECT_EQ("to-stderr\n", read("serial.err"));
    struct stat st {};
    ASSERT_EQ(0, stat((c.home(u) + "/serial.out").c_str(), &st));
    EXPECT_EQ(u.uid, st.st_uid) << "the output belongs to the job's owner";
    ASSERT_TRUE(c.waitFor("the owner's mail", [&] { return c.mailsWith(u.name) >= 1; }));
    // The wait above is satisfied by one mail or more; this asks for exactly one, so a second mail
    // already there fails the test.
    EXPECT_EQ(1, c.mailsWith(u.name));
    EXPECT_EQ(1, c.historyRecords(0));
    EXPECT_TRUE(c.stopAll());
}

}  // namespace
