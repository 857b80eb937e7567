// Two clusters set up as README.md's "Two clusters exchanging jobs" shows: a stanza for each
// cluster on both sides (local in its own), gateway = true on the machines that carry the work, a
// secure port, CLUSTER_AUTH_DIR with the keys zvclusterauth -k makes and the other cluster's
// certificate under authorized/; a user of A submits to B with zvsubmit -X and follows the job with
// zvq -X. Then a row per piece left out, each of which the gateway's log names once at its start.
#include <sys/stat.h>

#include "MultiCluster.h"

using namespace zvcluster;

namespace {

// Machines as the section names them: A's a1 (central manager, the users' job queue daemon) and
// a2 (the gateway); B's b1 (central manager, gateway) and b2 (an execute node).
int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

}  // namespace

TEST(TwoClustersReadme, AJobOfAUserOfARunsInBAndIsFollowedWithZvqX) {
    std::string missing = tlsClustersMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    MultiCluster mc(gatewayPair());
    shapeGatewayPair(mc);
    Cluster &a = mc[0], &b = mc[1];
    ClusterUser u = a.user("two");
    ASSERT_FALSE(u.name.empty());
    std::string shared = sharedDir(b), out = shared + "/out", go = shared + "/go";
    std::string why;
    ASSERT_TRUE(mc.prepare(&why)) << why;
    mc.startAll();
    ASSERT_TRUE(a.waitFor("A up", [&] { return a.allUp(); }));
    ASSERT_TRUE(b.waitFor("B up", [&] { return b.allUp(); }));
    ASSERT_TRUE(b.waitFor("B's execute node known", [&] { return b.machinesKnown(); }));
    EXPECT_TRUE(a.logHas(1, "SchedLog", "SSL: the secure listener serves port"));
    EXPECT_TRUE(b.logHas(0, "SchedLog", "SSL: the secure listener serves port"));

    // The job waits for the test's word, so that zvq -X B finds it in B's queue.
    a.writeFile(u, "job.cmd",
                "#!/bin/sh\n# @ job_name = far\n# @ output = " + out + "\n# @ error = " + shared +
                    "/err\n# @ initialdir = " + shared + "\n# @ notification = never\n# @ queue\n" +
                    "while [ ! -f " + go + " ]; do sleep 0.2; done\nid -un\n");
    int code = -1;
    std::string said = a.commandAs(u, 0, {"zvsubmit", "-X", "B", "job.cmd"}, &code);
    ASSERT_EQ(code, 0) << said;
    EXPECT_NE(said.find("has been submitted to cluster \"B\""), std::string::npos) << said;
    std::string listed;
    EXPECT_TRUE(a.waitFor("the job in zvq -X B", [&] {
        listed = a.commandAs(u, 0, {"zvq", "-X", "B"}, &code);
        return code == 0 && listed.find("1 job step(s) in queue") != std::string::npos;
    })) << listed;
    std::ofstream(go) << "go\n";
    ASSERT_TRUE(b.waitFor("the job's output", [&] { return slurp(out).find(u.name) != std::string::npos; }))
        << slurp(shared + "/err");
    EXPECT_TRUE(mc.stopAll());
}

// A piece of the section left out: what A's gateway (a2) logs at its start.
struct Missing {
    const char *name;
    std::function<void(MultiCluster &)> shape;  // after the clusters are made, before they start
    const char *reason;                         // in the line, naming the keyword
};

class TwoClustersMissing : public ::testing::TestWithParam<Missing> {};

TEST_P(TwoClustersMissing, TheGatewaySaysOnceWhyItServesNoWorkBetweenClusters) {
    std::string missing = tlsClustersMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const Missing &m = GetParam();
    MultiCluster mc(gatewayPair());
    shapeGatewayPair(mc);
    std::string why;
    if (m.shape) m.shape(mc);
    ASSERT_TRUE(mc.prepare(&why)) << why;
    if (std::string(m.name) == "NoKeys") {
        ASSERT_EQ(unlink((mc.authDir(0) + "/key.pem").c_str()), 0);
    }
    mc.startAll();
    Cluster &a = mc[0], &b = mc[1];
    ASSERT_TRUE(a.waitFor("A up", [&] { return a.allUp(); }));
    ASSERT_TRUE(b.waitFor("B up", [&] { return b.allUp(); }));
    EXPECT_TRUE(a.logHas(1, "SchedLog", "SSL: multi-cluster work is off: ")) << a.log(1, "SchedLog");
    std::string log = a.log(1, "SchedLog");
    EXPECT_EQ(count(log, "SSL: multi-cluster work is off: "), 1) << log;
    size_t line = log.find("SSL: multi-cluster work is off: ");
    std::string said = line == std::string::npos ? "" : log.substr(line, log.find('\n', line) - line);
    EXPECT_NE(said.find(m.reason), std::string::npos) << said;
    EXPECT_FALSE(Cluster::listening(a.machine(1).addr, mc.securePort(0))) << "no secure listener";
    EXPECT_TRUE(mc.stopAll());
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, TwoClustersMissing,
    ::testing::Values(
        Missing{"NoGateway", [](MultiCluster &mc) { mc.spec(0).gatewayKey = false; }, "lacks gateway = true"},
        Missing{"NoSecureSockets",
                [](MultiCluster &mc) { mc.spec(0).localStanza += "\tsecure_sockets = false\n"; },
                "secure_sockets = true"},
        Missing{"NoSecurePort",
                [](MultiCluster &mc) { mc.spec(0).localStanza += "\tsecure_schedd_port = 0\n"; },
                "secure_schedd_port"},
        Missing{"NoKeys", nullptr, "CLUSTER_AUTH_DIR"}),
    [](const ::testing::TestParamInfo<Missing> &i) { return std::string(i.param.name); });
