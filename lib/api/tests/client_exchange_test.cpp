// The one client exchange against a scripted peer: a well-formed answer, and the peers a command
// must survive (garbage, a bare integer, an endless answer, silence, nobody listening).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "LoopbackBlocks.h"
#include "SuiteMunged.h"
#include "TempDir.h"
#include "TestPeer.h"
#include "api/ClientExchange.h"
#include "config/ConfigGeneration.h"
#include "config/HostsFile.h"
#include "config/ZvConfig.h"
#include "model/core/Element.h"
#include "security/AuthSettings.h"
#include "stream/NetRecordStream.h"
#include "stream/ZvStream.h"

using namespace zvtest;

namespace {

// Runs ClientExchange in the test process against a TestPeer on a loopback address. The fixture
// installs a configuration that knows two machines, c1 for the client and p1 for the peer; serve()
// scripts the reply to transaction 31 and returns the port. A test queries that port and checks
// three results together: the status, the elements collected and the ending integer. The script
// runs on the peer's own thread, so what it shares with a test must be atomic or captured by
// value.
constexpr int QUERY = 31;

class ClientExchangeTest : public ::testing::Test {
protected:
    // One object serves both this suite and the parametrised one derived from it, so a full run
    // calls start() and stop() on it once for each suite.
    static SuiteMunged suite;
    static void SetUpTestSuite() { suite.start(); }
    static void TearDownTestSuite() { suite.stop(); }

    void SetUp() override {
        if (!suite.ok) GTEST_SKIP() << suite.why;
        AuthSettings::setEnabled(true);
        std::string block = zvtest::loopback_block("127.21");
        client_addr = block + "5";
        peer_addr = block + "6";
        hosts = tmp.path() + "/hosts";
        // The temporary stream is closed at the end of this statement, so the hosts file is
        // complete before the configuration that names it is loaded.
        std::ofstream(hosts) << client_addr << " c1\n" << peer_addr << " p1\n";
        std::string cfg = "MACHINE_LIST = c1 p1\nHOSTS_FILE = " + hosts + "\n";
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText(cfg.c_str(), "", "c1");
        ZvConfig::install(g);
        peer = std::make_unique<TestPeer>("p1", peer_addr);
    }

    // The peer answers 31 with what write puts on the stream (no end of record added).
    int serve(std::function<bool(ZvStream &)> write) {
        // Captured by value because the peer calls the script after serve() has returned.
        peer->leg(QUERY, "Query", TestPeer::fields("e"), [write](ZvStream &s, const PeerRecord &, int) {
            s.encode();
            return write(s);
        });
        return peer->listen(0);
    }

    // Declared first and so destroyed last, after the peer has gone.
    TempDir tmp{"zv-exchange"};
    std::string client_addr, peer_addr, hosts;
    std::unique_ptr<TestPeer> peer;
};

SuiteMunged ClientExchangeTest::suite;

// Sends v as an integer element and closes the record, the way a complete answer ends. A failed
// encode skips the end of record, but the element is released either way.
bool endWith(ZvStream &s, int v) {
    Element *e = Element::allocate_int(v);
    bool ok = Element::route_encode(s, e) && s.endofrecord(true);
    e->deallocate();
    return ok;
}

TEST_F(ClientExchangeTest, ReadsElementsUpToTheEndingIntegerAndTheRequestArrivesAuthenticated) {
    int port = serve([](ZvStream &s) {
        for (const char *t : {"one", "two"}) {
            Element *e = Element::allocate_string(t);
            bool ok = Element::route_encode(s, e);
            e->deallocate();
            if (!ok) return false;
        }
        return endWith(s, 1);
    });
    ASSERT_GT(port, 0);
    ClientExchange x(QUERY, 2);
    // The hosts file gives this address the name c1, which the peer's record must show as the
    // sender.
    x.setSourceAddress(client_addr);
    Element *req = Element::allocate_string("what");
    std::vector<Element *> got;
    int ending = -1;
    ASSERT_EQ(x.query(peer_addr, port, req, got, ending), ClientExchange::EX_OK) << x.errorText();
    req->deallocate();
    ASSERT_EQ(got.size(), 2u);
    string a, b;
    got[0]->to_string(a);
    got[1]->to_string(b);
    EXPECT_STREQ(a.c_str(), "one");
    EXPECT_STREQ(b.c_str(), "two");
    EXPECT_EQ(ending, 1);
    // query() leaves the collected elements to the caller, who releases them.
    for (Element *e : got) zv_release_element(e);

    ASSERT_TRUE(peer->waitFor(QUERY));
    std::vector<PeerRecord> recs = peer->records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].from, "c1");
    EXPECT_EQ(recs[0].uid, static_cast<int>(geteuid()));
    ASSERT_EQ(recs[0].elements.size(), 1u);
    string what;
    recs[0].elements[0]->to_string(what);
    EXPECT_STREQ(what.c_str(), "what");
}

