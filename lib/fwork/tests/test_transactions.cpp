// The transaction layer over real sockets on loopback: delivery both ways, retries and giving up,
// authentication of every connection and datagram, and the refusals of bad input.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "TempDir.h"
#include "TestLog.h"
#include "TestMunged.h"
#include "TestTransactions.h"
#include "fwork/CommandDriver.h"
#include "fwork/MachineQueue.h"
#include "fwork/TransActionCounter.h"
#include "fwork/TransListener.h"
#include "fwork/TransStream.h"
#include "model/machine/ZvMachine.h"
#include "security/AuthPeer.h"
#include "security/AuthSettings.h"
#include "security/MungeCredential.h"
#include "stream/FileDesc.h"
#include "stream/NetRecordStream.h"

using namespace zvtest;

namespace {

// Runs senders and receivers in one process: a MachineQueue sends orders to a TransListener on
// loopback or on a socket in a temporary directory, the test commands note the values they get in
// Received, and an Event tied to an order brings its answer back. The fixture starts one munge
// daemon for the suite, shortens the retry waits and clears Received before each test. The refusal
// tests write raw bytes or records instead, and several then send an ordinary order to show that
// the listener still serves. An order belongs to its queue from enQueue on.
std::string self_name() {
    struct passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : std::to_string(geteuid());
}

// Waits for the order's end; answers the reply it got (-1: none), or -2 when it did not end.
int await(Event &ev) {
    if (!eventually([&] { return ev.posted(); })) return -2;
    return ev.code();
}

// The event is tied to the order before enQueue, because the queue may finish with the order at
// once; after that call the pointer must not be used.
int send_one(MachineQueue &q, EchoOrder *o, ZvMachine *m = nullptr) {
    Event ev;
    EchoOrder::watch(o, &ev);
    q.enQueue(o, m);
    return await(ev);
}

}  // namespace

class TransTest : public ::testing::Test {
protected:
    static TestMunged *munged;
    static bool have_munge;
    static std::string why;

    static void SetUpTestSuite() {
        munged = new TestMunged;
        // A daemon that does not start is no failure here. The reason is kept in why for
        // needMunge, and tests that do not call it can run without the daemon.
        have_munge = munged->start(&why);
        if (have_munge) AuthSettings::setMungeSocket(munged->socket().c_str());
        registerTestCommands();
        // With these bounds the waits between tries run 20, 40, 80, 160 and then 200 ms, so tests
        // that count several failed tries stay short.
        MachineQueue::retry_base_ms = 20;
        MachineQueue::retry_max_ms = 200;
        NetRecordStream::timeout_interval = 10;
    }
    static void TearDownTestSuite() {
        delete munged;
        munged = nullptr;
        // The settings still name the socket of the daemon just deleted, so they are reset for
        // whatever suite runs next.
        AuthSettings::reset();
    }
    void SetUp() override {
        Received::get().clear();
        // AuthenticationOffStillDelivers turns this off and does not turn it back on, so it is set
        // again before each test.
        AuthSettings::setEnabled(true);
    }
    void needMunge() {
        if (!have_munge) GTEST_SKIP() << why;
    }
    // Port 0 lets the system pick a free port, which the test then reads from port(). A given port
    // is for a listener that must come up where a queue is already trying to connect.
    std::unique_ptr<TransListener> tcpListener(int port = 0) {
        auto l = std::make_unique<TransListener>(TransListener::TCP_STREAM);
        EXPECT_GT(l->openInet(port, "127.0.0.1"), 0);
        EXPECT_EQ(l->start(), 0);
        return l;
    }
    std::unique_ptr<TransListener> unixListener(TransListener::Kind k, const std::string &name) {
        auto l = std::make_unique<TransListener>(k);
        EXPECT_EQ(l->openUnix(string((dir + "/" + name).c_str())), 0);
        EXPECT_EQ(l->start(), 0);
        return l;
    }
    // A raw authenticated connection to a TCP listener, for writing what a queue never would.
    std::unique_ptr<TransStream> rawClient(int port, bool open = true) {
        FileDesc *fd = MachineQueue::connectTo(MachineQueue::INET_QUEUE, "127.0.0.1", port, SOCKET_STREAM, 10);
        EXPECT_NE(fd, nullptr);
        auto s = std::make_unique<TransStream>(fd, 4096u, 4096u, 10);
        s->setOwnsSocket(true);
        string err;
        if (open) {
            EXPECT_TRUE(AuthPeer::clientOpen(*s, AuthPeer::TRANSPORT_INET, err)) << err.c_str();
        }
        return s;
    }
    // Whether the peer closed the connection (a read finds its end).
    static bool closedByPeer(TransStream &s) {
        char c;
        s.setTimeout(10);
        // A negative result counts as well as zero: a peer that closes with unread data pending
        // resets a TCP connection, and the read then fails instead of finding a plain end.
        return s.socket()->read(&c, 1) <= 0;
    }

