// The restart budget given back by the master's restart timer, on a driven process clock: the
// interval follows RESTARTS_PER_HOUR, and each expiry gives each daemon back one restart.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "TestLog.h"
#include "master/DaemonProcess.h"
#include "master/Master.h"
#include "thread/ZvClock.h"

using zvtest::eventually;

namespace {

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

struct IntervalCase {
    int perHour;
    int intervalMs;
};

class RestartTimerTest : public ::testing::TestWithParam<IntervalCase> {
protected:
    void SetUp() override { ZvClock::drive(1700000000LL * 1000000LL); }
    void TearDown() override {
        for (auto &d : master.daemons)
            if (d) {
                d->rel_ref("test");
                d = nullptr;
            }
        master.restartTimer.update_interval(0);
        ZvClock::release();
    }
    DaemonProcess *record(int kind, int charged) {
        DaemonProcess *d = DaemonProcess::allocateDaemonProcess(kind);
        d->get_ref("test");
        d->restartCount = charged;
        master.daemons[kind] = d;
        return d;
    }
    Master master;
};

TEST_P(RestartTimerTest, EachExpiryGivesEveryDaemonOneRestartBack) {
    IntervalCase ic = GetParam();
    master.setRestartBudget(ic.perHour);
    EXPECT_EQ(ic.intervalMs, master.restartInterval);
    EXPECT_EQ(ic.intervalMs, master.restartTimer.interval());
    DaemonProcess *startd = record(Master::STARTD_DAEMON, 2);
    DaemonProcess *schedd = record(Master::SCHEDD_DAEMON, 0);

    ZvClock::advance_ms(ic.intervalMs - 1);
    settle();
    EXPECT_EQ(2, startd->restartCount) << "nothing is given back before the interval has passed";
    ZvClock::advance_ms(1);
    EXPECT_TRUE(eventually([&] { return startd->restartCount == 1; }));
    EXPECT_EQ(0, schedd->restartCount) << "a daemon with nothing charged stays at 0";
    ZvClock::advance_ms(ic.intervalMs);
    EXPECT_TRUE(eventually([&] { return startd->restartCount == 0; }));
    ZvClock::advance_ms(ic.intervalMs);
    settle();
    EXPECT_EQ(0, startd->restartCount);
    EXPECT_EQ(0, schedd->restartCount);
}

// The budget per hour is capped at 120; none at all still runs the timer, every 32,767 ms.
INSTANTIATE_TEST_SUITE_P(PerHour, RestartTimerTest,
                         ::testing::Values(IntervalCase{2, 1800000}, IntervalCase{0, 32767},
                                           IntervalCase{500, 30000}));

}  // namespace
