// A daemon's connection to a peer stays open and authenticated for its next order: orders sent one
// at a time share one opening, and whatever ended the connection meanwhile (the peer restarted, let
// it idle out, made room for another, or it grew too old) costs a new opening, never an order.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "ClusterKeys.h"
#include "SuiteMunged.h"
#include "TempDir.h"
#include "TestLog.h"
#include "TestTransactions.h"
#include "fwork/CommandDriver.h"
#include "fwork/InboundTransAction.h"
#include "fwork/MachineQueue.h"
#include "fwork/TransListener.h"
#include "security/AuthPeer.h"
#include "security/SslSecurity.h"
#include "stream/NetRecordStream.h"
#include "thread/ZvClock.h"

using namespace zvtest;

namespace {

// 107: the first time, resets the connection before it acts or answers, as a peer's end does that
// goes just as the next request is on its way; later ones are echoes.
// With resets off it acts on the request first and then closes in the plain way, without an
// answer: its sender cannot tell whether it was taken.
enum { DROP_ONCE_NUMBER = 107 };
std::atomic<int> drops_left{0};
std::atomic<bool> drop_with_reset{true};

class DropOnceCommand : public InboundTransAction {
public:
    DropOnceCommand(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override {
        if (drops_left.fetch_sub(1) > 0) {
            int v;
            readValue(*stream_, v);
            if (!drop_with_reset) {
                Received::get().add(v);
                return status_ = 0;
            }
            struct linger now {
                1, 0
            };
            setsockopt(stream_->get_fd(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
            return status_ = 0;  // the listener closes the connection, which resets it
        }
        return echo(*stream_, status_);
    }
};

// Sends one order and waits for its end: the answer, -1 when given up, -2 when it did not end.
int send_one(MachineQueue &q, EchoOrder *o) {
    Event ev;
    EchoOrder::watch(o, &ev);
    q.enQueue(o, nullptr);
    if (!eventually([&] { return ev.posted(); })) {
        q.stop();
        return -2;
    }
    return ev.code();
}

std::unique_ptr<TransListener> listener(int port = 0) {
    auto l = std::make_unique<TransListener>(TransListener::TCP_STREAM);
    EXPECT_GT(l->openInet(port, "127.0.0.1"), 0);
    EXPECT_EQ(l->start(), 0);
    return l;
}

}  // namespace

class KeptTest : public ::testing::Test {
protected:
    static SuiteMunged suite;

    static void SetUpTestSuite() {
        suite.start();
        registerTestCommands();
        CommandTable::theTable().registerCommand(DROP_ONCE_NUMBER, "TestDropOnce",
                                                 &CommandDriver<DropOnceCommand>::run);
        shortNetworkWaits();
    }
    static void TearDownTestSuite() { suite.stop(); }
    void SetUp() override {
        if (!suite.ok) GTEST_SKIP() << suite.why;
        if (geteuid() != 0) GTEST_SKIP() << "daemon orders need a root sender; run the tests as root";
        Received::get().clear();
        drops_left = 0;
        drop_with_reset = true;
    }
    void TearDown() override {
        MachineQueue::keep_idle_ms = 5000;
        MachineQueue::keep_age_ms = 60000;
        TransListener::idle_wait = 30;
        TransListener::max_connections = 1000;
        if (ZvClock::driven()) ZvClock::release();
    }
};

SuiteMunged KeptTest::suite;

TEST_F(KeptTest, OrdersSentOneAtATimeShareOneOpeningAndAStopEndsIt) {
    TestLog log;
    auto l = listener();
    auto q = std::make_unique<MachineQueue>(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    for (int v : {1, 2, 3}) EXPECT_EQ(send_one(*q, new EchoOrder(ECHO_NUMBER, v)), v + 1);
    EXPECT_EQ(l->acceptedOpenings(), 1);
    EXPECT_EQ(l->activeConnections(), 1);
    // A stopped queue ends its connection with an end of transmission: the listener lets it go
    // without a complaint.
    q->stop();
    EXPECT_TRUE(eventually([&] { return l->activeConnections() == 0; }));
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(log.matching("Connection from").empty()) << log.all();
}

// What happens to the kept connection between the first order and the second.
struct Between {
    const char *name;
    void (*before)();  // before the first order (null: nothing)
    void (*event)(std::unique_ptr<TransListener> &l);
    int second_number;  // the second order's transaction
    int openings;       // openings the (last) listener saw in all
};

class KeptBetweenTest : public KeptTest, public ::testing::WithParamInterface<Between> {};

TEST_P(KeptBetweenTest, EachOrderGoesThroughOnceAuthenticated) {
    const Between &c = GetParam();
    if (c.before) c.before();
    auto l = listener();
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    // The second order may not be tried again by its own rule: only the library's new connection
    // after a kept one ended can carry it.
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 10, 0)), 11);
    c.event(l);
    EXPECT_EQ(send_one(q, new EchoOrder(c.second_number, 20, 0)), 21);
    EXPECT_EQ(l->acceptedOpenings(), c.openings);
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{10, 20}));
}

