// What the node's machine updates say of it: the state follows the steps that run, and the
// architecture and operating system that requirements are matched on.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "StepsHarness.h"

using namespace zvtest;

class MachineStateTest : public StepsTest {
protected:
    // The state of the last machine update, once the updates say it.
    bool updateSays(const std::string &state) {
        // Updates arrive in their own time, so the check is repeated, and each try works on its
        // own copy of the records.
        return eventually([&] {
            auto rs = cm->records();
            // Newest first: the latest update 20 that carries strings decides alone, so an earlier
            // "Idle" cannot pass for the present state.
            for (auto it = rs.rbegin(); it != rs.rend(); ++it)
                if (it->number == 20 && !it->strings.empty()) return it->strings.back() == state;
            return false;
        });
    }
    // Architecture and operating system of the last machine update.
    std::pair<std::string, std::string> platform() {
        auto rs = cm->records();
        for (auto it = rs.rbegin(); it != rs.rend(); ++it) {
            // Unlike updateSays, this passes over an update without exactly two elements and goes
            // on to an older one.
            if (it->number != 20 || it->elements.size() != 2) continue;
            string a, o;
            return {it->elements[0]->to_string(a).c_str(), it->elements[1]->to_string(o).c_str()};
        }
        // Two empty strings match no expected pair, so a caller that polls keeps waiting for the
        // first update.
        return {};
    }
};

TEST_F(MachineStateTest, TheStateFollowsTheStartersInUse) {
    // With two starters, one running step gives "Running" and the second fills the node, giving
    // "Busy".
    configure("MAX_STARTERS = 2\n");
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_TRUE(updateSays("Idle")) << log();
    job_key = 1;
    // The script loops until stop1 exists, which holds the step in RUNNING while the state is
    // checked.
    ASSERT_EQ(startOrder(makeJob(1, "while [ ! -e stop1 ]; do sleep 0.1; done")), 1) << log();
    ASSERT_TRUE(reported("cm.1.0", Status::RUNNING)) << log();
    EXPECT_TRUE(updateSays("Running")) << log();
    job_key = 2;
    ASSERT_EQ(startOrder(makeJob(2, "while [ ! -e stop2 ]; do sleep 0.1; done")), 1) << log();
    ASSERT_TRUE(reported("cm.2.0", Status::RUNNING)) << log();
    EXPECT_TRUE(updateSays("Busy")) << log();
    // Each temporary stream creates an empty file and closes it at once, and that ends the
    // matching script's loop.
    for (const char *f : {"stop1", "stop2"}) std::ofstream(home + "/" + f);
    ASSERT_TRUE(reported("cm.1.0", Status::COMPLETED)) << log();
    ASSERT_TRUE(reported("cm.2.0", Status::COMPLETED)) << log();
    EXPECT_TRUE(updateSays("Idle")) << log();
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(), 0) << log();
}

TEST_F(MachineStateTest, ArchitectureAndOperatingSystemComeFromTheSettingsElseFromThisHost) {
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    struct Case {
        const char *config;
        std::string arch, opsys;
    } cases[] = {
        {"", u.machine, u.sysname},
        {"ARCH = testarch\nOPSYS = \"Test OS\"\n", "testarch", "Test OS"},
        {"ARCH = testarch\n", "testarch", u.sysname},
    };
    // Every case runs a daemon of its own: the settings are written before start, and the exit is
    // awaited before the next round.
    for (auto &c : cases) {
        SCOPED_TRACE(c.config);
        configure(c.config);
        start();
        ASSERT_TRUE(serving()) << log();
        std::pair<std::string, std::string> want{c.arch, c.opsys};
        EXPECT_TRUE(eventually([&] { return platform() == want; })) << log();
        kill(pid, SIGTERM);
        EXPECT_EQ(waitExit(), 0) << log();
    }
}
