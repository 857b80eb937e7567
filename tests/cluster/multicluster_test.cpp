// Work between clusters: two clusters on loopback blocks of their own, each with its munged and
// its TLS keys; the gateways serve the secure port to the hosts the other cluster lists.
#include "MultiCluster.h"

#include <openssl/ssl.h>

#include "fwork/MachineQueue.h"
#include "fwork/TransStream.h"
#include "model/answer/ReturnData.h"
#include "security/SslSecurity.h"
#include "stream/NetRecordStream.h"
#include "stream/SslFileDesc.h"

using namespace zvcluster;

namespace {

// A: a1 central manager and job queue daemon, a2 the gateway. B: b1 central manager and gateway,
// b2 an execute node.
std::vector<ClusterSpec> twoClusters() { return {{"A", 2, {1}, {1}, ""}, {"B", 2, {0}, {0}, ""}}; }

void shape(MultiCluster &mc) {
    Cluster &a = mc[0], &b = mc[1];
    a.machine(0).startd = false;
    a.machine(1).startd = false;
    b.machine(0).startd = false;
    b.machine(1).schedd = false;
}

// One answer (136) over TLS from source to addr:port under the given keys: the peer's ack, or -1
// when the handshake or the peer refused.
int tlsAnswer(const std::string &source, const std::string &addr, int port, SslSecurity &keys,
              const std::string &job) {
    FileDesc *raw =
        MachineQueue::connectTo(MachineQueue::INET_QUEUE, addr.c_str(), port, SOCKET_STREAM, 10, source);
    if (!raw) return -1;
    int fd = raw->release();
    delete raw;
    SSL_CTX *ctx = keys.context();
    SslFileDesc *d = new SslFileDesc(fd, ctx, false);
    SSL_CTX_free(ctx);
    d->setTimeout(20);
    TransStream s(d, 4096u, 4096u, 20);
    s.setOwnsSocket(true);
    if (d->handshake() != 0) return -1;
    s.decode();
    s.skiprecord();
    s.encode();
    if (!TransStream::writeHeader(s, 136u, ZV_PROTOCOL_VERSION)) return -1;
    ReturnData *r = new ReturnData();
    r->get_ref(nullptr);
    r->text2 = job.c_str();
    r->flags = ReturnData::FINAL;
    Element *e = r;
    bool sent = s.route(e) && s.endofrecord(true);
    r->rel_ref(nullptr);
    if (!sent) return -1;
    s.decode();
    int ack = -1;
    if (!s.route(ack)) return -1;
    s.skiprecord();
    return ack;
}

}  // namespace

TEST(MultiCluster, GatewaysServeTheSecurePortToTheHostsTheOtherClusterLists) {
    std::string missing = Cluster::missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed (package openssl)";
    MultiCluster mc(twoClusters());
    shape(mc);
    std::string why;
    ASSERT_TRUE(mc.prepare(&why)) << why;
    mc.startAll();
    Cluster &a = mc[0], &b = mc[1];
    ASSERT_TRUE(a.waitFor("A up", [&] { return a.allUp(); }));
    ASSERT_TRUE(b.waitFor("B up", [&] { return b.allUp(); }));
    EXPECT_TRUE(a.logHas(1, "SchedLog", "SSL: the secure listener serves port"));
    EXPECT_TRUE(b.logHas(0, "SchedLog", "SSL: the secure listener serves port"));
    EXPECT_EQ(a.log(0, "SchedLog").find("SSL:"), std::string::npos) << "a1 is no gateway";

    SslSecurity keysA;
    ASSERT_EQ(keysA.initializeSsl(mc.authDir(0), "", why), 0) << why;
    // From a2, which A lists: taken, and with no command waiting for the job, dropped.
    EXPECT_EQ(tlsAnswer(a.machine(1).addr, b.machine(0).addr, mc.securePort(1), keysA, "a1.99"), 1);
    EXPECT_TRUE(b.logHas(0, "SchedLog", "no command waits for the answers of job a1.99"));
    // A's certificate from a1, which A does not list: refused.
    EXPECT_EQ(tlsAnswer(a.machine(0).addr, b.machine(0).addr, mc.securePort(1), keysA, "a1.98"), -1);
    EXPECT_TRUE(b.logHas(0, "SchedLog", "is not one cluster A lists"));
    EXPECT_TRUE(mc.stopAll());
}
