// A step's road through the real negotiator, with the job queue daemon and an execute machine as
// stand-ins on loopback: placed on the machine, started with its end times, moved by the reports to
// Running and Completed, shown by the job query in each state, gone after the remove-completed
// interval; a start order to a daemon that went down gives the step back; user maxjobs 1 as a
// running limit, also after SIGHUP.
#include <vector>

#include "NegotiatorHarness.h"
#include "api/JobQuery.h"
#include "model/job/Status.h"
#include "model/request/QueryParms.h"

namespace {

// The steps of the negotiator's answer to a query of every job, by id, with the state and the
// machines each step is on.
struct Seen {
    int state = -1;
    std::vector<std::string> machines;
};

// Cycles on request (the interval is positive), and the cycle's own lines in the log.
const std::string kSettings = "NEGOTIATOR_INTERVAL = 60\nNEGOTIATOR_DEBUG = D_FULLDEBUG D_NEGOTIATE D_PROC\n";

}  // namespace

class RoadTest : public NegotiatorTest {
protected:
    // The execute machine n1 joins the server list with one initiator of class batch.
    void machineJoins(int starters = 1) {
        node->runClass("batch", starters);
        Event done;
        node->report(cm_addr, collector_port, &done);
        ASSERT_TRUE(waitLog("set machine rescan in machine n1")) << log();
    }
    std::map<std::string, Seen> query() {
        std::map<std::string, Seen> out;
        QueryParms *p = QueryParms::allocate();
        p->query_flags = QueryParms::QUERY_ALL;
        std::vector<Job *> jobs;
        JobQuery q(cm_addr, cm_port);
        q.setSourceAddress(schedd_addr);
        q.query(p, jobs);
        zv_release_element(p);
        for (Job *j : jobs) {
            UiLink<Step> *cur = nullptr;
            for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur)) {
                Seen &e = out[s->id().c_str()];
                e.state = s->state_code;
                UiLink<Status> *mc = nullptr;
                for (Status *st = s->machines->first(mc); st; st = s->machines->next(mc))
                    e.machines.push_back(st->machine_name.c_str());
            }
            j->rel_ref(nullptr);
        }
        return out;
    }
    bool stateIs(const std::string &id, int state) {
        return eventually([&] { return query()[id].state == state; });
    }
    // The n-th start order received: the step id and the dispatch time the step carried.
    std::pair<std::string, int> startOrder(int n) {
        std::pair<std::string, int> out{"", -1};
        int seen = 0;
        for (auto &r : schedd->peer().records()) {
            if (r.number != 3) continue;
            if (seen++ != n) continue;
            out.first = r.strings.empty() ? "" : r.strings[0];
            Step *s = r.elements.empty() ? nullptr : dynamic_cast<Step *>(r.elements[0]);
            if (s) out.second = s->dispatch_time;
        }
        return out;
    }
};

TEST_F(RoadTest, FromIdleToCompletedAndGone) {
    start(kSettings + "NEGOTIATOR_REMOVE_COMPLETED = 2\n");
    resetAndSync();
    machineJoins();
    StepSpec spec{Step::STATE_IDLE};
    spec.wall_clock = 3600;
    ASSERT_EQ(jobNew({makeJob("m2", 1, {spec})}), 1);
    // Placed on n1 and started: the order carries the step and its dispatch; the end times count
    // from that dispatch.
    ASSERT_TRUE(schedd->peer().waitFor(3)) << log();
    auto order = startOrder(0);
    EXPECT_EQ(order.first, "m2.1.0");
    ASSERT_GT(order.second, 0);
    EXPECT_TRUE(waitLog("step m2.1.0 end time is " + std::to_string(order.second + 3600))) << log();
    EXPECT_TRUE(waitLog("Machine n1 assigned to step m2.1.0 as processor 1."));
    // The daemon took the order: Starting, on n1.
    EXPECT_TRUE(stateIs("m2.1.0", Step::STATE_STARTING)) << log();
    auto seen = query()["m2.1.0"];
    ASSERT_EQ(seen.machines.size(), 1u);
    EXPECT_EQ(seen.machines[0], "n1");
    schedd->stepReport(9, "m2.1.0", order.second, cm_addr, cm_port);
    EXPECT_TRUE(stateIs("m2.1.0", Step::STATE_RUNNING)) << log();
    schedd->stepReport(10, "m2.1.0", order.second, cm_addr, cm_port, 0);
    EXPECT_TRUE(stateIs("m2.1.0", Step::STATE_COMPLETED)) << log();
    // The remove-completed interval later the job is gone.
    EXPECT_TRUE(waitLog("Terminating job m2.1")) << log();
    EXPECT_TRUE(eventually([&] { return query().count("m2.1.0") == 0; }));
}

