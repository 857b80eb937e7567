// Several record operations in one commit: each stands or falls alone, all are durable together.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "TempDir.h"
#include "store/JobQueue.h"

using namespace zvtest;

TEST(JobQueueBatch, OperationsShareOneCommitAndFailAlone) {
    TempDir tmp("zv-batch");
    std::string name = tmp / "q";
    int first = 0, second = 0, missing = 0;
    {
        JobQueue q(name.c_str(), O_RDWR | O_CREAT, 0660);
        JobQueue::Records a, b;
        a.key = 1;
        a.job = "job one";
        b.key = 2;
        b.job = "job two";
        b.steps = {"step"};
        ASSERT_EQ(q.batch([&] {
            first = q.getCluster();
            EXPECT_EQ(q.storeRecords(a), 0);
            missing = q.updateJobRecord(7, "nobody stored me");  // fails, alone
            EXPECT_EQ(q.storeRecords(b), 0);
            second = q.getCluster();
            return 0;
        }),
                  0);
        EXPECT_EQ(missing, -1);
        EXPECT_EQ(second, first + 1);
    }
    JobQueue q(name.c_str(), O_RDWR, 0660);
    JobQueue::Records r;
    ASSERT_EQ(q.fetchRecords(2, r), 0);
    EXPECT_EQ(r.job, "job two");
    EXPECT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(q.fetchRecords(1, r), 0);
    EXPECT_NE(q.fetchRecords(7, r), 0);
    EXPECT_EQ(q.getCluster(), second + 1);  // the counter was kept
}
