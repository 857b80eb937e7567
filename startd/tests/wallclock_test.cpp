// The node's watch of wall-clock limits, on the driven process clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "startd/step/WallClockWatch.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"

namespace {

// Fixed start of the driven clock in microseconds; the LL factors keep the product, 1.7e15, in 64
// bits.
constexpr long long T0 = 1700000000LL * 1000000LL;

class WallClockTest : public ::testing::Test {
protected:
    void SetUp() override { ZvClock::drive(T0); }
    void TearDown() override {
        // The watch goes first, while the clock is still driven and the mutex, condition and list
        // its callback uses still exist.
        watch_.reset();
        ZvClock::release();
    }

    // Expiries reported so far.
    std::vector<std::pair<std::string, int>> fired() {
        // Returns a copy made under the lock, as the callback may append at the same time.
        std::lock_guard<std::mutex> g(m_);
        return fired_;
    }
    // Waits (bounded) until n expiries came; then lets the watch run a little to catch extra ones.
    bool waitFired(size_t n) {
        std::unique_lock<std::mutex> lk(m_);
        // The bound is real time, not the driven clock. Expiries that came before the call count
        // too, as the predicate is tested before waiting.
        bool ok = cv_.wait_for(lk, std::chrono::seconds(20), [&] { return fired_.size() >= n; });
        // Released before the sleep: the callback needs this mutex to add the extra expiries the
        // sleep is there to catch.
        lk.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ok;
    }
    // Moves the driven clock in one jump, then sleeps in real time so that the watch can act
    // before the test looks.
    void advance(long long sec) {
        ZvClock::advance_ms(sec * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    WallClockWatch &watch() { return *watch_; }

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, int>> fired_;
    // Declared last, so it is built after the members its callback uses and would be destroyed
    // before them.
    std::unique_ptr<WallClockWatch> watch_{new WallClockWatch([this](const string &s, int kind) {
        std::lock_guard<std::mutex> g(m_);
        fired_.emplace_back(s.c_str(), kind);
        cv_.notify_all();
    })};
};

TEST_F(WallClockTest, ArmedLimitsExpireOnceEachAtTheirTime) {
    ASSERT_TRUE(watch().arm("n.1.0", WallClockWatch::SOFT, 3000));
    ASSERT_TRUE(watch().arm("n.1.0", WallClockWatch::HARD, 6000));
    // Had this replaced the 6 s limit, it would be due at 1 s and the check at 2 s would find it.
    EXPECT_FALSE(watch().arm("n.1.0", WallClockWatch::HARD, 1000)) << "an arming stays";
    advance(2);
    EXPECT_TRUE(fired().empty());
    advance(1);
    ASSERT_TRUE(waitFired(1));
    ASSERT_EQ(fired().size(), 1u);
    EXPECT_EQ(fired()[0].second, WallClockWatch::SOFT);
    advance(3);
    ASSERT_TRUE(waitFired(2));
    advance(100);
    ASSERT_EQ(fired().size(), 2u) << "each limit fires once";
    EXPECT_EQ(fired()[1].second, WallClockWatch::HARD);
    EXPECT_EQ(watch().state("n.1.0", WallClockWatch::HARD), WallClockWatch::EXPIRED);
    EXPECT_EQ(watch().armed(), 0);
}

TEST_F(WallClockTest, AStopPausesTheClockAndAResumeGoesOnWithWhatWasLeft) {
    watch().arm("n.2.0", WallClockWatch::HARD, 10000);
    advance(3);
    watch().pause("n.2.0");
    EXPECT_EQ(watch().state("n.2.0", WallClockWatch::HARD), WallClockWatch::PAUSED);
    advance(500);
    EXPECT_TRUE(fired().empty());
    // 10 s less the 3 s run before the pause; the 500 s stopped do not count.
    EXPECT_EQ(watch().remainingMs("n.2.0", WallClockWatch::HARD), 7000);
    watch().resume("n.2.0");
    advance(6);
    EXPECT_TRUE(fired().empty());
    advance(1);
    ASSERT_TRUE(waitFired(1));
}

TEST_F(WallClockTest, AdjustLengthensARunningOrPausedLimitButNotAnExpiredOne) {
    watch().arm("n.3.0", WallClockWatch::HARD, 10000);
    // arm() takes milliseconds but adjust() seconds: 10000 ms and 10 s make the limit due at 20 s.
    EXPECT_EQ(watch().adjust("n.3.0", WallClockWatch::HARD, 10), WallClockWatch::ARMED);
    advance(19);
    EXPECT_TRUE(fired().empty());
    watch().pause("n.3.0");
    // Paused at 19 s with 1 s left; 5 more make 6, so after the resume nothing comes at 5 s and
    // the expiry comes at 6.
    EXPECT_EQ(watch().adjust("n.3.0", WallClockWatch::HARD, 5), WallClockWatch::PAUSED);
    watch().resume("n.3.0");
    advance(5);
    EXPECT_TRUE(fired().empty());
    advance(1);
    ASSERT_TRUE(waitFired(1));
    // The answer is the limit's state: an expired one is not revived, and one never armed is not
    // created.
    EXPECT_EQ(watch().adjust("n.3.0", WallClockWatch::HARD, 100), WallClockWatch::EXPIRED);
    EXPECT_EQ(watch().adjust("n.3.0", WallClockWatch::SOFT, 100), WallClockWatch::NONE);
    advance(200);
    EXPECT_EQ(fired().size(), 1u);
    // Clamped, not wrapped.
    watch().arm("n.3.1", WallClockWatch::HARD, 1000);
    // The largest 64-bit count of seconds would overflow when turned into a finer unit; a wrapped
    // value could make the limit due at once.
    watch().adjust("n.3.1", WallClockWatch::HARD, 0x7fffffffffffffffLL);
    advance(1000);
    EXPECT_EQ(fired().size(), 1u);
    EXPECT_GT(watch().remainingMs("n.3.1", WallClockWatch::HARD), 0);
}

// Limits wait in the order they are due: a shortened, paused or resumed one takes its new place.
TEST_F(WallClockTest, LimitsExpireInTheOrderTheyAreDueAfterEachChange) {
    watch().arm("n.5.0", WallClockWatch::HARD, 60000);
    watch().arm("n.5.1", WallClockWatch::HARD, 30000);
    watch().arm("n.5.2", WallClockWatch::HARD, 20000);
    watch().adjust("n.5.0", WallClockWatch::HARD, -50);  // now due at 10 s
    watch().pause("n.5.2");                              // 20 s left, kept
    advance(10);
    ASSERT_TRUE(waitFired(1));
    ASSERT_EQ(fired().size(), 1u);
    EXPECT_EQ(fired()[0].first, "n.5.0");
    watch().resume("n.5.2");  // due at 30 s, beside n.5.1
    advance(19);
    EXPECT_EQ(fired().size(), 1u);
    // The clock stands at 29 s, one second before both limits are due, so only n.5.2 may fire at
    // 30 s.
    watch().cancel("n.5.1");
    advance(1);
    ASSERT_TRUE(waitFired(2));
    advance(100);
    ASSERT_EQ(fired().size(), 2u) << "the cancelled limit reports nothing";
    EXPECT_EQ(fired()[1].first, "n.5.2");
    EXPECT_EQ(watch().armed(), 0);
}

TEST_F(WallClockTest, AThirtyDayLimitIsTimedIn64Bits) {
    const long long day = 86400;
    // 2,592,000,000 ms, more than a signed 32-bit integer holds (2,147,483,647).
    watch().arm("n.4.0", WallClockWatch::HARD, 30 * day * 1000);
    EXPECT_EQ(watch().remainingMs("n.4.0", WallClockWatch::HARD), 30 * day * 1000);
    advance(30 * day - 1);
    EXPECT_TRUE(fired().empty());
    advance(1);
    ASSERT_TRUE(waitFired(1));
}

TEST_F(WallClockTest, ACancelledStepReportsNothing) {
    watch().arm("n.5.0", WallClockWatch::HARD, 1000);
    watch().arm("n.5.0", WallClockWatch::SOFT, 500);
    watch().arm("n.5.1", WallClockWatch::HARD, 2000);
    // Takes both kinds of the step's limits, leaving one of three armed. At 2 s all three would
    // have been due.
    watch().cancel("n.5.0");
    EXPECT_EQ(watch().armed(), 1);
    advance(2);
    ASSERT_TRUE(waitFired(1));
    ASSERT_EQ(fired().size(), 1u);
    EXPECT_EQ(fired()[0].first, "n.5.1");
}

TEST_F(WallClockTest, FiveHundredLimitsShareOneThread) {
    int before = Thread::active_thread_count();
    // Limits of 1 to 7 s in turn, so many fall due at the same moment and all are past at 10 s.
    for (int i = 0; i < 500; i++)
        watch().arm(string::format("n.%d.0", i), WallClockWatch::HARD, 1000 + i % 7 * 1000);
    // At most one more, whether the watch starts its thread at the first arm or had it before the
    // count.
    EXPECT_LE(Thread::active_thread_count(), before + 1);
    advance(10);
    ASSERT_TRUE(waitFired(500));
    EXPECT_EQ(fired().size(), 500u);
}

// A rebuilt step counts from its start less its stops.
TEST(WallClockUsed, ARebuiltStepCountsFromItsStartLessItsStops) {
    const long long now = 1700000000;
    struct Case {
        // All in seconds; since is when the current stop began, 0 when the step is not stopped.
        // The second row gives 50 - 10 - 5 = 35.
        long long start, stopped, since, want;
    } cases[] = {
        {now - 50, 10, 0, 40},        // 40 % of a 100 s limit run, 10 s stopped
        {now - 50, 10, now - 5, 35},  // stopped again 5 s ago: the clock stands since then
        {0, 0, 0, 0},                 // never started
        {now + 10, 0, 0, 0},          // a start ahead of the clock
        {now - 5, 100, 0, 0},         // more stopped than run: never below 0
    };
    for (auto &c : cases)
        EXPECT_EQ(WallClockWatch::usedSeconds(c.start, c.stopped, c.since, now), c.want) << c.start - now;
}

}  // namespace
