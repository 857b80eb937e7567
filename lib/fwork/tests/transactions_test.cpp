// The transaction layer over real sockets on loopback: delivery both ways, retries and giving up,
// authentication of every connection and datagram, and the refusals of bad input.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "ClusterKeys.h"
#include "SuiteMunged.h"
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
#include "security/SslSecurity.h"
#include "stream/FileDesc.h"
#include "stream/NetRecordStream.h"
#include "stream/SslFileDesc.h"
#include "thread/ZvClock.h"

using namespace zvtest;

namespace {

std::string self_name() {
    struct passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : std::to_string(geteuid());
}

// Waits for the order's end; answers the reply it got (-1: none), or -2 when it did not end.
int await(Event &ev) {
    if (!eventually([&] { return ev.posted(); })) return -2;
    return ev.code();
}

int send_one(MachineQueue &q, EchoOrder *o, ZvMachine *m = nullptr) {
    Event ev;
    EchoOrder::watch(o, &ev);
    q.enQueue(o, m);
    int r = await(ev);
    // An order that did not end would post to ev once gone: end it (and the queue) while ev lives.
    if (r == -2) q.stop();
    return r;
}

// Daemon transactions: only root may send them, and the connections are authenticated.
#define NEED_DAEMON_SENDER()     \
    do {                         \
        needDaemonSender();      \
        if (IsSkipped()) return; \
    } while (0)
#define NEED_MUNGE()             \
    do {                         \
        needMunge();             \
        if (IsSkipped()) return; \
    } while (0)
#define NEED_MUNGE_ANY_USER()    \
    do {                         \
        needMungeAnyUser();      \
        if (IsSkipped()) return; \
    } while (0)

}  // namespace

// The queues' back-off for a case, put back at its end whatever failed.
struct BackOff {
    int base = MachineQueue::retry_base_ms, cap = MachineQueue::retry_max_ms;
    BackOff(int b, int c) {
        MachineQueue::retry_base_ms = b;
        MachineQueue::retry_max_ms = c;
    }
    ~BackOff() {
        MachineQueue::retry_base_ms = base;
        MachineQueue::retry_max_ms = cap;
    }
};

class TransTest : public ::testing::Test {
protected:
    static SuiteMunged suite;

    static void SetUpTestSuite() {
        suite.start();
        registerTestCommands();
        shortNetworkWaits();
    }
    static void TearDownTestSuite() { suite.stop(); }
    void SetUp() override {
        Received::get().clear();
        AuthSettings::setEnabled(true);
    }
    // Authenticated daemon transactions.
    void needMunge() {
        needDaemonSender();
        needMungeAnyUser();
    }
    void needMungeAnyUser() {
        if (!suite.ok) GTEST_SKIP() << suite.why;
    }
    static void needDaemonSender() {
        if (geteuid() != 0)
            GTEST_SKIP() << "daemon transactions need a root sender; run the tests as root to check them";
    }
    // A port nothing listens on: a connection to it is refused. The case holds it bound without
    // listening until a listener of its own takes it, so that no other program of a busy host
    // listens on it meanwhile, nor a connection takes it as its source port.
    int closedPort() {
        held_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(held_.fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(::getsockname(held_.fd, reinterpret_cast<struct sockaddr *>(&a), &len), 0);
        return held_.port = ntohs(a.sin_port);
    }
    std::unique_ptr<TransListener> tcpListener(int port = 0) {
        if (port != 0 && port == held_.port) held_.reset(-1);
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
    // Without the opening, it has read the receiver's nonce (into nonce).
    std::unique_ptr<TransStream> rawClient(int port, bool open = true, const char *host = "127.0.0.1") {
        FileDesc *fd = MachineQueue::connectTo(MachineQueue::INET_QUEUE, host, port, SOCKET_STREAM, 10);
        EXPECT_NE(fd, nullptr);
        auto s = std::make_unique<TransStream>(fd, 4096u, 4096u, 10);
        s->setOwnsSocket(true);
        string err;
        if (open) {
            EXPECT_TRUE(AuthPeer::clientOpen(*s, AuthPeer::TRANSPORT_INET, err)) << err.c_str();
        } else {
            EXPECT_TRUE(AuthPeer::readNonce(*s, nonce, err)) << err.c_str();
        }
        return s;
    }
    string nonce;
    // Whether the peer closed the connection (a read finds its end).
    static bool closedByPeer(TransStream &s) {
        char c;
        s.setTimeout(10);
        return s.socket()->read(&c, 1) <= 0;
    }

    TempDir tmp{"zv-fwork"};
    std::string dir = tmp.path();

private:
    struct HeldPort {
        int fd = -1, port = 0;
        void reset(int f) {
            if (fd >= 0) ::close(fd);
            fd = f;
            port = 0;
        }
        ~HeldPort() { reset(-1); }
    } held_;
};

SuiteMunged TransTest::suite;

TEST_F(TransTest, RouteWordOfAnOrder) {
    EchoOrder o(3, 0);
    o.routeCodes(2, 4);
    EXPECT_EQ(o.routeFlag(), 0x24000003u);
    o.routeCodes(3, 0x12);  // only the low four bits of each code count
    EXPECT_EQ(o.routeFlag(), 0x32000003u);
}

TEST_F(TransTest, TcpOrdersAreDeliveredInOrderAndAnswered) {
    NEED_MUNGE();
    auto l = tcpListener();
    std::vector<Event> evs(5);  // before the queue, whose orders post to them when it ends
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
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
    NEED_DAEMON_SENDER();
    auto l = unixListener(TransListener::UNIX_STREAM, "stream_sun");
    MachineQueue q(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, string((dir + "/stream_sun").c_str()), 0);
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 41)), 42);
    // A user request naming this process's own user passes the filter.
    EXPECT_EQ(send_one(q, new EchoOrder(USER_NUMBER, 5, 0, self_name().c_str())), 6);
}

