// The output files of a job that ran in another cluster come home (58) only from the cluster the
// home daemon's ledger sent the job to, and only for a job it holds in its ledger.
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "MultiCluster.h"
#include "fwork/MachineQueue.h"
#include "fwork/TransStream.h"
#include "model/job/ClusterFile.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Job.h"
#include "security/SslSecurity.h"
#include "store/ClusterLedger.h"
#include "stream/NetRecordStream.h"
#include "stream/SslFileDesc.h"

using namespace zvcluster;

namespace {

// A: a1 central manager and job queue daemon, a2 the gateway. B: b1 central manager and gateway.

// The first acknowledgement of a 58 for the job, sent over TLS from source under the keys: -1 when
// the handshake or the exchange failed.
int copyOutput(const std::string &source, const std::string &addr, int port, SslSecurity &keys, Job *job) {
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
    if (!TransStream::writeHeader(s, 58u, ZV_PROTOCOL_VERSION)) return -1;
    s.setRouteFlag((2u << 28) | (2u << 24) | 58u);
    Element *e = job;
    if (!s.route(e) || !s.endofrecord(true)) return -1;
    s.decode();
    int ack = -1;
    if (!s.route(ack)) return -1;
    s.skiprecord();
    return ack;
}

Job *remoteJob(const std::string &host, int number, bool withInfo) {
    Job *j = Job::allocate();
    j->get_ref(nullptr);
    j->schedd_host = host.c_str();
    j->submit_host = host.c_str();
    j->job_no = number;
    j->name = "out";
    if (withInfo) {
        ClusterInfo *ci = ClusterInfo::allocate();
        ci->submitting_cluster = "A";
        ci->submitting_user = "root";
        j->setClusterInfo(ci);
    }
    ClusterFile *f = ClusterFile::allocate();
    f->local_path = "/etc/zv-must-not-be-written";
    f->remote_path = "/tmp/x";
    j->cluster_output_files->append(f);
    return j;
}

}  // namespace

TEST(MultiClusterOutput, OutputFilesAreTakenOnlyForAJobTheLedgerSentToThatCluster) {
    std::string missing = tlsClustersMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    MultiCluster mc(gatewayPair());
    shapeGatewayPair(mc);
    Cluster &a = mc[0], &b = mc[1];
    std::string why;
    ASSERT_TRUE(mc.prepare(&why)) << why;
    mc.startAll();
    ASSERT_TRUE(a.waitFor("A up", [&] { return a.allUp(); }));
    ASSERT_TRUE(b.waitFor("B up", [&] { return b.allUp(); }));
    ASSERT_TRUE(a.waitFor("a2's secure listener",
                          [&] { return a.logHas(1, "SchedLog", "SSL: the secure listener serves port"); }));
    const std::string home = a.machine(1).name;
    {
        // What a2 sent: one job to B, one to another cluster; the submitter a plain user.
        std::string err;
        std::unique_ptr<ClusterLedger> l(ClusterLedger::open(a.machine(1).spool() + "/cluster_ledger", err));
        ASSERT_TRUE(l) << err;
        for (auto [n, cluster] : {std::pair<int, const char *>{78, "B"}, {79, "C"}}) {
            ClusterLedger::Outbound o;
            o.jobId = home + "." + std::to_string(n);
            o.cluster = cluster;
            o.owner = "nobody";
            o.outputs = {a.dir() + "/out" + std::to_string(n)};
            ASSERT_EQ(l->recordOutbound(o), 0);
        }
    }
    SslSecurity keysB;
    ASSERT_EQ(keysB.initializeSsl(mc.authDir(1), "", why), 0) << why;
    const std::string from = b.machine(0).addr, to = a.machine(1).addr;
    const int port = mc.securePort(0);
    struct Case {
        int number;
        bool info;
        int ack;
        const char *line;
    } cases[] = {
        {77, true, 5, "this daemon sent no such job to another cluster"},
        {79, true, 5, "the job was not sent to that cluster"},
        {78, false, 2, "An invalid remote job"},
    };
    for (const Case &c : cases) {
        Job *j = remoteJob(home, c.number, c.info);
        EXPECT_EQ(copyOutput(from, to, port, keysB, j), c.ack) << c.number;
        j->rel_ref(nullptr);
        EXPECT_TRUE(a.logHas(1, "SchedLog", c.line)) << c.line;
    }
    // Nothing was written: neither the peer's path nor the ledger's.
    EXPECT_NE(access("/etc/zv-must-not-be-written", F_OK), 0);
    EXPECT_NE(access((a.dir() + "/out78").c_str(), F_OK), 0);
    EXPECT_TRUE(mc.stopAll());
}