    // Must stay declared before dir, which is initialized from its path; members are built in the
    // order of their declaration.
    TempDir tmp{"zv-fwork"};
    std::string dir = tmp.path();
};

TestMunged *TransTest::munged = nullptr;
bool TransTest::have_munge = false;
std::string TransTest::why;

TEST_F(TransTest, RouteWordOfAnOrder) {
    EchoOrder o(3, 0);
    // The first code goes into the top four bits, the second into the next four, and the
    // transaction number stays in the low 24: 2, 4 and 3 give 0x24000003. In the second call 0x12
    // is cut to 2, which gives 0x32000003.
    o.routeCodes(2, 4);
    EXPECT_EQ(o.routeFlag(), 0x24000003u);
    o.routeCodes(3, 0x12);  // only the low four bits of each code count
    EXPECT_EQ(o.routeFlag(), 0x32000003u);
}

TEST_F(TransTest, TcpOrdersAreDeliveredInOrderAndAnswered) {
    needMunge();
    auto l = tcpListener();
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    // Made at its full size, since the orders keep pointers to the elements and a vector that grew
    // would move them.
    std::vector<Event> evs(5);
    for (int i = 0; i < 5; i++) {
        EchoOrder *o = new EchoOrder(ECHO_NUMBER, i * 7);
        EchoOrder::watch(o, &evs[i]);
        q.enQueue(o, nullptr);
    }
    for (int i = 0; i < 5; i++) EXPECT_EQ(await(evs[i]), i * 7 + 1);
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{0, 7, 14, 21, 28}));
    // The receiver knows the protocol version the sender spoke.
    EXPECT_EQ(AuthPeer::localMachine()->getLastKnownVersion(), ZV_PROTOCOL_VERSION);
}

TEST_F(TransTest, UnixStreamOrdersUseTheKernelsIdentity) {
    // There is no needMunge here: the identity comes from the Unix socket itself, so this test
    // also runs where no munge daemon could be started.
    auto l = unixListener(TransListener::UNIX_STREAM, "stream_sun");
    MachineQueue q(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, string((dir + "/stream_sun").c_str()), 0);
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 41)), 42);
    // A user request naming this process's own user passes the filter.
    EXPECT_EQ(send_one(q, new EchoOrder(USER_NUMBER, 5, 0, self_name().c_str())), 6);
}

TEST_F(TransTest, AuthenticationOffStillDelivers) {
    // Both ends live in this process, so this one setting turns authentication off for the sender
    // and the listener alike.
    AuthSettings::setEnabled(false);
    auto l = tcpListener();
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 1)), 2);
}

struct DgramCase {
    const char *name;
    TransListener::Kind listener;
    MachineQueue::Kind queue;
};

class DgramTest : public TransTest, public ::testing::WithParamInterface<DgramCase> {};

