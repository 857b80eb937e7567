/*
 * Checks that locks taken against the fixed order are counted and logged, and that allowed orders
 * stay silent. Checking is switched on through the environment while the program's globals are set
 * up, before a test runs. Each test then captures the log text in g_lines and compares violation
 * counts as differences.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "log/dprintf.h"
#include "thread/ControlMutex.h"
#include "thread/LockOrder.h"
#include "thread/Thread.h"

namespace {
// Checked in every build this test runs in.
const int g_on = setenv("ZV_LOCK_ORDER", "1", 1);

std::string g_lines;
void capture(const char *line, void *) { g_lines += line; }

class LockOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)g_on;
        // With checking off, the cases that expect no report would pass without proving anything.
        ASSERT_TRUE(LockOrder::checking());
        g_lines.clear();
        dprintf_set_capture(capture, nullptr);
        // The count is not reset between tests, so each one measures from its own starting value.
        before = LockOrder::violations();
    }
    void TearDown() override { dprintf_set_capture(nullptr, nullptr); }
    int reports() const { return LockOrder::violations() - before; }
    int before = 0;
};
}  // namespace

// The execute-node daemon's order: a step's status lock, the starter table, a step's write lock,
// the machine; the table never with the machine.
TEST_F(LockOrderTest, TheExecuteNodeDaemonsOrderIsCheckedAndAReentryIsNot) {
    // The locks to take, in this order, the reports that should cause, and the log line to look
    // for; an empty line means that the text is not checked.
    struct Case {
        std::vector<LockOrder::Lock> taken;
        int reports;
        const char *line;
    } cases[] = {
        {{LockOrder::STARTD_STATUS, LockOrder::STARTD_TABLE, LockOrder::STARTD_STEP}, 0, ""},
        {{LockOrder::STARTD_STATUS, LockOrder::STARTD_STEP, LockOrder::STARTD_MACHINE}, 0, ""},
        {{LockOrder::STARTD_STEP, LockOrder::STARTD_STATUS},
         1,
         "LOCK ORDER: a step's status taken in t while a step is held\n"},
        {{LockOrder::STARTD_STEP, LockOrder::STARTD_TABLE},
         1,
         "LOCK ORDER: the starter table taken in t while a step is held\n"},
        {{LockOrder::STARTD_TABLE, LockOrder::STARTD_MACHINE},
         1,
         "LOCK ORDER: the machine taken in t while the starter table is held\n"},
        {{LockOrder::STARTD_MACHINE, LockOrder::STARTD_TABLE},
         1,
         "LOCK ORDER: the starter table taken in t while the machine is held\n"},
        // The negotiator's ranks are never compared with these.
        {{LockOrder::STARTD_MACHINE, LockOrder::QUEUES}, 0, ""},
    };
    for (auto &c : cases) {
        g_lines.clear();
        int at = LockOrder::violations();
        for (LockOrder::Lock l : c.taken) LockOrder::acquire(l, "t");
        // Each case lets all its locks go, so that none is still held when the next case begins.
        for (LockOrder::Lock l : c.taken) LockOrder::release(l);
        EXPECT_EQ(LockOrder::violations() - at, c.reports) << c.taken.size();
        if (*c.line) {
            EXPECT_NE(g_lines.find(c.line), std::string::npos) << g_lines;
        }
    }
    // A lock its holder takes again is not taken against the order.
    RecursiveControlMutex step(LockOrder::STARTD_STEP), status(LockOrder::STARTD_STATUS);
    status.lock("t");
    step.lock("t");
    // Taking the status while a step is held is what the third case above reports; here the thread
    // already holds the status, so it passes.
    status.lock("t");
    status.unlock();
    step.unlock();
    status.unlock();
    // The four reports come from the four cases above that expect one each; the re-entry adds
    // none.
    EXPECT_EQ(reports(), 4);
}

TEST_F(LockOrderTest, AWaitForALockThatKeepsTheRunLockIsReportedWithTheRunLockOnly) {
    // Only names are passed, no lock: the call reports on a wait and needs no real one. Without
    // the run lock there is nothing to report.
    LockOrder::blockingWait("a plain lock", "t");
    EXPECT_EQ(reports(), 0);
    Thread::gainControl();
    LockOrder::blockingWait("a plain lock", "t");
    Thread::loseControl();
    EXPECT_EQ(reports(), 1);
    EXPECT_NE(g_lines.find("LOCK ORDER: a plain lock waited for in t with the run lock held\n"),
              std::string::npos)
        << g_lines;
}
