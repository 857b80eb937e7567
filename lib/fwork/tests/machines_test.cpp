// Several machines on one host (loopback addresses named by the hosts file), the machines' queues,
// refused orders, the central manager's queues and time-out, and the test peer.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "SuiteMunged.h"
#include "TempDir.h"
#include "TestLog.h"
#include "TestMunged.h"
#include "TestPeer.h"
#include "TestTransactions.h"
#include "config/ConfigGeneration.h"
#include "config/HostsFile.h"
#include "config/ZvConfig.h"
#include "fwork/CMtimeoutOutboundTransaction.h"
#include "fwork/MachineQueue.h"
#include "fwork/MachineQueueSet.h"
#include "fwork/NetProcess.h"
#include "fwork/NotBuiltDriver.h"
#include "fwork/StepLimitOutboundTransaction.h"
#include "fwork/ZvNetProcess.h"
#include "security/AuthPeer.h"
#include "security/AuthSettings.h"
#include "stream/FileDesc.h"
#include "stream/NetRecordStream.h"
#include "thread/Event.h"

using namespace zvtest;

namespace {

// An order acknowledged by one int: 1 is done, anything else (a refusal) a failed try.
class AckOrder : public OutboundTransAction {
public:
    AckOrder(int number, int value, int max_retries, Event *done)
        : OutboundTransAction(number, SOCKET_STREAM), value_(value), max_retries_(max_retries), done_(done) {}
    ~AckOrder() override { done_->do_post(ack_); }
    int do_command() override {
        attempts_++;
        stream_->encode();
        int v = value_;
        bool ok = stream_->route(v) && stream_->endofrecord(true);
        stream_->decode();
        ack_ = -2;
        ok = ok && stream_->route(ack_) && stream_->skiprecord();
        status_ = ok && ack_ == 1 ? 1 : 0;
        return status_;
    }
    int reInit(int attempts) override { return max_retries_ < 0 || attempts <= max_retries_ ? 1 : 0; }
    int attempts() const { return attempts_; }

private:
    int value_;
    int max_retries_;
    Event *done_;
    int ack_ = -2;
    int attempts_ = 0;
};

// A daemon process object that notes the central manager's time-outs.
class CmWatcher : public ZvNetProcess {
public:
    CmWatcher() : ZvNetProcess(4) {}
    const char *myName() override { return "CmWatcher"; }
    void cmRecovery(string name, int seconds) override {
        std::lock_guard<std::mutex> g(m);
        recovered.push_back(std::string(name.c_str()) + " " + std::to_string(seconds));
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> g(m);
        return recovered;
    }
    std::mutex m;
    std::vector<std::string> recovered;
};

// Three ports that are free on each of the addresses, the same number on all of them.
int commonFreePort(std::vector<std::unique_ptr<TestPeer>> &peers) {
    for (int tries = 0; tries < 20; tries++) {
        int p = peers[0]->listen(0);
        if (p < 0) return -1;
        bool all = true;
        for (size_t i = 1; i < peers.size() && all; i++) all = peers[i]->listen(p) == p;
        if (all) return p;
    }
    return -1;
}

}  // namespace

class MachinesTest : public ::testing::Test {
protected:
    static SuiteMunged suite;

    static void SetUpTestSuite() {
        suite.start();
        shortNetworkWaits();
    }
    static void TearDownTestSuite() { suite.stop(); }
    void SetUp() override {
        if (!suite.ok) GTEST_SKIP() << suite.why;
        AuthSettings::setEnabled(true);
        hosts = tmp.path() + "/hosts";
        std::ofstream(hosts) << "# machines of the test cluster\n"
                                "127.0.0.2 m2 m2.test\n"
                                "127.0.0.3 m3\n"
                                "127.0.0.4 m4\n"
                                "127.0.0.7 cm7\n";
        configure("");
    }
    // The configured names must not outlive the hosts file that resolves them: later cases would
    // ask the name service for them on every address no machine has.
    void TearDown() override { ZvConfig::install(new ConfigGeneration()); }
    void configure(const std::string &more) {
        std::string cfg = "MACHINE_LIST = m2 m3 m4 cm7\nHOSTS_FILE = " + hosts + "\n" + more;
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText(cfg.c_str(), "", "m2");
        ZvConfig::install(g);
        // The configured file is read again for the new generation.
        EXPECT_EQ(HostsFile::current().path(), hosts);
    }

    TempDir tmp{"zv-machines"};
    std::string hosts;
};

SuiteMunged MachinesTest::suite;