TEST_F(RoadTest, StartOrderToADaemonThatWentDownGivesTheStepBack) {
    schedd->startAnswer(ScheddStandIn::DROP);
    start(kSettings + "");
    resetAndSync();
    machineJoins();
    ASSERT_EQ(jobNew({makeJob("m2", 2, {{Step::STATE_IDLE}})}), 1);
    // The daemon is up: a failed delivery is tried again.
    ASSERT_TRUE(waitLog("JOB_START: Job m2.2.0 retrying on m2.")) << log();
    schedd->shutdown(cm_addr, cm_port);
    EXPECT_TRUE(waitLog("Job Start will not be retried.")) << log();
    EXPECT_TRUE(waitLog("m2.2.0 state change Idle(old)->Pending(cur)->Idle(new)")) << log();
    EXPECT_TRUE(running());
    // Back with its daemon, the step is placed and started again.
    schedd->startAnswer(1);
    schedd->hold(makeJob("m2", 2, {{Step::STATE_IDLE}}));
    resetAndSync(2);
    EXPECT_TRUE(eventually([&] { return startOrder(0).first == "m2.2.0"; })) << log();
}

TEST_F(RoadTest, UserMaxjobsOneAlsoAfterSighup) {
    writeAdmin("ann: type = user\n  maxjobs = 1\n");
    start(kSettings + "");
    resetAndSync();
    machineJoins(2);
    ASSERT_EQ(jobNew({makeJob("m2", 3, {{Step::STATE_IDLE}, {Step::STATE_IDLE}})}), 1);
    ASSERT_TRUE(schedd->peer().waitFor(3)) << log();
    EXPECT_TRUE(waitLog("User ann running 1 real steps")) << log();
    auto first = startOrder(0);
    // The first ends: the second starts.
    schedd->stepReport(9, first.first, first.second, cm_addr, cm_port);
    schedd->stepReport(10, first.first, first.second, cm_addr, cm_port, 0);
    ASSERT_TRUE(schedd->peer().waitFor(3, 2)) << log();
    auto second = startOrder(1);
    EXPECT_NE(second.first, first.first);
    // After SIGHUP the limit holds as read again: 1 still lets one run at a time...
    ASSERT_EQ(jobNew({makeJob("m2", 4, {{Step::STATE_IDLE}})}), 1);
    kill(pid, SIGHUP);
    EXPECT_TRUE(waitLog("Min_CM_cycle_delay")) << log();
    EXPECT_TRUE(waitLog("Machine n1 looking at step m2.4.0")) << log();
    EXPECT_EQ(countOf(log(), "Sent JOB_START (3) for m2.4.0"), 0);
    // ...and a raised limit starts the waiting step without another change.
    writeAdmin("ann: type = user\n  maxjobs = 2\n");
    kill(pid, SIGHUP);
    EXPECT_TRUE(schedd->peer().waitFor(3, 3)) << log();
    EXPECT_EQ(startOrder(2).first, "m2.4.0");
}

