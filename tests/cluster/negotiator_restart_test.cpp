// A negotiator killed and restarted by its master knows the nodes' adapters again without any
// node being restarted or re-read: it asks each node that reports to it.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// The zvstatus -a block of each machine: its name line and its adapters.
std::map<std::string, std::string> adapterBlocks(const std::string &listing, Cluster &c) {
    std::map<std::string, std::string> out;
    std::string current;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(at, end - at);
        at = end + 1;
        bool named = false;
        for (size_t i = 0; i < c.size(); i++)
            if (line == c.machine(i).name) named = true;
        if (named) {
            current = line;
            continue;
        }
        if (!current.empty() && !line.empty()) out[current] += line + "\n";
    }
    return out;
}

}  // namespace

TEST(NegotiatorRestart, TheAdaptersAreKnownAgainWithoutANodeRestart) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    if (std::string p = unbuilt({"zvstatus"}); !p.empty()) GTEST_SKIP() << p << " is not built";
    Cluster c;
    c.machines(2);
    c.machine(1).schedd = false;
    c.allowSignal(9);
    ASSERT_TRUE(c.prepare(&why)) << why;
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    std::map<std::string, std::string> before;
    ASSERT_TRUE(c.waitFor("every machine's adapters listed", [&] {
        before = adapterBlocks(c.command(0, {"zvstatus", "-a"}), c);
        return before.size() == c.size();
    })) << c.command(0, {"zvstatus", "-a"});
    pid_t nodes[] = {c.daemonPid(0, "Zelva_startd"), c.daemonPid(1, "Zelva_startd")};
    c.kill9AndAwaitRestart(0, "Zelva_negotiator");
    std::string text;
    EXPECT_TRUE(c.waitFor(
        "the adapters listed again",
        [&] {
            int code = -1;
            text = c.command(0, {"zvstatus", "-a"}, &code);
            return code == 0 && adapterBlocks(text, c) == before;
        },
        120))
        << text;
    // No node was restarted for it.
    EXPECT_EQ(c.daemonPid(0, "Zelva_startd"), nodes[0]);
    EXPECT_EQ(c.daemonPid(1, "Zelva_startd"), nodes[1]);
    // Which way each node's adapters came (asked for, or sent by a node that saw the new manager
    // first) depends on timing: the listing above is what counts.
    EXPECT_TRUE(c.stopAll()) << c.listing();
}
