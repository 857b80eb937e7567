// The node's process table over a fixture laid out like /proc, and the CPU scaling of limits.
#include "startd/step/ProcessTable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "model/job/Rusage.h"

namespace {

// "pid (name) S ppid ..." with the fields after the name as the kernel writes them.
std::string statLine(int pid, const std::string &name, char state, int ppid, unsigned long long ut,
                     unsigned long long st, unsigned long long cut = 0, unsigned long long cst = 0,
                     long long rss = 10) {
    char buf[512];
    // The name goes in unescaped, so it may hold blanks and parentheses. The parameters ut, st,
    // cut and cst are clock ticks: the process's own user and system time, then those of the
    // children it has reaped.
    snprintf(buf, sizeof buf,
             "%d (%s) %c %d %d %d 0 -1 4194304 7 70 1 10 %llu %llu %llu %llu 20 0 1 0 100 1000000 %lld "
             "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n",
             pid, name.c_str(), state, ppid, pid, pid, ut, st, cut, cst, rss);
    return buf;
}

// Gives each test a fresh directory that stands in for /proc, with one numbered subdirectory and
// stat file per process added.
class ProcFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/zv_proc_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + root_;
        (void)system(cmd.c_str());
    }
    void add(int pid, const std::string &line) {
        std::string d = root_ + "/" + std::to_string(pid);
        // The directory has to come first, as ofstream creates the file but not its parent. Adding
        // the same pid again just overwrites its stat file.
        mkdir(d.c_str(), 0755);
        std::ofstream(d + "/stat") << line;
    }
    std::string root_;
};

// A name may itself hold ") (", so the first closing parenthesis proves nothing. In "10 (a b) (c)
// R 1 ..." only the text after the last one starts with the state and the parent's pid.
TEST(ProcessTableParse, FieldsAreReadAfterTheLastParenthesis) {
    struct Case {
        std::string line;
        bool ok;
        int ppid;
        unsigned long long utime;
    } cases[] = {
        {statLine(10, "a b) (c", 'R', 1, 40, 39), true, 1, 40},
        {statLine(11, "spin", 'Z', 10, 5, 6), true, 10, 5},
        {statLine(12, " ) ) ", 'S', 0, 1ULL << 40, 2), true, 0, 1ULL << 40},
        {"13 (short) R 1 2 3\n", false, 0, 0},
        {"14 no name R 1\n", false, 0, 0},
        {"", false, 0, 0},
    };
    for (auto &c : cases) {
        ProcessTable::Entry e;
        ASSERT_EQ(ProcessTable::parseStat(c.line, e), c.ok) << c.line;
        // For a refused line only the return value counts; the entry's fields are not checked.
        if (!c.ok) continue;
        EXPECT_EQ(e.ppid, c.ppid) << c.line;
        EXPECT_EQ(e.utime, c.utime) << c.line;
    }
}

TEST(ProcessTableParse, TicksBecomeSecondsAndMicroseconds) {
    int s = 0, u = 0;
    // 250 ticks at 100 a second are 2 s, and the 50 left over are 500000 microseconds.
    ProcessTable::ticksToTime(250, 100, s, u);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(u, 500000);
    ProcessTable::ticksToTime(1, 1000, s, u);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(u, 1000);
    ProcessTable::ticksToTime(~0ULL, 100, s, u);  // clamped, not wrapped
    EXPECT_EQ(s, 0x7fffffff);
}

TEST_F(ProcFixture, TheWalkSumsTheProcessesBelowTheStarterAndSkipsWhatCannotBeRead) {
    // Times below are written as multiples of the real tick rate, so the expected seconds hold on
    // any host.
    long hz = sysconf(_SC_CLK_TCK);
    add(100, statLine(100, "Zelva_starter", 'S', 1, hz, 0, hz / 2, 0));
    add(101, statLine(101, "task (x)", 'R', 100, 2 * hz, hz));
    add(102, statLine(102, "child", 'Z', 101, hz, 0, 0, 0));
    // Its parent is 1, not the starter, so its 50 s must appear in neither sum.
    add(200, statLine(200, "other", 'R', 1, 50 * hz, 0));
    // Listed but gone before its stat file was read.
    mkdir((root_ + "/300").c_str(), 0755);
    // Not a process.
    mkdir((root_ + "/self").c_str(), 0755);
    // These hang below 200, outside the starter's tree: they test a large table without changing
    // the sums. With 100, 101, 102 and 200 they make the expected 2049 + 4 entries; 300 and self
    // add none.
    for (int i = 0; i < 2049; i++) add(1000 + i, statLine(1000 + i, "many", 'S', 200, 1, 1));
    ProcessTable t(root_);
    ASSERT_TRUE(t.walk_tree());
    EXPECT_EQ(t.entries().size(), 2049u + 4u);
    const ProcessTable::Entry *st = t.find(100);
    ASSERT_NE(st, nullptr);
    Rusage starter, job;
    t.collect_job_usage(*st, nullptr, starter, job);
    // Only the starter's own second: the half second of its reaped children belongs to the job.
    EXPECT_EQ(starter.ru_utime_sec, 1);
    // 0.5 s reaped by the starter, 2 s and 1 s of the task and its child.
    EXPECT_EQ(job.ru_utime_sec, 3);
    EXPECT_EQ(job.ru_utime_usec, 500000);
    EXPECT_EQ(job.ru_stime_sec, 1);
    // Comes after the sums are taken, since it empties the table that st was found in.
    t.freeNodes();
    EXPECT_TRUE(t.entries().empty());
    // A root that cannot be opened fails the whole walk, whereas a single process without a stat
    // file is merely skipped.
    EXPECT_FALSE(ProcessTable(root_ + "/none").walk_tree());
}

