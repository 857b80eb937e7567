// The execute-node daemon and its central manager: the machine updates, the adapter report and its
// answer, the central manager's requests and the master's notice of a new central manager.
#include <gtest/gtest.h>

#include "StartdHarness.h"
#include "fwork/RestartStatus.h"

using namespace zvtest;

namespace {

const std::vector<long long> DEFAULT_SET = {
    25003, 25006, 25010, 25012, 25014, 25016, 25029, 25031, 25033, 25034, 25035, 25037, 25041,
    25054, 25056, 25059, 25083, 25086, 25088, 25089, 25090, 25091, 25098, 25099, 25116, 25117,
    25118, 25119, 25120, 25132, 25134, 25135, 25136, 25137, 25138, 25149, 25150, 25157, 25159};

// A transaction without a field and without an answer; the event is posted when it went out.
class PlainOrder : public OutboundTransAction {
public:
    PlainOrder(int number, Event *done, std::vector<std::string> texts = {})
        : OutboundTransAction(number, SOCKET_STREAM), done_(done), texts_(std::move(texts)) {}
    ~PlainOrder() override { done_->do_post(status_); }
    int do_command() override {
        stream_->encode();
        bool ok = true;
        for (auto &t : texts_) {
            string v(t.c_str());
            ok = ok && stream_->route(v);
        }
        status_ = ok && stream_->endofrecord(true) ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    Event *done_;
    std::vector<std::string> texts_;
};

}  // namespace

class StartdCmTest : public StartdTest {
protected:
    void send(TestPeer &from, int number, std::vector<std::string> texts = {}) {
        Event done;
        from.send(new PlainOrder(number, &done, std::move(texts)), nodeAddr, startdPort);
        EXPECT_EQ(done.wait(), 1);
    }
};

TEST_F(StartdCmTest, ReportsTheMachineWithExactlyTheDefaultAttributesAndItsCpus) {
    // No node tree: the CPUs it may use (25155) come on top of the default set, no module.
    writeConfig("NUMA_NODE_ROOT = " + dir + "/no-nodes\n");
    std::vector<long long> expected = DEFAULT_SET;
    expected.insert(expected.end() - 2, 25155);
    start();
    ASSERT_TRUE(cm->waitFor(120)) << log();
    ASSERT_TRUE(cm->waitFor(20)) << log();
    EXPECT_TRUE(logHas("matches local scheduler type, ZV_DEFAULT")) << log();
    for (auto &r : cm->records()) {
        if (r.number != 20) continue;
        EXPECT_EQ(r.from, "n1");
        EXPECT_EQ(r.ints, expected);
        ASSERT_EQ(r.strings.size(), 1u);
        EXPECT_EQ(r.strings[0], "Idle");
    }
    // The central manager asks for the record: one more update at once.
    send(*cm, 80);
    EXPECT_TRUE(cm->waitFor(20, 2)) << log();
}

// A node whose types differ from the central manager's refuses it: it tells it once (27), sends
// no update while it refuses, asks again at every update, and reports again once the types match.
struct Refusal {
    const char *name, *local;
    int cm[2];
    const char *line;
};
const Refusal kRefusals[] = {
    {"SchedulerType",
     "",
     {1, 0},
     "Central Manager scheduler type, BACKFILL, does not match local scheduler type, ZV_DEFAULT."},
    {"PreemptionUnderBackfill",
     "SCHEDULER_TYPE = BACKFILL\n",
     {1, 1},
     "does not match local preempt support type"},
};

class StartdRefusal : public StartdCmTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(StartdRefusal, TheNodeRefusesTheCentralManagerAndStaysUp) {
    const Refusal &r = GetParam();
    cmTypes[0] = r.cm[0];
    cmTypes[1] = r.cm[1];
    writeConfig(std::string("POLLING_FREQUENCY = 1\nPOLLS_PER_UPDATE = 1\n") + r.local);
    start();
    ASSERT_TRUE(logHas(r.line)) << log();
    EXPECT_TRUE(cm->waitFor(27)) << log();
    EXPECT_TRUE(cm->waitFor(120, 3)) << log();
    auto count = [&](int n) {
        int k = 0;
        for (auto &x : cm->records()) k += x.number == n;
        return k;
    };
    int updates = count(20);
    EXPECT_TRUE(cm->waitFor(120, 5)) << log();
    EXPECT_EQ(count(20), updates) << "updates sent while the node refuses the central manager";
    EXPECT_EQ(waitExit(100), -1) << log();
    // The central manager runs the node's types again: the node reports again.
    cmTypes[0] = r.local[0] ? 1 : 3;
    cmTypes[1] = 0;
    EXPECT_TRUE(logHas("now matches the local one; the node reports to it again")) << log();
    EXPECT_TRUE(cm->waitFor(20, updates + 2)) << log();
}

INSTANTIATE_TEST_SUITE_P(Types, StartdRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto &i) { return std::string(i.param.name); });

