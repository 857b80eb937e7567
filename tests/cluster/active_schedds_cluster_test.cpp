// Three machines, two public job queue daemons (zm1, zm2) and a submit-only machine (zm3): the
// central manager's master learns the active daemons and hands them out in turn, a submission on
// zm3 goes to one and then the other, a daemon that stops leaves the negotiator's list, and the
// list and the protocol reset are refused to a user who is no daemon or administrator.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"
#include "fwork/TransStream.h"

using namespace zvcluster;

namespace {

std::vector<std::string> words(const std::string &line, const std::string &head) {
    std::vector<std::string> out;
    size_t at = line.find(head + " ");
    if (at == std::string::npos) return out;
    std::stringstream s(line.substr(at + head.size(), line.find('\n', at) - at - head.size()));
    for (std::string w; s >> w;) out.push_back(w);
    return out;
}

class ActiveScheddList : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zv_cluster_client"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.machines(3);
        c.machine(0).stanza = "\tschedd_host = true\n";
        c.machine(1).stanza = "\tschedd_host = true\n";
        c.machine(1).startd = false;
        c.machine(2).schedd = false;
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvas");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of three machines up", [&] { return c.allUp(); }));
    }
    std::string client(size_t i, const std::vector<std::string> &args, bool asRoot = false) {
        std::vector<std::string> argv = {"zv_cluster_client"};
        argv.insert(argv.end(), args.begin(), args.end());
        return asRoot ? c.command(i, argv) : c.commandAs(u, i, argv);
    }
    std::vector<std::string> listed(size_t from) {
        return words(client(from, {"schedds", "zm1"}), "schedds");
    }
    std::string port(const char *key) { return std::to_string(c.port(key)); }

    Cluster c;
    ClusterUser u;
};

TEST_F(ActiveScheddList, SubmitOnlyMachineSendsJobsToThePublicDaemonsInTurn) {
    // The list fills once the negotiator has heard from both job queue daemons.
    ASSERT_TRUE(c.waitFor(
        "both job queue daemons in zm1's master's list", [&] { return listed(2).size() == 2; }, 120));
    // Successive answers begin with successive daemons.
    std::vector<std::string> a = listed(2), b = listed(2);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(a[0], b[1]);
    EXPECT_EQ(a[1], b[0]);

    std::string file = c.writeFile(u, "j.cmd", "#!/bin/sh\n# @ queue\ntrue\n");
    std::string out;
    std::string first = c.submit(u, 2, file, &out);
    ASSERT_FALSE(first.empty()) << out;
    std::string second = c.submit(u, 2, file, &out);
    ASSERT_FALSE(second.empty()) << out;
    std::string h1 = first.substr(0, first.find('.')), h2 = second.substr(0, second.find('.'));
    EXPECT_NE(h1, h2) << first << " " << second;
    EXPECT_TRUE((h1 == "zm1" || h1 == "zm2") && (h2 == "zm1" || h2 == "zm2")) << first << " " << second;

    // A test user may not ask the negotiator as a master does, nor reset a protocol.
    EXPECT_NE(client(2, {"active", c.machine(0).addr, port("NEGOTIATOR_STREAM_PORT")}).find("active refused"),
              std::string::npos);
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Transaction 14 refused"));
    EXPECT_NE(client(2, {"reset", c.machine(2).addr, port("MASTER_STREAM_PORT"), "zm1", "-1"})
                  .find("answer " + std::to_string(TransStream::REFUSAL)),
              std::string::npos);
    EXPECT_TRUE(c.logHas(2, "MasterLog", "Transaction 36 refused"));
    EXPECT_EQ(c.log(2, "StartLog").find("Protocol reset: last known"), std::string::npos);

    // Root's reset reaches zm3's execute node and no job queue daemon.
    EXPECT_EQ(client(2, {"reset", c.machine(2).addr, port("MASTER_STREAM_PORT"), "zm1", "-1"}, true),
              "answer 0\n");
    EXPECT_TRUE(
        c.logHas(2, "StartLog", "Protocol reset: last known protocol version of machine zm1 set to -1"));
    // On the central manager's machine it reaches the negotiator as well.
    EXPECT_EQ(client(0, {"reset", c.machine(0).addr, port("MASTER_STREAM_PORT"), "zm3", "-1"}, true),
              "answer 0\n");
    EXPECT_TRUE(
        c.logHas(0, "NegotiatorLog", "Protocol reset: last known protocol version of machine zm3 set to -1"));
    EXPECT_TRUE(
        c.logHas(0, "StartLog", "Protocol reset: last known protocol version of machine zm3 set to -1"));
    for (size_t i = 0; i < 2; i++) EXPECT_EQ(c.log(i, "SchedLog").find("Purge"), std::string::npos);

    // zm2's job queue daemon ends: the negotiator names zm1 alone.
    std::vector<std::string> both =
        words(client(0, {"active", c.machine(0).addr, port("NEGOTIATOR_STREAM_PORT")}, true), "active");
    EXPECT_EQ(both, (std::vector<std::string>{"zm1", "zm2"}));
    kill(c.machine(1).master, SIGTERM);
    ASSERT_TRUE(c.waitFor(
        "zm2's master ended", [&] { return c.masterExit(1) >= 0; }, 150));
    EXPECT_TRUE(c.waitFor("zm1 alone in the negotiator's answer", [&] {
        return words(client(0, {"active", c.machine(0).addr, port("NEGOTIATOR_STREAM_PORT")}, true),
                     "active") == std::vector<std::string>{"zm1"};
    }));
}

}  // namespace