TEST_P(DgramTest, DatagramsAreDeliveredAuthenticated) {
    const DgramCase &c = GetParam();
    std::unique_ptr<TransListener> l;
    string dest;
    int port = 0;
    if (c.listener == TransListener::UDP_DGRAM) {
        // Only the UDP case needs a credential; the Unix datagram case does without the daemon.
        needMunge();
        l = std::make_unique<TransListener>(TransListener::UDP_DGRAM);
        port = l->openInet(0, "127.0.0.1");
        ASSERT_GT(port, 0);
        ASSERT_EQ(l->start(), 0);
        dest = "127.0.0.1";
    } else {
        l = unixListener(TransListener::UNIX_DGRAM, "dgram_sun");
        dest = string((dir + "/dgram_sun").c_str());
    }
    MachineQueue q(c.queue, SOCKET_DGRAM, dest, port);
    for (int i = 1; i <= 3; i++) q.enQueue(new EchoOrder(ECHO_NUMBER, i), nullptr);
    // The orders carry no events here, so what the receiver has counted is the sign that they
    // arrived.
    EXPECT_TRUE(eventually([] { return Received::get().count.load() == 3; }));
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DgramTest,
                         ::testing::Values(DgramCase{"udp", TransListener::UDP_DGRAM, MachineQueue::INET_QUEUE},
                                           DgramCase{"unix", TransListener::UNIX_DGRAM, MachineQueue::UNIX_QUEUE}),
                         [](const ::testing::TestParamInfo<DgramCase> &i) { return std::string(i.param.name); });

// Orders of the local queue run in this process, in order, without a connection.
class LocalOrder : public OutboundTransAction {
public:
    LocalOrder(std::vector<int> *log, int id, int failures) : OutboundTransAction(19, SOCKET_NONE), log_(log), id_(id), failures_(failures) {}
    int do_command() override {
        // Counts the failures still to come: with 2, the first two calls see 2 and 1 and fail, and
        // the third sees 0 and runs. A failing call leaves the log untouched, so an id appears
        // there only for a run that succeeded.
        if (failures_-- > 0) {
            status_ = 0;
            return 0;
        }
        log_->push_back(id_);
        return 1;
    }

private:
    std::vector<int> *log_;
    int id_;
    int failures_;
};

TEST_F(TransTest, LocalQueueRunsInOrderAndRetriesTheFront) {
    // Declared before the queue, so that it outlives the queue, whose orders write into it.
    std::vector<int> log;
    MachineQueue q(MachineQueue::LOCAL_QUEUE, SOCKET_NONE, string(), 0);
    q.enQueue(new LocalOrder(&log, 1, 0), nullptr);
    q.enQueue(new LocalOrder(&log, 2, 2), nullptr);  // fails twice, then runs
    q.enQueue(new LocalOrder(&log, 3, 0), nullptr);
    ASSERT_TRUE(q.drain(20000));
    // Order 2 held its place at the front while it failed. Had it gone to the back for its
    // retries, the log would read 1, 3, 2.
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

// A local order that fails and is not tried again.
class GivenUpLocalOrder : public LocalOrder {
public:
    // One failure is enough, as there is no second try: reInit answers 0, which makes the queue
    // give the order up, and the id never reaches the log.
    GivenUpLocalOrder(std::vector<int> *log, int id) : LocalOrder(log, id, 1) {}
    int reInit(int) override { return 0; }
};

TEST_F(TransTest, OutboundCountsTellDeliveredOrdersFromFailedOnes) {
    std::vector<int> log;
    ZvMachine *m = AuthPeer::localMachine();
    TransActionCounter *c = TransActionCounter::of(m);
    // The counter belongs to the machine object shared by the whole process, and other tests add
    // to it too, so only the difference from here on is checked.
    int total_before = c->getCount(TransActionCounter::TOTAL_OUT);
    int failed_before = c->getCount(TransActionCounter::FAILED_OUT);
    MachineQueue q(MachineQueue::LOCAL_QUEUE, SOCKET_NONE, string(), 0);
    q.enQueue(new LocalOrder(&log, 1, 0), m);
    q.enQueue(new LocalOrder(&log, 2, 0), m);
    q.enQueue(new GivenUpLocalOrder(&log, 3), m);
    ASSERT_TRUE(q.drain(20000));
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    // The total includes the order that was given up: three went out, one of them failed.
    EXPECT_EQ(c->getCount(TransActionCounter::TOTAL_OUT) - total_before, 3);
    EXPECT_EQ(c->getCount(TransActionCounter::FAILED_OUT) - failed_before, 1);
}

TEST_F(TransTest, OrderIsRetriedUntilTheReceiverComesUp) {
    needMunge();
    int port;
    {
        // Opens a listener only to learn a port number. It is gone at the end of the block, so
        // connections to that port are refused until the test opens a new listener there.
        auto probe = tcpListener();
        port = probe->port();
    }
    ZvMachine *m = AuthPeer::localMachine();
    TransActionCounter *c = TransActionCounter::of(m);
    int failed_before = c->getCount(TransActionCounter::FAILED_CONNECTIONS);
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
    Event ev;
    EchoOrder *o = new EchoOrder(ECHO_NUMBER, 99);  // retries for ever
    EchoOrder::watch(o, &ev);
    q.enQueue(o, m);
    // Waiting for three refused connections shows that the order really was retried before a
    // listener exists. They are counted on m because the order was queued with it.
    ASSERT_TRUE(eventually([&] { return c->getCount(TransActionCounter::FAILED_CONNECTIONS) >= failed_before + 3; }));
    EXPECT_FALSE(ev.posted());
    auto l = tcpListener(port);
    EXPECT_EQ(await(ev), 100);
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{99}));
}