// Re-reads of the configuration: the job queue daemon's maximum of scheduled steps, a fenced job
// queue daemon and a machine that left the configuration.
TEST_F(RoadTest, ScheddMaximumLetsTheSecondStepStartOnlyOnceTheFirstEnds) {
    writeAdmin("m2: type = machine\n  max_jobs_scheduled = 1\n");
    start(kSettings + "");
    resetAndSync();
    machineJoins(2);
    ASSERT_EQ(jobNew({makeJob("m2", 5, {{Step::STATE_IDLE}, {Step::STATE_IDLE}})}), 1);
    ASSERT_TRUE(schedd->peer().waitFor(3)) << log();
    EXPECT_TRUE(waitLog("Schedd on machine m2 running 1 steps with maximum of 1; step skipped")) << log();
    auto first = startOrder(0);
    schedd->stepReport(9, first.first, first.second, cm_addr, cm_port);
    EXPECT_TRUE(stateIs(first.first, Step::STATE_RUNNING)) << log();
    EXPECT_EQ(startOrder(1).first, "");
    schedd->stepReport(10, first.first, first.second, cm_addr, cm_port, 0);
    ASSERT_TRUE(schedd->peer().waitFor(3, 2)) << log();
    EXPECT_NE(startOrder(1).first, first.first);
}

TEST_F(RoadTest, ReReadRaisingTheScheddMaximumStartsTheWaitingStep) {
    writeAdmin("m2: type = machine\n  max_jobs_scheduled = 1\n");
    start(kSettings + "");
    resetAndSync();
    machineJoins(2);
    ASSERT_EQ(jobNew({makeJob("m2", 6, {{Step::STATE_IDLE}, {Step::STATE_IDLE}})}), 1);
    ASSERT_TRUE(schedd->peer().waitFor(3)) << log();
    EXPECT_TRUE(waitLog("Schedd on machine m2 running 1 steps with maximum of 1; step skipped")) << log();
    writeAdmin("m2: type = machine\n  max_jobs_scheduled = 2\n");
    kill(pid, SIGHUP);
    EXPECT_TRUE(waitLog("Rescanning all steps for schedd m2")) << log();
    EXPECT_TRUE(schedd->peer().waitFor(3, 2)) << log();
}

TEST_F(RoadTest, ReReadFencingTheScheddTakesItDownAndItsStepsWait) {
    start(kSettings + "");
    resetAndSync();
    ASSERT_EQ(jobNew({makeJob("m2", 7, {{Step::STATE_IDLE}})}), 1);
    EXPECT_TRUE(stateIs("m2.7.0", Step::STATE_IDLE)) << log();
    writeAdmin("m2: type = machine\n  schedd_fenced = true\n");
    kill(pid, SIGHUP);
    EXPECT_TRUE(waitLog("Schedd on machine m2 is down")) << log();
    EXPECT_TRUE(waitLog("Moving step m2.7.0 because schedd is down.")) << log();
    // A machine that joins now places nothing of the fenced daemon.
    machineJoins();
    EXPECT_EQ(countOf(log(), "Sent JOB_START (3) for m2.7.0"), 0);
    EXPECT_TRUE(running());
}

// A removal report from another machine than the step's job queue daemon: taken from root there
// only while the negotiator holds the daemon down (the purge of a lost daemon's steps).
TEST_F(RoadTest, RemovalFromAnotherMachineTakenOnlyWhileTheDaemonIsDown) {
    start(kSettings + "");
    resetAndSync();
    machineJoins(2);
    ASSERT_EQ(jobNew({makeJob("m2", 31, {{Step::STATE_IDLE}, {Step::STATE_IDLE}})}), 1);
    ASSERT_TRUE(schedd->peer().waitFor(3, 2)) << log();
    for (int i = 0; i < 2; i++) {
        auto o = startOrder(i);
        schedd->stepReport(9, o.first, o.second, cm_addr, cm_port);
        EXPECT_TRUE(stateIs(o.first, Step::STATE_RUNNING)) << log();
    }
    Event first;
    node->removedByCommand("m2.31.0", cm_addr, cm_port, &first);
    EXPECT_TRUE(
        waitLog("JobRemoved command for step m2.31.0 from n1 ignored: the step belongs to the schedd on m2."))
        << log();
    EXPECT_TRUE(stateIs("m2.31.0", Step::STATE_RUNNING)) << log();
    writeAdmin("m2: type = machine\n  schedd_fenced = true\n");
    kill(pid, SIGHUP);
    ASSERT_TRUE(waitLog("Schedd on machine m2 is down")) << log();
    Event second;
    node->removedByCommand("m2.31.1", cm_addr, cm_port, &second);
    EXPECT_TRUE(waitLog("JobRemoved command for step m2.31.1 of the schedd on m2, which is down, taken from"))
        << log();
    EXPECT_TRUE(stateIs("m2.31.1", Step::STATE_REMOVED)) << log();
    EXPECT_TRUE(running());
}

