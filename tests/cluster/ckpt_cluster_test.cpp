// Checkpoint orders on a three-machine cluster without a checkpoint facility: an order for a
// running step goes to its job queue daemon through the library, and the requester, waiting on a
// port of its own, is told it is refused; the step runs on. A step that asks for checkpointing is
// refused at its start by the execute node.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class Ckpt : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq"}); !p.empty()) GTEST_SKIP() << p << " is not built";
        c.machines(3);
        // zm1: central manager and job queue daemon; zm2, zm3: execute nodes.
        c.machine(0).startd = false;
        c.machine(1).schedd = false;
        c.machine(2).schedd = false;
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvk1");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of three machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("both execute nodes known", [&] { return c.machinesKnown(); }));
    }
    std::string as(size_t i, const std::vector<std::string> &args) { return as(u, i, args); }
    std::string as(const ClusterUser &who, size_t i, const std::vector<std::string> &args) {
        std::vector<std::string> argv = args;
        argv[0] = binDir() + "/" + argv[0];
        return c.runAs(who, i, argv);
    }
    std::string state(const std::string &step) {
        std::stringstream lines(as(0, {"zvq"}));
        std::string l;
        while (std::getline(lines, l)) {
            std::stringstream f(l);
            std::string id, owner, date, time, st;
            f >> id >> owner >> date >> time >> st;
            if (id == step) return st;
        }
        return "";
    }
    std::string job(const std::string &name, const std::string &extra) {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "#!/bin/sh\n# @ job_name = " + name + "\n# @ output = " + name + ".out\n# @ error = " +
                        name + ".err\n" + extra + "# @ queue\nwhile [ ! -e go ]; do sleep 0.2; done\n");
        return file;
    }

    Cluster c;
    ClusterUser u;
};

TEST_F(Ckpt, AnOrderForARunningStepIsRefusedToTheWaitingRequesterAndTheStepRunsOn) {
    std::string out, id = c.submit(u, 0, job("plain", ""), &out);
    ASSERT_FALSE(id.empty()) << out;
    std::string step = id + ".0";
    ASSERT_TRUE(c.waitFor(
        step + " running", [&] { return state(step) == "R"; }, 120))
        << as(0, {"zvq"});

    std::string got = as(0, {"zv_cluster_client", "ckpt", step, "1", "60"});
    EXPECT_NE(got.find("rc 0 event 4 message "), std::string::npos) << got << c.log(0, "SchedLog");
    EXPECT_NE(got.find("Request to checkpoint job step " + step +
                       " is ignored because checkpointing is not enabled for the job step."),
              std::string::npos)
        << got;
    EXPECT_TRUE(c.logHas(0, "SchedLog",
                         step + " Checkpoint request is ignored, step is not enabled for checkpointing."))
        << c.log(0, "SchedLog");

    // The refusal left no trace: a second order is refused for the same reason, not as pending.
    got = as(0, {"zv_cluster_client", "ckpt", step, "2", "60"});
    EXPECT_NE(got.find("checkpointing is not enabled for the job step."), std::string::npos) << got;
    // An abort of a step that is not checkpointing is dropped: nothing comes back.
    got = as(0, {"zv_cluster_client", "ckpt", step, "6", "2"});
    EXPECT_NE(got.find("rc -2 event -1"), std::string::npos) << got;
    EXPECT_TRUE(c.logHas(0, "SchedLog",
                         step + " Request to abort checkpoint is ignored, job step is not checkpointing."));
    // A step with checkpointing enabled that waits (no node may run it): another user may not
    // order its checkpoint, and for its owner it is not running.
    std::string idle =
        c.submit(u, 0, job("idle", "# @ checkpoint = yes\n# @ requirements = (Machine == \"zm1\")\n"), &out);
    ASSERT_FALSE(idle.empty()) << out;
    ClusterUser other = c.user("zvk2");
    ASSERT_FALSE(other.name.empty()) << "useradd failed";
    got = as(other, 0, {"zv_cluster_client", "ckpt", idle + ".0", "1", "60"});
    EXPECT_NE(got.find("User " + other.name + " is not authorized to checkpoint the job."), std::string::npos)
        << got;
    got = as(0, {"zv_cluster_client", "ckpt", idle + ".0", "1", "60"});
    EXPECT_NE(got.find("is ignored because the job step is not running, current state = "), std::string::npos)
        << got;
    // An unknown step.
    std::string unknown = id.substr(0, id.rfind('.') + 1) + "999.0";
    got = as(0, {"zv_cluster_client", "ckpt", unknown, "1", "60"});
    EXPECT_NE(got.find("event 4"), std::string::npos) << got;
    EXPECT_NE(got.find("is ignored, job step not found."), std::string::npos) << got;

    EXPECT_EQ("R", state(step));
    c.writeFile(u, "go", "");
    EXPECT_TRUE(c.waitFor(
        step + " done", [&] { return state(step).empty(); }, 120))
        << as(0, {"zvq"});
    EXPECT_TRUE(c.stopAll());
}

TEST_F(Ckpt, AStepThatAsksForCheckpointingIsRefusedAtItsStart) {
    std::string out, id = c.submit(u, 0, job("ckpt", "# @ checkpoint = yes\n"), &out);
    ASSERT_FALSE(id.empty()) << out;
    std::string step = id + ".0";
    const std::string line = "The job step " + step + " is a checkpointing job.";
    EXPECT_TRUE(c.waitFor(
        "a node refusing " + step,
        [&] {
            return c.log(1, "StartLog").find(line) != std::string::npos ||
                   c.log(2, "StartLog").find(line) != std::string::npos;
        },
        120))
        << c.log(1, "StartLog");
    EXPECT_NE("R", state(step));
    EXPECT_TRUE(c.stopAll());
}

}  // namespace