TEST_F(TransTest, AuthenticationOffStillDelivers) {
    NEED_DAEMON_SENDER();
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
    NEED_DAEMON_SENDER();
    std::unique_ptr<TransListener> l;
    string dest;
    int port = 0;
    if (c.listener == TransListener::UDP_DGRAM) {
        NEED_MUNGE();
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
    EXPECT_TRUE(eventually([] { return Received::get().count.load() == 3; }));
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DgramTest,
    ::testing::Values(DgramCase{"udp", TransListener::UDP_DGRAM, MachineQueue::INET_QUEUE},
                      DgramCase{"unix", TransListener::UNIX_DGRAM, MachineQueue::UNIX_QUEUE}),
    [](const ::testing::TestParamInfo<DgramCase> &i) { return std::string(i.param.name); });

// Orders of the local queue run in this process, in order, without a connection.
class LocalOrder : public OutboundTransAction {
public:
    LocalOrder(std::vector<int> *log, int id, int failures)
        : OutboundTransAction(19, SOCKET_NONE), log_(log), id_(id), failures_(failures) {}
    int do_command() override {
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
    std::vector<int> log;
    MachineQueue q(MachineQueue::LOCAL_QUEUE, SOCKET_NONE, string(), 0);
    q.enQueue(new LocalOrder(&log, 1, 0), nullptr);
    q.enQueue(new LocalOrder(&log, 2, 2), nullptr);  // fails twice, then runs
    q.enQueue(new LocalOrder(&log, 3, 0), nullptr);
    ASSERT_TRUE(q.drain(20000));
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

// A local order that fails and is not tried again.
class GivenUpLocalOrder : public LocalOrder {
public:
    GivenUpLocalOrder(std::vector<int> *log, int id) : LocalOrder(log, id, 1) {}
    int reInit(int) override { return 0; }
};

TEST_F(TransTest, OutboundCountsTellDeliveredOrdersFromFailedOnes) {
    std::vector<int> log;
    ZvMachine *m = AuthPeer::localMachine();
    TransActionCounter *c = TransActionCounter::of(m);
    int total_before = c->getCount(TransActionCounter::TOTAL_OUT);
    int failed_before = c->getCount(TransActionCounter::FAILED_OUT);
    MachineQueue q(MachineQueue::LOCAL_QUEUE, SOCKET_NONE, string(), 0);
    q.enQueue(new LocalOrder(&log, 1, 0), m);
    q.enQueue(new LocalOrder(&log, 2, 0), m);
    q.enQueue(new GivenUpLocalOrder(&log, 3), m);
    ASSERT_TRUE(q.drain(20000));
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    EXPECT_EQ(c->getCount(TransActionCounter::TOTAL_OUT) - total_before, 3);
    EXPECT_EQ(c->getCount(TransActionCounter::FAILED_OUT) - failed_before, 1);
}

TEST_F(TransTest, OrderIsRetriedUntilTheReceiverComesUp) {
    NEED_MUNGE();
    int port = closedPort();
    ZvMachine *m = AuthPeer::localMachine();
    TransActionCounter *c = TransActionCounter::of(m);
    int failed_before = c->getCount(TransActionCounter::FAILED_CONNECTIONS);
    Event ev;
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
    EchoOrder *o = new EchoOrder(ECHO_NUMBER, 99);  // retries for ever
    EchoOrder::watch(o, &ev);
    q.enQueue(o, m);
    ASSERT_TRUE(
        eventually([&] { return c->getCount(TransActionCounter::FAILED_CONNECTIONS) >= failed_before + 3; }));
    EXPECT_FALSE(ev.posted());
    auto l = tcpListener(port);
    EXPECT_EQ(await(ev), 100);
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{99}));
}

// A peer that says it is up again ends the back-off its queue grew while it was away: the order
// goes at once, not after the back-off (here far longer than the wait for it).
TEST_F(TransTest, APeerBackUpEndsTheBackOffOfItsQueue) {
    NEED_MUNGE();
    int port = closedPort();
    BackOff backoff(3600000, 3600000);
    ZvMachine *m = AuthPeer::localMachine();
    TransActionCounter *c = TransActionCounter::of(m);
    int failed_before = c->getCount(TransActionCounter::FAILED_CONNECTIONS);
    Event ev;
    {
        MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
        EchoOrder *o = new EchoOrder(ECHO_NUMBER, 42);  // retries for ever
        EchoOrder::watch(o, &ev);
        q.enQueue(o, m);
        EXPECT_TRUE(eventually(
            [&] { return c->getCount(TransActionCounter::FAILED_CONNECTIONS) >= failed_before + 1; }));
        auto l = tcpListener(port);
        q.retryNow();
        EXPECT_EQ(await(ev), 43);
        EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{42}));
        q.stop();
    }
}

