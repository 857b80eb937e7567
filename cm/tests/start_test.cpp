// The outside scheduler's start request (84) through the real negotiator under the API scheduler:
// a job queue daemon stand-in sends the steps and records the start and resume orders, two
// execute-node stand-ins report their classes, and root (an administrator here) or a test user
// asks for the starts.
#include <string>
#include <vector>

#include "LoopbackBlocks.h"
#include "NegotiatorHarness.h"
#include "TestChild.h"
#include "TestUsers.h"
#include "model/request/StartParms.h"
#include "model/request/ZvPreemptParms.h"
#include "model/request/ZvPrioParms.h"

namespace {

// A node of min..max instances of k initiators each (one task of k instances).
Node *node(int min, int max, int k) {
    Node *n = Node::allocate();
    n->minInstances = min;
    n->maxInstances = max;
    Task *t = Task::allocate();
    t->num_tasks = k;
    t->parallelType = Task::PARALLEL;
    n->tasks->append(t);
    return n;
}

struct Shape {
    std::vector<std::vector<int>> nodes;  // min, max, initiators per instance
    int blocking = 0;                     // 0 none, 1 unlimited, else a factor
    int factor = 0;
};

// One idle step of job n on m2, of the shape given.
Job *shapedJob(int n, const Shape &sh, int state = Step::STATE_IDLE, unsigned int flags = 0) {
    StepSpec spec(state, flags);
    spec.nodes = 0;
    Job *j = negotiator_harness::makeJob("m2", n, {spec}, "root");
    UiLink<Step> *cur = nullptr;
    JobStep *s = static_cast<JobStep *>(j->getFirstStep(cur));
    for (auto &d : sh.nodes) s->nodes->append(node(d[0], d[1], d[2]));
    if (sh.nodes.size() > 1 || (sh.nodes.size() == 1 && sh.nodes[0][2] > 1)) s->step_mode = Step::PARALLEL;
    s->stepVars()->blocking = sh.blocking;
    s->stepVars()->blocking_factor = sh.factor;
    return j;
}

StartParms *startOf(const std::string &step, const std::vector<std::string> &machines,
                    const std::vector<std::string> &adapters = {},
                    const std::vector<std::string> &protocols = {},
                    const std::vector<std::string> &subsystems = {}) {
    StartParms *p = StartParms::allocate();
    p->step_id = step.c_str();
    p->machines = names(machines);
    p->adapters = names(adapters);
    p->protocols = names(protocols);
    p->subsystems = names(subsystems);
    for (size_t i = 0; i < adapters.size(); i++) {
        p->windows.insert(-1);
        p->memory.insert(0ULL);
    }
    return p;
}

std::vector<std::string> repeat(const std::string &m, int n) { return std::vector<std::string>(n, m); }

}  // namespace

class StartCommandTest : public NegotiatorProgramTest {
protected:
    inline static int block = 0;
    inline static ScopedTestUser *plain_u = nullptr;

    static void SetUpTestSuite() {
        NegotiatorProgramTest::SetUpTestSuite();
        if (geteuid() != 0) return;
        if (have_munge) chmod(munged->dir().c_str(), 0711);
        plain_u = new ScopedTestUser("zvst", "/nonexistent", false);
    }
    static void TearDownTestSuite() {
        delete plain_u;
        plain_u = nullptr;
        NegotiatorProgramTest::TearDownTestSuite();
    }

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the negotiator's peers are root and real users; run as root";
        if (!have_munge) GTEST_SKIP() << why;
        AuthSettings::setEnabled(true);
        administrator = "root";
        int b = ++block;
        std::string prefix = zvtest::loopback_block("127.63", b % 16);
        ASSERT_NO_FATAL_FAILURE(oneNodeCluster(prefix));
        // A second execute machine, n2, on the same port as n1.
        node2 = std::make_unique<StartdReportStandIn>("n2", prefix + "12");
        ASSERT_GT(node2->listen(startd_port), 0);
        std::ofstream(hosts, std::ios::app) << prefix << "12 n2\n";
        schedd->peer().leg(96, "JobResume", TestPeer::fields("s"), TestPeer::answers({1}));
        // With the administrator's mark after the preempting step.
        schedd->peer().leg(95, "PreemptJob", TestPeer::fields("ssi"), TestPeer::answers({1}));
        schedd->peer().leg(4, "JobFlags", TestPeer::fields("sii"), TestPeer::answers({1}));
    }
    void TearDown() override {
        if (pid > 0) {
            EXPECT_EQ(stop(), 0) << log();
        }
        node2.reset();
        node.reset();
        schedd.reset();
        master.reset();
    }

    void start(const std::string &more = "SCHEDULER_TYPE = 2\n") {
        std::ofstream(tmp / "Zelva_admin") << "default: type = user\n  maxjobs = -1\n" << admin_more;
        writeProgramConfig("cm1 m2 n1 n2", "D_FULLDEBUG D_NEGOTIATE", more);
        launch();
        schedd->reset(cm_addr, cm_port);
        ASSERT_TRUE(schedd->peer().waitFor(118)) << log();
    }
    void join(StartdReportStandIn &n, int initiators) {
        n.runClass("batch", initiators);
        Event done;
        n.report(cm_addr, collector_port, &done);
        ASSERT_TRUE(waitLog("set machine rescan in machine " + n.name())) << log();
    }
    void jobNew(Job *j) {
        std::string id = j->id().c_str();
        Event done;
        schedd->jobNew({j}, cm_addr, cm_port, &done);
        ASSERT_EQ(done.wait(), 1);
        ASSERT_TRUE(waitLog("Step " + id + ".0 filed")) << log();
    }
    // The answer to one start request, sent as root or as the plain test user.
    int send(CmdParms *p, bool plain = false, int number = 84) {
        auto ask = [&] { return requestAnswer(number, p, cm_addr, cm_port, schedd_addr) + 100; };
        int code = plain ? as_user_on_thread(plain_u->user(), ask) : ask();
        zv_release_element(p);
        return code - 100;
    }
    std::vector<PeerRecord> orders(int number) {
        std::vector<PeerRecord> out;
        for (auto &r : schedd->peer().records())
            if (r.number == number) out.push_back(r);
        return out;
    }

    std::unique_ptr<StartdReportStandIn> node2;
    std::string admin_more;
};

