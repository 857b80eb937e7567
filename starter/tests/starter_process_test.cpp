// The starter process: its command line and exit statuses, its first transaction with the
// execute-node daemon (129 or 88), its socket, and the signals of a starter with no step yet.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "StarterHarness.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Step.h"

using namespace zvtest;

namespace {

struct ExitCase {
    const char *what;
    std::vector<std::string> args;
    int status;
    const char *line;
};

// A job of one step with the given number of nodes, as the execute-node daemon sends it.
Job *makeJob(int nodes, int mode = Step::SERIAL, const char *step_id = "n1.7.0") {
    Job *job = Job::allocate();
    job->submit_host = "n1";
    JobStep *s = static_cast<JobStep *>(Step::allocate());
    s->step_no = 0;
    s->_id = step_id;
    s->step_mode = mode;
    for (int i = 0; i < nodes; i++) s->nodes->append(Node::allocate());
    job->addStep(s);
    return job;
}

// The stand-in's answer to 88: yes (or a refusal), then the job at the execute-node daemon's route
// word, then the starter's acknowledgement, kept in ack once read (the stand-in's thread may
// outlive the case).
TestPeer::Answer sendJob(int answer, int nodes, std::shared_ptr<std::atomic<int>> ack) {
    return [=](ZvStream &s, const PeerRecord &, int) {
        s.encode();
        int a = answer;
        if (!s.route(a) || !s.endofrecord(true)) return false;
        if (!answer) return true;
        Job *job = makeJob(nodes);
        unsigned int saved = s.routeFlag();
        s.routeFlag(0x45000058);
        bool ok = Element::route_encode(s, job) && s.endofrecord(true);
        s.routeFlag(saved);
        zv_release_element(job);
        s.decode();
        int got = -1;
        ok = ok && s.route(got) && s.skiprecord();
        ack->store(got);
        return ok;
    };
}

}  // namespace

class StarterExitTest : public StarterTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(StarterExitTest, EndsWithItsStatus) {
    const ExitCase &c = GetParam();
    std::vector<std::string> args;
    for (auto a : c.args) args.push_back(a == "COMM" ? comm() : a == "OTHER" ? dir + "/log" : a);
    start(args);
    EXPECT_EQ(waitExit(), c.status) << c.what << "\n" << log();
    EXPECT_NE(log().find(c.line), std::string::npos) << c.what << "\n" << log();
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, StarterExitTest,
    ::testing::Values(
        ExitCase{"version", {"-v"}, 1, "Zelva_starter"},
        ExitCase{"no protocol", {"-c", "COMM"}, 2, "Startd protocol version was not passed. Exiting"},
        ExitCase{"protocol not a number", {"-p", "abc"}, 3, "Non-numeric startd protocol version\"abc\""},
        ExitCase{"protocol 110", {"-p", "110"}, 4, "does not match starter protocol version \"111\""},
        ExitCase{
            "unknown option", {"-p", "111", "-x"}, 5, "Usage: Zelva_starter [-p int] [-v] [-c <directory>]"},
        ExitCase{"option of three characters", {"-pp", "111"}, 5, "Usage: Zelva_starter"},
        ExitCase{"value of the last option missing: no protocol",
                 {"word", "-p"},
                 2,
                 "Startd protocol version was not passed"},
        ExitCase{"other communication directory", {"-p", "111", "-c", "OTHER"}, 9, "Starter exiting"}),
    [](const ::testing::TestParamInfo<ExitCase> &i) { return std::to_string(i.index); });

TEST_F(StarterTest, CommunicationDirectoryMismatchMailsTheAdministratorsOnce) {
    start({"-p", "111", "-c", dir + "/log"});
    ASSERT_EQ(waitExit(), 9) << log();
    std::vector<std::string> mails;
    for (auto &e : std::filesystem::directory_iterator(dir + "/mail")) mails.push_back(slurpFile(e.path()));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].find("zvadmin1"), std::string::npos) << mails[0];
    EXPECT_NE(mails[0].find("zvadmin2"), std::string::npos) << mails[0];
    EXPECT_NE(mails[0].find("Subject: Zelvane Problem"), std::string::npos) << mails[0];
    EXPECT_NE(mails[0].find("is inconsistent with the communication directory, \"" + comm() + "\""),
              std::string::npos)
        << mails[0];
    EXPECT_NE(mails[0].find("Starter processes cannot run on n1 with this inconsistency."),
              std::string::npos);
}

