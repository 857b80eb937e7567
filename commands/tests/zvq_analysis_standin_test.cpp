// zvq -s, the real binary, against a stand-in central manager that answers what a real cluster
// cannot show on cue: a priority threshold, switch and unknown adapter requirements, floating
// resources, the negotiator's reasons, and each failure of the snapshot with its exit status. The
// requests are counted: the active steps, the cluster, the machines, the reservations, the steps.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CommandsFixture.h"
#include "model/job/AdapterReq.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Reservation.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "model/request/QueryParms.h"

using namespace zvtest;

namespace {

// A fixed time instead of the clock, so jobs() builds the same job on each run.
constexpr long long kNewYear = 1767225600;

struct Scene {
    int threshold = 0;
    unsigned int flags = 0;  // step flags of the analysed step
    const char *adapter = nullptr;
    bool floating = false;
    int state = 0;
    const char *bound = nullptr;      // the step's reservation
    const char *requested = nullptr;  // the reservation it asked for
    // Sent as the state code in the QueryReservations answer: the reports show 0 as WAITING, and 3
    // lets a bound step run.
    int reservation_state = -1;       // of the one reservation "zcm.1.r"; -1 none
};

class ZvqAnalysisStandIn : public CommandsFixture {
protected:
    // The analysed job zc1.7 with one idle step; nothing runs, so no job queue daemon is asked.
    static std::vector<Element *> jobs(const Scene &sc) {
        // The batch class matches the one class that machines() offers, so a plain scene finds
        // room for the step.
        Job *j = CommandsFixture::job("zc1", 7, "alice", kNewYear,
                                      {StepSpec{0, sc.state, 50, 10, "batch", nullptr, sc.flags}});
        // The cursor that first() needs to walk the list; the job has one step, so it is not used
        // again.
        UiLink<Step> *cur = nullptr;
        Step *s = j->steps->first(cur);
        // The group is kept in the step's variables, which belong to JobStep, hence the cast. The
        // report on the group's maxjobs prints this name.
        if (JobStep *js = dynamic_cast<JobStep *>(s)) js->stepVars()->zv_group = "staff";
        Node *n = Node::allocate();
        // One node with one task, which is where "Minimum number of tasks = 1" in the floating
        // report comes from.
        n->minInstances = n->maxInstances = 1;
        Task *t = Task::allocate();
        t->num_tasks = 1;
        // Three licenses per task against the 2 available of 4 that the cluster answer gives, so
        // the floating check must refuse.
        if (sc.floating) t->addResourceReq("Licenses", 3);
        n->tasks->append(t);
        s->nodes->append(n);
        // The binding and the request are separate fields because they lead to different reports:
        // a bound step is told the state of its reservation, a MAKERES request that it can not be
        // made.
        if (sc.bound) s->reservation_id = sc.bound;
        if (sc.requested) s->requested_reservation_id = sc.requested;
        if (sc.adapter) {
            AdapterReq *a = AdapterReq::allocate();
            a->name = sc.adapter;
            s->adapter_requirements->append(a);
        }
        return {j};
    }
    // One idle machine with ample disk and swap and four batch initiators, so that nothing here
    // stands in the way and the scene alone decides the verdict.
    static std::vector<Element *> machines() {
        ZvMachine *m = new ZvMachine(string("zc1"));
        m->set_startd_state("Idle");
        m->startd_runs_here(1);
        m->set_disk(1 << 30);
        m->set_swap_space(1 << 30);
        ZvRunpolicy *p = new ZvRunpolicy;
        p->max_starters(4);
        p->add_runclass(new ZvRunclass(string("batch"), 4));
        m->setCurrentRunpolicy(p);
        // No switch adapter is set up here. That is why the sn_single row is told that none is
        // defined on any target machine.
        m->ensureIpAdapter();
        return {m};
    }
    // Sets up the four queries that zvq -s makes. The scene is captured by copy, since callers
    // pass a temporary that is gone before the command runs. Each answer builds its objects anew
    // for each request.
    void stage(const Scene &sc, bool machines_answer = true, bool first_answer = true,
               bool final_answer = true) {
        cm->leg(31, "QueryJobs", TestPeer::fields("e"),
                [sc, first_answer, final_answer](ZvStream &s, const PeerRecord &r, int index) {
                    // Both job queries use number 31. Index 0 is the one for the active steps and
                    // the later one asks for the chosen step, so a test can leave either of them
                    // empty.
                    bool want = index == 0 ? first_answer : final_answer;
                    return objects([sc, want] { return want ? jobs(sc) : std::vector<Element *>(); })(s, r,
                                                                                                      index);
                });
        cm->leg(32, "QueryMachines", TestPeer::fields("e"), objects([machines_answer] {
                    return machines_answer ? machines() : std::vector<Element *>();
                }));
        cm->leg(18, "QueryClusters", TestPeer::fields("e"), objects([sc] {
                    ZvCluster *c = new ZvCluster();
                    c->scheduler_type = ZV_DEFAULT;
                    c->sysprio_threshold = sc.threshold;
                    // The resource is listed for scheduling in all scenes, but its pool is added
                    // only for the floating one, where a task also asks for it.
                    c->schedule_by_resources[0] = "Licenses";
                    if (sc.floating) c->floating_resources.push_back(FloatingResource{"Licenses", 4, 2});
                    return std::vector<Element *>{c};
                }));
        // The count record, then a record of the reservations.
        cm->leg(127, "QueryReservations", TestPeer::fields("e"), [sc](ZvStream &s, const PeerRecord &, int) {
            s.encode();
            // Without a reservation the count is 0 and the second record still goes out, empty.
            int n = sc.reservation_state >= 0 ? 1 : 0;
            if (!s.route(n) || !s.endofrecord(true)) return false;
            bool ok = true;
            if (n) {
                Reservation *r = Reservation::allocate();
                // Holds the reservation while it is encoded; the matching rel_ref follows whether
                // or not encoding worked.
                r->get_ref(nullptr);
                r->reservation_id = "zcm.1.r";
                r->reservation_state_code = sc.reservation_state;
                r->owner = "alice";
                r->start_time = 2000000000;
                r->duration = 3600;
                // The stream's route flag is changed for this one encode and put back afterwards,
                // so that the rest of the exchange keeps the flag it had.
                unsigned int saved = s.routeFlag();
                s.setRouteFlag(0x3800007F);
                ok = Element::route_encode(s, r);
                s.setRouteFlag(saved);
                r->rel_ref(nullptr);
            }
            return ok && s.endofrecord(true);
        });
    }
    int requests(int number) {
        int n = 0;
        // Adds 1 for each record whose number matches, whatever it carries.
        for (auto &r : cm->records()) n += r.number == number;
        return n;
    }
    static bool has(const std::string &t, const std::string &p) { return t.find(p) != std::string::npos; }
};

struct ReportCase {
    const char *name;
    Scene scene;
    std::vector<std::string> lines;  // in order, after the step's banner
};

// WithParamInterface adds just the parameter. TestWithParam would bring a second Test base beside
// the one that CommandsFixture already has.
class ZvqAnalysisReports : public ZvqAnalysisStandIn, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ZvqAnalysisReports, PrintsTheReasonAfterTheLongListing) {
    const ReportCase &c = GetParam();
    stage(c.scene);
    CommandResult r = run({"zvq", "-s", "zc1.7.0"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    // The position of the banner is the starting point for the line search, so its absence ends
    // the test.
    size_t at = r.out.find("==================== EVALUATIONS FOR JOB STEP zc1.7.0 ====================\n");
    ASSERT_NE(std::string::npos, at) << r.out;
    // A missing listing gives npos, the largest size_t, so this one comparison catches both a
    // missing and a late listing.
    EXPECT_LT(r.out.find("=============== Job Step zc1.7.0 ==============="), at) << "the long listing first";
    // Each search starts behind the last match, which checks the order as well as the presence.
    // After a miss the position stays put, so one missing line does not hide the result for the
    // next.
    for (const std::string &l : c.lines) {
        size_t next = r.out.find(l, at);
        EXPECT_NE(std::string::npos, next) << "missing or out of order: " << l << "\n" << r.out;
        if (next != std::string::npos) at = next + l.size();
    }
    // The active steps, the cluster, the machines, the reservations and the final step query.
    EXPECT_EQ(2, requests(31));
    EXPECT_EQ(1, requests(18));
    EXPECT_EQ(1, requests(32));
    EXPECT_EQ(1, requests(127));
}

// Most rows change one thing from the default scene and name the sentence it must bring out. The
// unknown reservation is zcm.9.r with none sent at all, and the last row changes nothing and must
// fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZvqAnalysisReports,
    ::testing::Values(
        ReportCase{
            "threshold",
            Scene{100},
            {"The job step can not be run because its q_sysprio value is below 100, the threshold specified "
             "by the SYSPRIO_THRESHOLD_TO_IGNORE_STEP keyword.\n"}},
        ReportCase{
            "switch",
            Scene{0, 0, "sn_single"},
            {"SUMMARY\n\nThis Zelvane cluster does not have sufficient resources at the present time to run "
             "this job step.\n",
             "   Class : batch\n",
             "\nJob step has switch adapter requirements. However, switch adapters are not defined on any "
             "target machines.\n"}},
        ReportCase{"network type",
                   Scene{0, 0, "myrinet"},
                   {"The network_type name \"myrinet\" is not configured for this Zelvane cluster.\n"}},
        ReportCase{
            "floating",
            Scene{0, 0, nullptr, true},
            {"This job step has the following floating consumable resource requirement:\n",
             "Resource name = Licenses; Resource requirement per task = 3; Minimum number of tasks = 1\n",
             "Current status of floating consumable resource \"Licenses\": Total = 4; Available = 2\n",
             "The amount of available resource is not adequate to satisfy the requirement of this job "
             "step.\n"}},
        ReportCase{"schedd down",
                   Scene{0, Step::SCHEDD_DOWN},
                   {"The status of job step is : Idle\n",
                    "The Zelva_schedd daemon of the machine that schedules this job step is down.\n",
                    "Check the status of the Zelva_schedd daemon running on the machine zc1.\n"}},
        ReportCase{"class at maxjobs",
                   Scene{0, Step::CLASS_MAXJOBS},
                   {"Class = batch has reached the maximum number jobs allowed running.\n"}},
        ReportCase{"user at maxjobs",
                   Scene{0, Step::USER_MAXJOBS},
                   {"User = alice has reached the maximum number jobs allowed running.\n"}},
        ReportCase{"group at maxjobs",
                   Scene{0, Step::GROUP_MAXJOBS},
                   {"Group = staff has reached the maximum number jobs allowed running.\n"}},
        ReportCase{
            "bound to a waiting reservation",
            Scene{0, 0, nullptr, false, 0, "zcm.1.r", nullptr, 0},
            {"The reservation ID of this job step is zcm.1.r. The job step can not start since the state of "
             "this reservation is: WAITING.\n"}},
        ReportCase{
            "bound to an unknown reservation",
            Scene{0, 0, nullptr, false, 0, "zcm.9.r"},
            {"The reservation ID of this job step is zcm.9.r. This reservation is not known to the Central "
             "Manager at the present time.\n"}},
        ReportCase{
            "asked to make one",
            Scene{0, 0, nullptr, false, 0, nullptr, "MAKERES", 2},
            {"The requested reservation ID of this job step is MAKERES. This reservation can not be made at "
             "the present time.\n"}},
        ReportCase{"bound to an active shared one",
                   Scene{0, 0, nullptr, false, 0, "zcm.1.r", nullptr, 3},
                   {"This Zelvane cluster has sufficient resources to run this job step.\n"}},
        ReportCase{
            "fits",
            Scene{},
            {"SUMMARY\n\nThis Zelvane cluster has sufficient resources to run this job step.\n"
             "Dynamic constraints and other scheduling requirements may prevent the job step from running at "
             "the present time.\n"}}),
    [](const ::testing::TestParamInfo<ReportCase> &i) {
        std::string n = i.param.name;
        // gtest takes letters, digits and underscores in a name, so "network type" becomes
        // "network_type". Two rows must not become equal this way. The cast is needed because
        // isalnum is undefined for negative char values.
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(ZvqAnalysisStandIn, NoMachinesIs2512_177) {
    // The machine query is answered, but with no objects, and zvq must treat that as a failure.
    stage(Scene{}, false);
    CommandResult r = run({"zvq", "-s", "zc1.7.0"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(
        has(r.out, "zvq: 2512-177 Unable to obtain machine status information from the central manager.\n"))
        << r.out;
}

TEST_F(ZvqAnalysisStandIn, NoJobsAtAllEndsWithStatus1) {
    // The first job query comes back empty, so zvq has to stop before it asks for machines.
    stage(Scene{}, true, false);
    CommandResult r = run({"zvq", "-s", "zc1.7.0"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(has(r.out, "zvq: There is currently no job status to report.\n")) << r.out;
    EXPECT_EQ(0, requests(32)) << "nothing more is asked";
}

TEST_F(ZvqAnalysisStandIn, NoSelectedStepEndsWithStatus0) {
    // Here the cluster has active steps but the final query finds none. The message is the same as
    // in the test above, yet the status is 0 and no evaluation is printed.
    stage(Scene{}, true, true, false);
    CommandResult r = run({"zvq", "-s", "zc1.7.0"});
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(has(r.out, "zvq: There is currently no job status to report.\n")) << r.out;
    EXPECT_FALSE(has(r.out, "EVALUATIONS"));
}

TEST_F(ZvqAnalysisStandIn, TheFinalQueryAsksForTheAnalysis) {
    stage(Scene{});
    CommandResult r = run({"zvq", "-s", "zc1.7.0"});
    EXPECT_EQ(0, r.status) << r.out;
    int n = 0;
    for (auto &rec : cm->records()) {
        // Skips the cluster, machine and reservation requests, so n counts the job queries alone.
        if (rec.number != 31 || rec.elements.empty()) continue;
        QueryParms *p = dynamic_cast<QueryParms *>(rec.elements[0]);
        ASSERT_NE(nullptr, p);
        // The lowest bit of analysis must be clear in the first query and set in the second; the
        // mask leaves the other bits out of it.
        EXPECT_EQ(n == 0 ? 0 : 1, p->analysis & 1) << "request " << n;
        n++;
    }
    // Without this count the loop would also pass if no job query had been recorded.
    EXPECT_EQ(2, n);
}

TEST_F(ZvqAnalysisStandIn, UnreachableNegotiatorIs2512_301) {
    stage(Scene{});
    // Registered after stage(), which sets up the same leg, so that this answer is the one given
    // for job queries.
    cm->leg(31, "QueryJobs", TestPeer::fields("e"), TestPeer::answers({1}));
    CommandResult r = run({"zvq", "-s", "zc1.7.0"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(has(
        r.out,
        "2512-301 An error occurred while receiving data from the Zelva_negotiator daemon on host zcm.\n"))
        << r.out;
}

TEST_F(ZvqAnalysisStandIn, UnreachableJobQueueDaemonIs2512_301) {
    // A step running under the job queue daemon of zc1, which does not answer here.
    Scene sc;
    // State 2 makes zvq turn to the job queue daemon for the step. The error must then name
    // Zelva_schedd and zc1, not the negotiator on zcm.
    sc.state = 2;
    stage(sc);
    CommandResult r = run({"zvq", "-s", "zc1.7.0"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(has(
        r.out, "2512-301 An error occurred while receiving data from the Zelva_schedd daemon on host zc1.\n"))
        << r.out;
}

}  // namespace
