// A one-machine cluster takes two hundred short jobs submitted in one go: every one completes,
// each once, and the execute node serves on.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Cluster.h"

using namespace zvcluster;

namespace {

TEST(NodeLoad, TwoHundredShortJobsSubmittedAtOnceAllComplete) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    if (std::string p = unbuilt({"zvsubmit", "zvq"}); !p.empty()) GTEST_SKIP() << p << " is not built";
    Cluster c;
    c.machines(1);
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvnl");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    c.writeFile(u, "short.cmd", "#!/bin/sh\n# @ job_name = short\n# @ queue\ntrue\n");
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the node known", [&] { return c.machinesKnown(); }));
    const int jobs = 200;
    std::set<std::string> ids;
    for (int i = 0; i < jobs; i++) {
        std::string out, id = c.submit(u, 0, "short.cmd", &out);
        ASSERT_FALSE(id.empty()) << out;
        EXPECT_TRUE(ids.insert(id).second) << id << " given twice";
    }
    EXPECT_TRUE(c.waitFor(
        "every job in the history", [&] { return c.historyRecords(0) >= jobs; }, 600))
        << c.historyRecords(0) << " of " << jobs;
    EXPECT_EQ(c.historyRecords(0), jobs);
    EXPECT_TRUE(c.stopAll());
}

}  // namespace