// A re-read keeps the types in force; once the central manager runs the configured ones, the node
// ends with the status that has its master start it again at once.
TEST_F(StartdCmTest, ARereadWaitsForTheRestartThatTheCentralManagersSwitchBrings) {
    writeConfig("POLLING_FREQUENCY = 1\nPOLLS_PER_UPDATE = 1\n");
    start();
    ASSERT_TRUE(serving()) << log();
    writeConfig("POLLING_FREQUENCY = 1\nPOLLS_PER_UPDATE = 1\nSCHEDULER_TYPE = BACKFILL\n");
    ASSERT_EQ(0, kill(pid, SIGHUP));
    ASSERT_TRUE(
        logHas("SCHEDULER_TYPE now names the BACKFILL scheduler; the change takes effect when Zelva_startd "
               "restarts. The ZV_DEFAULT scheduler stays in use."))
        << log();
    int asked = 0;
    for (auto &x : cm->records()) asked += x.number == 120;
    EXPECT_TRUE(cm->waitFor(120, asked + 2)) << log();
    EXPECT_EQ(log().find("does not match local"), std::string::npos) << log();
    cmTypes[0] = 1;
    EXPECT_EQ(waitExit(), ZV_EXIT_RESTART_FOR_CONFIG) << log();
    EXPECT_NE(log().find("restarts to take it up"), std::string::npos) << log();
}

TEST_F(StartdCmTest, VerifyActiveIsTakenOnlyFromTheCentralManager) {
    writeConfig();
    start();
    ASSERT_TRUE(serving()) << log();
    TestPeer local("n1", nodeAddr);
    send(local, 50);
    EXPECT_TRUE(logHas("VerifyStartdCmd refused")) << log();
    EXPECT_EQ(log().find("VERIFY_ACTIVE: Central manager indicates"), std::string::npos);
    send(*cm, 50);
    EXPECT_TRUE(logHas("VERIFY_ACTIVE: Verifying all active job steps in READY state.")) << log();
}

TEST_F(StartdCmTest, TheLocalMasterMovesTheNodeToANewCentralManager) {
    std::string cm2Addr = cmAddr.substr(0, cmAddr.rfind('.') + 1) + std::to_string(200 + getpid() % 50);
    std::ofstream(dir + "/hosts", std::ios::app) << cm2Addr << " cm2\n";
    writeConfig("MACHINE_LIST = n1 cm cm2\n");
    std::string cfg = "MACHINE_LIST = n1 cm cm2\nCENTRAL_MANAGER_LIST = cm\nHOSTS_FILE = " + dir + "/hosts\n";
    ConfigGeneration *g = new ConfigGeneration();
    g->loadText(cfg.c_str(), "", "cm");
    ZvConfig::install(g);
    TestPeer cm2("cm2", cm2Addr);
    ASSERT_EQ(listenAsCollector(cm2, collectorPort), collectorPort);
    start();
    ASSERT_TRUE(cm->waitFor(20)) << log();
    // Only the local master may name the central manager.
    send(*cm, 67, {"cm2"});
    EXPECT_TRUE(logHas("CMnotifyStartd refused")) << log();
    TestPeer master("n1", nodeAddr);
    send(master, 67, {"cm2"});
    EXPECT_TRUE(cm2.waitFor(120)) << log();
    EXPECT_TRUE(cm2.waitFor(20)) << log();
    EXPECT_TRUE(logHas("CM_NOTIFY: Received new central manager cm2.")) << log();
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(), 0);
    EXPECT_TRUE(cm2.waitFor(27)) << log();
}

