// zvstatus -C against the real job queue daemon: the daemon's answer to 141 (its own cluster's
// record first, then the clusters it is associated with) as the command prints it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "ScheddFixture.h"
#include "TestChild.h"
#include "api/ApiReport.h"
#include "api/ClientExchange.h"
#include "api/zvapi.h"
#include "model/request/RemoteCmdParms.h"
#include "model/request/ZvHoldParms.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"

using namespace zvtest;

namespace {

class ScheddMCluster : public ScheddFixture {
protected:
    void SetUp() override {
        ScheddFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::ofstream(tmp / "Zelva_admin")
            << "A: type = cluster\n  local = true\n  inbound_hosts = zs1\n  outbound_hosts = zs1(B)\n"
               "  inbound_schedd_port = 9705\n  secure_schedd_port = 9706\n  include_users = zvsd other\n"
               "  multicluster_security = SSL\n  ssl_cipher_list = TLS_AES_256_GCM_SHA384\n"
               "B: type = cluster\n  inbound_hosts = b1 b2\n  outbound_hosts = b1\n  exclude_classes = big\n";
        writeConfig("ADMIN_FILE = " + (tmp / "Zelva_admin") + "\n");
    }
    // zvstatus as the test user on the submitting machine: its output and exit status.
    std::string zvstatus(const std::vector<std::string> &args, int &status) {
        std::string out = tmp / ("zvstatus." + std::to_string(++runs));
        std::vector<std::string> argv = {"zvstatus"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t p =
            spawn_program(std::string(zvTestBinDir()) + "/zvstatus", argv,
                          {"ZELVA_CONFIG=" + (tmp / "Zelva_config"), "ZELVA_HOSTNAME=zsub", "TZ=UTC"}, out);
        EXPECT_GT(p, 0);
        int st = 0;
        waitpid(p, &st, 0);
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return slurp(out);
    }
    int runs = 0;
};

const char *kRecords =
    "A: type = cluster\n"
    "\tLocal = True\n"
    "\tinbound_schedd_port = 9705\n"
    "\tsecure_schedd_port = 9706\n"
    "\tmulticluster_security = SSL\n"
    "\tssl_cipher_list = TLS_AES_256_GCM_SHA384\n"
    "\tinbound_hosts = zs1\n"
    "\toutbound_hosts = zs1(B)\n"
    "\tinclude_users = zvsd other\n"
    "\n"
    "B: type = cluster\n"
    "\tLocal = False\n"
    "\tinbound_schedd_port = 9605\n"
    "\tsecure_schedd_port = 0\n"
    "\tmulticluster_security = \n"
    "\tssl_cipher_list = \n"
    "\tinbound_hosts = b1 b2\n"
    "\toutbound_hosts = b1\n"
    "\texclude_classes = big\n"
    "\n";

TEST_F(ScheddMCluster, ClusterViewPrintsTheDaemonsRecords) {
    start();
    int status = -1;
    std::string out = zvstatus({"-C", "zs1"}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, std::string("zvstatus: Sending request to Schedd \"zs1\" in cluster \"A\"\n\n") + kRecords)
        << log();

    // Without a host list the local machine is asked when this cluster names no outbound daemon
    // for itself; it runs no job queue daemon, so the next (none) is not tried and 2512-302 says so.
    out = zvstatus({"-C"}, status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("Sending request to Schedd \"zsub\" in cluster \"A\""), std::string::npos) << out;
    EXPECT_NE(out.find("2512-302 Unable to retrieve multicluster information from Schedd \"zsub\""),
              std::string::npos)
        << out;

    // Two hosts: a block for each, the failing one included.
    out = zvstatus({"-C", "zsub", "zs1"}, status);
    size_t fail = out.find("2512-302"), ok = out.find(kRecords);
    EXPECT_NE(fail, std::string::npos) << out;
    EXPECT_NE(ok, std::string::npos) << out;
    EXPECT_LT(fail, ok);
}

// A daemon of a cluster without multi-cluster stanzas answers a count of 0 and an empty record;
// the command itself says so without asking.
TEST_F(ScheddMCluster, WithoutMultiClusterNoRecords) {
    std::ofstream(tmp / "Zelva_admin") << "default: type = user\n";
    writeConfig("ADMIN_FILE = " + (tmp / "Zelva_admin") + "\n");
    start();
    int status = -1;
    EXPECT_EQ(zvstatus({"-C"}, status), "zvstatus: No multicluster environment found.\n");
    EXPECT_EQ(status, 0);
    setenv("ZELVA_HOSTNAME", "zsub", 1);
    void *q = zv_query(8);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(zv_set_request(q, 2, nullptr, 0), -1) << "only all";
    ASSERT_EQ(zv_set_request(q, 1, nullptr, 0), 0);
    int count = -1, err = 0;
    char host[] = "zs1";
    EXPECT_EQ(zv_get_objs(q, 1, host, &count, &err), nullptr);
    EXPECT_EQ(err, -6) << ApiReport::text();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(zv_get_objs(q, 2, host, &count, &err), nullptr);
    EXPECT_EQ(err, -8) << "only a job queue daemon answers";
    zv_deallocate(q);
    unsetenv("ZELVA_HOSTNAME");
}

// A relayed command on the plain port is refused there and nothing of it is done, even from root
// on a machine of this cluster.
TEST_F(ScheddMCluster, ARelayedCommandOnThePlainPortIsRefused) {
    start();
    ZvHoldParms *p = ZvHoldParms::allocate();
    p->user_name = "root";
    p->hold_type = 0;
    p->jobs.insert(string("zs1.1"));
    RemoteCmdParms *r = RemoteCmdParms::allocate();
    r->LocalCluster = "B";
    r->LocalSchedd = "b1";
    r->OrigHost = "b9";
    r->SocketPort = 4711;
    p->setRemoteParms(r);
    ClientExchange x(142, ZV_KIND_SCHEDD);
    x.setSourceAddress(submit_addr);
    x.setReadTimeout(30);
    int rc = x.connect(schedd_addr, sport);
    ASSERT_EQ(rc, 0) << x.errorText();
    rc = x.sendRequest(p);
    zv_release_element(p);
    int ack = 0;
    if (!rc) rc = x.beginAnswer();
    if (!rc) rc = x.endAnswer(x.stream()->route(ack));
    EXPECT_TRUE(rc != 0 || ack != 0) << "no acceptance";
    x.close();
    EXPECT_TRUE(eventually(
        [&] {
            return log().find("Transaction 142 from") != std::string::npos &&
                   log().find("taken from another cluster on the secure port only") != std::string::npos;
        },
        20000))
        << log();
    EXPECT_EQ(log().find("ScheddRemoteCmdInbound"), std::string::npos) << log();
}

}  // namespace