INSTANTIATE_TEST_SUITE_P(
    Kept, KeptBetweenTest,
    ::testing::Values(Between{"still_open", nullptr, [](std::unique_ptr<TransListener> &) {}, ECHO_NUMBER, 1},
                      Between{"peer_restarted", nullptr,
                              [](std::unique_ptr<TransListener> &l) {
                                  int port = l->port();
                                  l.reset();
                                  l = listener(port);
                              },
                              ECHO_NUMBER, 1},
                      Between{"closed_by_the_peer_while_idle",
                              [] {
                                  // The listener's wait ends first.
                                  TransListener::idle_wait = 1;
                                  MachineQueue::keep_idle_ms = 3600 * 1000;
                              },
                              [](std::unique_ptr<TransListener> &l) {
                                  EXPECT_TRUE(eventually([&] { return l->activeConnections() == 0; }));
                              },
                              ECHO_NUMBER, 2},
                      Between{"older_than_the_age_bound", nullptr,
                              [](std::unique_ptr<TransListener> &) {
                                  // Idle time alone would not end it: its age does.
                                  MachineQueue::keep_idle_ms = 3600 * 1000;
                                  ZvClock::drive();
                                  ZvClock::advance_ms(MachineQueue::keep_age_ms);
                              },
                              ECHO_NUMBER, 2},
                      Between{"reset_by_the_peer_as_the_order_went", nullptr,
                              [](std::unique_ptr<TransListener> &) { drops_left = 1; }, DROP_ONCE_NUMBER, 2}),
    [](const ::testing::TestParamInfo<Between> &i) { return std::string(i.param.name); });

TEST_F(KeptTest, AnOrderThePeerMayHaveTakenIsLeftToItsOwnRetryRule) {
    auto l = listener();
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 10, 0)), 11);
    drops_left = 1;
    drop_with_reset = false;
    // Its peer took it and ended the connection without an answer: not sent again, as it allows
    // no second try.
    EXPECT_EQ(send_one(q, new EchoOrder(DROP_ONCE_NUMBER, 20, 0)), -1);
    EXPECT_EQ(l->acceptedOpenings(), 1);
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{10, 20}));
}

// An order to a port that serves one connection to its end (a command's answer port).
class OneConnectionOrder : public EchoOrder {
public:
    using EchoOrder::EchoOrder;
    bool keepsConnection() const override { return false; }
};

TEST_F(KeptTest, AnOrderToAOneConnectionPortEndsItsConnection) {
    MachineQueue::keep_idle_ms = 3600 * 1000;  // only the order can end the connection
    auto l = listener();
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 1)), 2);
    EXPECT_EQ(send_one(q, new OneConnectionOrder(ECHO_NUMBER, 2)), 3);
    EXPECT_EQ(l->acceptedOpenings(), 1) << "it went on the kept connection";
    EXPECT_TRUE(eventually([&] { return l->activeConnections() == 0; })) << "and ended it";
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 3)), 4);
    EXPECT_EQ(l->acceptedOpenings(), 2);
}

TEST_F(KeptTest, AnIdleConnectionMakesRoomForANewOne) {
    // One authenticated connection at a time: the idle one of a gives way to b's, and a's next
    // order goes on a new connection, which then takes b's place.
    TransListener::max_connections = 2;
    auto l = listener();
    MachineQueue a(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    MachineQueue b(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    EXPECT_EQ(send_one(a, new EchoOrder(ECHO_NUMBER, 1, 0)), 2);
    EXPECT_EQ(send_one(b, new EchoOrder(ECHO_NUMBER, 2, 0)), 3);
    EXPECT_EQ(send_one(a, new EchoOrder(ECHO_NUMBER, 3, 0)), 4);
    EXPECT_EQ(send_one(b, new EchoOrder(ECHO_NUMBER, 4, 0)), 5);
    EXPECT_EQ(l->acceptedOpenings(), 4);
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(KeptTest, OrdersBetweenClustersShareOneHandshakeUntilThePeerRestarts) {
    TempDir tmp{"zv-kept"};
    std::string dir = tmp.path();
    makeClusterKeys(dir + "/A");
    makeClusterKeys(dir + "/B");
    ASSERT_EQ(system(("cp " + dir + "/A/cert.pem " + dir + "/B/authorized/A.pem && cp " + dir +
                      "/B/cert.pem " + dir + "/A/authorized/B.pem")
                         .c_str()),
              0);
    SslSecurity a, b;
    std::string why;
    ASSERT_EQ(a.initializeSsl(dir + "/A", "", why), 0) << why;
    ASSERT_EQ(b.initializeSsl(dir + "/B", "", why), 0) << why;
    auto secure = [&](int port) {
        auto l = std::make_unique<TransListener>(TransListener::TCP_STREAM);
        l->useTls(&b, [](const std::string &cluster, const std::string &, std::string &w) -> ZvMachine * {
            if (cluster == "A") return AuthPeer::localMachine();
            w = "not cluster A";
            return nullptr;
        });
        EXPECT_GT(l->openInet(port, "127.0.0.1"), 0);
        EXPECT_EQ(l->start(), 0);
        return l;
    };
    // Work between clusters is taken on the secure port alone.
    struct SecureOnly {
        SecureOnly() { CommandTable::theTable().setPorts(ECHO_NUMBER, CommandTable::SECURE_ONLY); }
        ~SecureOnly() { CommandTable::theTable().setPorts(ECHO_NUMBER, CommandTable::PLAIN); }
    } only;
    auto l = secure(0);
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    q.useTls(&a, "B");
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 1, 0)), 2);
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 2, 0)), 3);
    EXPECT_EQ(l->acceptedOpenings(), 1);
    int port = l->port();
    l.reset();
    l = secure(port);
    EXPECT_EQ(send_one(q, new EchoOrder(ECHO_NUMBER, 3, 0)), 4);
    EXPECT_EQ(l->acceptedOpenings(), 1);
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{1, 2, 3}));
}
