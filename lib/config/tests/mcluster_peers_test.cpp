// Which daemons carry work between clusters, from the cluster stanzas as an administrator writes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ConfigGeneration.h"
#include "config/MClusterPeers.h"
#include "config/ZvCluster.h"

namespace {

// A is the local cluster, B and C are the remote ones. B's inbound and outbound lists share only
// b1, which shows whether a merged list drops duplicates. In A's lists a2 is bare while a3 is tied
// to C.
const char *kAdmin =
    "a1: type = machine\n  central_manager = true\n  schedd_host = true\n"
    "a2: type = machine\n  gateway = true\n"
    "a3: type = machine\n"
    "A: type = cluster\n  local = true\n  inbound_hosts = a2 a3(C)\n  outbound_hosts = a2 a3(C)\n"
    "B: type = cluster\n  inbound_hosts = b1 b2\n  outbound_hosts = b1 b3\n"
    "C: type = cluster\n  inbound_hosts = c1\n  outbound_hosts = c1\n";

// Copies the names into standard strings so that one EXPECT_EQ compares a whole list, order
// included.
std::vector<std::string> texts(const SimpleVector<string> &v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i].c_str());
    return out;
}

class Peers : public ::testing::Test {
protected:
    void SetUp() override { g_.loadText("", kAdmin, "a1"); }
    ConfigGeneration g_;
};

TEST_F(Peers, RolesPerOtherCluster) {
    const ZvCluster &c = g_.cluster();
    struct Case {
        const char *host, *cluster;
        bool in, out;
    } cases[] = {
        {"a2", "B", true, true},   {"A2", "C", true, true},    // a bare entry serves every cluster
        {"a3", "B", false, false}, {"a3", "C", true, true},    // "a3(C)" serves C alone
        {"a1", "B", false, false}, {"a2", "A", false, false},  // not a role; not another cluster
        {"a2", "Z", false, false}, {"a2", nullptr, false, false},
    };
    // The A2 row expects the roles of a2, so host names match without regard to case. An unknown
    // cluster and a null one both mean no role.
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.host) + " for " + (k.cluster ? k.cluster : "(none)"));
        EXPECT_EQ(amIInboundMachine(c, k.host, k.cluster), k.in);
        EXPECT_EQ(amIOutboundMachine(c, k.host, k.cluster), k.out);
    }
    EXPECT_TRUE(amIGatewayMachine(c, "a2"));
    EXPECT_FALSE(amIGatewayMachine(c, "a1"));
}

TEST_F(Peers, DaemonListsInTheOrderToTry) {
    const ZvCluster &c = g_.cluster();
    SimpleVector<string> l;
    ASSERT_EQ(getRemoteInboundScheddList(c, "B", l), 0);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"b1", "b2"}));
    // Inbound hosts come first, then outbound hosts not yet listed: b1 and b2, then b3, since b1
    // is already there.
    SimpleVector<string> all;
    ASSERT_EQ(getRemoteScheddList(c, "B", all), 0);
    EXPECT_EQ(texts(all), (std::vector<std::string>{"b1", "b2", "b3"})) << "each host once";
    // For B the entry a3(C) is left out; for C it follows a2 as written, with the cluster part
    // dropped from the name.
    SimpleVector<string> outB, outC;
    ASSERT_EQ(getLocalOutboundScheddList(c, "B", outB), 0);
    EXPECT_EQ(texts(outB), (std::vector<std::string>{"a2"}));
    ASSERT_EQ(getLocalOutboundScheddList(c, "C", outC), 0);
    EXPECT_EQ(texts(outC), (std::vector<std::string>{"a2", "a3"}));
    // One list serves both refused calls, and its size afterwards shows that neither added
    // anything to it.
    SimpleVector<string> none;
    EXPECT_EQ(getRemoteInboundScheddList(c, "A", none), -1) << "this cluster is not a remote one";
    EXPECT_EQ(getRemoteScheddList(c, "nowhere", none), -1);
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(clusterOfPeerHost(c, "b3"), "B");
    EXPECT_EQ(clusterOfPeerHost(c, "a2"), "") << "this cluster's own hosts are no peers";
}

// B is defined and has an inbound host, but no stanza says local = true. Without a local cluster
// even the list of B is refused with -1.
TEST(PeersOff, NoLocalRecordNoRoles) {
    ConfigGeneration g;
    g.loadText("", "a1: type = machine\n  central_manager = true\nB: type = cluster\n  inbound_hosts = b1\n",
               "a1");
    SimpleVector<string> l;
    EXPECT_FALSE(amIInboundMachine(g.cluster(), "a1", "B"));
    EXPECT_EQ(getRemoteInboundScheddList(g.cluster(), "B", l), -1);
}

}  // namespace
