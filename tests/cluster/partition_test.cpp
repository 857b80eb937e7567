// A cluster cut apart: each machine in a network namespace of its own on a bridge, a machine's link
// taken down and brought up again. The central manager (zm1) has an alternate on the job queue
// daemon's machine (zm2); zm3 and zm4 are execute nodes. Every job appends to a ledger and holds a
// lock of its step for as long as it runs, so a second run of a step that finds the lock taken
// while the first still runs writes "twice" into the ledger.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class Partition : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (why.empty()) why = Cluster::missingNamespaces();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvstatus"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        if (access("/usr/bin/flock", X_OK) != 0)
            GTEST_SKIP() << "the jobs' ledger needs flock (package util-linux)";
        c.useNamespaces();
        c.machines(4);
        c.machine(0).schedd = c.machine(0).startd = false;
        c.machine(1).startd = false;
        c.machine(2).schedd = c.machine(3).schedd = false;
        // Short intervals: a silent machine is down after a few seconds, the primary central
        // manager after three missed heartbeats.
        c.set("CENTRAL_MANAGER_LIST = zm1 zm2");
        c.set("MACHINE_UPDATE_INTERVAL = 5");
        c.set("CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 2");
        c.set("CENTRAL_MANAGER_TIMEOUT = 3");
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvcp");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.startAll();
        ASSERT_TRUE(c.waitFor(
            "the daemons up", [&] { return c.allUp(); }, 90));
        ASSERT_TRUE(c.waitFor(
            "the execute nodes known", [&] { return c.machinesKnown(); }, 90));
    }

    // A job of the ledger that runs for the given seconds; submitted on the job queue daemon's
    // machine, its step's id. It may be restarted, so that a lost machine's step runs again
    // rather than being removed.
    std::string submitLedgerJob(const std::string &name, int seconds) {
        c.writeFile(u, name + ".cmd",
                    "#!/bin/sh\n"
                    "# @ job_name = " +
                        name +
                        "\n"
                        "# @ output = /dev/null\n"
                        "# @ error = /dev/null\n"
                        "# @ restart = yes\n"
                        "# @ queue\n"
                        "exec 9>>\"$ZELVA_STEP_ID.lock\"\n"
                        "flock -n 9 || echo \"twice $ZELVA_STEP_ID\" >> ledger\n"
                        "echo \"start $ZELVA_STEP_ID $(readlink /proc/self/ns/net) $$\" >> ledger\n"
                        "sleep " +
                        std::to_string(seconds) +
                        "\n"
                        "echo \"end $ZELVA_STEP_ID\" >> ledger\n");
        std::string out;
        std::string id = c.submit(u, 1, name + ".cmd", &out);
        EXPECT_FALSE(id.empty()) << out;
        return id.empty() ? "" : id + ".0";
    }
    std::string ledger() { return slurp(c.home(u) + "/ledger"); }
    int ledgerLines(const std::string &line) {
        int n = 0;
        for (const std::string &l : linesOf(ledger())) n += l == line;
        return n;
    }
    // The runs of the step that started, in the ledger's order: the machine (by the network
    // namespace the run wrote) and the job's process.
    struct Run {
        int machine;
        pid_t pid;
    };
    std::vector<Run> runsOf(const std::string &step) {
        std::vector<Run> out;
        for (const std::string &l : linesOf(ledger())) {
            std::stringstream w(l);
            std::string word, id, ns;
            pid_t pid = -1;
            if (w >> word >> id >> ns >> pid && word == "start" && id == step)
                out.push_back({machineWithNamespace(ns), pid});
        }
        return out;
    }
    int machineWithNamespace(const std::string &ns) {
        for (size_t i = 0; i < c.size(); i++) {
            char have[64] = {0};
            std::string p = "/proc/" + std::to_string(c.machine(i).master) + "/ns/net";
            if (readlink(p.c_str(), have, sizeof have - 1) > 0 && ns == have) return static_cast<int>(i);
        }
        return -1;
    }
    // Every run of the step that started has ended (its job's process is gone).
    bool noRunOf(const std::string &step) {
        for (auto &r : runsOf(step))
            if (Cluster::parentOf(r.pid) > 0) return false;
        return true;
    }
    bool runAgainElsewhere(const std::string &step, int *cutNode);
    std::string cmRecord(size_t i) { return slurp(c.machine(i).log() + "/Zelva_CM"); }

    Cluster c;
    ClusterUser u;
};

// The node that runs a step is cut off until the step runs again on the other node; then the
// partition heals. Fills in the node that was cut off; false when the scenario could not go on.
bool Partition::runAgainElsewhere(const std::string &step, int *cutNode) {
    if (!c.waitFor(
            "the step started", [&] { return runsOf(step).size() == 1; }, 90))
        return false;
    int node = runsOf(step)[0].machine, other = node == 2 ? 3 : 2;
    EXPECT_TRUE(node == 2 || node == 3) << "the step runs on an execute node, not on machine " << node;
    if (node != 2 && node != 3) return false;
    *cutNode = node;
    const std::string name = c.machine(node).name;
    if (!c.cut(node)) return false;
    // The negotiator finds the node silent, declares it down and tells the step's job queue daemon.
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "cm_machine " + name + " down", 60));
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Queued command MachineMayBeDown for step " + step, 60));
    EXPECT_TRUE(c.logHas(1, "SchedLog", "MACH_FAILURE: Received step id " + step, 60));
    // The step's status there ends as vacated: the step is idle again and placed on the other node.
    bool again = c.waitFor(
        "the step started again on " + c.machine(other).name,
        [&] { return runsOf(step).size() == 2 && runsOf(step)[1].machine == other; }, 90);
    return c.heal(node) && again;
}

