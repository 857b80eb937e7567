// A step's road through the execute node with the real starter and a real user: the start order,
// the reports passed on to the job queue daemon, the files kept in "terminated" until the job queue
// daemon lets them go, the start checks, and the kill.
#include <gtest/gtest.h>

#include "StepsHarness.h"

using namespace zvtest;

TEST_F(StepsTest, AStepRunsReportsEndsAndLeavesItsFilesUntilTheyAreTaken) {
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(makeJob(7, "id -u > ran")), 1) << log();
    ASSERT_TRUE(reported("cm.7.0", Status::COMPLETED)) << log();
    std::vector<int> c = codes("cm.7.0");
    // In order, each once, the final one last.
    std::vector<int> want = {Status::READY, Status::RUNNING, Status::COMPLETED};
    std::vector<int> seen;
    for (int x : c)
        if (std::find(want.begin(), want.end(), x) != want.end() && (seen.empty() || seen.back() != x))
            seen.push_back(x);
    EXPECT_EQ(seen, want) << log();
    EXPECT_EQ(c.back(), Status::COMPLETED);
    EXPECT_EQ(slurp(home + "/ran"), std::to_string(owner->user().uid) + "\n");
    // The accounting update goes with the final status, with the step's usage.
    ASSERT_TRUE(reported("cm.7.0", Status::COMPLETED, 60)) << log();
    for (auto &r : schedd->records()) {
        if (r.number != 60) continue;
        EXPECT_EQ(r.ints.back(), 1) << "the update carries the dispatch usage";
    }
    EXPECT_TRUE(eventually([&] { return exists("execute/terminated/job_status.cm.7.0"); })) << log();
    EXPECT_TRUE(exists("execute/terminated/job_usage.cm.7.0"));
    EXPECT_FALSE(exists("execute/job_status.cm.7.0"));
    EXPECT_FALSE(exists("execute/cm.7.0"));
    // A second start of the same dispatch finds it ended here: ignored.
    EXPECT_EQ(startOrder(makeJob(7, "id -u > again")), 2) << log();
    EXPECT_FALSE(exists("execute/job_status.cm.7.0"));
    order(17, "cm.7.0", {}, false);
    EXPECT_TRUE(eventually([&] {
        return !exists("execute/terminated/job_status.cm.7.0") && !exists("execute/terminated/job_usage.cm.7.0");
    })) << log();
    EXPECT_FALSE(std::filesystem::exists(home + "/again"));
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(), 0) << log();
}