// The fit of a machine list to the step's tasks, instances and blocking, and the protocol rules.
TEST_F(StartCommandTest, TheMachineListMustFitTheStep) {
    start();
    join(*node, 200);
    join(*node2, 200);
    const Shape two{{{1, 2, 4}, {1, 3, 4}}, 1, 0};
    const Shape pairs{{{1, 3, 2}}, 0, 0};
    const Shape exactly_two{{{2, 2, 2}}, 0, 0};
    const Shape blocked{{{1, 2, 3}}, 2, 3};
    const Shape serial{{{1, 1, 1}}, 0, 0};
    struct Case {
        const char *name;
        Shape shape;
        std::vector<std::string> machines, adapters, protocols, subsystems;
        int expected;
        const char *line;  // a line the refusal logs, or null
    } cases[] = {
        {"no node to place", Shape{}, {"n1"}, {}, {}, {}, -13, "Cannot start step"},
        {"8 tasks", two, repeat("n1", 8), {}, {}, {}, 0, nullptr},
        {"20 tasks", two, repeat("n2", 20), {}, {}, {}, 0, nullptr},
        {"7 tasks", two, repeat("n1", 7), {}, {}, {}, -13, "Min tasks=8, Machine List Size=7, Max tasks=20"},
        {"21 tasks",
         two,
         repeat("n1", 21),
         {},
         {},
         {},
         -13,
         "Min tasks=8, Machine List Size=21, Max tasks=20"},
        {"out of order",
         pairs,
         {"n1", "n1", "n2", "n2", "n1", "n1"},
         {},
         {},
         {},
         -15,
         "Out of order node n1 (follows n2)"},
        {"one machine for two instances",
         exactly_two,
         repeat("n1", 4),
         {},
         {},
         {},
         -13,
         "Min node instances=2, Node list size=1, Max node instances=2"},
        {"blocks of three", blocked, {"n1", "n1", "n1", "n2", "n2", "n2"}, {}, {}, {}, 0, nullptr},
        {"a short block",
         blocked,
         {"n1", "n1", "n2"},
         {},
         {},
         {},
         -13,
         "Found Machine n2 instead of 3 occurances of n1"},
        {"MPI on US with KOMI on IP",
         serial,
         {"n1"},
         {"n1", "n1"},
         {"MPI", "KOMI"},
         {"IP", "IP"},
         0,
         nullptr},
        {"MPI on both subsystems",
         serial,
         {"n1"},
         {"n1", "n1"},
         {"MPI", "mpi"},
         {"IP", "US"},
         -23,
         "The protocol for mpi communication is specified as both IP and User"},
        {"MPI_KOMI with MPI",
         serial,
         {"n1"},
         {"n1", "n1"},
         {"MPI_KOMI", "MPI"},
         {"IP", "IP"},
         -25,
         "MPI_KOMI cannot be specified with any other protocol"},
        {"PVM alone", serial, {"n1"}, {"n1"}, {"PVM"}, {"IP"}, 0, nullptr},
        {"unknown protocol", serial, {"n1"}, {"n1"}, {"LAPI"}, {"IP"}, -24, nullptr},
        {"no usages per task", two, repeat("n1", 8), {"n1"}, {"MPI"}, {"IP"}, -22, nullptr},
        {"unknown subsystem", serial, {"n1"}, {"n1"}, {"MPI"}, {"XX"}, -26, "XX is an unrecognized protocol"},
        {"an adapter of another machine",
         serial,
         {"n1"},
         {"n2"},
         {"MPI"},
         {"IP"},
         -21,
         "Adapter n2 could not be found for machine n1"},
        {"a user-space use of an IP adapter",
         serial,
         {"n1"},
         {"n1"},
         {"MPI"},
         {"US"},
         -26,
         "Non-switch adapter requested"},
    };
    int n = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        jobNew(shapedJob(n, c.shape));
        std::string id = "m2." + std::to_string(n) + ".0";
        EXPECT_EQ(send(startOf(id, c.machines, c.adapters, c.protocols, c.subsystems)), c.expected) << log();
        if (c.line) {
            EXPECT_TRUE(waitLog(c.line)) << log();
        }
        n++;
    }
    // Every accepted start was ordered from the job queue daemon, each once.
    int accepted = 0;
    for (const Case &c : cases) accepted += c.expected == 0;
    ASSERT_TRUE(schedd->peer().waitFor(3, accepted)) << log();
    EXPECT_EQ(static_cast<int>(orders(3).size()), accepted);
}

