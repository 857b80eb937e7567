// The accounting flags word: one bit changed at a time from several threads, and the configured
// value taken at each reading of the configuration.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/AcctFlags.h"
#include "fwork/ZvNetProcess.h"

namespace {

class AcctFlagsTest : public ::testing::Test {
protected:
    void SetUp() override { AcctFlags::assign(0, ~0u); }
    void TearDown() override { AcctFlags::assign(0, ~0u); }
};

// Each thread owns one bit and flips it many times while another bit is held on throughout; a
// change that read the word and wrote it back whole would lose the others' bits.
TEST_F(AcctFlagsTest, ChangesFromSeveralThreadsKeepEachOthersBits) {
    const unsigned kSteady = 0x80000000u;
    AcctFlags::set(kSteady);
    const int kThreads = 8, kRounds = 200000;
    std::atomic<int> lost{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++) {
        ts.emplace_back([&, t] {
            const unsigned mine = 1u << t;
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kRounds; i++) {
                AcctFlags::set(mine);
                if (!AcctFlags::isSet(mine)) lost++;
                if (!AcctFlags::clear(mine)) lost++;  // it was set: only this thread changes it
                if (AcctFlags::get() & mine) lost++;
                if (!AcctFlags::isSet(kSteady)) lost++;
            }
            if (t % 2) AcctFlags::set(mine);  // odd threads leave their bit on
        });
    }
    go = true;
    for (auto &t : ts) t.join();
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(AcctFlags::get(), kSteady | 0xAAu);
}

TEST_F(AcctFlagsTest, AssignTouchesOnlyTheMaskedBits) {
    AcctFlags::set(0x40);
    AcctFlags::set(ACCT_DETAIL);
    AcctFlags::assign(ACCT_JOB | ACCT_RESERVATION, ACCT_JOB | ACCT_DETAIL | ACCT_VALIDATE | ACCT_RESERVATION);
    EXPECT_EQ(AcctFlags::get(), 0x40u | ACCT_JOB | ACCT_RESERVATION);
    // A failed job append clears its own bit and leaves reservation accounting on.
    EXPECT_TRUE(AcctFlags::clear(ACCT_JOB));
    EXPECT_FALSE(AcctFlags::clear(ACCT_JOB));
    EXPECT_TRUE(AcctFlags::isSet(ACCT_RESERVATION));
    EXPECT_FALSE(AcctFlags::isSet(ACCT_JOB));
}

class PlainProcess : public ZvNetProcess {
public:
    PlainProcess() : ZvNetProcess(1) {}
};

// Loaded in a child: the configuration in force would change what the other tests see.
TEST_F(AcctFlagsTest, ReadingTheConfigurationSetsTheConfiguredBits) {
    zvtest::TempDir tmp;
    std::string cfg = tmp.path() + "/Zelva_config";
    {
        std::ofstream f(cfg);
        f << "ACCT = A_ON A_RES\n";
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        AcctFlags::set(ACCT_VALIDATE);  // not configured: the reading clears it
        if (ZvConfig::load(cfg.c_str()) < 0) _exit(1);
        PlainProcess p;
        if (p.init_params() != 0) _exit(2);
        _exit(AcctFlags::get() == (ACCT_JOB | ACCT_RESERVATION) ? 0 : 3);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

}  // namespace