TEST_F(TransTest, OrderIsGivenUpAfterItsLimit) {
    int port;
    {
        auto probe = tcpListener();
        port = probe->port();
    }
    TestLog log;
    ZvMachine *m = AuthPeer::localMachine();
    TransActionCounter *c = TransActionCounter::of(m);
    int conn_before = c->getCount(TransActionCounter::FAILED_CONNECTIONS);
    int out_failed_before = c->getCount(TransActionCounter::FAILED_OUT);
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
    // The -1 comes through the event, so a sender that waits on an order is also woken when the
    // queue gives it up.
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 5, 2), m), -1);
    // Two retries: three attempts, then the order is dropped.
    EXPECT_EQ(c->getCount(TransActionCounter::FAILED_CONNECTIONS) - conn_before, 3);
    // Three failed connections make one failed order: the two counters measure different things.
    EXPECT_EQ(c->getCount(TransActionCounter::FAILED_OUT) - out_failed_before, 1);
    EXPECT_TRUE(log.waitFor({"giving up on TestEcho", "after 3 attempts"}));
    EXPECT_EQ(q.count(), 0);
}

TEST_F(TransTest, BackOffDoublesUpToTheCap) {
    // The suite runs with its own short bounds, which are put back at the end for the tests that
    // follow.
    int base = MachineQueue::retry_base_ms, cap = MachineQueue::retry_max_ms;
    MachineQueue::retry_base_ms = 1000;
    MachineQueue::retry_max_ms = 60000;
    // Try 6 waits 1000 * 2^5 = 32000 ms; try 7 would wait 64000 and is cut to 60000. Try 40 shows
    // that the cap also holds where plain doubling would run past a 32-bit int.
    const std::pair<int, long long> cases[] = {{1, 1000}, {2, 2000}, {3, 4000}, {6, 32000}, {7, 60000}, {40, 60000}};
    for (auto &c : cases) EXPECT_EQ(MachineQueue::backoffMs(c.first), c.second) << c.first;
    MachineQueue::retry_base_ms = base;
    MachineQueue::retry_max_ms = cap;
}