TEST_F(TransTest, OrderIsGivenUpAfterItsLimit) {
    int port = closedPort();
    TestLog log;
    ZvMachine *m = AuthPeer::localMachine();
    TransActionCounter *c = TransActionCounter::of(m);
    int conn_before = c->getCount(TransActionCounter::FAILED_CONNECTIONS);
    int out_failed_before = c->getCount(TransActionCounter::FAILED_OUT);
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 5, 2), m), -1);
    // Two retries: three attempts, then the order is dropped.
    EXPECT_EQ(c->getCount(TransActionCounter::FAILED_CONNECTIONS) - conn_before, 3);
    EXPECT_EQ(c->getCount(TransActionCounter::FAILED_OUT) - out_failed_before, 1);
    // The reason is in the give-up line itself, not only at the debugging level.
    EXPECT_TRUE(
        log.waitFor({"giving up on TestEcho", "after 3 attempts: cannot connect: Connection refused"}));
    EXPECT_EQ(q.count(), 0);
}

namespace {
// An order given up once its bound (from its making) has passed undelivered.
class BoundedOrder : public EchoOrder {
public:
    explicit BoundedOrder(long long bound_ms)
        : EchoOrder(ECHO_NUMBER, 9), give_up_at_(ZvClock::milliseconds() + bound_ms) {}
    int reInit(int) override { return ZvClock::milliseconds() < give_up_at_ ? 1 : 0; }
    long long giveUpAtMs() const override { return give_up_at_; }

private:
    long long give_up_at_;
};
}  // namespace

// A destination that cannot be reached: an order with a bound of its own ends at that bound,
// not once the order in front of it (tried for ever) gives up, and the back-off does not carry
// the queue's next try past the bound.
TEST_F(TransTest, AnOrderBehindAnotherEndsAtItsOwnBound) {
    int port = closedPort();
    BackOff backoff(60000, 60000);
    TestLog log;
    Event front_done, bounded_done;
    auto *front = new EchoOrder(ECHO_NUMBER, 1);
    auto *bounded = new BoundedOrder(300);
    EchoOrder::watch(front, &front_done);
    EchoOrder::watch(bounded, &bounded_done);
    {
        MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
        q.enQueue(front, nullptr);
        q.enQueue(bounded, nullptr);
        EXPECT_EQ(await(bounded_done), -1) << "still queued behind an order tried for ever";
        EXPECT_TRUE(log.waitFor({"giving up on TestEcho", "cannot connect"}));
        EXPECT_FALSE(front_done.posted());
        EXPECT_EQ(q.count(), 1);
        q.stop();
    }
    EXPECT_EQ(await(front_done), -1);
}

// Orders purged from another thread while their queue keeps failing to connect: each is let go
// once, whichever thread lets it go.
TEST_F(TransTest, PurgesWhileConnectionsFailLetEachOrderGoOnce) {
    int port = closedPort();
    BackOff backoff(1, 1);
    {
        MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
        for (int i = 0; i < 300; i++) {
            Event done;
            auto *o = new EchoOrder(ECHO_NUMBER, i, i % 3);
            EchoOrder::watch(o, &done);
            o->get_ref(nullptr);  // the caller's own, as a step's list of orders holds one
            q.enQueue(o, nullptr);
            for (int spin = 0; spin < (i * 7919) % 20000; spin++)
                std::atomic_signal_fence(std::memory_order_seq_cst);
            q.purge(o);
            o->rel_ref(nullptr);
            ASSERT_EQ(await(done), -1) << "order " << i;
        }
        q.stop();
    }
}

TEST_F(TransTest, BackOffDoublesUpToTheCap) {
    BackOff backoff(1000, 60000);
    const std::pair<int, long long> cases[] = {{1, 1000},  {2, 2000},  {3, 4000},
                                               {6, 32000}, {7, 60000}, {40, 60000}};
    for (auto &c : cases) EXPECT_EQ(MachineQueue::backoffMs(c.first), c.second) << c.first;
}