TEST_F(MachinesTest, ThreeMachinesOnOneHostTellEachOtherApartByAddress) {
    std::vector<std::unique_ptr<TestPeer>> peers;
    for (const char *n : {"m2", "m3", "m4"}) {
        std::string addr = HostsFile::addressOf(n);
        ASSERT_FALSE(addr.empty()) << n;
        peers.push_back(std::make_unique<TestPeer>(n, addr));
        peers.back()->leg(ECHO_NUMBER, "TestEcho", TestPeer::fields("i"), TestPeer::answers({1}));
    }
    int port = commonFreePort(peers);
    ASSERT_GT(port, 0);
    for (auto &from : peers)
        for (auto &to : peers)
            if (from != to) from->send(new EchoOrder(ECHO_NUMBER, 1), to->name(), port);
    for (auto &p : peers) {
        ASSERT_TRUE(p->waitFor(ECHO_NUMBER, 2)) << p->name();
        std::vector<std::string> log = p->log();
        std::sort(log.begin(), log.end());
        std::vector<std::string> want;
        for (auto &o : peers)
            if (o != p) want.push_back("101 from " + o->name() + " (" + senderName() + ")");
        EXPECT_EQ(log, want) << "on " << p->name();
    }
}

TEST_F(MachinesTest, LoopbackAddressOfNoConfiguredMachineIsThisMachine) {
    EXPECT_EQ(AuthPeer::machineForAddress("127.0.0.3")->name(), string("m3"));
    EXPECT_EQ(AuthPeer::machineForAddress("127.0.0.9"), AuthPeer::localMachine());
    EXPECT_EQ(AuthPeer::machineForAddress("10.255.255.254"), nullptr) << "an address no machine has";
    Vector<string> addrs;
    string official;
    EXPECT_TRUE(HostsFile::resolve("M2.test", official, addrs));
    EXPECT_EQ(official, string("m2"));
    EXPECT_EQ(HostsFile::localAddress(), "") << "this process is no machine of the file";
}

TEST_F(MachinesTest, RefusedOrderDoesNotHoldBackTheNextOne) {
    TestPeer m2("m2", "127.0.0.2"), m3("m3", "127.0.0.3");
    m2.leg(ECHO_NUMBER, "TestEcho", TestPeer::fields("i"), TestPeer::answers({1}));
    int port = m2.listen(0);
    ASSERT_GT(port, 0);
    Event refused, good, forever;
    // No handler for 120 on m2: each try is refused. One order gives up after two tries by its
    // own rule; the other would try for ever.
    AckOrder *once = new AckOrder(120, 1, 1, &refused);
    AckOrder *endless = new AckOrder(121, 1, -1, &forever);
    m3.send(endless, "m2", port);
    m3.send(once, "m2", port);
    m3.send(new AckOrder(ECHO_NUMBER, 7, 0, &good), "m2", port);
    ASSERT_TRUE(eventually([&] { return good.posted(); }));
    EXPECT_EQ(good.code(), 1) << "the good order was delivered";
    ASSERT_TRUE(m2.waitFor(ECHO_NUMBER));
    EXPECT_EQ(m2.records()[0].ints, (std::vector<long long>{7}));
    ASSERT_TRUE(eventually([&] { return refused.posted(); }));
    EXPECT_EQ(refused.code(), TransStream::REFUSAL) << "given up with the refusal it read";
    EXPECT_FALSE(forever.posted());
    EXPECT_EQ(m3.queueTo("m2", port)->purge(endless), 1);
    EXPECT_TRUE(eventually([&] { return forever.posted(); }));
}

TEST_F(MachinesTest, HeldBackQueueKeepsItsOrdersUntilReleased) {
    TestPeer m2("m2", "127.0.0.2"), m3("m3", "127.0.0.3");
    m2.leg(ECHO_NUMBER, "TestEcho", TestPeer::fields("i"), TestPeer::answers({1}));
    int port = m2.listen(0);
    ASSERT_GT(port, 0);
    MachineQueue *q = MachineQueueSet::theSet().queue("m2", port);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(MachineQueueSet::theSet().queue("M2", port), q) << "one queue per machine and port";
    q->blockQueue();
    Event done;
    EXPECT_EQ(q->enQueue(new AckOrder(ECHO_NUMBER, 3, 0, &done), Machine::get_machine("m2")), 1);
    EXPECT_EQ(q->count(), 1);
    EXPECT_TRUE(m2.records().empty());
    q->unBlockQueue();
    ASSERT_TRUE(eventually([&] { return done.posted(); }));
    EXPECT_EQ(done.code(), 1);
}

