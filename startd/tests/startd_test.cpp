// The execute-node daemon as a program: its start-up checks, its command table, reconfiguration
// and its orderly end, run for real on loopback with a stand-in central manager.
#include <gtest/gtest.h>

#include "StartdHarness.h"
#include "fwork/TransStream.h"

using namespace zvtest;

namespace {

// The 40 numbers the daemon serves.
const int SERVED[] = {28, 3,  64, 55, 56, 53, 45,  85,  47,  48, 46, 86, 76, 130, 61, 67,  82, 88,  129, 63,
                      89, 90, 80, 50, 16, 17, 106, 104, 105, 92, 95, 96, 93, 94,  97, 109, 31, 116, 117, 35};

}  // namespace

class StartdProcessTest : public StartdTest {};

TEST_F(StartdProcessTest, StartsListensAndEndsOnSigtermWithShutdownNotice) {
    writeConfig();
    start();
    ASSERT_TRUE(serving()) << log();
    EXPECT_NE(log().find("ZELVA_STARTD STARTING UP"), std::string::npos);
    // Its Unix listener may come up a moment after its port.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir + "/comm/zelva_startd_stream"); }));
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(), 0) << log();
    ASSERT_TRUE(cm->waitFor(27)) << log();
    auto r = cm->records();
    EXPECT_EQ(r[0].from, "n1");
    EXPECT_EQ(r[0].uid, 0);
    EXPECT_NE(log().find("Shutdown completed. Exiting now."), std::string::npos);
}

TEST_F(StartdProcessTest, ADaemonWhoseMasterIsGoneUnderASubreaperShutsDown) {
    // The master goes; a process other than process 1 takes the daemon in.
    writeConfig("POLLING_FREQUENCY = 1\n");
    ASSERT_GT(startUnderMaster(), 0);
    ASSERT_GT(master, 0);
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(kill(master, SIGKILL), 0);
    EXPECT_TRUE(logHas("Zelva_startd has been orphaned! startd will shutdown.")) << log();
    EXPECT_EQ(waitExit(), 0) << log();
    EXPECT_NE(log().find("Shutdown completed. Exiting now."), std::string::npos) << log();
}

TEST_F(StartdProcessTest, ShutdownEndsWhenTheCentralManagerIsAway) {
    // Nobody listens on the collector port named last.
    writeConfig("COLLECTOR_STREAM_PORT = " + std::to_string(freePort(cmAddr)) + "\n");
    start();
    ASSERT_TRUE(serving()) << log();
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(), 0) << log();
}

TEST_F(StartdProcessTest, EveryServedNumberIsAnsweredAndTheOthersRefused) {
    writeConfig();
    start();
    ASSERT_TRUE(serving()) << log();
    for (int n : SERVED) {
        // 28 is a datagram on its own socket; 50, 61, 80 and the node orders are built and
        // answer nothing; 31 and 82 are built and answer their own records.
        if (n == 28 || n == 31 || n == 50 || n == 61 || n == 80 || n == 82 || (n >= 45 && n <= 48) ||
            n == 85 || n == 86)
            continue;
        EXPECT_EQ(ask(n), TransStream::REFUSAL) << "transaction " << n;
    }
    for (int n : {20, 27, 120, 149}) {
        EXPECT_NE(ask(n), -100) << "transaction " << n;
        EXPECT_TRUE(logHas("Transaction " + std::to_string(n) + " from")) << n;
    }
}

TEST_F(StartdProcessTest, SighupRereadsAndAMissingStarterThenEndsTheDaemon) {
    writeConfig();
    start();
    ASSERT_TRUE(serving()) << log();
    kill(pid, SIGHUP);
    ASSERT_TRUE(logHas("Rereading configuration files.")) << log();
    EXPECT_NE(ask(20), -100);  // still serving
    writeConfig("", "STARTER");
    kill(pid, SIGHUP);
    EXPECT_EQ(waitExit(), 1) << log();
    EXPECT_NE(log().find("No Starter executable specified in config file, aborting"), std::string::npos);
}

// 0 (or no JOB_LIMIT_POLICY) asks for the default period and is no mistake to warn about; a
// negative value is.
TEST_F(StartdProcessTest, OnlyANegativeJobLimitPolicyIsWarnedAbout) {
    for (const char *setting : {"", "JOB_LIMIT_POLICY = 0\n", "JOB_LIMIT_POLICY = -1\n"}) {
        std::filesystem::remove(logPath());
        writeConfig(setting);
        start();
        ASSERT_TRUE(serving()) << log();
        // The line after the check.
        ASSERT_TRUE(logHas("Set JOB_LIMIT_POLICY to ")) << log();
        bool warned = log().find("Invalid \"JOB_LIMIT_POLICY\"") != std::string::npos;
        EXPECT_EQ(warned, std::string(setting).find("-1") != std::string::npos) << setting << log();
        kill(pid, SIGTERM);
        EXPECT_EQ(waitExit(), 0) << log();
    }
}

struct StartFailure {
    const char *drop;
    const char *extra;
    const char *text;
};

class StartdStartFailureTest : public StartdTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartdStartFailureTest, EndsWithStatusOne) {
    writeConfig(GetParam().extra, GetParam().drop);
    start();
    EXPECT_EQ(waitExit(), 1) << log();
    EXPECT_NE(log().find(GetParam().text), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StartdStartFailureTest,
    ::testing::Values(StartFailure{"STARTER", "", "No Starter executable specified in config file, aborting"},
                      StartFailure{"RELEASEDIR", "", "RELEASEDIR not specified in config file, aborting"},
                      StartFailure{"", "JOB_PROLOG = /nonexistent/prolog\n",
                                   "Access error for prolog program, /nonexistent/prolog. errno = 2"},
                      StartFailure{"", "JOB_EPILOG = /nonexistent/epilog\n",
                                   "Access error for epilog program, /nonexistent/epilog. errno = 2"}));

struct OptionCase {
    std::vector<std::string> args;
    int status;
    const char *out;  // on standard output or in the log
};

class StartdOptionTest : public StartdTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(StartdOptionTest, ExitsAsTheOptionSays) {
    writeConfig();
    start(GetParam().args);
    EXPECT_EQ(waitExit(), GetParam().status);
    std::string all = slurp(dir + "/stdout") + log();
    EXPECT_NE(all.find(GetParam().out), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Options, StartdOptionTest,
    ::testing::Values(OptionCase{{"-v"}, 0, "Zelva_startd"},
                      OptionCase{{"-fd"}, 1, "Usage: Zelva_startd [-f] [-v] [-d] [-c <directory>]"},
                      OptionCase{{"-f", "-x"}, 1, "Usage:"}));

TEST_F(StartdProcessTest, SigintEndsAtOnceWithStatusOne) {
    writeConfig();
    start({"-f", "-i", "ignored", "-C"});
    ASSERT_TRUE(serving()) << log();
    kill(pid, SIGINT);
    EXPECT_EQ(waitExit(), 1) << log();
    for (auto &r : cm->records()) EXPECT_NE(r.number, 27);
}

TEST_F(StartdProcessTest, ASquattedSocketPathEndsTheDaemon) {
    writeConfig();
    std::ofstream(dir + "/comm/zelva_startd_stream") << "not a socket\n";
    start();
    EXPECT_EQ(waitExit(), 1) << log();
    EXPECT_NE(log().find("a file that is not a socket is in the way"), std::string::npos) << log();
    EXPECT_EQ(slurp(dir + "/comm/zelva_startd_stream"), "not a socket\n");
}