TEST_F(TransTest, PurgeAndCancelDropQueuedOrders) {
    int port = closedPort();
    Event a, b, c;
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
    EchoOrder *oa = new EchoOrder(ECHO_NUMBER, 1), *ob = new EchoOrder(ECHO_NUMBER, 2),
              *oc = new EchoOrder(ECHO_NUMBER, 3);
    EchoOrder::watch(oa, &a);
    EchoOrder::watch(ob, &b);
    EchoOrder::watch(oc, &c);
    q.enQueue(oa, nullptr);
    q.enQueue(ob, nullptr);
    q.enQueue(oc, nullptr);
    EXPECT_EQ(q.purge(ob), 1);
    EXPECT_EQ(await(b), -1);
    EXPECT_EQ(q.purge(ob), 0);
    q.cancelAll();
    EXPECT_EQ(await(a), -1);
    EXPECT_EQ(await(c), -1);
    EXPECT_EQ(q.count(), 0);
}

// What a peer sends in place of a valid opening, and the refusal it earns.
enum MadeFor { FOR_CONNECTION, FOR_OTHER_NONCE, FOR_OTHER_PORT, FOR_DATAGRAM, FOR_ANYTHING };

struct OpeningCase {
    const char *name;
    int mode;          // 0 none, 1 credential
    const char *cred;  // null: a fresh valid one, made for what made_for says
    MadeFor made_for;
    bool replay;  // send a credential that was already used
    const char *expect;
};

class OpeningTest : public TransTest, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(OpeningTest, ConnectionWithoutAValidCredentialIsRefused) {
    NEED_MUNGE();
    const OpeningCase &c = GetParam();
    TestLog log;
    auto l = tcpListener();
    auto s = rawClient(l->port(), false);
    string cred = c.cred ? string(c.cred) : string();
    string err;
    if (!c.cred) {
        AuthPeer::Use u;
        u.dest = string::format("127.0.0.1:%d", c.made_for == FOR_OTHER_PORT ? l->port() + 1 : l->port());
        u.nonce = c.made_for == FOR_OTHER_NONCE ? string("00112233445566778899aabbccddeeff") : nonce;
        u.datagram = c.made_for == FOR_DATAGRAM;
        u.body = "body";
        u.body_len = 4;
        // The fixed payload every connection once carried.
        string payload = c.made_for == FOR_ANYTHING ? string("zelvane-connection") : AuthPeer::payloadFor(u);
        ASSERT_TRUE(MungeCredential::encode(AuthSettings::mungeSocket(), payload, cred, err));
    }
    if (c.replay) {
        uid_t u;
        gid_t g;
        string payload;
        ASSERT_TRUE(MungeCredential::decode(AuthSettings::mungeSocket(), cred, u, g, payload, err));
    }
    s->encode();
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
    ::testing::Values(
        OpeningCase{"missing", 0, "", FOR_CONNECTION, false, "no credential"},
        OpeningCase{"forged", 1, "MUNGE:AAAAforgedcredential:", FOR_CONNECTION, false, "invalid credential"},
        OpeningCase{"replayed", 1, nullptr, FOR_CONNECTION, true, "Replayed"},
        OpeningCase{"other_nonce", 1, nullptr, FOR_OTHER_NONCE, false, "made for another connection"},
        OpeningCase{"other_port", 1, nullptr, FOR_OTHER_PORT, false,
                    "the credential was made for 127.0.0.1:"},
        OpeningCase{"datagram_credential", 1, nullptr, FOR_DATAGRAM, false, "not made for a connection"},
        OpeningCase{"unbound_credential", 1, nullptr, FOR_ANYTHING, false, "the credential was made for"}),
    [](const ::testing::TestParamInfo<OpeningCase> &i) { return std::string(i.param.name); });