// A retired queue still delivers what it holds; the next order to that port gets a new queue.
TEST_F(MachinesTest, RetiredQueueDeliversWhatItHoldsAndTheNextOrderGetsANewOne) {
    TestPeer m2("m2", "127.0.0.2");
    m2.leg(ECHO_NUMBER, "TestEcho", TestPeer::fields("i"), TestPeer::answers({1}));
    int port = m2.listen(0);
    ASSERT_GT(port, 0);
    MachineQueueSet &set = MachineQueueSet::theSet();
    MachineQueue *q = set.queue("m2", port);
    ASSERT_NE(q, nullptr);
    q->blockQueue();
    Event first, second;
    ZvMachine *m = Machine::get_machine("m2");
    EXPECT_EQ(set.queueTransaction(m, "API", port, new AckOrder(ECHO_NUMBER, 5, 0, &first), SOCKET_STREAM),
              1);
    set.retire("M2", port);
    MachineQueue *fresh = set.queue("m2", port);
    EXPECT_NE(fresh, q) << "a new queue for the port";
    q->unBlockQueue();
    ASSERT_TRUE(eventually([&] { return first.posted(); }));
    EXPECT_EQ(first.code(), 1) << "the retired queue's order was delivered";
    EXPECT_EQ(set.queueTransaction(m, "API", port, new AckOrder(ECHO_NUMBER, 6, 0, &second), SOCKET_STREAM),
              1);
    ASSERT_TRUE(eventually([&] { return second.posted(); }));
    EXPECT_EQ(second.code(), 1);
    // Retiring again releases the first queue, idle by now (the sanitizer build sees it freed).
    set.retire("m2", port);
    set.retire("m2", port);
}

TEST_F(MachinesTest, MachineQueueSlotsPointAtTheConfiguredPorts) {
    TestPeer master("m4", "127.0.0.4");
    master.leg(CMtimeoutOutboundTransaction::NUMBER, "CMtimeout", TestPeer::fields("s"),
               TestPeer::noAnswer());
    int port = master.listen(0);
    ASSERT_GT(port, 0);
    configure("MASTER_STREAM_PORT = " + std::to_string(port) +
              "\nSCHEDD_STREAM_PORT = 9\nSTARTD_STREAM_PORT = 11\n");
    ZvMachine *m4 = Machine::get_machine("m4");
    ASSERT_NE(m4, nullptr);
    MachineQueueSet::theSet().fill(m4);
    ASSERT_NE(m4->masterQueue(), nullptr);
    EXPECT_EQ(m4->masterQueue()->port(), port);
    EXPECT_EQ(m4->scheddQueue()->port(), 9);
    EXPECT_EQ(m4->startdQueue()->port(), 11);
    // The machine record queues to its own master through the framework.
    CmWatcher process;  // installs the framework's delivery
    // The process fills every configured machine's slots once the configuration is read.
    EXPECT_EQ(process.init_queues(), 0);
    ZvMachine *m3 = Machine::get_machine("m3");
    ASSERT_NE(m3->scheddQueue(), nullptr);
    EXPECT_EQ(m3->scheddQueue()->port(), 9);
    EXPECT_EQ(m3->scheddQueue()->destination(), string("m3"));
    EXPECT_EQ(m4->queueStreamMaster(new CMtimeoutOutboundTransaction("cm7")), 1);
    ASSERT_TRUE(master.waitFor(CMtimeoutOutboundTransaction::NUMBER));
    PeerRecord r = master.records()[0];
    EXPECT_EQ(r.strings, (std::vector<std::string>{"cm7"}));
    EXPECT_EQ(r.user, senderName());

    // The master's datagram port takes the same as one datagram.
    int dport = master.listen(0, TransListener::UDP_DGRAM);
    ASSERT_GT(dport, 0);
    configure("MASTER_DGRAM_PORT = " + std::to_string(dport) + "\n");
    EXPECT_EQ(MachineQueueSet::theSet().queueDgramMaster(m4, new CMtimeoutOutboundTransaction("cm8")), 1);
    ASSERT_TRUE(master.waitFor(CMtimeoutOutboundTransaction::NUMBER, 2));
    EXPECT_EQ(master.records()[1].strings, (std::vector<std::string>{"cm8"}));
    EXPECT_EQ(master.records()[1].from, std::string(AuthPeer::localMachine()->name().c_str()))
        << "sent from 127.0.0.1, which no configured machine has: this machine";
}