TEST_F(Partition, StepOfANodeCutOffRunsAgainElsewhereAndEndsOnceInTheHistory) {
    std::string step = submitLedgerJob("cut", 60);
    ASSERT_FALSE(step.empty());
    int node = -1;
    ASSERT_TRUE(runAgainElsewhere(step, &node));
    // Back on the bridge, the node reports to the central manager again.
    EXPECT_TRUE(c.waitFor(
        "the node known again", [&] { return c.machinesKnown(); }, 90));
    EXPECT_TRUE(c.waitFor(
        "the step's history record", [&] { return c.historyRecords(1) >= 1; }, 150));
    EXPECT_TRUE(c.waitFor(
        "every run of the step ended", [&] { return noRunOf(step); }, 150));
    EXPECT_EQ(1, c.historyRecords(1));
    EXPECT_EQ(2u, runsOf(step).size()) << ledger();
    // The alternate heard the primary all along: it stood by.
    EXPECT_EQ(std::string::npos, c.log(1, "MasterLog").find("will become an active central manager"));
    EXPECT_TRUE(c.stopAll());
}

// A node that is only cut off goes on running its step while the step runs again elsewhere (a
// silent machine is taken for a lost one), and once it is back its verification re-sends only the
// steps that are not running yet, so nothing ends the stale run before it ends by itself. Kept off
// until the node's side ends such a run.
TEST_F(Partition, DISABLED_NoStepOfANodeCutOffRunsTwiceAtOnce) {
    std::string step = submitLedgerJob("cut", 60);
    ASSERT_FALSE(step.empty());
    int node = -1;
    ASSERT_TRUE(runAgainElsewhere(step, &node));
    EXPECT_TRUE(c.waitFor(
        "the step's history record", [&] { return c.historyRecords(1) >= 1; }, 150));
    EXPECT_TRUE(c.waitFor(
        "every run of the step ended", [&] { return noRunOf(step); }, 150));
    EXPECT_EQ(0, ledgerLines("twice " + step)) << "the step ran twice at once:\n" << ledger();
    EXPECT_TRUE(c.stopAll());
}

TEST_F(Partition, AlternateCentralManagerServesWhileThePrimaryIsCutOffAndHandsBackWhenItHeals) {
    // The primary's master names its central manager to the machines once it has started.
    EXPECT_TRUE(c.waitFor("zm1 recorded on the execute nodes", [&] { return cmRecord(2) == "zm1"; }));
    // A step that runs across the take-over and the hand-back.
    std::string across = submitLedgerJob("across", 30);
    ASSERT_FALSE(across.empty());
    ASSERT_TRUE(c.waitFor(
        "the step across started", [&] { return runsOf(across).size() == 1; }, 90));
    ASSERT_TRUE(c.cut(0));
    EXPECT_TRUE(c.logHas(1, "MasterLog", "NOT receiving heartbeat from central manager zm1", 60));
    EXPECT_TRUE(
        c.logHas(1, "MasterLog", "Alternate central manager zm2 will become an active central manager", 60));
    EXPECT_TRUE(c.waitFor(
        "the negotiator on zm2", [&] { return c.daemonPid(1, "Zelva_negotiator") > 0; }, 60));
    // The machines that are no candidates learn the new central manager and record it.
    EXPECT_TRUE(c.waitFor(
        "zm2 recorded on the execute nodes", [&] { return cmRecord(2) == "zm2" && cmRecord(3) == "zm2"; },
        60))
        << cmRecord(2) << " " << cmRecord(3);
    EXPECT_TRUE(c.waitFor("the mail of the recovery",
                          [&] { return c.mailsWith("Central manager recovery took place") >= 1; }));

    // Commands on those machines ask the alternate.
    EXPECT_TRUE(c.waitFor("zvstatus on zm3 answered by the alternate", [&] {
        int code = -1;
        std::string out = "\n" + c.command(2, {"zvstatus"}, &code);
        return code == 0 && out.find("\nzm3 ") != std::string::npos;
    }));
    // The alternate places a job submitted during the partition.
    std::string during = submitLedgerJob("during", 1);
    ASSERT_FALSE(during.empty());
    EXPECT_TRUE(c.waitFor(
        "the job placed by the alternate ran", [&] { return ledgerLines("end " + during) == 1; }, 90));

    ASSERT_TRUE(c.heal(0));
    EXPECT_TRUE(c.logHas(1, "MasterLog", "Alternate central manager zm2 will return to stand-by state", 60));
    EXPECT_TRUE(c.logHas(0, "MasterLog", "Received CM_retiring from machine = zm2", 60));
    EXPECT_TRUE(c.waitFor(
        "the negotiator on zm2 ended", [&] { return c.processes("Zelva_negotiator").size() == 1; }, 60));
    EXPECT_TRUE(c.waitFor(
        "zm1 recorded again",
        [&] { return cmRecord(1) == "zm1" && cmRecord(2) == "zm1" && cmRecord(3) == "zm1"; }, 60))
        << cmRecord(1) << " " << cmRecord(2) << " " << cmRecord(3);
    EXPECT_TRUE(c.waitFor("the mail of the return to stand-by", [&] {
        return c.mailsWith("Alternate central manager returned to stand-by state") >= 1;
    }));

    // The primary places again.
    std::string after = submitLedgerJob("after", 1);
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(c.waitFor(
        "the job placed after the partition ran", [&] { return ledgerLines("end " + after) == 1; }, 90));
    EXPECT_TRUE(c.waitFor(
        "the three history records", [&] { return c.historyRecords(1) >= 3; }, 90));
    EXPECT_TRUE(c.waitFor(
        "every run ended", [&] { return noRunOf(across) && noRunOf(during) && noRunOf(after); }, 90));
    for (auto &s : {across, during, after}) {
        EXPECT_EQ(1u, runsOf(s).size()) << ledger();
        EXPECT_EQ(1, ledgerLines("end " + s)) << ledger();
        EXPECT_EQ(0, ledgerLines("twice " + s)) << ledger();
    }
    EXPECT_EQ(3, c.historyRecords(1));
    EXPECT_TRUE(c.stopAll());
}

}  // namespace