TEST_F(StarterTest, PrestartedStarterAnnouncesItselfAnswersPingsAndEndsOnSigterm) {
    startd->leg(129, "AvailableStarter", TestPeer::fields("i"), TestPeer::answers({1}));
    listenAsStartd();
    start({"-p", "111", "-c", comm()});
    ASSERT_TRUE(startd->waitFor(129)) << log();
    auto r = startd->records();
    ASSERT_EQ(r[0].ints.size(), 1u);
    EXPECT_EQ(r[0].ints[0], started);
    EXPECT_EQ(r[0].uid, 0);
    ASSERT_TRUE(logHas("<Uninitialized Job> ********** STARTER starting up")) << log();

    EXPECT_EQ(ask(75), 1) << log();
    // An order not built yet is answered with a refusal and the starter keeps serving.
    EXPECT_EQ(ask(122, {0}), -1) << log();
    EXPECT_EQ(ask(75), 1);

    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(), 0);
    // Its own log is removed; the socket is gone.
    EXPECT_FALSE(std::filesystem::exists(logBase() + "." + std::to_string(started)));
    EXPECT_FALSE(std::filesystem::exists(starterSocket()));
}

// The daemon does not list the starter (its predecessor spawned it and was killed): the refusal
// ends the starter at once, and a taken one stays.
TEST_F(StarterTest, PrestartedStarterRefusedByTheDaemonEndsAtOnce) {
    startd->leg(129, "AvailableStarter", TestPeer::fields("i"), TestPeer::answers({0}));
    listenAsStartd();
    start({"-p", "111", "-c", comm()});
    ASSERT_TRUE(startd->waitFor(129)) << log();
    EXPECT_EQ(waitExit(), 0) << log();
    EXPECT_FALSE(std::filesystem::exists(logBase() + "." + std::to_string(started)));
    EXPECT_FALSE(std::filesystem::exists(starterSocket()));
}

TEST_F(StarterTest, PrestartedStarterTakenByTheDaemonKeepsServing) {
    startd->leg(129, "AvailableStarter", TestPeer::fields("i"), TestPeer::answers({1}));
    listenAsStartd();
    start({"-p", "111", "-c", comm()});
    ASSERT_TRUE(startd->waitFor(129)) << log();
    EXPECT_EQ(ask(75), 1) << log();
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(), 0);
}

TEST_F(StarterTest, WaitingStarterWhoseParentIsGoneEndsAndRemovesItsLog) {
    startd->leg(129, "AvailableStarter", TestPeer::fields("i"), TestPeer::answers({1}));
    listenAsStartd();
    writeConfig("POLLING_FREQUENCY = 1\n");
    start({"-p", "111", "-c", comm()}, true);
    ASSERT_TRUE(startd->waitFor(129)) << log();
    int rc = waitExit();
    if (rc == 120) GTEST_SKIP() << "no process-id namespace can be made here";
    EXPECT_EQ(rc, 0) << log();
    // Its own log went with it; so did its socket.
    for (auto &e : std::filesystem::directory_iterator(dir + "/log"))
        ADD_FAILURE() << e.path() << "\n" << slurpFile(e.path());
    for (auto &e : std::filesystem::directory_iterator(comm())) {
        if (e.path().filename() == "zelva_startd_stream") continue;
        ADD_FAILURE() << e.path();
    }
}

TEST_F(StarterTest, WaitingStarterWhoseDaemonDiesUnderASubreaperEnds) {
    // The daemon that started it goes; a process other than process 1 takes the starter in.
    startd->leg(129, "AvailableStarter", TestPeer::fields("i"), TestPeer::answers({1}));
    listenAsStartd();
    writeConfig("POLLING_FREQUENCY = 1\n");
    ASSERT_GT(startUnderDaemon({"-p", "111", "-c", comm()}), 0);
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(startd->waitFor(129)) << log();
    ASSERT_TRUE(logHas("STARTER starting up")) << log();
    std::string before = log();
    ASSERT_EQ(kill(daemon, SIGKILL), 0);
    EXPECT_EQ(waitExit(), 0) << before;
    // Its own log went with it, and so did its socket.
    for (auto &e : std::filesystem::directory_iterator(dir + "/log"))
        ADD_FAILURE() << e.path() << "\n" << slurpFile(e.path());
    // Nothing signalled it: only the orphan's end removes its log with status 0.
    EXPECT_FALSE(std::filesystem::exists(starterSocket()));
}