// The checks before any placement, in their order.
TEST_F(StartCommandTest, TheRequestIsCheckedInOrder) {
    start();
    join(*node, 1);
    jobNew(shapedJob(1, Shape{{{1, 1, 1}}}));
    // A held step is in no state a start takes.
    jobNew(shapedJob(2, Shape{{{1, 1, 1}}}, Step::STATE_IDLE, Step::USER_HOLD));
    EXPECT_EQ(send(startOf("m2.1.0", {"n1"}), true), -7) << log();
    EXPECT_TRUE(waitLog("not an adminstrator, job start command rejected."));
    EXPECT_EQ(send(startOf("m2.99.0", {"n1"}), true), -7);
    EXPECT_EQ(send(startOf("m2.99.0", {"n1"})), -5);
    EXPECT_TRUE(waitLog("Step m2.99.0 not found by Start command."));
    EXPECT_EQ(send(startOf("m2.2.0", {"n1"})), -9);
    EXPECT_TRUE(waitLog("Step m2.2.0 is not in a valid state to be started."));
    EXPECT_EQ(send(startOf("m2.1.0", {"n9"})), -10);
    EXPECT_TRUE(waitLog("Cannot find machine n9."));
    // n2 is configured but never reported: not on the server list.
    EXPECT_EQ(send(startOf("m2.1.0", {"n2"})), -10);
    EXPECT_TRUE(waitLog("Machine n2 not available."));
    EXPECT_EQ(send(startOf("m2.1.0", {"n1"})), 0) << log();
    ASSERT_TRUE(schedd->peer().waitFor(3)) << log();
    EXPECT_EQ(orders(3)[0].strings[0], "m2.1.0");
    // A record of another kind is answered, not dropped.
    EXPECT_EQ(send(ZvPrioParms::allocate()), -6);
    EXPECT_TRUE(waitLog("Error found processing Start command"));
}

TEST_F(StartCommandTest, AFullMachineHasNoInitiator) {
    start();
    join(*node, 1);
    jobNew(shapedJob(1, Shape{{{1, 1, 1}}}));
    jobNew(shapedJob(2, Shape{{{1, 1, 1}}}));
    EXPECT_EQ(send(startOf("m2.1.0", {"n1"})), 0) << log();
    EXPECT_EQ(send(startOf("m2.2.0", {"n1"})), -11) << log();
    EXPECT_TRUE(waitLog("count 1 max_count 1."));
    EXPECT_TRUE(waitLog("Initiator for class batch not available on machine n1."));
    // The first one ends: what its start booked is given back, and the machine takes the next.
    ASSERT_TRUE(schedd->peer().waitFor(3)) << log();
    Step *st = dynamic_cast<Step *>(orders(3)[0].elements[0]);
    ASSERT_NE(st, nullptr);
    schedd->stepReport(9, "m2.1.0", st->dispatch_time, cm_addr, cm_port);
    schedd->stepReport(10, "m2.1.0", st->dispatch_time, cm_addr, cm_port, 0);
    EXPECT_TRUE(
        waitLog("after decrement on machine n1, runclass_rec->count=0 tasks_running=0 steps_running=0"))
        << log();
    EXPECT_EQ(send(startOf("m2.2.0", {"n1"})), 0) << log();
}

TEST_F(StartCommandTest, TheInternalSchedulerRefusesBeforeTheAdministratorTest) {
    start("");
    jobNew(shapedJob(1, Shape{{{1, 1, 1}}}));
    EXPECT_EQ(send(startOf("m2.1.0", {"n1"}), true), -14);
    EXPECT_TRUE(waitLog("Internal scheduler on, can't start job."));
    EXPECT_EQ(countOf(log(), "not an adminstrator"), 0);
}

