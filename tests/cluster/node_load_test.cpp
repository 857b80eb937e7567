// A one-machine cluster takes short jobs submitted in one go: every one completes, each once, and
// the execute node serves on.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "Cluster.h"

using namespace zvcluster;

namespace {

TEST(NodeLoad, TwoHundredShortJobsSubmittedAtOnceAllComplete) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    if (std::string p = unbuilt({"zvsubmit", "zvq"}); !p.empty()) GTEST_SKIP() << p << " is not built";
    Cluster c;
    c.machines(1);
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvnl");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    c.writeFile(u, "short.cmd", "#!/bin/sh\n# @ job_name = short\n# @ queue\ntrue\n");
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the node known", [&] { return c.machinesKnown(); }));
    const int jobs = 200;
    std::set<std::string> ids;
    for (int i = 0; i < jobs; i++) {
        std::string out, id = c.submit(u, 0, "short.cmd", &out);
        ASSERT_FALSE(id.empty()) << out;
        EXPECT_TRUE(ids.insert(id).second) << id << " given twice";
    }
    EXPECT_TRUE(c.waitFor(
        "every job in the history", [&] { return c.historyRecords(0) >= jobs; }, 600))
        << c.historyRecords(0) << " of " << jobs;
    EXPECT_EQ(c.historyRecords(0), jobs);
    EXPECT_TRUE(c.stopAll());
}

// A thousand trivial jobs streamed through one node, submitted by four submitters at once while
// the first ones run, with the daemons' lock-order check on: the stream never stops part way and
// each job is in the history once, whatever the node's starter limit.
class NodeStream : public ::testing::TestWithParam<int> {};

TEST_P(NodeStream, AThousandJobsEachInTheHistoryOnce) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    if (std::string p = unbuilt({"zvsubmit", "zv_history_dump"}); !p.empty())
        GTEST_SKIP() << p << " is not built";
    Cluster c;
    c.machines(1);
    c.checkLockOrder();
    // Cycles as often as the queue asks: the stream runs at the node's pace, not one a second.
    c.set("NEGOTIATOR_CYCLE_DELAY = 0");
    c.set("MAX_STARTERS = " + std::to_string(GetParam()));
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvns");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    c.writeFile(u, "trivial.cmd", "#!/bin/sh\n# @ job_name = trivial\n# @ queue\nexit 0\n");
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the node known", [&] { return c.machinesKnown(); }));
    const int jobs = 1000, submitters = 4;
    std::set<std::string> ids;
    std::vector<std::pair<pid_t, int>> running;
    int started = 0, failed = 0;
    std::string failures;
    auto finish = [&](std::pair<pid_t, int> r) {
        std::string out = drain(r.second);
        int status = 0;
        childEnded(r.first, &status);
        size_t at = out.find("The job \"");
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
            if (failed++ < 3) failures += out;
            return;
        }
        at += 9;
        std::string id = out.substr(at, out.find('"', at) - at);
        EXPECT_TRUE(ids.insert(id).second) << id << " given twice";
    };
    while (started < jobs || !running.empty()) {
        while (started < jobs && running.size() < submitters) {
            running.push_back(c.startAs(u, 0, {binDir() + "/zvsubmit", "trivial.cmd"}));
            ASSERT_GE(running.back().first, 0);
            started++;
        }
        finish(running.front());
        running.erase(running.begin());
    }
    ASSERT_EQ(failed, 0) << failures;
    ASSERT_EQ(ids.size(), size_t(jobs));
    EXPECT_TRUE(c.waitFor(
        "every job in the history", [&] { return c.historyRecords(0) >= jobs; }, 900))
        << c.historyRecords(0) << " of " << jobs;
    std::map<std::string, int> seen;
    std::stringstream dump(
        runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {}));
    std::string line;
    while (std::getline(dump, line)) {
        std::stringstream ls(line);
        std::string kind, id;
        ls >> kind >> id;
        if (kind == "job") seen[id]++;
    }
    for (auto &id : ids) EXPECT_EQ(seen[id], 1) << id << " in the history " << seen[id] << " time(s)";
    EXPECT_EQ(seen.size(), ids.size());
    EXPECT_TRUE(c.stopAll());
}

// As many starters as a large node has processors (one starter at a time passes too, at several
// times the test's length).
INSTANTIATE_TEST_SUITE_P(Starters, NodeStream, ::testing::Values(16),
                         [](const auto &info) { return "MaxStarters" + std::to_string(info.param); });

}  // namespace