TEST_F(StarterTest, SigintAndSigquitBeforeAJobEndTheStarterWithZero) {
    for (int sig : {SIGINT, SIGQUIT}) {
        startd->leg(129, "AvailableStarter", TestPeer::fields("i"), TestPeer::answers({1}));
        if (sig == SIGINT) listenAsStartd();
        start({"-p", "111"});
        ASSERT_TRUE(logHas("STARTER starting up")) << log();
        ASSERT_TRUE(eventually([&] { return ask(75) == 1; }));
        kill(pid, sig);
        EXPECT_EQ(waitExit(), 0);
        EXPECT_NE(
            log().find(sig == SIGINT ? "STARTER received SIGINT before Job Manager is created.Exiting"
                                     : "STARTER received SIGQUIT before Job Manager is created.Exiting"),
            std::string::npos)
            << log();
    }
}

TEST_F(StarterTest, SighupOnAWaitingStarterReadsTheConfigurationAgain) {
    startd->leg(129, "AvailableStarter", TestPeer::fields("i"), TestPeer::answers({1}));
    listenAsStartd();
    start({"-p", "111"});
    ASSERT_TRUE(startd->waitFor(129)) << log();
    ASSERT_TRUE(eventually([&] { return ask(75) == 1; }));
    kill(pid, SIGHUP);
    EXPECT_TRUE(logHas("<Uninitialized Job> ********** STARTER reconfig")) << log();
    EXPECT_EQ(ask(75), 1);
}

TEST_F(StarterTest, NoExecuteNodeDaemonToAnnounceToEndsWithEight) {
    start({"-p", "111"});
    EXPECT_EQ(waitExit(), 8) << log();
    EXPECT_NE(log().find("Cannot send starter available to Startd. Exiting"), std::string::npos);
    // Four tries on the Unix socket, then four more through the daemon's port.
    EXPECT_NE(log().find("outbound transaction to path " + comm() + "/zelva_startd_stream"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("outbound transaction to port 1."), std::string::npos) << log();
}

// Its daemon shutting down, a prestarted starter still retrying its announcement is sent SIGTERM:
// it ends then, as a waiting one does, not once every retry has failed.
TEST_F(StarterTest, PrestartedStarterRetryingItsAnnouncementEndsOnSigterm) {
    writeConfig("OUTBOUND_RETRY_BASE = 600\nOUTBOUND_RETRY_CAP = 600\n");
    start({"-p", "111", "-c", comm()});
    ASSERT_TRUE(logHas("outbound transaction failed, retry_count=1")) << log();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(), 0) << log();
    EXPECT_FALSE(std::filesystem::exists(logBase() + "." + std::to_string(started))) << log();
    EXPECT_FALSE(std::filesystem::exists(starterSocket()));
}

TEST_F(StarterTest, StepRequestRefusedEndsWithSevenAfterOneAttempt) {
    auto ack = std::make_shared<std::atomic<int>>(-5);
    startd->leg(88, "SendJobStep", TestPeer::fields("s"), sendJob(0, 1, ack));
    listenAsStartd();
    start({"-p", "111", "-s", "n1.7.0", "-c", comm()});
    EXPECT_EQ(waitExit(), 7) << log();
    auto r = startd->records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].strings[0], "n1.7.0");
    EXPECT_NE(log().find("Request for job step from Startd failed."), std::string::npos);
    EXPECT_NE(log().find("Cannot receive job data from Startd. Exiting"), std::string::npos);
}

TEST_F(StarterTest, StepWithoutNodesEndsWithSeven) {
    auto ack = std::make_shared<std::atomic<int>>(-5);
    startd->leg(88, "SendJobStep", TestPeer::fields("s"), sendJob(1, 0, ack));
    listenAsStartd();
    start({"-p", "111", "-s", "n1.7.0"});
    EXPECT_EQ(waitExit(), 7) << log();
    // The stand-in reads the acknowledgement on its own thread, which the starter's end does not wait for.
    EXPECT_TRUE(eventually([&] { return ack->load() != -5; })) << log();
    EXPECT_EQ(ack->load(), 1);
    EXPECT_NE(log().find("Incomplete job data received from Startd. Exiting"), std::string::npos) << log();
}
