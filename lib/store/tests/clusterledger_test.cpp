/*
 * Checks the ledger through its public calls: what survives a reopen, state changes that depend on
 * the current state, expiry by age, a refused path, and a writer killed while recording. Each test
 * that opens a ledger declares its TempDir first, so the ledger is destroyed before its directory
 * is deleted. Find calls answer 1 for found and 0 for absent, while record and list calls answer 0
 * for success.
 */
#include "store/ClusterLedger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"

using zvtest::TempDir;

namespace {

// Takes ownership of the raw pointer that open returns, so the end of the caller's scope destroys
// the ledger. If open fails, the test is marked failed with the reason and the result is empty.
std::unique_ptr<ClusterLedger> openLedger(const std::string &path) {
    std::string err;
    ClusterLedger *l = ClusterLedger::open(path, err);
    EXPECT_NE(nullptr, l) << err;
    return std::unique_ptr<ClusterLedger>(l);
}

ClusterLedger::Outbound sent(const std::string &id, int state = ClusterLedger::SENT) {
    ClusterLedger::Outbound o;
    o.jobId = id;
    o.cluster = "B";
    o.owner = "uA";
    o.uid = 1234;
    // These values are awkward for a text encoding: a space, a newline, colons around a digit, and
    // an empty string. An encoding that relied on separators alone could split or drop one.
    o.outputs = {"/home/uA/out one", std::string("/odd\nname:7:x", 13), ""};
    o.moveState = state;
    o.created = 100;
    return o;
}

}  // namespace

TEST(ClusterLedger, KeepsEveryFieldAcrossAReopenAndOnlyForItsOwner) {
    TempDir dir;
    std::string path = dir / "cluster_ledger";
    {
        // The inner scope destroys this ledger, so the checks below read what a second open finds
        // in the file.
        auto l = openLedger(path);
        ASSERT_TRUE(l);
        ASSERT_EQ(0, l->recordOutbound(sent("a1.5", ClusterLedger::MOVING)));
        ClusterLedger::Inbound in;
        in.jobId = "b9.2";
        in.fromCluster = "C";
        in.created = 50;
        ASSERT_EQ(0, l->recordInbound(in));
        ASSERT_EQ(0, l->addRemoval({"a1.5", "a1", 0, 0}));
        ASSERT_EQ(0, l->countRemovalTry("a1.5"));
    }
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    auto l = openLedger(path);
    ClusterLedger::Outbound o;
    ASSERT_EQ(1, l->findOutbound("a1.5", o));
    ClusterLedger::Outbound want = sent("a1.5", ClusterLedger::MOVING);
    EXPECT_EQ(want.cluster, o.cluster);
    EXPECT_EQ(want.owner, o.owner);
    EXPECT_EQ(want.uid, o.uid);
    EXPECT_EQ(want.outputs, o.outputs);
    EXPECT_EQ(ClusterLedger::MOVING, o.moveState);
    EXPECT_EQ(0, o.settled);
    EXPECT_EQ(0, l->findOutbound("a1.6", o));

    ClusterLedger::Inbound in;
    ASSERT_EQ(1, l->findInbound("b9.2", in));
    EXPECT_EQ("C", in.fromCluster);
    // The state was not set before recording, so HELD is what a new inbound entry starts with.
    EXPECT_EQ(ClusterLedger::HELD, in.state);

    std::vector<ClusterLedger::Removal> r;
    ASSERT_EQ(0, l->listRemovals(r));
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ("a1", r[0].scheddHost);
    // The removal was added with 0 tries, so the 1 comes from countRemovalTry and was kept across
    // the reopen.
    EXPECT_EQ(1, r[0].tries);
    ASSERT_EQ(0, l->removeRemoval("a1.5"));
    r.clear();
    ASSERT_EQ(0, l->listRemovals(r));
    EXPECT_TRUE(r.empty());
}

TEST(ClusterLedger, AMoveChangesOnlyFromTheStateItIsIn) {
    TempDir dir;
    auto l = openLedger(dir / "cluster_ledger");
    ASSERT_EQ(0, l->recordOutbound(sent("a1.5", ClusterLedger::MOVING)));
    // The target's answer and the sender's failure race: the first one to be recorded wins.
    EXPECT_EQ(1, l->moveStateFrom("a1.5", ClusterLedger::MOVING, ClusterLedger::TAKEN, 200));
    EXPECT_EQ(0, l->moveStateFrom("a1.5", ClusterLedger::MOVING, ClusterLedger::RELEASED, 201));
    // An unknown job gives the same 0 as a job in another state, so a caller cannot tell the two
    // apart from this answer.
    EXPECT_EQ(0, l->moveStateFrom("a1.9", ClusterLedger::MOVING, ClusterLedger::TAKEN, 201));
    ClusterLedger::Outbound o;
    ASSERT_EQ(1, l->findOutbound("a1.5", o));
    EXPECT_EQ(ClusterLedger::TAKEN, o.moveState);
    // The move to TAKEN was given time 200 but leaves settled at 0, as the job is still open.
    // CANCELLED below ends it and records its time, 300.
    EXPECT_EQ(0, o.settled);
    std::vector<ClusterLedger::Outbound> taken;
    ASSERT_EQ(0, l->listOutbound(ClusterLedger::TAKEN, taken));
    ASSERT_EQ(1u, taken.size());
    EXPECT_EQ("a1.5", taken[0].jobId);
    EXPECT_EQ(1, l->moveStateFrom("a1.5", ClusterLedger::TAKEN, ClusterLedger::CANCELLED, 300));
    ASSERT_EQ(1, l->findOutbound("a1.5", o));
    EXPECT_EQ(300, o.settled);
}

