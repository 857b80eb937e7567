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

namespace {

// A with the job's owner, B with the user it is mapped to; the mapper maps uA to uB and exits
// with what the test writes in its exit file otherwise.
struct TwoClusters {
    MultiCluster mc{twoClusters()};
    ClusterUser uA, uB;
    std::string shared;  // a directory both users reach, for the job's output
    std::string why;
    bool ready = false;

    TwoClusters() {
        std::string missing = Cluster::missing();
        if (!missing.empty() || access("/usr/bin/openssl", X_OK) != 0) return;
        shape(mc);
        Cluster &a = mc[0], &b = mc[1];
        uA = a.user("mca");
        uB = b.user("mcb");
        if (uA.name.empty() || uB.name.empty()) return;
        shared = b.dir() + "/shared";
        fs::create_directories(shared);
        chmod(shared.c_str(), 01777);
        std::string mapper = b.dir() + "/mapper";
        std::ofstream(mapper) << "#!/bin/sh\nif [ -f " << b.dir() << "/mapper.exit ]; then exit $(cat "
                              << b.dir() << "/mapper.exit); fi\nif [ \"$1\" = \"" << uA.name
                              << "\" ]; then echo " << uB.name << "; exit 0; fi\nexit 1\n";
        chmod(mapper.c_str(), 0755);
        b.set("CLUSTER_USER_MAPPER = " + mapper);
        if (!mc.prepare(&why)) return;
        mc.startAll();
        ready = a.waitFor("A up", [&] { return a.allUp(); }) &&
                b.waitFor("B up", [&] { return b.allUp(); }) &&
                b.waitFor("B's execute node known", [&] { return b.machinesKnown(); });
    }
    // zvsubmit -X B as uA on a1; its output and exit code.
    std::string submitToB(const std::string &file, int *code) {
        return mc[0].commandAs(uA, 0, {"zvsubmit", "-X", "B", file}, code);
    }
    // The job files in a machine's spool.
    static int spoolFiles(const Machine &m) {
        int n = 0;
        std::error_code ec;
        for (auto &e : fs::directory_iterator(m.spool(), ec)) {
            std::string f = e.path().filename().string();
            n += f.size() > 3 && f.rfind("job", 0) == 0 && isdigit(static_cast<unsigned char>(f[3]));
        }
        return n;
    }
};

}  // namespace

TEST(MultiClusterJobs, SubmittedWithXRunsInTheOtherClusterAsTheMappedUser) {
    TwoClusters t;
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    std::string out = t.shared + "/out";
    a.writeFile(t.uA, "far.cmd",
                "#!/bin/sh\n# @ job_name = far\n# @ output = " + out + "\n# @ error = " + t.shared +
                    "/err\n# @ initialdir = " + t.shared +
                    "\n# @ notification = complete\n# @ queue\nid -un\n");
    int code = -1;
    std::string said = t.submitToB("far.cmd", &code);
    EXPECT_EQ(code, 0) << said;
    size_t l176 = said.find("assigned to local outbound Schedd a2");
    size_t l175 = said.find("assigned to remote inbound Schedd b1");
    size_t l174 = said.find("has been submitted to cluster \"B\"");
    EXPECT_NE(l176, std::string::npos) << said;
    EXPECT_NE(l175, std::string::npos) << said;
    EXPECT_NE(l174, std::string::npos) << said;
    EXPECT_LT(l176, l175) << said;
    EXPECT_LT(l175, l174) << said;
    ASSERT_TRUE(b.waitFor("the job's output", [&] {
        return slurp(out).find(t.uB.name) != std::string::npos;
    })) << said;
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, t.uB.uid) << "the job ran as the mapped user";
    EXPECT_TRUE(a.waitFor("A keeps nothing of the job", [&] {
        return TwoClusters::spoolFiles(a.machine(0)) == 0 && TwoClusters::spoolFiles(a.machine(1)) == 0;
    }));
    EXPECT_TRUE(a.logHas(1, "SchedLog", "is held by the next daemon"));
    EXPECT_TRUE(a.logHas(0, "SchedLog", "is held by the next daemon"));
    // The end mail comes home to the owner, through A's gateway; nothing is mailed from B.
    EXPECT_TRUE(a.waitFor("the end mail in A's sink", [&] { return a.mailsWith("To: " + t.uA.name) >= 1; }));
    EXPECT_EQ(b.mails().size(), 0u);
    EXPECT_TRUE(t.mc.stopAll());
}
