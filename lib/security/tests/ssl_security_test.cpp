// Connections between clusters: real TLS handshakes over a socket pair with keys made by the
// openssl command, the way an administrator makes them.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "TempDir.h"
#include "security/SslSecurity.h"
#include "stream/SslFileDesc.h"

namespace {

// A self-signed ed25519 certificate and its key in dir (key 0600).
void makeKeys(const std::string &dir, const std::string &cn) {
    // The mkdir makes dir along with its authorized directory. The mode matters: a key file of
    // mode 0644 is refused by the set-up, as a test below shows.
    std::string cmd = "mkdir -p " + dir +
                      "/authorized && openssl req -x509 -newkey ed25519 -nodes -days 2 -subj /CN=" + cn +
                      " -keyout " + dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null && chmod 0600 " +
                      dir + "/key.pem";
    // A failed ASSERT returns from this helper only; the calling test is marked failed but goes
    // on.
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

// The file name gives the cluster its name, not the certificate's subject: the certificate made
// for clusterA is copied as A.pem, and its peer is then expected to be "A".
void authorize(const std::string &dir, const std::string &cluster, const std::string &from) {
    std::string cmd = "cp " + from + "/cert.pem " + dir + "/authorized/" + cluster + ".pem";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

struct Outcome {
    // Starts as a failure, so a side that never reaches its handshake cannot pass for connected.
    int rc = -1;
    std::string cluster, error, got;
};

// One connection: the server side accepts, reads a record and answers it.
void talk(SSL_CTX *server, SSL_CTX *client, Outcome &srv, Outcome &cli) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The server needs its own thread, since each side's handshake waits for messages from the
    // other.
    std::thread t([&] {
        SslFileDesc s(sv[0], server, true);
        // Bounds the waits, so a silent peer ends in a failed test and not in a hang.
        s.setTimeout(10);
        srv.rc = s.handshake();
        srv.error = s.error();
        if (srv.rc != 0) return;
        srv.cluster = SslSecurity::peerCluster(s.ssl());
        std::string in(3 + 200000, '\0');
        // Needs the full length and nothing but x after the three-byte prefix. On a short or
        // altered record srv.got stays empty and the client gets a bare "ack ".
        if (s.read_fully(&in[0], static_cast<int>(in.size())) == static_cast<int>(in.size()) &&
            in.find_first_not_of('x', 3) == std::string::npos)
            srv.got = in.substr(0, 3);
        std::string answer = "ack " + srv.got;
        s.write(answer.data(), static_cast<int>(answer.size()));
    });
    {
        SslFileDesc c(sv[1], client, false);
        c.setTimeout(10);
        cli.rc = c.handshake();
        cli.error = c.error();
        if (cli.rc == 0) {
            cli.cluster = SslSecurity::peerCluster(c.ssl());
            // A record larger than the engine's buffers goes through whole.
            std::string big(200000, 'x');
            std::string out = "137" + big;
            c.write(out.data(), static_cast<int>(out.size()));
            char buf[64];
            // The expected answer, "ack 137", is 7 bytes and fits the buffer; an error or end of
            // stream leaves cli.got empty.
            int n = c.read(buf, sizeof buf);
            if (n > 0) cli.got.assign(buf, n);
        }
    }
    // The thread writes srv, so the caller may look at it only after the join.
    t.join();
}

class Tls : public ::testing::Test {
protected:
    void SetUp() override {
        makeKeys(a_, "clusterA");
        makeKeys(b_, "clusterB");
        makeKeys(x_, "stranger");
        // Trust is set up in both directions: each directory holds the other's certificate under
        // the name it knows it by. Nobody authorizes the stranger here; tests that need it do so
        // themselves.
        authorize(a_, "B", b_);
        authorize(b_, "A", a_);
    }
    // Must stay declared before the three paths, which are built from it in declaration order.
    zvtest::TempDir tmp_{"zvssl"};
    std::string a_ = tmp_ / "A", b_ = tmp_ / "B", x_ = tmp_ / "X";
};

TEST_F(Tls, EachSideNamesTheOthersCluster) {
    SslSecurity sa, sb;
    std::string why;
    ASSERT_EQ(sa.initializeSsl(a_, "", why), 0) << why;
    // One side names a cipher suite and the other passes none; the two must still agree on one.
    ASSERT_EQ(sb.initializeSsl(b_, "TLS_AES_256_GCM_SHA384", why), 0) << why;
    SSL_CTX *ca = sa.context(), *cb = sb.context();
    Outcome srv, cli;
    talk(cb, ca, srv, cli);
    EXPECT_EQ(srv.rc, 0) << srv.error;
    EXPECT_EQ(cli.rc, 0) << cli.error;
    EXPECT_EQ(srv.cluster, "A");
    EXPECT_EQ(cli.cluster, "B");
    EXPECT_EQ(srv.got, "137");
    EXPECT_EQ(cli.got, "ack 137");
    // The test gives back each context it took from context().
    SSL_CTX_free(ca);
    SSL_CTX_free(cb);
}

TEST_F(Tls, AnUnknownCertificateFailsTheHandshake) {
    SslSecurity sb, sx;
    std::string why;
    authorize(x_, "B", b_);  // the stranger knows B, B does not know it
    ASSERT_EQ(sb.initializeSsl(b_, "", why), 0) << why;
    ASSERT_EQ(sx.initializeSsl(x_, "", why), 0) << why;
    SSL_CTX *cb = sb.context(), *cx = sx.context();
    Outcome srv, cli;
    talk(cb, cx, srv, cli);
    // Only the server's result is checked. In TLS 1.3 a client can finish its handshake before the
    // server has judged its certificate, so cli.rc may well be 0.
    EXPECT_NE(srv.rc, 0);
    EXPECT_EQ(srv.got, "") << "nothing read from a refused peer";
    SSL_CTX_free(cb);
    SSL_CTX_free(cx);
}

TEST_F(Tls, TwelveOnlyPeerIsRefused) {
    SslSecurity sb;
    std::string why;
    ASSERT_EQ(sb.initializeSsl(b_, "", why), 0) << why;
    SSL_CTX *old = SSL_CTX_new(TLS_method());
    SSL_CTX_set_max_proto_version(old, TLS1_2_VERSION);
    // Cluster A's certificate is one that B has authorized, so the protocol version is left as the
    // cause of the refusal.
    SSL_CTX_use_certificate_file(old, (a_ + "/cert.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(old, (a_ + "/key.pem").c_str(), SSL_FILETYPE_PEM);
    // The old client accepts whatever certificate it is shown, so it does not break off for a
    // reason of its own.
    SSL_CTX_set_verify(old, SSL_VERIFY_NONE, nullptr);
    SSL_CTX *cb = sb.context();
    Outcome srv, cli;
    talk(cb, old, srv, cli);
    EXPECT_NE(srv.rc, 0);
    EXPECT_NE(cli.rc, 0);
    SSL_CTX_free(cb);
    SSL_CTX_free(old);
}

TEST_F(Tls, AWiderKeyRefusesTheSetUpAndAReloadKeepsTheKeysInForce) {
    SslSecurity sb;
    std::string why;
    ASSERT_EQ(sb.initializeSsl(b_, "", why), 0) << why;
    ASSERT_EQ(chmod((b_ + "/key.pem").c_str(), 0644), 0);
    EXPECT_EQ(sb.readKeys(why), -1);
    EXPECT_NE(why.find("0644"), std::string::npos) << why;
    EXPECT_TRUE(sb.ready()) << "the keys read before still serve";
    // A new object has no earlier keys to fall back on, so the same refusal leaves it not ready.
    SslSecurity fresh;
    EXPECT_EQ(fresh.initializeSsl(b_, "", why), -1);
    EXPECT_FALSE(fresh.ready());
    EXPECT_EQ(fresh.initializeSsl(b_ + "/nothing", "", why), -1);
    // The mode is put right again so that the suite name is what fails next.
    ASSERT_EQ(chmod((b_ + "/key.pem").c_str(), 0600), 0);
    EXPECT_EQ(fresh.initializeSsl(b_, "NOT_A_SUITE", why), -1);
    EXPECT_NE(why.find("NOT_A_SUITE"), std::string::npos) << why;
}

TEST_F(Tls, AReloadTakesInANewlyAuthorizedCluster) {
    SslSecurity sb, sx;
    std::string why;
    authorize(x_, "B", b_);
    ASSERT_EQ(sb.initializeSsl(b_, "", why), 0) << why;
    ASSERT_EQ(sx.initializeSsl(x_, "", why), 0) << why;
    // Added after sb has read its keys, so it takes the readKeys below to bring it in; the context
    // is fetched after that.
    authorize(b_, "C", x_);
    ASSERT_EQ(sb.readKeys(why), 0) << why;
    SSL_CTX *cb = sb.context(), *cx = sx.context();
    Outcome srv, cli;
    talk(cb, cx, srv, cli);
    EXPECT_EQ(srv.rc, 0) << srv.error;
    EXPECT_EQ(srv.cluster, "C");
    SSL_CTX_free(cb);
    SSL_CTX_free(cx);
}

}  // namespace