// Two receivers on one port of two addresses, as two machines would be: what was made for the
// first is worth nothing at the second.
class BoundCredentialTest : public TransTest {
protected:
    void SetUp() override {
        TransTest::SetUp();
        needMunge();
    }
    // Listeners of kind k on 127.0.0.2 and 127.0.0.3, same port; false when the port is taken.
    bool pair(TransListener::Kind k) {
        x_ = std::make_unique<TransListener>(k);
        port_ = x_->openInet(0, "127.0.0.2");
        if (port_ <= 0) return false;
        y_ = std::make_unique<TransListener>(k);
        if (y_->openInet(port_, "127.0.0.3") != port_) return false;
        return x_->start() == 0 && y_->start() == 0;
    }
    static std::vector<char> echoBody(int v) {
        ZvStream mem(NetRecordStream::growable);
        EXPECT_TRUE(TransStream::writeHeader(mem, ECHO_NUMBER, ZV_PROTOCOL_VERSION) && mem.route(v));
        return std::vector<char>(mem.bufferData(), mem.bufferData() + mem.bufferSize());
    }
    // A datagram sealed for host with body v, its body then replaced by swap_to (unless 0). It is
    // sealed on a socket of its own, which sendTo sends it from (the credential names the sender);
    // same_socket seals on the last one again.
    std::vector<char> sealed(const char *host, int v, int swap_to = 0, bool same_socket = false) {
        if (!same_socket || !sock_)
            sock_.reset(MachineQueue::connectTo(MachineQueue::INET_QUEUE, host, port_, SOCKET_DGRAM, 10));
        FileDesc *fd = sock_.get();
        EXPECT_NE(fd, nullptr);
        std::vector<char> body = echoBody(v), out;
        string err;
        EXPECT_TRUE(
            AuthPeer::sealDatagram(fd->fd(), AuthPeer::TRANSPORT_INET, body.data(), body.size(), out, err))
            << err.c_str();
        if (swap_to) {
            std::vector<char> other = echoBody(swap_to);
            EXPECT_EQ(other.size(), body.size());
            std::copy(other.begin(), other.end(), out.end() - static_cast<long>(other.size()));
        }
        return out;
    }
    // Sends d to host from the socket it was sealed on (from_elsewhere: from a new one, as a
    // datagram caught on its way and sent again by someone else).
    void sendTo(const char *host, const std::vector<char> &d, bool from_elsewhere = false) {
        std::unique_ptr<FileDesc> other;
        if (from_elsewhere || !sock_)
            other.reset(MachineQueue::connectTo(MachineQueue::INET_QUEUE, host, port_, SOCKET_DGRAM, 10));
        FileDesc *fd = other ? other.get() : sock_.get();
        ASSERT_NE(fd, nullptr);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        inet_pton(AF_INET, host, &a.sin_addr);
        ASSERT_EQ(
            ::sendto(fd->fd(), d.data(), d.size(), 0, reinterpret_cast<struct sockaddr *>(&a), sizeof a),
            static_cast<ssize_t>(d.size()));
    }
    std::unique_ptr<FileDesc> sock_;
    std::unique_ptr<TransListener> x_, y_;
    int port_ = 0;
};

TEST_F(BoundCredentialTest, StreamCredentialForAnotherMachineIsRefused) {
    if (!pair(TransListener::TCP_STREAM))
        GTEST_SKIP() << "cannot listen on one port of 127.0.0.2 and 127.0.0.3";
    TestLog log;
    // A credential on Y's own nonce, but made for X.
    auto s = rawClient(port_, false, "127.0.0.3");
    AuthPeer::Use u;
    u.dest = string::format("127.0.0.2:%d", port_);
    u.nonce = nonce;
    string err;
    ASSERT_TRUE(AuthPeer::writeOpening(*s, AuthPeer::TRANSPORT_INET, u, err)) << err.c_str();
    ASSERT_TRUE(s->endofrecord(true));
    EXPECT_TRUE(closedByPeer(*s));
    EXPECT_TRUE(
        log.waitFor({"Connection from 127.0.0.1 refused",
                     string::format("made for 127.0.0.2:%d, not 127.0.0.3:%d", port_, port_).c_str()}))
        << log.all();
    // A connection made for Y is still taken at Y.
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.3", port_);
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 8)), 9);
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{8}));
}

struct DatagramAbuse {
    const char *name;
    const char *made_for;  // host the datagram was sealed for
    const char *sent_to;
    int swap_to;            // body replaced under the credential (0: kept)
    bool twice;             // the same datagram sent again
    std::vector<int> runs;  // what the receivers ran
    const char *expect;
};

class DatagramAbuseTest : public BoundCredentialTest, public ::testing::WithParamInterface<DatagramAbuse> {};

TEST_P(DatagramAbuseTest, IsRefusedAndGoodOnesStillRun) {
    const DatagramAbuse &c = GetParam();
    if (!pair(TransListener::UDP_DGRAM))
        GTEST_SKIP() << "cannot listen on one port of 127.0.0.2 and 127.0.0.3";
    TestLog log;
    std::vector<char> d = sealed(c.made_for, 5, c.swap_to);
    sendTo(c.sent_to, d);
    if (c.twice) {
        ASSERT_TRUE(eventually([] { return Received::get().count.load() == 1; }));
        sendTo(c.sent_to, d);
    }
    EXPECT_TRUE(log.waitFor({"Datagram from 127.0.0.1 refused", c.expect})) << log.all();
    EXPECT_EQ(Received::get().snapshot(), c.runs);
    // A datagram made for Y runs at Y.
    sendTo("127.0.0.3", sealed("127.0.0.3", 70));
    ASSERT_TRUE(
        eventually([&] { return Received::get().count.load() == static_cast<int>(c.runs.size()) + 1; }));
    EXPECT_EQ(Received::get().snapshot().back(), 70);
}

INSTANTIATE_TEST_SUITE_P(
    Bad, DatagramAbuseTest,
    ::testing::Values(DatagramAbuse{"other_machine",
                                    "127.0.0.2",
                                    "127.0.0.3",
                                    0,
                                    false,
                                    {},
                                    "the credential was made for 127.0.0.2:"},
                      DatagramAbuse{
                          "swapped_body", "127.0.0.3", "127.0.0.3", 6, false, {}, "made for another body"},
                      DatagramAbuse{"replayed", "127.0.0.3", "127.0.0.3", 0, true, {5}, "Replayed"}),
    [](const ::testing::TestParamInfo<DatagramAbuse> &i) { return std::string(i.param.name); });