struct BadPeer {
    const char *name;
    std::function<bool(ZvStream &)> write;
    int expected;
};

// Lets the Silent script leave early instead of waiting 600 times 50 ms, 30 seconds. The test
// clears it before the query and sets it afterwards, while the script polls it on another thread.
std::atomic<bool> g_release{false};

class ClientExchangeBadPeerTest : public ClientExchangeTest, public ::testing::WithParamInterface<BadPeer> {};

TEST_P(ClientExchangeBadPeerTest, EndsWithItsStatusNeverAHang) {
    int port = serve(GetParam().write);
    ASSERT_GT(port, 0);
    ClientExchange x(QUERY, 2);
    x.setReadTimeout(2);
    // The two caps are tripped by different cases. Strings of 4000 characters pass 65536 bytes at
    // the 17th (68000), far below 1000 elements; one-character strings reach 1000 elements first,
    // as long as each takes 65 bytes or less on the stream.
    x.setAnswerCap(64 * 1024);
    x.setElementCap(1000);
    x.setSourceAddress(client_addr);
    std::vector<Element *> got;
    // A value no script sends, so the check below proves that a failed query leaves ending
    // untouched.
    int ending = -7;
    g_release = false;
    Element *req = Element::allocate_int(0);
    int rc = x.query(peer_addr, port, req, got, ending);
    req->deallocate();
    g_release = true;
    EXPECT_EQ(rc, GetParam().expected) << x.errorText();
    EXPECT_EQ(ending, -7);
    EXPECT_FALSE(x.errorText().empty());
    for (Element *e : got) zv_release_element(e);
}

// Writes until the client hangs up, bounded so that the peer's thread always ends.
bool endless(ZvStream &s, int bytes_each) {
    std::string text(static_cast<size_t>(bytes_each), 'x');
    for (int i = 0; i < 200000; i++) {
        Element *e = Element::allocate_string(text.c_str());
        bool ok = Element::route_encode(s, e);
        e->deallocate();
        if (!ok) return false;
    }
    return true;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ClientExchangeBadPeerTest,
    ::testing::Values(
        // The refusal of the framework: an XDR integer, no element.
        BadPeer{"BareInteger",
                [](ZvStream &s) {
                    int one = 1;
                    return s.route(one) && s.endofrecord(true);
                },
                ClientExchange::EX_READ},
        BadPeer{"Garbage",
                [](ZvStream &s) {
                    unsigned int junk[4] = {0xdeadbeef, 0x7fffffff, 3, 0};
                    for (unsigned int &w : junk)
                        if (!s.route(w)) return false;
                    return s.endofrecord(true);
                },
                ClientExchange::EX_READ},
        BadPeer{"CutShort",
                [](ZvStream &s) {
                    // Announces a string and ends the record before its content.
                    int type = ZV_STRING_TYPE;
                    return s.route(type) && s.endofrecord(true);
                },
                ClientExchange::EX_READ},
        BadPeer{"EndlessBytes", [](ZvStream &s) { return endless(s, 4000); }, ClientExchange::EX_TOO_LARGE},
        BadPeer{"EndlessElements", [](ZvStream &s) { return endless(s, 1); }, ClientExchange::EX_TOO_LARGE},
        BadPeer{"Silent",
                [](ZvStream &) {
                    // Holds the connection open without a word until well past the client's time-out.
                    for (int i = 0; i < 600 && !g_release.load(); i++) usleep(50000);
                    return true;
                },
                ClientExchange::EX_TIMED_OUT}),
    [](const ::testing::TestParamInfo<BadPeer> &i) { return std::string(i.param.name); });

// Listening first yields a port number that was just usable; destroying the peer then leaves an
// address and port where the connection must fail.
TEST_F(ClientExchangeTest, NobodyListeningIsAConnectFailure) {
    int port = serve([](ZvStream &s) { return endWith(s, 0); });
    ASSERT_GT(port, 0);
    peer.reset();  // the port is closed again
    ClientExchange x(QUERY, 2);
    std::vector<Element *> got;
    int ending = -1;
    EXPECT_EQ(x.query(peer_addr, port, nullptr, got, ending), ClientExchange::EX_CONNECT);
    EXPECT_NE(x.errorText().find(peer_addr), std::string::npos) << x.errorText();
}

}  // namespace