// The machine a process is comes from ZELVA_HOSTNAME: its listeners bind that machine's address
// and its connections come from it.
TEST_F(MachinesTest, ProcessOfAMachineListensOnAndConnectsFromItsAddress) {
    const char *old = getenv("ZELVA_HOSTNAME");
    std::string saved = old ? old : "";
    setenv("ZELVA_HOSTNAME", "m3", 1);
    {
        TestPeer m2("m2", "127.0.0.2");
        m2.leg(ECHO_NUMBER, "TestEcho", TestPeer::fields("i"), TestPeer::answers({1}));
        int port2 = m2.listen(0);
        ASSERT_GT(port2, 0);
        EXPECT_EQ(HostsFile::localAddress(), "127.0.0.3");
        CmWatcher p;
        registerTestCommands(p.commandTable());
        int port = p.startStreamConnectionThread(0);
        ASSERT_GT(port, 0);
        std::unique_ptr<FileDesc> wrong(MachineQueue::connectTo(MachineQueue::INET_QUEUE, "127.0.0.2", port,
                                                                SOCKET_STREAM, 10, "127.0.0.4"));
        EXPECT_EQ(wrong, nullptr) << "nothing listens on another machine's address";
        std::unique_ptr<FileDesc> right(
            MachineQueue::connectTo(MachineQueue::INET_QUEUE, "m3", port, SOCKET_STREAM, 10, "127.0.0.4"));
        EXPECT_NE(right, nullptr);
        // A queue with no source of its own connects from the process's machine.
        MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "m2", port2);
        Event done;
        q.enQueue(new AckOrder(ECHO_NUMBER, 2, 0, &done), nullptr);
        ASSERT_TRUE(eventually([&] { return done.posted(); }));
        ASSERT_TRUE(m2.waitFor(ECHO_NUMBER));
        EXPECT_EQ(m2.records()[0].from, "m3");
        p.stopListeners();
    }
    if (old)
        setenv("ZELVA_HOSTNAME", saved.c_str(), 1);
    else
        unsetenv("ZELVA_HOSTNAME");
}

TEST_F(MachinesTest, TestPeerRecordsAndAnswersAStepLimit) {
    TestPeer startd("m2", "127.0.0.2"), cm("m3", "127.0.0.3");
    startd.leg(StepLimitOutboundTransaction::NUMBER, "StepLimit", TestPeer::fields("si"),
               TestPeer::answers({1}));
    int port = startd.listen(0);
    ASSERT_GT(port, 0);
    TestLog log(D_DAEMON);
    cm.send(new StepLimitOutboundTransaction(StepLimitOutboundTransaction::HARD_WALL_CLOCK, "m3.12.0"), "m2",
            port, Machine::get_machine("m2"));
    ASSERT_TRUE(startd.waitFor(StepLimitOutboundTransaction::NUMBER));
    PeerRecord r = startd.records()[0];
    EXPECT_EQ(r.from, "m3");
    EXPECT_EQ(r.strings, (std::vector<std::string>{"m3.12.0"}));
    EXPECT_EQ(r.ints, (std::vector<long long>{2}));
    EXPECT_TRUE(log.waitFor({"Sent STEP_LIMIT (2) for Hard Wall Clock limit for step m3.12.0 to m2"}))
        << log.all();
    EXPECT_TRUE(cm.queueTo("m2", port)->drain(20000));
    EXPECT_EQ(startd.records().size(), 1u) << "answered once, not tried again";
}

TEST_F(MachinesTest, NotBuiltEntryReadsTheRequestAndAnswers) {
    CommandTable table;
    table.registerCommand(77, "Unfinished", &NotBuiltDriver<-1>::run);
    TransListener l(TransListener::TCP_STREAM, table);
    int port = l.openInet(0, "127.0.0.2");
    ASSERT_GT(port, 0);
    ASSERT_EQ(l.start(), 0);
    TestLog log;
    TestPeer m3("m3", "127.0.0.3");
    Event done;
    m3.send(new AckOrder(77, 5, 0, &done), "m2", port);
    ASSERT_TRUE(eventually([&] { return done.posted(); }));
    EXPECT_EQ(done.code(), -1);
    EXPECT_TRUE(log.waitFor({"Transaction 77 from m3 is not handled by this daemon yet; answered -1"}))
        << log.all();
}