// A limit of 100 with 4 tasks becomes 400, while -1 passes through unscaled. 0x4000000000000000
// times 4 is 2^64, which would wrap to 0 in 64 bits, so the largest value is returned instead.
TEST(CpuScaling, LimitsFactorMultipliesByTheTasksHereAndClamps) {
    EXPECT_EQ(limitsFactor(100, 4), 400);
    EXPECT_EQ(limitsFactor(100, 1), 100);
    EXPECT_EQ(limitsFactor(-1, 4), -1);
    EXPECT_EQ(limitsFactor(0x7fffffffffffffffLL, 4), 0x7fffffffffffffffLL);
    EXPECT_EQ(limitsFactor(0x4000000000000000LL, 4), 0x7fffffffffffffffLL);
}

// 1.6 s doubled is 3.2 s, so 1200000 microseconds must become one more second and 200000. Seconds
// that would pass the largest int stay at it.
TEST(CpuScaling, ScaledTimesCarryWholeSecondsOutOfTheMicroseconds) {
    struct Case {
        int sec, usec;
        float f;
        int wantSec, wantUsec;
    } cases[] = {
        {1, 600000, 2.0f, 3, 200000}, {0, 900000, 3.0f, 2, 700000},
        {0, 500000, 2.0f, 1, 0},  // exactly a second is carried
        {5, 0, 1.0f, 5, 0},           {0x7fffffff, 0, 2.0f, 0x7fffffff, 0},
    };
    for (auto &c : cases) {
        // The call scales its arguments in place; working on copies keeps the case's input for the
        // failure messages.
        int s = c.sec, u = c.usec;
        cpuscaleTimeval(s, u, c.f);
        EXPECT_EQ(s, c.wantSec) << c.sec << "." << c.usec << " x" << c.f;
        EXPECT_EQ(u, c.wantUsec) << c.sec << "." << c.usec << " x" << c.f;
    }
    // Twice 2000000000 does not fit an int, so the result stops at the largest one.
    EXPECT_EQ(limitsUnFactor(2000000000, 2.0f), 2147483647);
}

}  // namespace

namespace {

// A step's control group laid out as each hierarchy keeps it: v2's cpu.stat, a v1 cpuacct group
// with the split nanosecond counts or with cpuacct.stat in ticks only, a v1 memory group's peak.
class GroupFixture : public ProcFixture {
protected:
    // Creates the group's directory, writes each name and content pair into it and returns its
    // path. An empty list leaves a bare directory, as "v2missing" needs.
    std::string dir(const std::string &name, const std::vector<std::pair<std::string, std::string>> &files) {
        std::string d = root_ + "/" + name;
        mkdir(d.c_str(), 0755);
        for (auto &f : files) std::ofstream(d + "/" + f.first) << f.second;
        return d;
    }
};

TEST_F(GroupFixture, CpuAndMemoryPeakOfEachKindOfGroup) {
    // In "v1split" 2500000999 ns give 2500000 microseconds, the rest dropped, and the one-tick
    // cpuacct.stat beside them must be ignored. In "v1ticks" 101 ticks at 100 a second give
    // 1010000. One half of the split alone counts as nothing.
    struct Case {
        const char *name;
        bool v2;
        std::vector<std::pair<std::string, std::string>> files;
        bool counts;
        unsigned long long user, sys;  // microseconds
    } cases[] = {
        {"v2",
         true,
         {{"cpu.stat", "usage_usec 3500000\nuser_usec 2500000\nsystem_usec 1000000\n"}},
         true,
         2500000,
         1000000},
        {"v1split",
         false,
         {{"cpuacct.usage_user", "2500000999\n"},
          {"cpuacct.usage_sys", "1000000000\n"},
          {"cpuacct.stat", "user 1\nsystem 1\n"}},
         true,
         2500000,
         1000000},
        // Older kernels: ticks only (hz 100 here).
        {"v1ticks", false, {{"cpuacct.stat", "user 250\nsystem 101\n"}}, true, 2500000, 1010000},
        {"v1none", false, {{"cpuacct.usage", "123\n"}}, false, 0, 0},
        {"v1halfsplit", false, {{"cpuacct.usage_user", "5\n"}}, false, 0, 0},
        {"v2missing", true, {}, false, 0, 0},
    };
    for (const Case &c : cases) {
        std::string d = dir(c.name, c.files);
        // 7 is a marker: when groupCpu returns false, both values must come back untouched.
        unsigned long long u = 7, s = 7;
        EXPECT_EQ(c.counts, ProcessTable::groupCpu(d, c.v2, 100, u, s)) << c.name;
        EXPECT_EQ(c.counts ? c.user : 7, u) << c.name;
        EXPECT_EQ(c.counts ? c.sys : 7, s) << c.name;
    }
    EXPECT_EQ(52428800,
              ProcessTable::groupMemoryPeak(dir("m1", {{"memory.max_usage_in_bytes", "52428800\n"}})));
    // No version is passed, so the peak has to be found under either hierarchy's file name.
    EXPECT_EQ(4096, ProcessTable::groupMemoryPeak(dir("m2", {{"memory.peak", "4096\n"}})));
    // Current usage is no peak, so a group with only that file gives -1, as does a peak that is
    // not a number.
    EXPECT_EQ(-1, ProcessTable::groupMemoryPeak(dir("m3", {{"memory.usage_in_bytes", "4096\n"}})));
    EXPECT_EQ(-1, ProcessTable::groupMemoryPeak(dir("m4", {{"memory.peak", "max\n"}})));
}

}  // namespace