// A receiver on every address learns from the kernel which one a datagram was sent to.
TEST_F(BoundCredentialTest, WildcardReceiverChecksTheAddressADatagramWasSentTo) {
    x_ = std::make_unique<TransListener>(TransListener::UDP_DGRAM);
    port_ = x_->openInet(0, nullptr);
    ASSERT_GT(port_, 0);
    ASSERT_EQ(x_->start(), 0);
    TestLog log;
    sendTo("127.0.0.3", sealed("127.0.0.2", 5));
    EXPECT_TRUE(
        log.waitFor({"Datagram from 127.0.0.1 refused",
                     string::format("made for 127.0.0.2:%d, not 127.0.0.3:%d", port_, port_).c_str()}))
        << log.all();
    sendTo("127.0.0.3", sealed("127.0.0.3", 6));
    ASSERT_TRUE(eventually([] { return Received::get().count.load() == 1; }));
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{6}));
}

// A datagram binds its sender and a stamp the receiver keeps per sender: one caught and sent
// again from elsewhere is refused, and so is an older one from the same sender, which the
// credential service would take after a restart that forgot what it had seen.
TEST_F(BoundCredentialTest, DatagramsAreBoundToTheirSenderAndItsStamps) {
    if (!pair(TransListener::UDP_DGRAM))
        GTEST_SKIP() << "cannot listen on one port of 127.0.0.2 and 127.0.0.3";
    TestLog log;
    std::vector<char> caught = sealed("127.0.0.3", 5);
    sendTo("127.0.0.3", caught, true);
    EXPECT_TRUE(log.waitFor({"Datagram from 127.0.0.1 refused", "made for a datagram from 127.0.0.1:"}))
        << log.all();
    std::vector<char> older = sealed("127.0.0.3", 6, 0, true);
    std::vector<char> newer = sealed("127.0.0.3", 7, 0, true);
    sendTo("127.0.0.3", newer);
    ASSERT_TRUE(eventually([] { return Received::get().count.load() == 1; }));
    sendTo("127.0.0.3", older);
    EXPECT_TRUE(log.waitFor({"Datagram from 127.0.0.1:", "refused: a replay"})) << log.all();
    sendTo("127.0.0.3", sealed("127.0.0.3", 8, 0, true));
    ASSERT_TRUE(eventually([] { return Received::get().count.load() == 2; }));
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{7, 8}));
}

// A datagram caught before the receiver restarted is refused after it, though the receiver has
// forgotten its senders' stamps and the credential service never saw the credential (as after a
// restart of both); the sender's next datagram still runs.
TEST_F(BoundCredentialTest, DatagramCaughtBeforeTheReceiverStartedIsRefused) {
    if (!pair(TransListener::UDP_DGRAM))
        GTEST_SKIP() << "cannot listen on one port of 127.0.0.2 and 127.0.0.3";
    TestLog log;
    std::vector<char> caught = sealed("127.0.0.3", 5);
    AuthPeer::forgetDatagramSenders();
    sendTo("127.0.0.3", caught);
    EXPECT_TRUE(log.waitFor({"Datagram from 127.0.0.1:", "refused: made before this receiver started"}))
        << log.all();
    sendTo("127.0.0.3", sealed("127.0.0.3", 6, 0, true));
    ASSERT_TRUE(eventually([] { return Received::get().count.load() == 1; }));
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{6}));
}

// A datagram from a loopback address no configured machine has is no machine's, and the log
// names that address, not this host.
TEST_F(BoundCredentialTest, DatagramFromAnUnconfiguredAddressIsRefusedNamingIt) {
    if (!pair(TransListener::UDP_DGRAM))
        GTEST_SKIP() << "cannot listen on one port of 127.0.0.2 and 127.0.0.3";
    TestLog log;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_in b {
    }, a{};
    b.sin_family = a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.99", &b.sin_addr);
    inet_pton(AF_INET, "127.0.0.3", &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    ASSERT_EQ(::bind(fd, reinterpret_cast<struct sockaddr *>(&b), sizeof b), 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
    std::vector<char> body = echoBody(5), out;
    string err;
    ASSERT_TRUE(AuthPeer::sealDatagram(fd, AuthPeer::TRANSPORT_INET, body.data(), body.size(), out, err))
        << err.c_str();
    ASSERT_EQ(::send(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    ::close(fd);
    EXPECT_TRUE(log.waitFor({"Datagram from 127.0.0.99 refused: not a machine of the cluster"})) << log.all();
    sendTo("127.0.0.3", sealed("127.0.0.3", 6));
    ASSERT_TRUE(eventually([] { return Received::get().count.load() == 1; }));
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{6}));
}

TEST_F(TransTest, GarbageInsteadOfAnOpeningIsRefused) {
    TestLog log;
    auto l = tcpListener();
    auto s = rawClient(l->port(), false);
    const char junk[] = "\x80\x00\x00\x08GET / HTTP";
    ASSERT_GT(s->socket()->write(junk, sizeof junk - 1), 0);
    EXPECT_TRUE(closedByPeer(*s));
    EXPECT_TRUE(log.waitFor({"Connection from 127.0.0.1 refused"}));
}

// Records after a valid opening that the listener must refuse.
struct RecordCase {
    const char *name;
    int magic;
    unsigned int word;
    bool complete;
    const char *expect;
};

class RecordTest : public TransTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTest, BadRecordClosesTheConnectionAndTheListenerGoesOn) {
    NEED_MUNGE();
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
    ASSERT_TRUE(s->endofrecord(true));
    EXPECT_TRUE(closedByPeer(*s));
    EXPECT_TRUE(log.waitFor({c.expect, "on "})) << log.all();
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 3)), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Bad, RecordTest,
    ::testing::Values(RecordCase{"garbage", 0x12345678, 0, true, "no valid transaction record"},
                      RecordCase{"short", TransStream::HEADER_MAGIC, 0, false,
                                 "no valid transaction record"}),
    [](const ::testing::TestParamInfo<RecordCase> &i) { return std::string(i.param.name); });