namespace {
ZvPreemptParms *preemptOf(const std::string &step, int type) {
    ZvPreemptParms *p = ZvPreemptParms::allocate();
    p->preempt_type = type;
    p->preempt_method = ZvPreemptParms::SUSPEND;
    p->steps = names({step});
    return p;
}
}  // namespace

// Started where the request said, preempted and resumed by an administrator: the resumed step
// waits for the outside scheduler, which restarts it on its own machines; a step the
// administrator left preempted is not restarted.
TEST_F(StartCommandTest, APreemptedStepIsRestartedOnItsOwnMachines) {
    start();
    join(*node, 4);
    join(*node2, 4);
    const Shape pairs{{{1, 2, 2}}, 0, 0};
    jobNew(shapedJob(1, pairs));
    jobNew(shapedJob(2, Shape{{{1, 1, 1}}}));
    ASSERT_EQ(send(startOf("m2.1.0", {"n1", "n1", "n2", "n2"})), 0) << log();
    ASSERT_EQ(send(startOf("m2.2.0", {"n2"})), 0) << log();
    ASSERT_TRUE(schedd->peer().waitFor(3, 2)) << log();
    EXPECT_TRUE(waitLog("Machine n1 assigned to step m2.1.0 as machine 0"));
    for (auto &o : orders(3)) {
        Step *st = o.elements.empty() ? nullptr : dynamic_cast<Step *>(o.elements[0]);
        ASSERT_NE(st, nullptr);
        // Reported started once the start's answer was taken, as a job queue daemon does.
        ASSERT_TRUE(waitLog("Received ack=1 from JOB_START for " + o.strings[0])) << log();
        Event done;
        schedd->stepReport(9, o.strings[0], st->dispatch_time, cm_addr, cm_port, 0, "", &done);
        done.wait();
        ASSERT_TRUE(waitLog(o.strings[0] + " state change Pending(old)->Starting(cur)->Running(new)"))
            << log();
    }
    for (const char *id : {"m2.1.0", "m2.2.0"}) {
        EXPECT_EQ(send(preemptOf(id, 0), false, 95), 0) << log();
        // Answered once the job queue daemon stored it, marked as the administrator's.
        bool marked = false;
        for (auto &o : orders(95))
            if (o.strings[0] == id) marked = o.ints == std::vector<long long>{1};
        EXPECT_TRUE(marked) << log();
        Event done;
        schedd->stepReport(98, id, 0, cm_addr, cm_port, 0, "", &done);
        done.wait();
        ASSERT_TRUE(waitLog(std::string("Step ") + id + " enqueued user preempted")) << log();
    }
    // Left preempted by the administrator: not on the system-preempted queue.
    EXPECT_EQ(send(startOf("m2.2.0", {})), -5) << log();
    EXPECT_TRUE(waitLog("could not find step m2.2.0 on system preempted steps queue"));
    // Resumed by the administrator: it waits for the outside scheduler.
    EXPECT_EQ(send(preemptOf("m2.1.0", 1), false, 95), 0) << log();
    ASSERT_TRUE(waitLog("Step m2.1.0 enqueued system preempted")) << log();
    // Its daemon was told (and stored, before the answer) that no administrator holds it now.
    ASSERT_EQ(orders(4).size(), 1u);
    EXPECT_EQ(orders(4)[0].strings[0], "m2.1.0");
    EXPECT_EQ(orders(4)[0].ints.size(), 2u);
    EXPECT_EQ(orders(4)[0].ints.back(), 0);
    int resumes = static_cast<int>(orders(96).size());
    EXPECT_EQ(resumes, 0);
    // The request's machines play no part: the step goes back to n1 and n2.
    EXPECT_EQ(send(startOf("m2.1.0", {"n9"})), 0) << log();
    ASSERT_TRUE(schedd->peer().waitFor(96)) << log();
    ASSERT_EQ(orders(96).size(), 1u);
    EXPECT_EQ(orders(96)[0].strings[0], "m2.1.0");
    // Two initiators each on n1 and n2 given back; m2.2.0 still holds its one on n2.
    EXPECT_TRUE(waitLog("enqueue_step_preempted: preempted_initiators incremented to 3 on machine n2"));
    EXPECT_TRUE(waitLog("dequeue_preempted: preempted_initiators decremented to 0 on machine n1"));
    EXPECT_TRUE(waitLog("dequeue_preempted: preempted_initiators decremented to 1 on machine n2"));
    EXPECT_TRUE(waitLog("Preempted(cur)->Resume Pending(new)")) << log();
    // Once more: it is no longer preempted.
    EXPECT_EQ(send(startOf("m2.1.0", {})), -9);
}