TEST(MultiClusterOutput, AJobThatRanInBHasItsOutputFilesWrittenHomeAsItsSubmitter) {
    std::string missing = tlsClustersMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    MultiCluster mc(gatewayPair());
    shapeGatewayPair(mc);
    Cluster &a = mc[0], &b = mc[1];
    ClusterUser uA = a.user("moa"), uB = b.user("mob");
    ASSERT_FALSE(uA.name.empty() || uB.name.empty());
    std::string shared = sharedDir(b);
    // Where the files land in A: the submitter's own directory.
    std::string landing = a.dir() + "/landing";
    std::filesystem::create_directories(landing);
    ASSERT_EQ(chown(landing.c_str(), uA.uid, uA.gid), 0);
    chmod(landing.c_str(), 0700);
    setUserMapper(b, mapsOne(uA.name, uB.name));
    std::string why;
    ASSERT_TRUE(mc.prepare(&why)) << why;
    mc.startAll();
    ASSERT_TRUE(a.waitFor("A up", [&] { return a.allUp(); }));
    ASSERT_TRUE(b.waitFor("B up", [&] { return b.allUp(); }));
    ASSERT_TRUE(b.waitFor("B's execute node known", [&] { return b.machinesKnown(); }));
    a.writeFile(uA, "out.cmd",
                "#!/bin/sh\n# @ job_name = out\n# @ output = " + shared + "/out\n# @ error = " + shared +
                    "/err\n# @ initialdir = " + shared + "\n# @ cluster_output_file = " + landing + "/one, " +
                    shared + "/r1\n# @ cluster_output_file = " + landing + "/two, " + shared +
                    "/r2\n# @ queue\necho first > r1\necho second > r2\n");
    int code = -1;
    std::string said = a.commandAs(uA, 0, {"zvsubmit", "-X", "B", "out.cmd"}, &code);
    ASSERT_EQ(code, 0) << said;
    ASSERT_TRUE(a.waitFor("both files at home",
                          [&] {
                              return access((landing + "/two").c_str(), F_OK) == 0 &&
                                     access((landing + "/one").c_str(), F_OK) == 0;
                          }))
        << said << b.log(0, "SchedLog");
    std::ifstream one(landing + "/one"), two(landing + "/two");
    std::string l1, l2;
    std::getline(one, l1);
    std::getline(two, l2);
    EXPECT_EQ(l1, "first");
    EXPECT_EQ(l2, "second");
    struct stat st {};
    ASSERT_EQ(stat((landing + "/one").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uA.uid) << "written as the submitter";
    EXPECT_TRUE(a.waitFor("the copied mail", [&] { return a.mailsWith("successfully copied") >= 1; }));
    // B ends the job once: in its history, out of its queue.
    EXPECT_TRUE(b.waitFor("B's history", [&] { return b.historyRecords(0) == 1; }));
    // The copy leaves its connection in step: the mail after it on the same connection is
    // taken at its first attempt, so it is neither late nor sent twice.
    std::string sent = b.log(0, "SchedLog");
    EXPECT_EQ(sent.find("RemoteMailCmd to"), std::string::npos) << sent;
    for (size_t i = 0; i < 2; i++)
        EXPECT_EQ(a.log(i, "SchedLog").find("no valid transaction record"), std::string::npos)
            << a.log(i, "SchedLog");
    EXPECT_TRUE(mc.stopAll());
}

// An output file larger than a request may be (A's bound lowered to 1 MB here, 64 MB by
// default) comes home whole: the receiver reads a job's files without the request's bounds.
TEST(MultiClusterOutput, AFileLargerThanARequestComesHomeWhole) {
    std::string missing = tlsClustersMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    MultiCluster mc(gatewayPair());
    shapeGatewayPair(mc);
    Cluster &a = mc[0], &b = mc[1];
    ClusterUser uA = a.user("mla"), uB = b.user("mlb");
    ASSERT_FALSE(uA.name.empty() || uB.name.empty());
    std::string shared = sharedDir(b), landing = a.dir() + "/landing";
    std::filesystem::create_directories(landing);
    ASSERT_EQ(chown(landing.c_str(), uA.uid, uA.gid), 0);
    setUserMapper(b, "echo " + uB.name + "\nexit 0\n");
    a.set("ZV_MAX_RECORD_BYTES = 1048576");
    std::string why;
    ASSERT_TRUE(mc.prepare(&why)) << why;
    mc.startAll();
    ASSERT_TRUE(a.waitFor("A up", [&] { return a.allUp(); }));
    ASSERT_TRUE(b.waitFor("B up", [&] { return b.allUp(); }));
    ASSERT_TRUE(b.waitFor("B's execute node known", [&] { return b.machinesKnown(); }));
    a.writeFile(uA, "big.cmd",
                "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ initialdir = " + shared +
                    "\n# @ cluster_output_file = " + landing + "/big, " + shared +
                    "/big\n# @ queue\nhead -c 3145728 /dev/urandom > big\ncksum < big > sum\n");
    int code = -1;
    std::string said = a.commandAs(uA, 0, {"zvsubmit", "-X", "B", "big.cmd"}, &code);
    ASSERT_EQ(code, 0) << said;
    ASSERT_TRUE(a.waitFor("the copied mail", [&] { return a.mailsWith("successfully copied") >= 1; }))
        << said << b.log(0, "SchedLog");
    int sumCode = -1;
    std::string home = runProgram({"/bin/sh", "-c", "cksum < " + landing + "/big"}, {}, &sumCode);
    EXPECT_EQ(home, slurp(shared + "/sum"));
    EXPECT_EQ(a.mailsWith("have NOT been copied"), 0);
    EXPECT_TRUE(mc.stopAll());
}