// A number nobody handles, or one beyond the table: the sender reads a refusal and the connection
// serves the next transaction, so the sender never waits for an answer that will not come.
TEST_F(TransTest, UnhandledNumberIsAnsweredNotClosed) {
    NEED_MUNGE();
    TestLog log;
    auto l = tcpListener();
    auto s = rawClient(l->port());
    for (unsigned int number : {148u, 0x00ffffffu}) {
        s->encode();
        ASSERT_TRUE(TransStream::writeHeader(*s, number, ZV_PROTOCOL_VERSION));
        int payload = 5;
        ASSERT_TRUE(s->route(payload) && s->endofrecord(true));
        s->decode();
        int answer = 0;
        ASSERT_TRUE(s->route(answer) && s->skiprecord()) << "no answer to " << number;
        EXPECT_EQ(answer, TransStream::REFUSAL);
    }
    EXPECT_TRUE(log.waitFor({"Transaction 148 from", "no such transaction"})) << log.all();
    // The same connection goes on.
    s->encode();
    ASSERT_TRUE(TransStream::writeHeader(*s, ECHO_NUMBER, ZV_PROTOCOL_VERSION));
    int v = 41;
    ASSERT_TRUE(s->route(v) && s->endofrecord(true));
    s->decode();
    int r = 0;
    ASSERT_TRUE(s->route(r) && s->skiprecord());
    EXPECT_EQ(r, 42);
}

TEST_F(TransTest, RequestNamingAnotherUserIsRefusedByTheFilter) {
    NEED_MUNGE_ANY_USER();
    TestLog log;
    auto l = tcpListener();
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    // Another user than the one running the test, whoever that is.
    std::string other = self_name() == "nobody" ? "daemon" : "nobody";
    EXPECT_EQ(send_one(q, new EchoOrder(USER_NUMBER, 10, 0, other.c_str())), TransStream::REFUSAL);
    EXPECT_TRUE(log.waitFor({"Request for user " + other + " refused", self_name()}));
    EXPECT_EQ(send_one(q, new EchoOrder(USER_NUMBER, 10, 0, self_name().c_str())), 11);
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{10}));
}

TEST_F(TransTest, HangingPeerIsCutOffAfterTheTimeOut) {
    TestLog log;
    int saved = NetRecordStream::timeout_interval;
    NetRecordStream::timeout_interval = 1;
    auto l = tcpListener();
    auto s = rawClient(l->port(), false);  // takes the nonce, sends no opening
    char c;
    s->socket()->setTimeout(20);
    EXPECT_LE(s->socket()->read(&c, 1), 0);  // the listener gives up on us and closes
    EXPECT_TRUE(log.waitFor({"Connection from 127.0.0.1 refused"}));
    NetRecordStream::timeout_interval = saved;
}

// A peer that takes connections into its backlog and never sends its nonce (a listener going
// away, or not serving yet): the opening fails once a connection could have been made, not after
// the whole time-out of an answer, so the order ends by its retry rule and later orders go on; the
// line names the lane and how long the opening took.
TEST_F(TransTest, AnOpeningThatGetsNoNonceFailsWithinTheConnectTime) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len), 0);
    int port = ntohs(a.sin_port);
    int saved = NetRecordStream::timeout_interval, connect = MachineQueue::connect_timeout,
        slow = MachineQueue::slow_exchange_ms;
    // An answer may take far longer than the test waits for the order's end.
    NetRecordStream::timeout_interval = 3600;
    MachineQueue::connect_timeout = 1;
    MachineQueue::slow_exchange_ms = 500;
    TestLog log;
    {
        MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
        q.setLane(3);
        EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 5, 0)), -1)
            << "the opening waited out the answer time";
        const std::string dest = "to 127.0.0.1 port " + std::to_string(port) + " lane 3 took";
        EXPECT_TRUE(log.waitFor({"MachineQueue: the opening of an order", dest, "ms and failed"}))
            << log.all();
        EXPECT_TRUE(log.waitFor({"giving up on TestEcho", "lane 3 after 1 attempts", "no valid nonce"}))
            << log.all();
    }
    NetRecordStream::timeout_interval = saved;
    MachineQueue::connect_timeout = connect;
    MachineQueue::slow_exchange_ms = slow;
    ::close(fd);
}

