// The job queue daemon's side of a step modification: the central manager's 35 applied to the
// daemon's copy of each step it names and stored, and a wall-clock extension passed on to the
// node of the step's primary machine where the node times the step. The manager and the node are
// stand-ins.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <memory>

#include "LoopbackBlocks.h"
#include "ScheddFixture.h"
#include "StartdStandIn.h"
#include "model/job/JobStep.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/request/ZvModifyParms.h"

using namespace zvtest;

namespace {

constexpr int kHardThirty =
    static_cast<int>(ZvModifyParms::WCLIMIT_ADD_MIN) | ZvModifyParms::HARD_WALL_EXTENDED;

struct ModifyCase {
    const char *scheduler;  // SCHEDULER_TYPE, empty for none
    bool node_told;         // the node times the step
};

class ScheddModify : public ScheddFixture, public ::testing::WithParamInterface<ModifyCase> {
protected:
    void SetUp() override {
        ScheddFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string block = zvtest::loopback_block("127.16");
        node_addr = block + "5";
        // The port is chosen before anything listens on it, because the configuration written
        // below has to name it.
        startd_port = free_port(node_addr);
        // Opening the file this way truncates it, so all four machines have to be listed here.
        std::ofstream(tmp / "hosts") << schedd_addr << " zs1\n"
                                     << cm_addr << " zcm\n"
                                     << submit_addr << " zsub\n"
                                     << node_addr << " zx1\n";
        std::string sched = GetParam().scheduler;
        // An empty scheduler leaves the SCHEDULER_TYPE line out altogether instead of writing it
        // without a value.
        writeConfig("MACHINE_LIST = zs1 zcm zsub zx1\nSTARTD_STREAM_PORT = " + std::to_string(startd_port) +
                    "\n" + (sched.empty() ? "" : "SCHEDULER_TYPE = " + sched + "\n"));
        node = std::make_unique<StartdStandIn>("zx1", node_addr);
        node->leg(35, "ExtendWallClockLimits", TestPeer::fields("slii"), TestPeer::noAnswer());
        ASSERT_EQ(node->listen(startd_port), startd_port);
    }
    void TearDown() override {
        ScheddFixture::TearDown();
        // The node goes last, so it still listens while the base fixture cleans up.
        node.reset();
    }
    // The jobs of these tests have a single step, numbered 0: job 12 gives zs1.12.0.
    static std::string stepId(int job) { return "zs1." + std::to_string(job) + ".0"; }
    // A running step of the test user with hard 3600 s and soft 3000 s.
    std::string runningStep() {
        JobSubmitter s = submitter();
        string host;
        int number = -1;
        // Failures come back as an empty identifier, since gtest's ASSERT macros need a function
        // that returns void; the tests assert on the result.
        if (s.getJobId(host, number) != 0 || number < 0) return "";
        Job *j = makeJob(number, 1, 1);
        j->submit_host = "zsub";
        UiLink<Step> *cur = nullptr;
        for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur)) {
            StepVars *sv = static_cast<JobStep *>(st)->stepVars();
            // Current and original limits start out equal, so the test can see that an extension
            // moves the original hard limit too.
            sv->wallClockLimit = sv->originalWallClockLimit = 3600;
            sv->wallClockSoftLimit = sv->originalWallClockSoftLimit = 3000;
            sv->notification = 3;
        }
        int first = -1, final_answer = -1;
        int r = s.sendJob(j, {executable("exe", 100)}, first, final_answer);
        j->rel_ref(nullptr);
        if (r != 0 || !cm->waitFor(7, 1)) return "";
        std::string id = stepId(number);
        // The placement and the status report carry the same dispatch time, so that the report
        // belongs to this start.
        int dt = 1700002000;
        Step *p = TestNegotiator::placement({"zx1"}, dt);
        int a = cm->sendJobStart(id, p, schedd_addr, sport);
        p->rel_ref(nullptr);
        if (a != 1 || !node->waitFor(3)) return "";
        if (node->sendStatus(id, dt, Status::RUNNING, schedd_addr, sport) != 1) return "";
        return id;
    }
    // The central manager's 35 as from peer: one modification, the steps named.
    int sendModify(TestNegotiator &peer, int word, const std::string &value,
                   const std::vector<std::string> &steps) {
        ZvModifyParms *p = ZvModifyParms::allocate();
        p->addValue(word, string(value.c_str()));
        for (const auto &s : steps) p->steps.insert(string(s.c_str()));
        int a = peer.sendOrder(
            35,
            [p](ZvStream &s) {
                Element *e = p;
                return s.route(e);
            },
            schedd_addr, sport);
        // The lambda above uses p while the order is written, so the request may be released only
        // once sendOrder has returned.
        zv_release_element(p);
        return a;
    }
    // The step's stored limits as the daemon sends them (hard, original hard, soft).
    std::vector<long long> limits(const std::string &id) {
        std::vector<Job *> jobs;
        EXPECT_TRUE(cm->sendAllJobs(schedd_addr, sport, jobs));
        EXPECT_EQ(cm->sendEmpty(118, schedd_addr, sport), 1);
        // Stays empty when the daemon does not send the step, which then fails the comparison with
        // three numbers.
        std::vector<long long> out;
        for (Job *j : jobs) {
            UiLink<Step> *cur = nullptr;
            for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur))
                if (s->id().c_str() == id) {
                    StepVars *sv = static_cast<JobStep *>(s)->stepVars();
                    out = {sv->wallClockLimit, sv->originalWallClockLimit, sv->wallClockSoftLimit};
                }
            // Releases the job its steps were reached through; the limits were copied out before.
            zv_release_element(j);
        }
        return out;
    }

    std::vector<PeerRecord> nodeRecords(int number) {
        std::vector<PeerRecord> out;
        for (const auto &r : node->records())
            if (r.number == number) out.push_back(r);
        return out;
    }

    std::string node_addr;
    int startd_port = 0;
    std::unique_ptr<StartdStandIn> node;
};