TEST_F(MachinesTest, SilentCentralManagerIsReportedOnceAndItsOrdersFollowTheNewOne) {
    TestPeer newcm("m2", "127.0.0.2");
    newcm.leg(ECHO_NUMBER, "TestEcho", TestPeer::fields("i"), TestPeer::answers({1}));
    int port = newcm.listen(0);
    ASSERT_GT(port, 0);
    // cm7 has no listener; it may be silent for one heartbeat of one second.
    configure("CENTRAL_MANAGER_LIST = cm7 m2\nNEGOTIATOR_STREAM_PORT = " + std::to_string(port) +
              "\nCENTRAL_MANAGER_HEARTBEAT_INTERVAL = 1\nCENTRAL_MANAGER_TIMEOUT = 1\n");
    CmWatcher p;
    EXPECT_EQ(p.centralManager(), string("cm7"));
    EXPECT_EQ(p.cmTimeout(), 1);
    Event done;
    EXPECT_EQ(p.queueNegotiator(new AckOrder(ECHO_NUMBER, 9, -1, &done)), 1);
    ASSERT_TRUE(eventually([&] { return !p.seen().empty(); }));
    std::vector<std::string> seen = p.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].substr(0, 4), "cm7 ");
    EXPECT_GT(std::stoi(seen[0].substr(4)), 1);
    p.cmChange("m2");
    ASSERT_TRUE(eventually([&] { return done.posted(); }));
    EXPECT_EQ(done.code(), 1);
    ASSERT_TRUE(newcm.waitFor(ECHO_NUMBER));
    EXPECT_EQ(p.seen().size(), 1u) << "one report per outage";
}

TEST(ZvNetProcessOptions, MasterOptionsAreTaken) {
    struct Case {
        std::vector<const char *> args;
        int result;
        bool foreground;
        const char *comm;
        const char *cfgdir;
    } cases[] = {
        {{"prog", "-f", "-c", "/x/comm", "-C", "/x/cfg"}, 0, true, "/x/comm", "/x/cfg"},
        {{"prog", "-d", "-c", "/y"}, 0, false, "/y", ""},
        {{"prog", "-c"}, -1, false, "", ""},
    };
    for (auto &c : cases) {
        CmWatcher p;
        std::vector<char *> argv;
        for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
        EXPECT_EQ(p.initialize(static_cast<int>(argv.size()), argv.data()), c.result) << c.args.size();
        if (c.result < 0) continue;
        EXPECT_EQ(p.foreground(), c.foreground);
        EXPECT_EQ(p.commDirectory(), string(c.comm)) << "-c stands in for COMM";
        EXPECT_EQ(p.configDirectory(), string(c.cfgdir));
    }
}

namespace {
// What the receiving side of a local connection was told by the kernel.
std::atomic<int> g_peer_pid{0};
std::atomic<int> g_peer_uid{-2};

int recordLocalPeer(ZvStream &s, Machine *, void *) {
    TransStream *t = dynamic_cast<TransStream *>(&s);
    g_peer_pid = t ? t->peerPid() : -2;
    g_peer_uid = s.uid();
    int v = 0, ack = 1;
    s.decode();
    if (!(s.route(v) && s.skiprecord())) return 0;
    s.encode();
    return s.route(ack) && s.endofrecord(true) ? 1 : 0;
}

struct LocalEndpoint {
    TempDir tmp{"zv-local"};
    CommandTable table;
    std::unique_ptr<TransListener> l;
    std::string path;
    LocalEndpoint() {
        table.registerCommand(60, "LocalPeer", &recordLocalPeer);
        l = std::make_unique<TransListener>(TransListener::UNIX_STREAM, table);
        path = tmp.path() + "/sock";
        EXPECT_EQ(l->openUnix(string(path.c_str())), 0);
        EXPECT_EQ(l->start(), 0);
    }
    int send() {
        MachineQueue q(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, string(path.c_str()), 0);
        Event done;
        q.enQueue(new AckOrder(60, 1, 0, &done), nullptr);
        if (!eventually([&] { return done.posted(); })) return -3;
        return done.code();
    }
};
}  // namespace

TEST(LocalPeer, ThePeersPidIsTheKernelsWord) {
    g_peer_pid = 0;
    LocalEndpoint ep;
    EXPECT_EQ(ep.send(), 1);
    EXPECT_EQ(g_peer_pid.load(), static_cast<int>(getpid()));
}

// A root process that has taken a user's effective uid for a while (the starter) still connects
// as root, so the receiver sees the daemon, not the user.
TEST(LocalPeer, ConnectionsAreOpenedAsRootWhileAnotherEffectiveUserIsTaken) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to change the effective user";
    struct passwd *pw = getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "no user nobody";
    g_peer_uid = -2;
    LocalEndpoint ep;
    ASSERT_EQ(NetProcess::setEuid(pw->pw_uid), 0);
    int r = ep.send();
    uid_t during = geteuid();
    NetProcess::unsetEuid();
    EXPECT_EQ(r, 1);
    EXPECT_EQ(g_peer_uid.load(), 0);
    EXPECT_EQ(during, pw->pw_uid) << "the effective user is given back after the connection";
}
