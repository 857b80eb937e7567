// Shared helpers of the thread tests: waiting for a condition with a generous bound, capturing log
// lines, and a fixture that drives the process clock.
#ifndef ZV_THREAD_TESTS_SUPPORT_H
#define ZV_THREAD_TESTS_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TestLog.h"
#include "thread/ZvClock.h"

namespace zvtest {

// Lets other threads run a while, for checks that something does NOT happen.
inline void settle(int ms = 50) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Drives the process clock for the test's length.
class DrivenClockTest : public ::testing::Test {
protected:
    void SetUp() override { ZvClock::drive(1700000000LL * 1000000LL); }
    void TearDown() override { ZvClock::release(); }
};

}  // namespace zvtest

#endif