TEST_P(ScheddModify, AHardExtensionIsStoredAndReachesTheNodeOnlyWhereItTimesTheStep) {
    start();
    std::string id = runningStep();
    ASSERT_FALSE(id.empty()) << log();
    // An unknown step beside the known one changes nothing but is logged.
    ASSERT_EQ(sendModify(*cm, kHardThirty, "30", {"zs1.999.0", id}), 1);
    // 30 minutes on top of 3600 s: 3600 + 30 * 60 = 5400, for the current and the original hard
    // limit. The soft limit keeps its 3000.
    EXPECT_EQ(limits(id), (std::vector<long long>{5400, 5400, 3000}));
    EXPECT_NE(log().find("MODIFY: Cannot find step zs1.999.0. No modification will be done."),
              std::string::npos);
    if (GetParam().node_told) {
        ASSERT_TRUE(node->waitFor(35)) << log();
        auto r = nodeRecords(35);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].strings[0], id);
        // The node gets the increase in seconds, 30 * 60 = 1800, and not the new limit of 5400.
        EXPECT_EQ(r[0].ints, (std::vector<long long>{1800, 1, 0}));
    }
    // A later order to the node arrives after any extension queued before it.
    ASSERT_EQ(cm->sendOrder(
                  95,
                  [&](ZvStream &s) {
                      string sid(id.c_str()), by("zs1.77.0");
                      return s.route(sid) && s.route(by);
                  },
                  schedd_addr, sport),
              1);
    ASSERT_TRUE(node->waitFor(95));
    // With 95 in, the count is final: a 0 means that no extension was sent, not that it is still
    // on its way.
    EXPECT_EQ(nodeRecords(35).size(), GetParam().node_told ? 1u : 0u);

    // Durable: a daemon killed now comes back with the new limits.
    stop(SIGKILL);
    // SIGKILL cannot be caught, so nothing was saved on the way out and the limits below come from
    // what was stored earlier.
    start();
    EXPECT_EQ(limits(id), (std::vector<long long>{5400, 5400, 3000})) << log();
}

INSTANTIATE_TEST_SUITE_P(Schedulers, ScheddModify,
                         ::testing::Values(ModifyCase{"GANG", true}, ModifyCase{"API", true},
                                           ModifyCase{"BACKFILL", false}, ModifyCase{"", false}),
                         [](const ::testing::TestParamInfo<ModifyCase> &i) {
                             // gtest wants a name that is not empty, so the case without a
                             // scheduler type gets one here.
                             return std::string(i.param.scheduler[0] ? i.param.scheduler : "HoldAndDefer");
                         });

// A class of its own gives this test its own parameter list; on ScheddModify it would run for all
// four schedulers.
class ScheddModifySender : public ScheddModify {};

TEST_P(ScheddModifySender, AModificationFromAnotherSenderIsRefused) {
    start();
    std::string id = runningStep();
    ASSERT_FALSE(id.empty()) << log();
    TestNegotiator other("zsub", submit_addr);
    sendModify(other, kHardThirty, "30", {id});
    // The manager's own order is accepted with 1 and changes no limit, so a limit that differs
    // below could only come from the order sent by zsub.
    ASSERT_EQ(sendModify(*cm, ZvModifyParms::ACCOUNT_NO, "acct9", {id}), 1);
    EXPECT_EQ(limits(id), (std::vector<long long>{3600, 3600, 3000}));
}

INSTANTIATE_TEST_SUITE_P(Sender, ScheddModifySender, ::testing::Values(ModifyCase{"", false}));

}  // namespace
