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

// A batch nobody is told of is not waited on disk for; the next durable commit carries it, and
// the statements kept between commits see each commit's records.
TEST(JobQueueBatch, AnUnsyncedBatchRidesWithTheNextDurableOne) {
    TempDir tmp("zv-batch");
    std::string name = tmp / "q";
    {
        JobQueue q(name.c_str(), O_RDWR | O_CREAT, 0660);
        for (int key = 1; key <= 3; key++) {
            JobQueue::Records r;
            r.key = key;
            r.job = "arriving " + std::to_string(key);
            ASSERT_EQ(q.batch([&] { return q.storeRecords(r); }, false), 0);
            JobQueue::Records back;
            ASSERT_EQ(q.fetchRecords(key, back), 0);
            EXPECT_EQ(back.job, r.job);
        }
        ASSERT_EQ(q.batch([&] { return q.updateJobRecord(2, "arrived 2"); }), 0);
        ASSERT_EQ(q.updateJobRecord(3, "arrived 3"), 0);  // a lone write, synced as before
    }
    JobQueue q(name.c_str(), O_RDWR, 0660);
    JobQueue::Records r;
    ASSERT_EQ(q.fetchRecords(1, r), 0);
    EXPECT_EQ(r.job, "arriving 1");
    ASSERT_EQ(q.fetchRecords(2, r), 0);
    EXPECT_EQ(r.job, "arrived 2");
    ASSERT_EQ(q.fetchRecords(3, r), 0);
    EXPECT_EQ(r.job, "arrived 3");
    EXPECT_EQ(q.compress(), 0);  // no statement kept open stands in the way
}