namespace {

TEST_F(Partition, AlternateCutOffServesAloneAndHandsBackWhenItHeals) {
    EXPECT_TRUE(c.waitFor("zm1 recorded on the execute nodes", [&] { return cmRecord(2) == "zm1"; }));
    ASSERT_TRUE(c.cut(1));
    EXPECT_TRUE(
        c.logHas(1, "MasterLog", "Alternate central manager zm2 will become an active central manager", 60));
    EXPECT_TRUE(c.waitFor(
        "the negotiator on zm2", [&] { return c.daemonPid(1, "Zelva_negotiator") > 0; }, 60));
    std::string during = submitLedgerJob("during", 1);
    ASSERT_FALSE(during.empty());

    ASSERT_TRUE(c.heal(1));
    EXPECT_TRUE(c.logHas(1, "MasterLog", "Alternate central manager zm2 will return to stand-by state", 60));
    EXPECT_TRUE(c.waitFor(
        "the negotiator on zm2 ended", [&] { return c.processes("Zelva_negotiator").size() == 1; }, 60));
    EXPECT_TRUE(c.waitFor(
        "zm1 recorded everywhere",
        [&] { return cmRecord(1) == "zm1" && cmRecord(2) == "zm1" && cmRecord(3) == "zm1"; }, 90))
        << cmRecord(1) << " " << cmRecord(2) << " " << cmRecord(3);
    EXPECT_TRUE(c.waitFor(
        "the job submitted during the partition ran", [&] { return ledgerLines("end " + during) == 1; },
        120));
    EXPECT_TRUE(c.waitFor(
        "its history record", [&] { return c.historyRecords(1) >= 1; }, 90));
    EXPECT_EQ(1u, runsOf(during).size()) << ledger();
    EXPECT_EQ(0, ledgerLines("twice " + during)) << ledger();
    EXPECT_TRUE(c.stopAll());
}

// A step cancelled while its node is cut off: the kill order cannot reach the node; the step still
// ends Removed, runs nowhere again and is in the history once.
TEST_F(Partition, StepCancelledWhileItsNodeIsCutOffEndsRemovedOnce) {
    std::string step = submitLedgerJob("cancelled", 120);
    ASSERT_FALSE(step.empty());
    ASSERT_TRUE(c.waitFor(
        "the step started", [&] { return runsOf(step).size() == 1; }, 90));
    int node = runsOf(step)[0].machine;
    ASSERT_TRUE(node == 2 || node == 3) << node;
    ASSERT_TRUE(c.cut(node));
    std::string job = step.substr(0, step.rfind('.'));
    int code = -1;
    std::string said = c.commandAs(u, 1, {"zvcancel", job}, &code);
    EXPECT_EQ(code, 0) << said;
    EXPECT_TRUE(c.logHas(1, "SchedLog", "REMOVE_STEP: Step " + step + " queueing remove order to", 60));
    EXPECT_TRUE(c.waitFor(
        "the step's history record", [&] { return c.historyRecords(1) >= 1; }, 90));
    EXPECT_TRUE(c.waitFor("zvq without the step", [&] {
        std::string out = "\n" + c.commandAs(u, 1, {"zvq"});
        return out.find("\n" + step + " ") == std::string::npos;
    }));
    ASSERT_TRUE(c.heal(node));
    EXPECT_EQ(1, c.historyRecords(1));
    EXPECT_EQ(1u, runsOf(step).size()) << ledger();
    EXPECT_TRUE(c.stopAll());
}

}  // namespace