TEST_F(StartdCmTest, ASilentCentralManagerIsReportedToTheLocalMaster) {
    TestPeer master("n1", nodeAddr);
    master.leg(66, "CMtimeout", TestPeer::fields("s"), TestPeer::noAnswer());
    int masterPort = master.listen(0);
    ASSERT_GT(masterPort, 0);
    writeConfig(
        "COLLECTOR_STREAM_PORT = " + std::to_string(freePort(cmAddr)) +
        "\nCENTRAL_MANAGER_HEARTBEAT_INTERVAL = 1\nCENTRAL_MANAGER_TIMEOUT = 1\nMASTER_STREAM_PORT = " +
        std::to_string(masterPort) + "\n");
    start();
    ASSERT_TRUE(master.waitFor(66)) << log();
    EXPECT_EQ(master.records()[0].strings, std::vector<std::string>{"cm"});
    EXPECT_EQ(master.records()[0].from, "n1");
    EXPECT_TRUE(logHas("cmRecovery: CM \"cm\" timed out after")) << log();
}

// A custom metric program that never ends holds the node's updates (and its step policy, on the
// same thread) only for its bound: it is killed with its whole group and the updates go on.
TEST_F(StartdCmTest, AHangingCustomMetricProgramIsEndedWithItsGroupAndTheUpdatesGoOn) {
    std::string prog = dir + "/metric", runs = dir + "/metric-runs";
    std::ofstream(prog) << "#!/bin/sh\nsleep 600 &\necho $$ $! >> " << runs << "\nwait\n";
    chmod(prog.c_str(), 0755);
    writeConfig("POLLING_FREQUENCY = 1\nPOLLS_PER_UPDATE = 1\nCUSTOM_METRIC_COMMAND = " + prog + "\n");
    start();
    ASSERT_TRUE(logHas("did not end within 10 seconds; its process group", 60000)) << log();
    EXPECT_TRUE(cm->waitFor(20, 2, 60000)) << log();
    // The first run's own child went with it (a zombie left to its new parent counts as gone).
    std::vector<int> pids;
    {
        std::ifstream in(runs);
        for (int p; in >> p;) pids.push_back(p);
    }
    ASSERT_GE(pids.size(), 2u);
    auto running = [](int p) {
        std::ifstream st("/proc/" + std::to_string(p) + "/stat");
        std::string id, comm, state;
        return static_cast<bool>(st >> id >> comm >> state) && state != "Z";
    };
    EXPECT_TRUE(eventually([&] { return !running(pids[0]) && !running(pids[1]); }))
        << "the metric program or its child outlived its bound";
    // The run under way when the daemon goes is ended here.
    kill(-group, SIGKILL);
    waitExit();
    std::ifstream in(runs);
    for (int p; in >> p;) kill(p, SIGKILL);
}

TEST_F(StartdCmTest, APrologThatCannotRunDrainsTheNodeOnReconfiguration) {
    writeConfig();
    start();
    ASSERT_TRUE(cm->waitFor(20)) << log();
    // The mail program files each message it is given.
    std::filesystem::create_directories(dir + "/mail");
    std::ofstream(dir + "/mailer") << "#!/bin/sh\ncat > \"" << dir << "/mail/$$\"\n";
    chmod((dir + "/mailer").c_str(), 0755);
    writeConfig("JOB_PROLOG = /nonexistent/prolog\nZELVA_ADMIN = zvadm1 zvadm2\nMAIL_PROGRAM = " + dir +
                "/mailer\n");
    kill(pid, SIGHUP);
    EXPECT_TRUE(logHas("Access error for prolog program, /nonexistent/prolog. errno = 2")) << log();
    std::string mail;
    EXPECT_TRUE(eventually([&] {
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(dir + "/mail", ec))
            mail = slurp(e.path().string());
        return !mail.empty();
    })) << log();
    EXPECT_NE(mail.find("zvadm1"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Zelvane Reconfig Problem"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Error accessing job_prolog file: \"/nonexistent/prolog\" on \"n1\""),
              std::string::npos)
        << mail;
    EXPECT_TRUE(eventually([&] {
        for (auto &r : cm->records())
            if (r.number == 20 && !r.strings.empty() && r.strings.back() == "Drain") return true;
        return false;
    })) << log();
    EXPECT_NE(ask(20), -100);  // still serving
}
