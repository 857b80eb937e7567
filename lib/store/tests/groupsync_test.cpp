// The directory sync shared by the files committed together: each caller returns only after a
// sync that began after its call, a lone caller waits for nobody, and callers that arrive during
// a sync share the next one.
#include "store/GroupSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A sync that can be held at its start, and that notes when each sync began and ended.
struct Disk {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<long> clock{0};
    std::vector<long> ended;  // the start stamps of the syncs that ended
    bool hold = false;
    int started = 0;
    int failNext = 0;
    int sync() {
        std::unique_lock<std::mutex> lk(m);
        long start = ++clock;
        started++;
        cv.notify_all();
        cv.wait(lk, [&] { return !hold; });
        if (failNext > 0) {
            failNext--;
            errno = EIO;
            return -1;
        }
        ended.push_back(start);
        return 0;
    }
    // Whether a sync that began after the stamp has ended.
    bool covered(long stamp) {
        std::lock_guard<std::mutex> g(m);
        for (long s : ended)
            if (s > stamp) return true;
        return false;
    }
};

struct Case {
    int callers;
    unsigned long long syncs;  // the first caller's sync, then one for all who came during it
};

class GroupSyncTest : public ::testing::TestWithParam<Case> {};

TEST_P(GroupSyncTest, EachReturnsAfterItsOwnSyncAndLaterOnesShareOne) {
    Disk d;
    GroupSync g([&] { return d.sync(); });
    std::atomic<int> returned{0};
    std::vector<std::thread> ts;
    auto call = [&] {
        long stamp = ++d.clock;
        EXPECT_EQ(g.sync(), 0);
        EXPECT_TRUE(d.covered(stamp)) << "returned before a sync begun after its call had ended";
        returned++;
    };
    // The first caller's sync is held at its start: nobody returns while it is held, and the
    // others queue behind it.
    {
        std::lock_guard<std::mutex> lk(d.m);
        d.hold = true;
    }
    ts.emplace_back(call);
    {
        std::unique_lock<std::mutex> lk(d.m);
        d.cv.wait(lk, [&] { return d.started == 1; });
    }
    for (int i = 1; i < GetParam().callers; i++) ts.emplace_back(call);
    // Nobody returns while the first sync is held, however long every caller has been waiting.
    while (g.callers() < (unsigned long long)GetParam().callers) std::this_thread::yield();
    EXPECT_EQ(returned, 0);
    {
        std::lock_guard<std::mutex> lk(d.m);
        d.hold = false;
    }
    d.cv.notify_all();
    for (auto &t : ts) t.join();
    EXPECT_EQ(returned, GetParam().callers);
    // Every caller that came during the first sync is covered by one more.
    EXPECT_EQ(g.syncs(), GetParam().syncs);
}

INSTANTIATE_TEST_SUITE_P(, GroupSyncTest, ::testing::Values(Case{1, 1}, Case{2, 2}, Case{16, 2}),
                         [](const auto &i) { return std::to_string(i.param.callers) + "Callers"; });

// A lone caller runs its sync at once; a failed sync fails its runner only, and the callers it
// would have covered get a sync of their own.
TEST(GroupSync, AFailedSyncFailsItsRunnerAndTheOthersTryAgain) {
    Disk d;
    GroupSync g([&] { return d.sync(); });
    EXPECT_EQ(g.sync(), 0);
    EXPECT_EQ(g.syncs(), 1u);
    d.failNext = 1;
    errno = 0;
    EXPECT_EQ(g.sync(), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(g.sync(), 0);
    EXPECT_EQ(g.syncs(), 3u);
}

}  // namespace