TEST(ClusterLedger, SettledEntriesExpireAfterTheDaysKeptAndOpenOnesNever) {
    TempDir dir;
    auto l = openLedger(dir / "cluster_ledger");
    const int64_t day = 86400;
    ASSERT_EQ(0, l->recordOutbound(sent("open.1")));
    ASSERT_EQ(0, l->recordOutbound(sent("old.1")));
    ASSERT_EQ(0, l->settleOutbound("old.1", 10 * day));
    ASSERT_EQ(0, l->recordOutbound(sent("new.1")));
    ASSERT_EQ(0, l->settleOutbound("new.1", 15 * day));
    ClusterLedger::Inbound in;
    in.jobId = "in.1";
    in.fromCluster = "B";
    ASSERT_EQ(0, l->recordInbound(in));
    ASSERT_EQ(1, l->setInboundState("in.1", ClusterLedger::SETTLED, 10 * day));

    // On day 18 with 7 days kept, the limit is day 11. The outbound and inbound entries settled on
    // day 10 go, which makes 2. The one settled on day 15 stays, and open.1 has no settling time
    // to count from.
    EXPECT_EQ(2, l->expire(18 * day, 7));
    ClusterLedger::Outbound o;
    EXPECT_EQ(1, l->findOutbound("open.1", o));
    EXPECT_EQ(0, l->findOutbound("old.1", o));
    EXPECT_EQ(1, l->findOutbound("new.1", o));
    EXPECT_EQ(0, l->findInbound("in.1", in));
    // A setting too large to count in seconds keeps everything rather than wrapping round.
    EXPECT_EQ(0, l->expire(18 * day, 2147483647));
    EXPECT_EQ(1, l->findOutbound("new.1", o));
}

TEST(ClusterLedger, AnUnusablePathIsRefusedWithItsReason) {
    std::string err;
    ClusterLedger *l = ClusterLedger::open("/nonexistent-dir/ledger", err);
    EXPECT_EQ(nullptr, l);
    EXPECT_NE(std::string::npos, err.find("/nonexistent-dir/ledger")) << err;
}

// A writer killed with SIGKILL at any moment: every entry it saw recorded is there after a reopen.
TEST(ClusterLedger, EveryRecordedEntrySurvivesAKill) {
    TempDir dir;
    std::string path = dir / "cluster_ledger";
    int total = 0;
    // All rounds use the same file, so each later writer opens a ledger whose previous writer was
    // killed. The round number in the ids keeps them distinct.
    for (int round = 0; round < 4; round++) {
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            std::string err;
            ClusterLedger *l = ClusterLedger::open(path, err);
            // The child leaves with _exit so that it does not run exit handlers copied from the
            // test process. The codes tell a failed open (3), ledger call (4) and pipe write (5)
            // apart in the status printed below.
            if (!l) _exit(3);
            for (int i = 0;; i++) {
                std::string id = "r" + std::to_string(round) + "." + std::to_string(i);
                if (l->recordOutbound(sent(id, ClusterLedger::MOVING)) != 0) _exit(4);
                if (l->moveStateFrom(id, ClusterLedger::MOVING, ClusterLedger::TAKEN, 5) != 1) _exit(4);
                if (l->addRemoval({id, "a1", 0, 0}) != 0) _exit(4);
                // The index is sent only after all three calls have succeeded, so any number the
                // parent reads stands for entries that must be found later.
                if (write(fds[1], &i, sizeof i) != sizeof i) _exit(5);
            }
        }
        // The parent's copy of the write end must be closed, or its reads would never reach end of
        // file after the child dies.
        close(fds[1]);
        // Kill it once it has told of some entries, whatever it is doing by then.
        int acked = -1, seen = 0, v;
        // The rounds wait for 20, 35, 50 and 65 reports, so the kill lands at a different ledger
        // size each time.
        int want = 20 + round * 15;
        while (seen < want && read(fds[0], &v, sizeof v) == sizeof v) {
            acked = v;
            seen++;
        }
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // Reports still in the pipe outlive the writer and are read next, so that acked is the
        // last index it sent.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;
        while (read(fds[0], &v, sizeof v) == sizeof v) acked = v;
        close(fds[0]);
        ASSERT_GE(acked, 0);

        auto l = openLedger(path);
        for (int i = 0; i <= acked; i++) {
            std::string id = "r" + std::to_string(round) + "." + std::to_string(i);
            ClusterLedger::Outbound o;
            ASSERT_EQ(1, l->findOutbound(id, o)) << id;
            EXPECT_EQ(ClusterLedger::TAKEN, o.moveState) << id;
        }
        std::vector<ClusterLedger::Removal> r;
        ASSERT_EQ(0, l->listRemovals(r));
        // This is a lower bound, because the writer may have added a removal and been killed
        // before reporting it. Indexes start at 0, so a last report of 24 stands for 25 entries,
        // added to those of earlier rounds.
        EXPECT_GE((int)r.size(), total + acked + 1);
        total += acked + 1;
    }
}