TEST_F(TransTest, PurgeAndCancelDropQueuedOrders) {
    int port;
    {
        auto probe = tcpListener();
        port = probe->port();
    }
    // Nothing listens on this port, so the orders cannot be delivered and are still queued when
    // they are purged.
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
    Event a, b, c;
    EchoOrder *oa = new EchoOrder(ECHO_NUMBER, 1), *ob = new EchoOrder(ECHO_NUMBER, 2), *oc = new EchoOrder(ECHO_NUMBER, 3);
    EchoOrder::watch(oa, &a);
    EchoOrder::watch(ob, &b);
    EchoOrder::watch(oc, &c);
    q.enQueue(oa, nullptr);
    q.enQueue(ob, nullptr);
    q.enQueue(oc, nullptr);
    // Answers 1 when the order was found and dropped, and 0 for the second call, which finds
    // nothing. Dropping an order still posts its event, with -1, so nobody is left waiting;
    // cancelAll does the same for the rest.
    EXPECT_EQ(q.purge(ob), 1);
    EXPECT_EQ(await(b), -1);
    EXPECT_EQ(q.purge(ob), 0);
    q.cancelAll();
    EXPECT_EQ(await(a), -1);
    EXPECT_EQ(await(c), -1);
    EXPECT_EQ(q.count(), 0);
}

// What a peer sends in place of a valid opening, and the refusal it earns.
struct OpeningCase {
    const char *name;
    int mode;          // 0 none, 1 credential
    const char *cred;  // null: a fresh valid one
    bool replay;       // send a credential that was already used
    const char *expect;
};

class OpeningTest : public TransTest, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(OpeningTest, ConnectionWithoutAValidCredentialIsRefused) {
    needMunge();
    const OpeningCase &c = GetParam();
    TestLog log;
    auto l = tcpListener();
    string cred = c.cred ? string(c.cred) : string();
    string err;
    if (!c.cred) {
        ASSERT_TRUE(MungeCredential::encode(AuthSettings::mungeSocket(), "zelvane-connection", cred, err));
    }
    if (c.replay) {
        uid_t u;
        gid_t g;
        string payload;
        // Decoding uses the credential up: munge refuses to decode the same one twice, so the
        // listener's own attempt fails although the credential was genuine.
        ASSERT_TRUE(MungeCredential::decode(AuthSettings::mungeSocket(), cred, u, g, payload, err));
    }
    auto s = rawClient(l->port(), false);
    s->encode();
    // The record claims uid and gid 0, so the refusal also shows that a bare claim to be root does
    // not help. The values sit in variables because route takes its argument by reference.
    int magic = AuthPeer::MAGIC, mode = c.mode, uid = 0, gid = 0;
    ASSERT_TRUE(s->route(magic) && s->route(mode) && s->route(cred) && s->route(uid) && s->route(gid) &&
                s->endofrecord(true));
    EXPECT_TRUE(closedByPeer(*s));
    EXPECT_TRUE(log.waitFor({"Connection from 127.0.0.1 refused", c.expect})) << log.all();
    // The listener goes on serving.
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 1)), 2);
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{1}));
}

INSTANTIATE_TEST_SUITE_P(
    Bad, OpeningTest,
    ::testing::Values(OpeningCase{"missing", 0, "", false, "no credential"},
                      OpeningCase{"forged", 1, "MUNGE:AAAAforgedcredential:", false, "invalid credential"},
                      OpeningCase{"replayed", 1, nullptr, true, "invalid credential"}),
    [](const ::testing::TestParamInfo<OpeningCase> &i) { return std::string(i.param.name); });

TEST_F(TransTest, GarbageInsteadOfAnOpeningIsRefused) {
    TestLog log;
    auto l = tcpListener();
    FileDesc *fd = MachineQueue::connectTo(MachineQueue::INET_QUEUE, "127.0.0.1", l->port(), SOCKET_STREAM, 10);
    ASSERT_NE(fd, nullptr);
    const char junk[] = "\x80\x00\x00\x08GET / HTTP";
    // The size comes from sizeof, less the closing zero of the literal: the text holds zero bytes
    // of its own, and strlen would stop after the first byte.
    ASSERT_GT(fd->write(junk, sizeof junk - 1), 0);
    char c;
    fd->setTimeout(10);
    EXPECT_LE(fd->read(&c, 1), 0);
    EXPECT_TRUE(log.waitFor({"Connection from 127.0.0.1 refused"}));
    delete fd;
}