// Work between clusters: a transaction the table keeps for the secure port is refused on the
// plain one, and the TLS listener takes it from a peer whose certificate and address agree and
// nothing else.
namespace {

struct SecurePort {
    explicit SecurePort(int n) : number(n) {
        CommandTable::theTable().setPorts(n, CommandTable::SECURE_ONLY);
    }
    ~SecurePort() { CommandTable::theTable().setPorts(number, CommandTable::PLAIN); }
    int number;
};

// One echo over TLS from the given key directory: the answer, or -1 when refused or cut.
int tlsEcho(int port, SslSecurity &mine, int number, int value) {
    int fd = -1;
    FileDesc *raw = MachineQueue::connectTo(MachineQueue::INET_QUEUE, "127.0.0.1", port, SOCKET_STREAM, 10);
    if (!raw) return -1;
    fd = raw->release();
    delete raw;
    SSL_CTX *ctx = mine.context();
    SslFileDesc *d = new SslFileDesc(fd, ctx, false);
    SSL_CTX_free(ctx);
    d->setTimeout(10);
    TransStream s(d, 4096u, 4096u, 10);
    s.setOwnsSocket(true);
    if (d->handshake() != 0) return -1;
    s.decode();
    s.skiprecord();  // a fresh reader's start
    s.encode();
    if (!TransStream::writeHeader(s, static_cast<unsigned int>(number), ZV_PROTOCOL_VERSION)) return -1;
    if (!s.route(value) || !s.endofrecord(true)) return -1;
    s.decode();
    int answer = -1;
    if (!s.route(answer) || !s.skiprecord()) return -1;
    return answer;
}

}  // namespace

TEST_F(TransTest, SecureOnlyWorkIsTakenOverTlsAlone) {
    NEED_MUNGE();
    TestLog log;
    makeClusterKeys(dir + "/A");
    makeClusterKeys(dir + "/B");
    makeClusterKeys(dir + "/X");
    ASSERT_EQ(
        system(("cp " + dir + "/A/cert.pem " + dir + "/B/authorized/A.pem && cp " + dir + "/B/cert.pem " +
                dir + "/A/authorized/B.pem && cp " + dir + "/B/cert.pem " + dir + "/X/authorized/B.pem")
                   .c_str()),
        0);
    SslSecurity a, b, x;
    std::string why;
    ASSERT_EQ(a.initializeSsl(dir + "/A", "", why), 0) << why;
    ASSERT_EQ(b.initializeSsl(dir + "/B", "", why), 0) << why;
    ASSERT_EQ(x.initializeSsl(dir + "/X", "", why), 0) << why;
    SecurePort only(ECHO_NUMBER);

    // The plain port: refused, nothing run.
    auto plain = tcpListener();
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", plain->port());
    EXPECT_NE(send_one(q, new EchoOrder(ECHO_NUMBER, 3)), 4);
    EXPECT_TRUE(log.waitFor({"Transaction 101 from", "on the secure port only"})) << log.all();

    // B's secure listener knows A at 127.0.0.1 only.
    TransListener tls(TransListener::TCP_STREAM);
    std::string allowed = "127.0.0.1";
    tls.useTls(&b, [&](const std::string &cluster, const std::string &addr, std::string &w) -> ZvMachine * {
        if (cluster != "A" || addr != allowed) {
            w = "host " + addr + " is not one cluster " + cluster + " lists";
            return nullptr;
        }
        return AuthPeer::localMachine();
    });
    ASSERT_GT(tls.openInet(0, "127.0.0.1"), 0);
    ASSERT_EQ(tls.start(), 0);
    EXPECT_EQ(tlsEcho(tls.port(), a, ECHO_NUMBER, 41), 42);
    EXPECT_EQ(tlsEcho(tls.port(), a, USER_NUMBER, 1), TransStream::REFUSAL)
        << "the secure port takes nothing else";
    EXPECT_TRUE(log.waitFor({"Transaction 102 from cluster A", "not taken on the secure port"})) << log.all();
    EXPECT_EQ(tlsEcho(tls.port(), x, ECHO_NUMBER, 5), -1) << "an unknown certificate";
    EXPECT_TRUE(log.waitFor({"refused: the TLS handshake failed"})) << log.all();
    allowed = "127.0.0.2";
    EXPECT_EQ(tlsEcho(tls.port(), a, ECHO_NUMBER, 7), -1) << "A's certificate from a host A does not list";
    EXPECT_TRUE(log.waitFor({"(cluster A)", "is not one cluster A lists"})) << log.all();
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{41}));
    tls.stop();
}