TEST_F(RoadTest, ReReadWithoutTheNodeTakesItDown) {
    start(kSettings + "");
    resetAndSync();
    machineJoins();
    ASSERT_EQ(jobNew({makeJob("m2", 8, {{Step::STATE_IDLE}})}), 1);
    ASSERT_TRUE(schedd->peer().waitFor(3)) << log();
    auto order = startOrder(0);
    schedd->stepReport(9, order.first, order.second, cm_addr, cm_port);
    EXPECT_TRUE(stateIs("m2.8.0", Step::STATE_RUNNING)) << log();
    writeProgramConfig("cm1 m2", "D_FULLDEBUG", kSettings + "");
    kill(pid, SIGHUP);
    EXPECT_TRUE(waitLog("Schedd on n1 no longer available.")) << log();
    EXPECT_TRUE(waitLog("Startd on machine n1 is down")) << log();
    EXPECT_TRUE(running());
}

TEST_F(RoadTest, MasterExclusiveNodeTakesNoSerialStepUntilTheSettingGoes) {
    writeAdmin("n1: type = machine\n  master_node_exclusive = true\n");
    start(kSettings + "");
    resetAndSync();
    machineJoins();
    ASSERT_EQ(jobNew({makeJob("m2", 9, {{Step::STATE_IDLE}})}), 1);
    EXPECT_TRUE(waitLog("This machine can only be used as a parallel job master")) << log();
    EXPECT_EQ(countOf(log(), "Sent JOB_START (3) for m2.9.0"), 0);
    writeAdmin("");
    kill(pid, SIGHUP);
    EXPECT_TRUE(schedd->peer().waitFor(3)) << log();
    EXPECT_EQ(startOrder(0).first, "m2.9.0");
}

// Re-reads in a loop while cycles go over a few hundred waiting steps and started ones end: the
// negotiator stays up, keeps starting steps and ends cleanly (debug builds end it at once should a
// cycle, a timed queue or the monitor read a freed or unheld configuration).
TEST_F(RoadTest, SighupLoopWhileCyclesRun) {
    start(kSettings + "");
    resetAndSync();
    machineJoins(2);
    std::vector<StepSpec> specs;
    for (int i = 0; i < 100; i++) specs.push_back(StepSpec(Step::STATE_IDLE));
    std::vector<Job *> jobs;
    for (int n = 20; n < 23; n++) jobs.push_back(makeJob("m2", n, specs));
    ASSERT_EQ(jobNew(jobs), 1);
    int started = 0;
    for (int i = 1; i <= 12; i++) {
        ASSERT_EQ(kill(pid, SIGHUP), 0);
        ASSERT_TRUE(waitLog("Re reading config file", i)) << log();
        // A started step ends now and then, so that cycles keep placing steps between re-reads.
        if (i % 3 == 0 && schedd->peer().waitFor(3, started + 1)) {
            auto o = startOrder(started++);
            schedd->stepReport(9, o.first, o.second, cm_addr, cm_port);
            schedd->stepReport(10, o.first, o.second, cm_addr, cm_port, 0);
        }
    }
    EXPECT_TRUE(schedd->peer().waitFor(3, started + 1)) << log();
    EXPECT_TRUE(running());
    EXPECT_EQ(log().find("configuration held"), std::string::npos);
    EXPECT_EQ(stop(), 0);
}