// Records after a valid opening that the listener must refuse.
struct RecordCase {
    const char *name;
    int magic;
    unsigned int word;
    // When false, only the magic is sent, and the record ends before the word and the version.
    bool complete;
    const char *expect;
};

class RecordTest : public TransTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTest, BadRecordClosesTheConnectionAndTheListenerGoesOn) {
    needMunge();
    const RecordCase &c = GetParam();
    TestLog log;
    auto l = tcpListener();
    auto s = rawClient(l->port());
    s->encode();
    int magic = c.magic, version = ZV_PROTOCOL_VERSION;
    unsigned int word = c.word;
    ASSERT_TRUE(s->route(magic));
    if (c.complete) {
        ASSERT_TRUE(s->route(word) && s->route(version));
    }
    // The record is ended even when it is short, so the listener gets a finished record with
    // fields missing and does not have to wait for more.
    ASSERT_TRUE(s->endofrecord(true));
    EXPECT_TRUE(closedByPeer(*s));
    EXPECT_TRUE(log.waitFor({c.expect, "on "})) << log.all();
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 3)), 4);
}

// No driver is registered for 148, while 0x00ffffff is the largest number the low 24 bits of the
// word can hold; the log gives it in decimal, as 16777215.
INSTANTIATE_TEST_SUITE_P(
    Bad, RecordTest,
    ::testing::Values(RecordCase{"garbage", 0x12345678, 0, true, "no valid transaction record"},
                      RecordCase{"short", TransStream::HEADER_MAGIC, 0, false, "no valid transaction record"},
                      RecordCase{"no_driver", TransStream::HEADER_MAGIC, 148, true, "Transaction 148 from"},
                      RecordCase{"out_of_range", TransStream::HEADER_MAGIC, 0x00ffffff, true, "Transaction 16777215 from"}),
    [](const ::testing::TestParamInfo<RecordCase> &i) { return std::string(i.param.name); });

TEST_F(TransTest, RequestNamingAnotherUserIsRefusedByTheFilter) {
    needMunge();
    TestLog log;
    auto l = tcpListener();
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    // The limit of 0 retries makes the refusal end the order with -1 at once. Both orders carry
    // the value 10, so the single 10 in Received shows that only the second one ran.
    EXPECT_EQ(send_one(q, new EchoOrder(USER_NUMBER, 10, 0, "nobody")), -1);
    EXPECT_TRUE(log.waitFor({"Request for user nobody refused", self_name()}));
    EXPECT_EQ(send_one(q, new EchoOrder(USER_NUMBER, 10, 0, self_name().c_str())), 11);
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{10}));
}

TEST_F(TransTest, HangingPeerIsCutOffAfterTheTimeOut) {
    TestLog log;
    int saved = NetRecordStream::timeout_interval;
    // Shortened before the listener starts, so that it gives up on the silent connection after one
    // second instead of the ten set for the suite.
    NetRecordStream::timeout_interval = 1;
    auto l = tcpListener();
    FileDesc *fd = MachineQueue::connectTo(MachineQueue::INET_QUEUE, "127.0.0.1", l->port(), SOCKET_STREAM, 10);
    ASSERT_NE(fd, nullptr);
    char c;
    // Longer than the listener's wait, so the read ends because the listener closed the connection
    // and not because this side ran out of time.
    fd->setTimeout(20);
    EXPECT_LE(fd->read(&c, 1), 0);  // the listener gives up on us and closes
    EXPECT_TRUE(log.waitFor({"Connection from 127.0.0.1 refused"}));
    NetRecordStream::timeout_interval = saved;
    delete fd;
}
