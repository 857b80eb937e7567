// Proof of identity: credentials of a private credential daemon (who made them, replays, other
// keys, garbage) and the kernel's word on local sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestLog.h"
#include "TestMunged.h"
#include "security/AuthPeer.h"
#include "security/AuthSettings.h"
#include "security/MungeCredential.h"
#include "security/PeerCred.h"

namespace {

// Two daemons serve the whole suite and are reached through static pointers. Both run or both
// pointers are null, and null is what makes SetUp skip each test.
class MungeTest : public ::testing::Test {
protected:
    static zvtest::TestMunged *daemon1;
    static zvtest::TestMunged *daemon2;  // another key
    static std::string why;
    static void SetUpTestSuite() {
        daemon1 = new zvtest::TestMunged;
        daemon2 = new zvtest::TestMunged;
        // If either start fails, both daemons are dropped, because the tests with a foreign key
        // need the pair. The reason stays in why for the skip message.
        if (!daemon1->start(&why) || !daemon2->start(&why)) {
            delete daemon1;
            delete daemon2;
            daemon1 = daemon2 = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete daemon1;
        delete daemon2;
        daemon1 = daemon2 = nullptr;
    }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies may use the daemons
        // without a null check.
        if (!daemon1) GTEST_SKIP() << why;
    }
    static string sock(zvtest::TestMunged *d) { return string(d->socket().c_str()); }
};

zvtest::TestMunged *MungeTest::daemon1 = nullptr;
zvtest::TestMunged *MungeTest::daemon2 = nullptr;
std::string MungeTest::why;

}  // namespace

TEST_F(MungeTest, CredentialNamesItsMakerOnce) {
    string cred, err, payload;
    ASSERT_TRUE(MungeCredential::encode(sock(daemon1), "hello", cred, err)) << err.c_str();
    // Starts from a value that is unlikely to be the real id, so a decode that leaves it untouched
    // shows up.
    uid_t uid = 12345;
    gid_t gid = 12345;
    ASSERT_TRUE(MungeCredential::decode(sock(daemon1), cred, uid, gid, payload, err)) << err.c_str();
    EXPECT_EQ(uid, geteuid());
    EXPECT_EQ(gid, getegid());
    EXPECT_EQ(payload, "hello");
    // A second use of the same credential is a replay.
    EXPECT_FALSE(MungeCredential::decode(sock(daemon1), cred, uid, gid, payload, err));
    // Leaving out the first letter lets both "Replay" and "replay" match.
    EXPECT_NE(err.find("eplay"), -1) << err.c_str();
}

TEST_F(MungeTest, ForeignAndBrokenCredentialsAreRefused) {
    string good, err;
    ASSERT_TRUE(MungeCredential::encode(sock(daemon2), "x", good, err));
    // The cases run from empty text over the bare prefix and a prefix with a body to text without
    // any prefix.
    const char *cases[] = {
        "", "MUNGE:", "MUNGE:AwQFAAB0aGlzIGlzIG5vdCBhIGNyZWRlbnRpYWw=:", "not a credential at all"};
    uid_t u;
    gid_t g;
    string payload;
    // The credential is well formed and fresh, so only the key of the other daemon can be the
    // ground for refusal.
    EXPECT_FALSE(MungeCredential::decode(sock(daemon1), good, u, g, payload, err));  // made with another key
    for (const char *c : cases)
        EXPECT_FALSE(MungeCredential::decode(sock(daemon1), c, u, g, payload, err)) << c;
}

TEST_F(MungeTest, NoServiceNoCredential) {
    string cred, err;
    // No socket exists at this path, so encoding has to fail and must also say why.
    EXPECT_FALSE(MungeCredential::encode("/nonexistent/munge.socket", "x", cred, err));
    EXPECT_FALSE(err.empty());
}

TEST(PeerCredTest, StreamPeerIsThisProcess) {
    int sv[2];
    // This process makes both ends, so the kernel must report its own ids and pid as the peer's.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    uid_t u;
    gid_t g;
    pid_t p;
    ASSERT_TRUE(PeerCred::ofStream(sv[0], u, g, p));
    EXPECT_EQ(u, geteuid());
    EXPECT_EQ(g, getegid());
    EXPECT_EQ(p, getpid());
    close(sv[0]);
    close(sv[1]);
}

TEST(PeerCredTest, DatagramsCarryTheSendersIds) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
    // Enabled on the receiving end before the write, as Linux attaches the sender's ids when the
    // datagram is sent.
    ASSERT_TRUE(PeerCred::enableDgramCredentials(sv[0]));
    ASSERT_EQ(write(sv[1], "ping", 4), 4);
    char buf[16];
    // The starting values differ from what is expected in an ordinary run, so results that were
    // never filled in are noticed.
    uid_t u = 1;
    gid_t g = 1;
    pid_t p = 0;
    bool known = false;
    EXPECT_EQ(PeerCred::recvDgram(sv[0], buf, sizeof buf, u, g, p, known), 4);
    EXPECT_TRUE(known);
    EXPECT_EQ(u, geteuid());
    EXPECT_EQ(p, getpid());
    close(sv[0]);
    close(sv[1]);
}

TEST(AuthPeerTest, AddressTexts) {
    struct sockaddr_in in {};
    in.sin_family = AF_INET;
    // The bytes 0a 00 00 05 in network order read 10.0.0.5.
    in.sin_addr.s_addr = htonl(0x0a000005);
    EXPECT_EQ(AuthPeer::addressText(reinterpret_cast<struct sockaddr *>(&in), sizeof in), "10.0.0.5");
    struct sockaddr_in6 in6 {};
    in6.sin6_family = AF_INET6;
    // Bytes 10 and 11 set to 0xff mark an IPv4 address mapped into IPv6, ::ffff:192.168.0.7. Byte
    // 14 stays 0 from the initializer and gives the third number. The text must be the plain IPv4
    // form.
    in6.sin6_addr.s6_addr[10] = 0xff;
    in6.sin6_addr.s6_addr[11] = 0xff;
    in6.sin6_addr.s6_addr[12] = 192;
    in6.sin6_addr.s6_addr[13] = 168;
    in6.sin6_addr.s6_addr[15] = 7;
    EXPECT_EQ(AuthPeer::addressText(reinterpret_cast<struct sockaddr *>(&in6), sizeof in6), "192.168.0.7");
    // An address of no configured machine has no machine.
    EXPECT_EQ(AuthPeer::machineForAddress("203.0.113.77"), nullptr);
}

TEST(AuthSettingsTest, AuthenticationOffIsAnnounced) {
    zvtest::TestLog log;
    AuthSettings::setEnabled(false);
    EXPECT_FALSE(AuthSettings::warnIfDisabled());
    EXPECT_TRUE(log.waitFor({"ZV_AUTHENTICATION is false", "for tests only"}));
    AuthSettings::setEnabled(true);
    // Drops the lines of the disabled case, so the empty log below speaks for the enabled case
    // alone.
    log.clear();
    EXPECT_TRUE(AuthSettings::warnIfDisabled());
    EXPECT_TRUE(log.lines().empty());
    // The setting is static and would otherwise carry over into later tests of the process.
    AuthSettings::reset();
}
