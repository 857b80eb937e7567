// zvq -s on crafted snapshots, in process: the rewrites, the per-machine tests, the resource and
// adapter arithmetic, the blocking deal, the node-type assignment, the reservation tests and the
// fixed order of the checks with the reports they print.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "common/ZvqAnalysis.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "model/job/Node.h"
#include "model/job/Reservation.h"
#include "model/job/Task.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvResource.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "model/machine/ZvSwitchAdapter.h"

namespace {

// The analysis keeps its snapshot, scheduler type and reports in globals, so this fixture fills
// them by hand for each test and TearDown puts them back. A test that sets a further global has to
// see to it that it is reset too.
class AnalysisTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sends the reports into out instead of the terminal, where take() picks them up.
        zvqds_capture = &out;
        loadConfig("", "");
    }
    void TearDown() override {
        // Goes first, while the machines and steps that the snapshot's lists point to still exist.
        Free_ZVQDS_Snapshot();
        zvqds_capture = nullptr;
        zvqds_now = 0;
        // Tests point this at an array on their own stack, which is gone by now.
        Host_List = nullptr;
        Host_List_len = 0;
        scheduler_is_gang = scheduler_is_backfill = scheduler_is_api = 0;
        is_mt3b_vorlen = cluster_swf_count = effective_swf_count = real_swf_count = 0;
        zvqds_reservation_can_be_exceeded = 0;
        zvqds_vm_image_algorithm.clear();
        // No int is below INT_MIN, so with this value the threshold check stops no step.
        sysprio_threshold = INT_MIN;
        // Gives back the reference taken in machine().
        for (ZvMachine *m : machines) m->rel_ref(nullptr);
        for (_zvq_step *s : steps) {
            for (int i = 0; i < s->node_count; i++) delete s->nodes[i];
            delete[] s->nodes;
            // These point to string literals. They are cleared before the delete so that the
            // step's destructor finds null, whatever it does with them. Fields not cleared here
            // have to be cleared by the test that set them.
            s->class_name = s->zv_group = s->host = s->blocking = nullptr;
            s->reservation_id = s->requested_res_id = nullptr;
            s->nodes = nullptr;
            s->node_count = 0;
            // The job is a member of the fixture and shared by its steps, so no step may take it
            // along.
            s->job = nullptr;
            delete s->limits;
            s->limits = nullptr;
            delete s;
        }
    }

    // Writes both files again and loads them, so a later call replaces the settings of SetUp. The
    // inner blocks close the streams, which gets the text to disk before load() reads it. This
    // does not set scheduler_is_gang and its like; tests set those themselves.
    void loadConfig(const std::string &more, const std::string &admin) {
        {
            std::ofstream a(tmp / "admin");
            // The default stanzas come first so that a test's own stanzas, as in the maxjobs test,
            // follow them.
            a << "default: type = class\n\ndefault: type = user\n\ndefault: type = group\n\n" << admin;
        }
        {
            std::ofstream f(tmp / "Zelva_config");
            f << "ADMIN_FILE = " << (tmp / "admin") << "\n" << more;
        }
        // A failed ASSERT leaves just this function; the test that called it goes on.
        ASSERT_GE(ZvConfig::load((tmp / "Zelva_config").c_str()), 0);
    }

    // A machine of the cluster list with one class of starters initiators.
    ZVQ_MACH_INFO *machine(const char *name, const char *cls = "batch", int starters = 4,
                           int max_starters = 4, const char *state = "Idle") {
        ZvMachine *m = new ZvMachine(string(name));
        // The fixture's own reference, which keeps the machine alive until TearDown has freed the
        // snapshot.
        m->get_ref(nullptr);
        machines.push_back(m);
        m->set_startd_state(string(state));
        m->startd_runs_here(1);
        m->max_starters(max_starters);
        m->set_disk(1000000);
        m->set_swap_space(1000000);
        ZvRunpolicy *p = new ZvRunpolicy;
        p->max_starters(max_starters);
        // A null cls gives a machine that offers no class.
        if (cls) p->add_runclass(new ZvRunclass(string(cls), starters));
        m->setCurrentRunpolicy(p);
        ZVQ_MACH_INFO *i = new ZVQ_MACH_INFO;
        // Taken before the push, so it equals the machine's position in the cluster list. The
        // order of the calls is therefore also the order in which reports name the machines.
        i->index = static_cast<int>(cluster_all_machines.size());
        i->machine = m;
        i->lists = new ZVQ_MACH_LISTS;
        cluster_all_machines.push_back(i);
        return i;
    }

    // Each step made here is zc1.7.0, owned by alice in group staff, so the expected reports can
    // name them. Steps are told apart by their pointers.
    _zvq_step *step(int state = 0, const char *cls = "batch") {
        _zvq_step *s = new _zvq_step;
        // The field is a plain char pointer, so the literal has to be cast. It must not be written
        // to.
        s->host = const_cast<char *>("zc1");
        s->job_no = 7;
        s->step_no = 0;
        s->state = state;
        s->class_name = const_cast<char *>(cls);
        s->zv_group = const_cast<char *>("staff");
        s->job = &job;
        job.owner = const_cast<char *>("alice");
        steps.push_back(s);
        return s;
    }

    // One pair per node type, as minimum and maximum. Call it once per step: TearDown deletes just
    // the array the step holds at the end.
    void nodes(_zvq_step *s, std::vector<std::pair<int, int>> min_max) {
        s->node_count = static_cast<int>(min_max.size());
        s->nodes = new _zvq_node *[min_max.size()];
        for (size_t k = 0; k < min_max.size(); k++) {
            s->nodes[k] = new _zvq_node;
            s->nodes[k]->min_nodes = min_max[k].first;
            s->nodes[k]->max_nodes = min_max[k].second;
        }
    }

    // Hands over the text and empties the buffer, so each check sees what was printed since the
    // last call.
    std::string take() {
        std::string t = out;
        out.clear();
        return t;
    }

    zvtest::TempDir tmp{"zvq-analysis"};
    std::string out;
    std::vector<ZvMachine *> machines;
    std::vector<_zvq_step *> steps;
    _zvq_job job;
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// ---- the requirement rewrite ----

struct RewriteCase {
    const char *in;
    const char *out;  // null: left as it is
};

class RewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTest, RemovesTheMachineClauseKeepingTheLength) {
    const RewriteCase &c = GetParam();
    // The result is a malloc'ed string or null, and the free() below takes either.
    char *r = ModifyMachineRequirement(c.in);
    if (!c.out) {
        EXPECT_EQ(nullptr, r);
    } else {
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(std::string(c.out), r);
        // The clause is blanked out in place. "Machine == machine.zc1" has 22 characters and
        // becomes "(T)" and 19 blanks, so the text behind it keeps its position.
        EXPECT_EQ(strlen(c.in), strlen(r));
    }
    free(r);
}

// Tabs inside the clause stay where they were and the other characters turn into blanks. The rows
// that expect null show what does not count as a machine clause: a quoted name, a single =, or
// nothing between == and the next operator.
INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteTest,
    ::testing::Values(RewriteCase{"Machine == machine.zc1", "(T)                   "},
                      RewriteCase{"Machine == machine.zc1 && (Memory > 64)",
                                  "(T)                    && (Memory > 64)"},
                      RewriteCase{"Machine\t==\tmachine.zc1", "(T)    \t  \t           "},
                      // The first "Machine" ends the text after "==": only the clause goes.
                      RewriteCase{"machine.x || Machine ==", "machine.x || (T)       "},
                      RewriteCase{"(Machine == \"zc1\")", nullptr},
                      RewriteCase{"(Arch == \"x86_64\")", nullptr},
                      RewriteCase{"Machine == && machine.x", nullptr},
                      RewriteCase{"Machine = machine.x == 1", nullptr}, RewriteCase{"", nullptr}));

TEST(RewriteNull, NullText) { EXPECT_EQ(nullptr, ModifyMachineRequirement(nullptr)); }

// ---- start class and preemption ----

TEST_F(AnalysisTest, StartClassCountsOnlyClassesActiveOnTheMachine) {
    // Three rules: one on the class itself and the total, one that no count can satisfy, and one
    // that names a different class.
    loadConfig(
        "SCHEDULER_TYPE = GANG\nSTART_CLASS[small] = (small < 2) && (allclasses < 5)\n"
        "START_CLASS[none] = (allclasses < 0)\nSTART_CLASS[quiet] = (other < 0)\n",
        "");
    ZVQ_MACH_INFO *i = machine("m1");
    // The file says GANG, but the function goes by the global flag, which is still 0, and answers
    // -1 for "does not apply".
    EXPECT_EQ(-1, EvalStartClassExpr("small", i)) << "only gang and backfill have start classes";
    scheduler_is_gang = 1;
    EXPECT_EQ(1, EvalStartClassExpr("small", i));
    EXPECT_EQ(0, EvalStartClassExpr("none", i)) << "allclasses with limit 0 always refuses";
    EXPECT_EQ(1, EvalStartClassExpr("quiet", i)) << "a class with no instance here is passed over";
    EXPECT_EQ(1, EvalStartClassExpr("norule", i));
    // Two instances of small are active now, and small < 2 no longer holds.
    i->lists->active_by_class.push_back(new ZVQ_MACH_ACTIVE_RECORD{"small", 2});
    EXPECT_EQ(0, EvalStartClassExpr("small", i));
    // With one small the first half of the rule holds again, but one small and four big make 5, so
    // allclasses < 5 fails.
    i->lists->active_by_class[0]->count = 1;
    i->lists->active_by_class.push_back(new ZVQ_MACH_ACTIVE_RECORD{"big", 4});
    EXPECT_EQ(0, EvalStartClassExpr("small", i)) << "five instances in all";
    // The same rule that passed above now refuses, because the class it names has an instance on
    // this machine.
    i->lists->active_by_class.push_back(new ZVQ_MACH_ACTIVE_RECORD{"other", 1});
    EXPECT_EQ(0, EvalStartClassExpr("quiet", i));
}

TEST_F(AnalysisTest, NotSharedRunningTaskWithAndWithoutGang) {
    // Lets urgent preempt steps of class small, and no rule is given for any other class.
    loadConfig("PREEMPT_CLASS[urgent] = ALL { small }\n", "");
    ZVQ_MACH_INFO *i = machine("m1");
    EXPECT_EQ(0, MachineHasNotSharedRunningTask("urgent", i)) << "nothing runs";
    _zvq_step *running = step(2, "small");
    running->status_flags = 0x2000000;  // slice not shared does not count
    i->lists->active_jobsteps.push_back(new ZVQ_MACH_ACTIVE_JOBSTEP{"zc1.1.0", 1, running});
    EXPECT_EQ(0, MachineHasNotSharedRunningTask("urgent", i));
    // This is the bit that marks the running step as not shared for the function, unlike the one
    // tried before.
    running->status_flags = 0x80000;
    EXPECT_EQ(1, MachineHasNotSharedRunningTask("urgent", i));
    scheduler_is_gang = 1;
    EXPECT_EQ(0, MachineHasNotSharedRunningTask("urgent", i)) << "gang: urgent may preempt small";
    EXPECT_EQ(1, MachineHasNotSharedRunningTask("plain", i)) << "gang: no rule for plain";
    // The rule names small alone, so a large step stays and blocks even an urgent one under gang
    // scheduling.
    running->class_name = const_cast<char *>("large");
    EXPECT_EQ(1, MachineHasNotSharedRunningTask("urgent", i));
    EXPECT_EQ(1, MachineHasActiveStepsAfterPreemption("urgent", i));
    running->class_name = const_cast<char *>("small");
    EXPECT_EQ(0, MachineHasActiveStepsAfterPreemption("urgent", i));
    // Without gang scheduling nothing is preempted, so the small step counts as active again.
    scheduler_is_gang = 0;
    EXPECT_EQ(1, MachineHasActiveStepsAfterPreemption("urgent", i));
}

// ---- image size ----

struct ImageCase {
    const char *algorithm;
    int large_page;  // 1 Y, 2 M, 0 N
    long long image;
    int ok;
};

class ImageSizeTest : public AnalysisTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageSizeTest, AvailableMemoryByAlgorithmAndLargePage) {
    const ImageCase &c = GetParam();
    ZVQ_MACH_INFO *i = machine("m1");
    // In KB these give 1000 of paging space, 2 * 1024 = 2048 of real memory and 100 * 4096 / 1024
    // = 400 of large pages. The limits in the table below are sums of these three.
    i->machine->set_swap_space(1000);       // KB
    i->machine->set_free_real_memory(2);    // MB
    i->machine->set_large_page_size(4096);  // bytes
    i->machine->set_large_page_free(100);   // 400 KB
    zvqds_vm_image_algorithm = c.algorithm;
    _zvq_step *s = step();
    s->large_page = c.large_page;
    s->image_size = c.image;
    EXPECT_EQ(c.ok, ImageSizeRequirementIsOK(i->machine, s));
}

// The rows come mostly in pairs, at the limit and 1 KB above it. With free real memory counted, N
// may use 1000 + 2048 = 3048, M just the 400 KB of large pages, and Y all three, 3448. Where real
// memory is not counted, M has nothing to draw on: an image of 0 passes and one of 1 does not.
INSTANTIATE_TEST_SUITE_P(Cases, ImageSizeTest,
                         ::testing::Values(ImageCase{"", 0, 1000, 1}, ImageCase{"", 0, 1001, 0},
                                           ImageCase{"", 2, 1, 0}, ImageCase{"", 2, 0, 1},
                                           ImageCase{"", 1, 1000, 1},
                                           ImageCase{"free_paging_space_plus_free_real_memory", 0, 3048, 1},
                                           ImageCase{"free_paging_space_plus_free_real_memory", 0, 3049, 0},
                                           ImageCase{"free_paging_space_plus_free_real_memory", 2, 400, 1},
                                           ImageCase{"free_paging_space_plus_free_real_memory", 2, 401, 0},
                                           ImageCase{"free_paging_space_plus_free_real_memory", 1, 3448, 1},
                                           ImageCase{"free_paging_space_plus_free_real_memory", 1, 3449, 0}));

// ---- consumable resources ----

TEST_F(AnalysisTest, CpusAndMemoryAgainstTheLargestMachineOthersAgainstTheSum) {
    // Two equal machines with 4 of each resource: the largest machine has 4, the cluster 8.
    for (const char *n : {"m1", "m2"}) {
        ZVQ_MACH_INFO *i = machine(n);
        i->lists->consumable_res.push_back(new CONSUM_RES{"ConsumableCpus", 4, 4});
        i->lists->consumable_res.push_back(new CONSUM_RES{"licenses", 4, 4});
    }
    // Has to run after the records are added, since the checks below work on the totals it
    // computes.
    TotalHostListConsumableResources();
    _zvq_step *s = step();
    ReqList cpus{new REQUIRED_RES{"ConsumableCpus", 3}};
    // The four tasks need 12 cpus and the cluster has 8, yet this passes: for cpus the check asks
    // whether one task of 3 fits the largest machine with 4.
    EXPECT_EQ(0, BasicMachineResRequirementCheck(s, cpus, 4)) << "4 tasks of 3 cpus: each fits a machine";
    EXPECT_EQ("", take());
    ReqList lic{new REQUIRED_RES{"licenses", 3}};
    // Licenses are compared with the sum: 4 * 3 = 12 is more than 8.
    EXPECT_EQ(1, BasicMachineResRequirementCheck(s, lic, 4));
    std::string t = take();
    EXPECT_TRUE(
        has(t, "Resource name = licenses; Resource requirement per task = 3; Minimum number of tasks = 4"));
    EXPECT_TRUE(has(
        t, "Current status of consumable resource \"licenses\" on all machines: Total = 8; Available = 8"));
    ReqList big{new REQUIRED_RES{"ConsumableCpus", 5}};
    // One task of 5 is already too big for the largest machine, so even a task count of 1 fails,
    // and the report shows the maximum of 4, not the sum.
    EXPECT_EQ(1, BasicMachineResRequirementCheck(s, big, 1));
    EXPECT_TRUE(has(take(),
                    "The maximum values of consumable resource \"ConsumableCpus\" on all machines: Total = "
                    "4; Available = 4"));
    ReqList none{new REQUIRED_RES{"gpus", 1}};
    EXPECT_EQ(1, BasicMachineResRequirementCheck(s, none, 1));
    EXPECT_TRUE(
        has(take(), "No machine in this Zelvane cluster is configured to support this consumable resource."));
    FreeReqList(cpus);
    FreeReqList(lic);
    FreeReqList(big);
    FreeReqList(none);
}

TEST_F(AnalysisTest, ResourcePerNodeAndPerTask) {
    // Only resources on this list are scheduled by; the task's "unlisted" amount must vanish for
    // that reason.
    schedule_by_resources_list = {"licenses", "ConsumableCpus", "floaty", "ConsumableMemory"};
    cluster_floating_resources = new ConsumList{new CONSUM_RES{"floaty", 10, 5}};
    _zvq_step *s = step();
    nodes(s, {{1, 1}});
    Node *n = Node::allocate();
    // A reference held by the test, given back at the end. The step's node only borrows the
    // pointer.
    n->get_ref(nullptr);
    n->resource_names.insert(string("licenses"));
    n->resource_amounts.insert(1);
    Task *t = Task::allocate();
    t->get_ref(nullptr);
    // One entry for each way through the sorting. Licenses are already asked for by the node and
    // are dropped, ConsumableCpus goes to the machine list, floaty to the floating list,
    // "unlisted" is not scheduled by, and an amount of 0 asks for nothing.
    for (auto [name, amount] : std::vector<std::pair<const char *, long long>>{{"licenses", 2},
                                                                               {"ConsumableCpus", 1},
                                                                               {"floaty", 3},
                                                                               {"unlisted", 5},
                                                                               {"ConsumableMemory", 0}}) {
        t->resource_names.insert(string(name));
        t->resource_amounts.insert(amount);
    }
    _zvq_task task;
    task.task_obj = t;
    _zvq_task *tasks[] = {&task};
    s->nodes[0]->node_obj = n;
    s->nodes[0]->tasks = tasks;
    s->nodes[0]->task_count = 1;
    ReqList node, floating, mach;
    CreateNodeConsResRequirements(s, &node);
    // Needs the node list from the call before, as that is what tells it to leave out the task's
    // licenses.
    CreateTaskConsResRequirements(s, node, &floating, &mach);
    ASSERT_EQ(1u, node.size());
    EXPECT_EQ("licenses", node[0]->name);
    ASSERT_EQ(1u, floating.size());
    EXPECT_EQ("floaty", floating[0]->name);
    ASSERT_EQ(1u, mach.size());
    EXPECT_EQ("ConsumableCpus", mach[0]->name);
    // One task needs 3 of the 5 available and fits; two need 6 and do not.
    EXPECT_EQ(0, FloatingResRequirementCheck(s, floating, 1));
    EXPECT_EQ(1, FloatingResRequirementCheck(s, floating, 2));
    std::string r = take();
    EXPECT_TRUE(
        has(r, "Current status of floating consumable resource \"floaty\": Total = 10; Available = 5"));
    EXPECT_TRUE(has(r, "Minimum number of tasks = 2"));
    // A requirement with no matching resource allows 0 tasks, while no requirement at all means no
    // limit, given as LLONG_MAX.
    EXPECT_EQ(0, TaskCountMachineConsumRes(mach, ConsumList{}));
    EXPECT_EQ(LLONG_MAX, TaskCountMachineConsumRes(ReqList{}, ConsumList{}));
    // The task, its array and the node object belong to this test, so they are unhooked before
    // TearDown deletes the step's nodes.
    s->nodes[0]->tasks = nullptr;
    s->nodes[0]->task_count = 0;
    s->nodes[0]->node_obj = nullptr;
    FreeReqList(node);
    FreeReqList(floating);
    FreeReqList(mach);
    n->rel_ref(nullptr);
    t->rel_ref(nullptr);
}

// ---- adapter windows ----

TEST_F(AnalysisTest, WindowsDivideByAdapterUnlessAggregated) {
    // One fabric, so index 0 is the only valid one; index 1 is tried below and must give 0.
    cluster_swf_count = 1;
    ZVQ_MACH_INFO *i = machine("m1");
    i->lists->switch_adapters.resize(1);
    // Two adapters on the same fabric with one free window each, so neither can serve a task of
    // two windows by itself.
    for (const char *n : {"sn0", "sn1"}) {
        MACH_SW_ADAPTER *a = new MACH_SW_ADAPTER;
        a->adapter_name = n;
        a->available_windows = 1;
        a->window_count = 1;
        i->lists->switch_adapters[0].push_back(a);
    }
    REQ_SW_ADAPTER req{};
    req.shared_windows[0] = 2;
    req.total_windows = 2;
    // Counted per adapter, 1 / 2 is 0 on both, so no task fits.
    EXPECT_EQ(0, TaskCountUserSpaceWindows(i, &req, 0));
    // With this flag the windows are added up first: (1 + 1) / 2 gives one task.
    is_mt3b_vorlen = 1;
    EXPECT_EQ(1, TaskCountUserSpaceWindows(i, &req, 0));
    // An adapter in exclusive use drops out, which leaves one window for a need of two.
    i->lists->switch_adapters[0][0]->exclusive = 1;
    EXPECT_EQ(0, TaskCountUserSpaceWindows(i, &req, 0));
    i->lists->switch_adapters[0][0]->exclusive = 0;
    // sn0 now has 3 windows and 1 free, so someone is using it. The not-shared request must pass
    // it by and be served from sn1 alone.
    i->lists->switch_adapters[0][0]->window_count = 3;  // windows in use on sn0
    req.shared_windows[0] = 0;
    req.not_shared_windows[0] = 1;
    req.total_windows = 1;
    EXPECT_EQ(1, TaskCountUserSpaceWindows(i, &req, 0)) << "not-shared windows skip an adapter in use";
    EXPECT_EQ(0, TaskCountUserSpaceWindows(i, &req, 1)) << "no such fabric";
    // An IP request uses no windows, so they set no limit and the count is INT_MAX.
    REQ_SW_ADAPTER ip{};
    ip.ip = 1;
    EXPECT_EQ(INT_MAX, TaskCountUserSpaceWindows(i, &ip, 0));
}

// ---- the blocking deal ----

struct DealCase {
    const char *blocking;
    int tasks;
    // How many tasks each machine could run; the machines are named m1, m2 and so on in this
    // order.
    std::vector<int> capacities;
    int fits;
    std::vector<std::string> expected;  // lines of the step's lists, in order 2, 5, 6, 7
};

class BlockingDealTest : public AnalysisTest, public ::testing::WithParamInterface<DealCase> {};

TEST_P(BlockingDealTest, DealsBlocksRoundRobinThenTheRemainder) {
    const DealCase &c = GetParam();
    _zvq_step *s = step(0);
    s->step_type = 1;
    s->blocking = const_cast<char *>(c.blocking);
    // The maximum of the single node type carries the total number of tasks.
    nodes(s, {{1, c.tasks}});
    int k = 0;
    for (int cap : c.capacities) {
        ZVQ_MACH_INFO *i = machine(("m" + std::to_string(++k)).c_str());
        i->blocking_rec = new ZVQ_BLOCKING_REC{"batch", cap, 1, 0};
    }
    // Makes room in zvqds_msgs for this step; the assignment below writes its lines there.
    Set_ZVQDS_MessageBuffers(s);
    EXPECT_EQ(c.fits, PseudoAssignBlockingStep(s, 0, {}, {}, &cluster_all_machines, nullptr));
    std::vector<std::string> got;
    // The lines are spread over several lists, so they are gathered in a fixed order before the
    // comparison. A line in a wrong list shows up as a wrong order.
    for (int e : {2, 5, 6, 7})
        for (const std::string &l : zvqds_msgs.step[e][0]) got.push_back(l);
    EXPECT_EQ(c.expected, got);
}

// In the first row 10 = 4*2 + 2. m2 with room for 2 can take no block of 4, so m1 takes both, and
// the remainder fits into what is left. In the second row the blocks fill both machines and the 2
// are left over. The printed amounts tell what a machine can take and may exceed the total: 2 + 2
// + 2 = 6 for 5 tasks.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockingDealTest,
    ::testing::Values(
        DealCase{
            "4", 10, {9, 2}, 1, {"m1 : Number of tasks = 4*2 + 1\n", "m2 : Number of tasks = 4*0 + 2\n"}},
        DealCase{"4",
                 10,
                 {4, 4},
                 0,
                 {"This job step has (10 = 4*2 + 2) task(s).\n",
                  "The 2 \"remainder\" task(s) can not be assigned to the machines in the Zelvane cluster.\n",
                  "m1 : Number of tasks = 4*1 + 0\n", "m2 : Number of tasks = 4*1 + 0\n"}},
        DealCase{
            "UNLIMITED",
            5,
            {2, 2, 2},
            1,
            {"m1 : Number of task(s) = 2\n", "m2 : Number of task(s) = 2\n", "m3 : Number of task(s) = 2\n"}},
        DealCase{"UNLIMITED",
                 7,
                 {2, 2, 2},
                 0,
                 {"m1 : Number of task(s) = 2\n", "m2 : Number of task(s) = 2\n",
                  "m3 : Number of task(s) = 2\n"}}));

TEST_F(AnalysisTest, BlockingReportListsMachinesThatRunSomeTasks) {
    _zvq_step *s = step(0);
    s->step_type = 1;
    s->blocking = const_cast<char *>("UNLIMITED");
    // Seven tasks against 3 * 2 = 6, so the step fails although three machines can help. This
    // makes the report list both kinds of machine.
    nodes(s, {{1, 7}});
    for (const char *n : {"m1", "m2", "m3"})
        machine(n)->blocking_rec = new ZVQ_BLOCKING_REC{"batch", 2, 1, 0};
    // Has no capacity, and its state gives the reason that the report must print.
    machine("m4", "batch", 4, 4, "Down")->blocking_rec = new ZVQ_BLOCKING_REC{"batch", 0, 0, 1};
    Set_ZVQDS_MessageBuffers(s);
    // The report is made from the messages that this call leaves behind, so it has to run first
    // and has to fail.
    ASSERT_EQ(0, PseudoAssignBlockingStep(s, 0, {}, {}, &cluster_all_machines, nullptr));
    Print_ZVQDS_BlockingFailReport(s);
    std::string r = take();
    EXPECT_TRUE(has(r, "   Blocking : UNLIMITED\n   Total Tasks : 7\n")) << r;
    EXPECT_TRUE(has(
        r, "The following machine(s) can run some tasks of this job step:\n   m1 : Number of task(s) = 2\n"))
        << r;
    EXPECT_TRUE(has(r,
                    "The following machine(s) can not run any task of this job step:\n"
                    "   m4 : The state of Zelva_startd daemon is \"Down\".\n"))
        << r;
    EXPECT_TRUE(has(
        r,
        "This Zelvane cluster does not have sufficient resources at the present time to run this job step."));
}

// ---- two node types over three machines ----

TEST_F(AnalysisTest, TwoNodeTypesOverThreeMachines) {
    for (const char *n : {"m1", "m2", "m3"}) machine(n);
    // Has to follow the machines, because it works out the initiator counts from those in the
    // list.
    ComputeConfigAvailableInitiators();
    _zvq_step *s = step(0);
    s->step_type = 1;
    // Each type wants two machines and there are three: type 0 takes m1 and m2, and m3 alone is
    // not enough for type 1.
    nodes(s, {{2, 2}, {2, 2}});
    Set_ZVQDS_MessageBuffers(s);
    EXPECT_EQ(0, PseudoAssignNonBlockingStep(s, 0, {}, {}, &cluster_all_machines, nullptr));
    EXPECT_EQ((std::vector<std::string>{"m1\n", "m2\n"}), zvqds_msgs.node[0][1][0]);
    EXPECT_EQ(
        (std::vector<std::string>{
            "The unassigned machine(s) can not meet the requirements of Node Type 1.\n",
            "Minimum machine instance(s) required: 2; Number of machine(s) meeting requirements: 1.\n"}),
        zvqds_msgs.step[2][0]);
    Print_ZVQDS_NonBlockingFailReport(s);
    std::string r = take();
    EXPECT_TRUE(has(r, "Requirements of Node Type 1 :\n\n   Minimum Instance(s) : 2\n")) << r;
    EXPECT_TRUE(has(r, "The following machine(s) can be assigned to Node Type 0.\n\n   m1\n   m2\n")) << r;
    EXPECT_TRUE(has(r, "\nThe unassigned machine(s) can not meet the requirements of Node Type 1.\n\n")) << r;
}

TEST_F(AnalysisTest, NodeTypeOfNoMinimumStillTakesItsFirstCandidate) {
    for (const char *n : {"m1", "m2"}) machine(n);
    machine("m3", "batch", 4, 4, "Drain");
    ComputeConfigAvailableInitiators();
    _zvq_step *s = step(0);
    s->step_type = 1;
    // m1 and m2 together would satisfy type 1, but type 0 is served first and takes m1 although
    // its minimum is 0. Type 1 is left with m2, since m3 is draining, and the assignment fails.
    nodes(s, {{0, 1}, {2, 2}});
    Set_ZVQDS_MessageBuffers(s);
    EXPECT_EQ(0, PseudoAssignNonBlockingStep(s, 0, {}, {}, &cluster_all_machines, nullptr));
    EXPECT_EQ((std::vector<std::string>{"m1\n"}), zvqds_msgs.node[0][1][0]);
    EXPECT_EQ((std::vector<std::string>{
                  "m3 : The state of the Zelva_startd daemon on this machine is \"Drain\".\n"}),
              zvqds_msgs.step[3][0]);
}

// ---- reservations ----

class ReservationTest : public AnalysisTest {
protected:
    // Puts the reservation in the global list where the checks look it up by id. The owner is bob
    // while the steps belong to alice, so a request by her for one of these is turned down.
    Reservation *reservation(const char *id, int state, int start, int duration) {
        Reservation *r = Reservation::allocate();
        // Keeps the reservation alive for the entry in the global list.
        r->get_ref(nullptr);
        r->reservation_id = id;
        r->reservation_state_code = state;
        r->start_time = start;
        r->duration = duration;
        r->owner = "bob";
        global_vec_zvqds_reservation.push_back(new ZVQDS_RESERVATION{id, r});
        return r;
    }
};

TEST_F(ReservationTest, MakeresAndUnknownAndStates) {
    machine("m1");
    _zvq_step *s = step();
    // MAKERES is a request for a new reservation, not an id to look up, and gets a report of its
    // own.
    s->requested_res_id = const_cast<char *>("MAKERES");
    reservation("zc1.1.r", Reservation::ACTIVE, 0, 100);
    EXPECT_EQ(1, BasicReservationCheck(s));
    EXPECT_TRUE(
        has(take(),
            "The requested reservation ID of this job step is MAKERES. This reservation can not be made"));
    s->requested_res_id = const_cast<char *>("zc1.9.r");
    EXPECT_EQ(1, BasicReservationCheck(s));
    EXPECT_TRUE(has(take(), "zc1.9.r. This reservation is not known to the Central Manager"));
    // Known this time, so the check gets as far as the owner: alice asks for what bob owns.
    s->requested_res_id = const_cast<char *>("zc1.1.r");
    EXPECT_EQ(1, BasicReservationCheck(s));
    EXPECT_TRUE(
        has(take(), "However, the owner of this job step (alice) is not allowed to use this reservation."));
    // Cleared so that from here on the binding decides and not the request.
    s->requested_res_id = nullptr;
    reservation("zc1.2.r", Reservation::WAITING, 0, 100);
    s->reservation_id = const_cast<char *>("zc1.2.r");
    EXPECT_EQ(1, BasicReservationCheck(s));
    EXPECT_TRUE(has(take(), "The job step can not start since the state of this reservation is: WAITING."));
    reservation("zc1.3.r", Reservation::ACTIVE_SHARED, 0, 100);
    s->reservation_id = const_cast<char *>("zc1.3.r");
    // A bound step is judged by the state. It passes here although bob owns this reservation too.
    EXPECT_EQ(0, BasicReservationCheck(s));
}

TEST_F(ReservationTest, ActiveNotSharedAgainstShared) {
    ZVQ_MACH_INFO *i = machine("m1");
    reservation("r.active", Reservation::ACTIVE, 1000, 1000);
    // The machine holds ids only; the state and the times come from the global list.
    i->machine->reservation_ids().insert(string("r.active"));
    _zvq_step *s = step();
    std::string msg;
    // In these three tests 1 means that the machine may be used and 0 that it may not, with the
    // reason put into msg.
    EXPECT_EQ(0, MachinesReservationTest1(i->machine, s, &msg));
    EXPECT_EQ("m1 : Machine has an active not shared reservation (r.active). Job step has no reservation.\n",
              msg);
    s->reservation_id = const_cast<char *>("r.other");
    msg.clear();
    EXPECT_EQ(0, MachinesReservationTest1(i->machine, s, &msg));
    EXPECT_TRUE(has(msg, "Job step has a different reservation (r.other)."));
    s->reservation_id = const_cast<char *>("r.active");
    // The step belongs to the very reservation that holds the machine.
    EXPECT_EQ(1, MachinesReservationTest1(i->machine, s, &msg));
    // Once the reservation is shared, a step without any reservation may use the machine as well.
    global_vec_zvqds_reservation[0]->reservation->reservation_state_code = Reservation::ACTIVE_SHARED;
    s->reservation_id = nullptr;
    EXPECT_EQ(1, MachinesReservationTest1(i->machine, s, &msg));
}

TEST_F(ReservationTest, StepMustEndWithinItsReservationUnlessItMayBeExceeded) {
    ZVQ_MACH_INFO *i = machine("m1");
    reservation("r.a", Reservation::ACTIVE, 1000, 1000);  // ends at 2000
    i->machine->reservation_ids().insert(string("r.a"));
    _zvq_step *s = step();
    s->reservation_id = const_cast<char *>("r.a");
    s->limits = new _zvq_limits;
    s->limits->wall_hard = 500;
    // 1500 + 500 = 2000, which is the end of the reservation and still allowed. One second later
    // the step would end at 2001.
    zvqds_now = 1500;
    std::string msg;
    EXPECT_EQ(1, MachinesReservationTest2(i->machine, s, &msg)) << "ends exactly at the reservation's end";
    zvqds_now = 1501;
    EXPECT_EQ(0, MachinesReservationTest2(i->machine, s, &msg));
    EXPECT_EQ("m1 : Machine has an active reservation (r.a) that is incompatible with this job step.\n", msg);
    // The same late step passes once reservations may be exceeded.
    zvqds_reservation_can_be_exceeded = 1;
    EXPECT_EQ(1, MachinesReservationTest2(i->machine, s, &msg));
}

TEST_F(ReservationTest, WaitingReservationThatStartsWhenTheStepWouldEnd) {
    ZVQ_MACH_INFO *i = machine("m1");
    ZVQ_MACH_INFO *j = machine("m2");
    reservation("r.w", Reservation::WAITING, 2000, 100);
    i->machine->reservation_ids().insert(string("r.w"));
    j->machine->reservation_ids().insert(string("r.w"));
    _zvq_step *s = step();
    s->limits = new _zvq_limits;
    s->limits->wall_hard = 1000;
    // 1000 + 1000 = 2000, just when the reservation starts, so the two do not overlap. From 1001
    // on they would share a second.
    zvqds_now = 1000;
    std::string msg;
    EXPECT_EQ(1, MachinesReservationTest3(i->machine, s, &msg));
    zvqds_now = 1001;
    EXPECT_EQ(0, MachinesReservationTest3(i->machine, s, &msg));
    // Refuses the step because both machines hold r.w; the report then gives the reason for each
    // of them.
    EXPECT_EQ(1, BasicReservationCheck2(s));
    std::string r = take();
    EXPECT_TRUE(has(
        r, "All machines in the Zelvane cluster have one or more job reservations that are incompatible"));
    EXPECT_TRUE(
        has(r,
            "m1 : Machine has a waiting reservation (r.w) that is incompatible with this job step.\n\n"
            "m2 : Machine has a waiting reservation (r.w)"))
        << r;
}

// ---- the order of the checks ----

TEST_F(AnalysisTest, RunningStepGetsItsStatusOnly) {
    machine("m1");
    // State 3 is reported as Running, so the analysis ends with the status and looks at no
    // resources.
    _zvq_step *s = step(3);
    Analyse_ZVQDS_Step(s, nullptr);
    std::string r = take();
    EXPECT_TRUE(has(r, "==================== EVALUATIONS FOR JOB STEP zc1.7.0 ====================\n\n"));
    EXPECT_TRUE(has(r, "The status of job step is : Running\n")) << r;
    EXPECT_TRUE(has(r, "Since job step status is not Idle, Not Queued, or Deferred"));
}

TEST_F(AnalysisTest, DeferredStepNamesItsStartDate) {
    machine("m1");
    // State 18 is reported as Deferred, the one status here that leads on to the start date.
    _zvq_step *s = step(18);
    s->hold_until = 4102444800;  // 2100-01-01
    zvqds_now = 1767225600;
    Analyse_ZVQDS_Step(s, nullptr);
    std::string r = take();
    EXPECT_TRUE(has(r, "The status of job step is : Deferred\n"));
    EXPECT_TRUE(has(r, "The job is being held until ")) << r;
    // One second past the date the hold no longer explains why the step waits, and the report must
    // say that it knows no reason.
    zvqds_now = 4102444801;
    Analyse_ZVQDS_Step(s, nullptr);
    EXPECT_TRUE(has(take(), "unable to determine the reason")) << "a start date in the past";
}

TEST_F(AnalysisTest, SysprioBelowTheThresholdStopsFirst) {
    machine("m1");
    ComputeConfigAvailableInitiators();
    sysprio_threshold = 10;
    _zvq_step *s = step(0);
    // The comparison is strict: 9 is below 10 and stops the analysis, while 10 itself goes on to
    // the verdict that the step fits.
    s->q_sysprio = 9;
    Analyse_ZVQDS_Step(s, nullptr);
    EXPECT_TRUE(has(take(), "its q_sysprio value is below 10, the threshold"));
    s->q_sysprio = 10;
    Analyse_ZVQDS_Step(s, nullptr);
    std::string r = take();
    EXPECT_TRUE(has(r, "This Zelvane cluster has sufficient resources to run this job step.")) << r;
}

TEST_F(AnalysisTest, NegotiatorFlagsInTableOrder) {
    machine("m1");
    _zvq_step *s = step(0);
    // A bit with no entry among the reasons gives no report and does not stop the analysis.
    s->negotiator_flags = 0x80;
    EXPECT_EQ(0, NegotiatorFlagCheck(s));
    // Two reasons at once. The check reports the dependency and returns, so the user's limit must
    // not appear.
    s->negotiator_flags = ZVQ_NEG_USER_MAX | ZVQ_NEG_DEPENDENCY;
    s->dependency = const_cast<char *>("step1 == 0");
    EXPECT_EQ(1, NegotiatorFlagCheck(s));
    std::string r = take();
    // TearDown does not clear this field, so the pointer to the literal is removed here.
    s->dependency = nullptr;
    EXPECT_TRUE(has(r,
                    "This job step has a dependency which is not yet resolved.\n"
                    "The following dependency expression is associated with this job step: step1 == 0\n"));
    EXPECT_FALSE(has(r, "User = alice"));
}

TEST_F(AnalysisTest, ClassLimitsBeforeGroupAndUser) {
    // The class allows one running job and the user none. With nothing running the class still has
    // room, so the first report is about alice.
    loadConfig("", "batch: type = class\n  maxjobs = 1\n\nalice: type = user\n  maxjobs = 0\n");
    machine("m1");
    ComputeConfigAvailableInitiators();
    _zvq_step *s = step(0);
    EXPECT_EQ(1, ClassGroupUserCheck(s));
    std::string r = take();
    EXPECT_TRUE(has(r,
                    "This job step is associated with the Zelvane user \"alice\".\n"
                    "The \"maxjobs\" limit of this user: 0\n"))
        << r;
    _zvq_step *running = step(2);
    // One batch step runs now and fills the limit of 1. Both limits are reached, and the class is
    // named first.
    global_active_jobsteps.push_back(new ZVQ_ACTIVE_JOBSTEP{"zc1.7.1", running});
    EXPECT_EQ(1, ClassGroupUserCheck(s));
    EXPECT_TRUE(has(take(), "associated with the Zelvane class \"batch\""));
}

TEST_F(AnalysisTest, ClassNoMachineServes) {
    // The machine offers another class, so batch has 0 configured initiators against the 1 that is
    // needed.
    machine("m1", "other");
    ComputeConfigAvailableInitiators();
    _zvq_step *s = step(0, "batch");
    Analyse_ZVQDS_Step(s, nullptr);
    std::string r = take();
    EXPECT_TRUE(
        has(r,
            "The class of this job step is \"batch\".\n"
            "Total number of configured initiators of this class on all machines in the cluster: 0\n"
            "Minimum number of initiators of this class required by job step: 1\n"
            "The number of configured initiators of this class is not sufficient for this job step.\n"))
        << r;
}

TEST_F(AnalysisTest, BusyMachineCountsItsActiveSteps) {
    // Four initiators of the class but one starter on the machine in all, so a single running step
    // uses it up.
    ZVQ_MACH_INFO *i = machine("m1", "batch", 4, 1);
    _zvq_step *running = step(2);
    running->mach_count = 1;
    _zvq_mach m;
    // The machine entry lives on the stack and is tied to the running step by name. It is unhooked
    // after the analysis, before TearDown deletes the step.
    m.name = const_cast<char *>("m1");
    _zvq_mach *ms[] = {&m};
    running->machs = ms;
    global_active_jobsteps.push_back(new ZVQ_ACTIVE_JOBSTEP{"zc1.7.1", running});
    // The running step has to be entered at its machine first, because the next call works out the
    // available initiators from that.
    AddActiveJobStepsInfoToMachines();
    ComputeConfigAvailableInitiators();
    EXPECT_EQ(0, AvailableInitiatorsCount("batch", i));
    // The running step lowers the available count to 0 but leaves the configured count at 4, so
    // the report must speak of available initiators.
    EXPECT_EQ(4, ConfiguredInitiatorsCount("batch", i));
    _zvq_step *s = step(0);
    Analyse_ZVQDS_Step(s, nullptr);
    std::string r = take();
    m.name = nullptr;
    running->machs = nullptr;
    running->mach_count = 0;
    EXPECT_TRUE(
        has(r,
            "Total number of available initiators of this class on all machines in the cluster: 0\n"
            "Minimum number of initiators of this class required by job step: 1\n"
            "The number of available initiators of this class is not sufficient for this job step.\n"))
        << r;
}

TEST_F(AnalysisTest, StartFalseEverywhere) {
    ZVQ_MACH_INFO *i = machine("m1");
    // A START expression that is plainly false, on the one machine there is, so no machine is
    // left.
    i->machine->currentRunpolicy()->start_expr(string("F"));
    ComputeConfigAvailableInitiators();
    _zvq_step *s = step(0);
    Analyse_ZVQDS_Step(s, nullptr);
    EXPECT_TRUE(has(take(),
                    "This job step can not be started since the START expressions of all the machines in the "
                    "cluster evaluate to FALSE.\n"));
}

TEST_F(AnalysisTest, RequirementsNoMachineMeets) {
    ZVQ_MACH_INFO *i = machine("m1");
    i->machine->set_architecture(string("x86_64"));
    ComputeConfigAvailableInitiators();
    _zvq_step *s = step(0);
    nodes(s, {{1, 1}});
    s->nodes[0]->requirements = const_cast<char *>("(Arch == \"sparc\")");
    Analyse_ZVQDS_Step(s, nullptr);
    EXPECT_TRUE(has(take(), "The requirements specified in the job command file can not be met by any host"));
    // The name is unknown, so the expression is neither true nor false, and that does not rule the
    // machine out.
    s->nodes[0]->requirements = const_cast<char *>("(Nosuch == 1)");
    Analyse_ZVQDS_Step(s, nullptr);
    EXPECT_TRUE(has(take(), "has sufficient resources")) << "an undefined answer admits the step";
    // Points to a literal, so it is cleared before TearDown deletes the node.
    s->nodes[0]->requirements = nullptr;
}

TEST_F(AnalysisTest, HostListVerdictsAndSwitchWithoutFabric) {
    machine("m1");
    ComputeConfigAvailableInitiators();
    char h1[] = "m1";
    // The list ends with a null and its length is given separately, without the null.
    char *hl[] = {h1, nullptr};
    Host_List = hl;
    Host_List_len = 1;
    _zvq_step *s = step(0);
    Analyse_ZVQDS_Step(s, nullptr);
    EXPECT_TRUE(has(
        take(), "The machine in the specified host list has sufficient resources to run this job step.\n"));
    // Makes sn_single a known switch type. Otherwise the request would fail as an unknown network
    // type before the missing fabric is noticed.
    cluster_switch_req_names = {"kcs0", "kcss", "sn_single", "sn_all"};
    _zvq_adapter_req req;
    req.name = const_cast<char *>("sn_single");
    // The request and its array are on the stack, so the step has to let go of them before the
    // test ends.
    _zvq_adapter_req *reqs[] = {&req};
    s->adapter_reqs = reqs;
    s->adapter_req_count = 1;
    Analyse_ZVQDS_Step(s, nullptr);
    std::string r = take();
    s->adapter_reqs = nullptr;
    s->adapter_req_count = 0;
    req.name = nullptr;
    EXPECT_TRUE(has(
        r,
        "The machine in the specified host list does not have sufficient resources to run this job step.\n"));
    EXPECT_TRUE(has(r,
                    "Job step has switch adapter requirements. However, switch adapters are not defined on "
                    "any target machines.\n"));
}

TEST_F(AnalysisTest, UnknownNetworkTypeAndUserSpaceMode) {
    machine("m1");
    ComputeConfigAvailableInitiators();
    cluster_switch_req_names = {"kcs0", "kcss", "sn_single", "sn_all"};
    cluster_non_switch_req_names = {"ethernet"};
    _zvq_step *s = step(0);
    _zvq_adapter_req req;
    // In neither of the two name lists, which is what the first adapter check looks for.
    req.name = const_cast<char *>("myrinet");
    _zvq_adapter_req *reqs[] = {&req};
    s->adapter_reqs = reqs;
    s->adapter_req_count = 1;
    EXPECT_EQ(1, AdapterRequirementCheck1(s));
    EXPECT_TRUE(
        has(take(), "The network_type name \"myrinet\" is not configured for this Zelvane cluster.\n"));
    req.name = const_cast<char *>("ethernet");
    EXPECT_EQ(0, AdapterRequirementCheck2(s)) << "IP mode";
    // With subsystem 1 the request is for US mode, which ethernet, a network type without a
    // switch, can not give.
    req.subsystem = 1;
    EXPECT_EQ(1, AdapterRequirementCheck2(s));
    EXPECT_TRUE(has(take(), "requested a network type = ethernet and an adapter mode = US.\n"));
    s->adapter_reqs = nullptr;
    s->adapter_req_count = 0;
    req.name = nullptr;
}

}  // namespace

namespace {

TEST_F(AnalysisTest, StartClassFalseOnEveryMachineUnderBackfill) {
    loadConfig("SCHEDULER_TYPE = BACKFILL\nSTART_CLASS[batch] = (allclasses < 1)\n", "");
    ZVQ_MACH_INFO *i = machine("m1");
    // One active step of any class is enough to break allclasses < 1.
    i->lists->active_by_class.push_back(new ZVQ_MACH_ACTIVE_RECORD{"other", 1});
    _zvq_step *s = step(0);
    // Neither scheduler flag is set yet, so the rule is not looked at although the file names
    // BACKFILL.
    EXPECT_EQ(0, StartClassCheck(s)) << "only gang and backfill look at start classes";
    scheduler_is_backfill = 1;
    EXPECT_EQ(1, StartClassCheck(s));
    EXPECT_TRUE(
        has(take(),
            "the START_CLASS expression for class \"batch\" evaluates to FALSE for all machines in the "
            "cluster.\n"));
}

TEST_F(AnalysisTest, MaxTotalTasksCountsTheWholeClusterClassFirst) {
    // Limits of 3 for the class and 1 for the user, so that each can be broken in turn.
    loadConfig("SCHEDULER_TYPE = GANG\n",
               "batch: type = class\n  max_total_tasks = 3\n\nalice: type = user\n  max_total_tasks = 1\n");
    for (const char *n : {"m1", "m2"}) {
        ZVQ_MACH_INFO *i = machine(n);
        i->lists->active_by_class.push_back(new ZVQ_MACH_ACTIVE_RECORD{"batch", 1});
        i->lists->active_by_user.push_back(new ZVQ_MACH_ACTIVE_RECORD{"bob", 1});
    }
    _zvq_step *s = step(0);
    EXPECT_EQ(0, MaxTotalTasksChecks(s)) << "the default scheduler has no such limit";
    scheduler_is_gang = 1;
    // Batch has 1 + 1 in use over both machines and the step adds one, which makes 3 and is still
    // allowed.
    EXPECT_EQ(0, MaxTotalTasksChecks(s)) << "two in use and one more fit under 3; alice has none in use";
    // Gives alice one of the tasks in use: 1 + 1 = 2 is over her limit of 1, while the class stays
    // at 3.
    cluster_all_machines[0]->lists->active_by_user[0]->name = "alice";
    EXPECT_EQ(1, MaxTotalTasksChecks(s));
    EXPECT_TRUE(has(take(),
                    "max_total_tasks of \"alice\": 1; Minimum initiator(s) required: 1; Initiator(s) of "
                    "this user in use: 1.\n"));
    // Batch has 1 + 2 = 3 in use and would reach 4. The user's limit is still broken too, but the
    // class is checked first and is the one reported.
    cluster_all_machines[1]->lists->active_by_class[0]->count = 2;
    EXPECT_EQ(1, MaxTotalTasksChecks(s));
    std::string r = take();
    EXPECT_TRUE(
        has(r,
            "the max_total_tasks limit of class \"batch\" will be exceeded.\n"
            "max_total_tasks of \"batch\": 3; Minimum initiator(s) required: 1; Initiator(s) of this class "
            "in use: 3.\n"))
        << r;
}

TEST_F(AnalysisTest, NodeResourceNoMachineMeets) {
    ZVQ_MACH_INFO *i = machine("m1");
    // The machine has 2 licenses, so a node that asks for 2 is served and one that asks for 3 is
    // not.
    i->machine->addResource(new ZvResource(string("licenses"), 2));
    _zvq_step *s = step(0);
    ReqList node{new REQUIRED_RES{"licenses", 2}};
    EXPECT_EQ(0, GlobalNodeResRequirementCheck(s, node));
    node[0]->amount = 3;
    EXPECT_EQ(1, GlobalNodeResRequirementCheck(s, node));
    EXPECT_TRUE(has(take(),
                    "This job step has the consumable resource requirement: licenses(3)\n"
                    "No machine in the Zelvane cluster can meet this requirement.\n"));
    std::string text;
    // Here 1 means that the machine falls short, and text receives the requirement it could not
    // meet.
    EXPECT_EQ(1, MachineNodeResRequirementCheck(i->machine, node, &text));
    EXPECT_EQ("licenses(3)", text);
    FreeReqList(node);
}

TEST_F(AnalysisTest, PreemptWaitListIsPrintedAfterItsNote) {
    _zvq_step *s = step(0);
    // Lives on the stack; the step borrows it for one call and is set back to null afterwards.
    Vector<string> waits;
    waits.insert(string("zc1.3.0"));
    waits.insert(string("zc1.4.0"));
    s->preempt_wait_list = &waits;
    s->negotiator_flags = ZVQ_NEG_PREEMPT_WAIT;
    EXPECT_EQ(1, NegotiatorFlagCheck(s));
    s->preempt_wait_list = nullptr;
    EXPECT_TRUE(has(take(), "waiting for the following job steps to be preempted:\n\tzc1.3.0\n\tzc1.4.0\n"));
}

TEST_F(AnalysisTest, AdapterWindowsAndMemoryPerFabric) {
    // Two fabrics, of which the machine is put on the second alone, so the check has to look
    // beyond index 0.
    cluster_swf_count = effective_swf_count = real_swf_count = 2;
    cluster_switch_req_names = {"kcs0", "kcss", "sn_single", "sn_all"};
    fabricn_hostlist_machines.resize(2);
    ZVQ_MACH_INFO *i = machine("m1");
    i->lists->switch_adapters.resize(2);
    MACH_SW_ADAPTER *a = new MACH_SW_ADAPTER;
    a->adapter_name = "sn0";
    // Two windows, all of them free.
    a->available_windows = 2;
    a->window_count = 2;
    i->lists->switch_adapters[1].push_back(a);
    // The fabric's list gets an info object of its own, not the one that is already in the cluster
    // list.
    fabricn_hostlist_machines[1].push_back(new ZVQ_MACH_INFO(*i));
    _zvq_step *s = step(0);
    s->step_type = 1;
    nodes(s, {{1, 3}});
    s->blocking = const_cast<char *>("UNLIMITED");  // three tasks at least
    _zvq_adapter_req req;
    req.name = const_cast<char *>("sn_single");
    req.subsystem = 1;
    // One window per task, so three tasks need three windows and the two that are free support
    // just two.
    req.instances = 1;
    _zvq_adapter_req *reqs[] = {&req};
    s->adapter_reqs = reqs;
    s->adapter_req_count = 1;
    EXPECT_EQ(1, AdapterRequirementCheck3(s));
    std::string r = take();
    EXPECT_TRUE(has(r,
                    "This job step has a minimum of 3 tasks.\n"
                    "The available adapter windows can support 2 tasks of this job step.\n"
                    "The available adapter windows of machines in the cluster are insufficient"))
        << r;
    // The third window is enough. The adapter is changed through the pointer kept above, without
    // building the lists again.
    a->available_windows = 3;
    EXPECT_EQ(0, AdapterRequirementCheck3(s)) << "without aggregate adapters memory is not counted";
    s->adapter_reqs = nullptr;
    s->adapter_req_count = 0;
    req.name = nullptr;
}

}  // namespace

// The machines that refused a waiting step, with their reasons: when every machine of the host
// list has, the analysis stops with the verdict that the cluster cannot run the step and names
// each; when some have, they are named after the report; a refusal by a machine outside the list
// counts for nothing.
TEST_F(AnalysisTest, MachinesThatRefusedTheStepAreNamedWithTheirReasons) {
    machine("m1");
    machine("m2");
    const struct {
        const char *what;
        // Each entry is the machine's name, a tab and the reason, which may be left out.
        std::vector<std::string> refusals;
        int rc;
        std::vector<std::string> named;  // machines named, in list order
    } rows[] = {
        {"none", {}, 0, {}},
        {"one of two", {"m2\tCannot open stdout file."}, 0, {"m2"}},
        {"both", {"m1\tCannot open stdout file.", "m2\t"}, 1, {"m1", "m2"}},
        {"one and a stranger", {"m9\tgone", "m1\tCannot open stdout file."}, 0, {"m1"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // A new step for each row; TearDown deletes them together at the end.
        _zvq_step *s = step(0);
        Vector<string> refusals;
        for (const std::string &e : r.refusals) refusals.insert(string(e.c_str()));
        s->rejections = &refusals;
        EXPECT_EQ(r.rc, RejectionCheck(s));
        // When RejectionCheck stops the step it has already named the machines. The notes belong
        // to a step that goes on, so they are printed just for result 0.
        if (r.rc == 0) PrintRejectionNotes(s);
        s->rejections = nullptr;
        std::string text = take();
        EXPECT_EQ(r.rc == 1, has(text, "This Zelvane cluster does not have sufficient resources")) << text;
        EXPECT_EQ(r.rc == 1, has(text,
                                 "Every machine in the Zelvane cluster that could run this job step has "
                                 "rejected it."))
            << text;
        EXPECT_EQ(r.rc == 0 && !r.named.empty(), has(text, "These machines have rejected this job step"))
            << text;
        size_t at = 0;
        for (const std::string &m : r.named) {
            size_t k = text.find("   " + m + " : This machine rejected the job step: ", at);
            EXPECT_NE(k, std::string::npos) << m << "\n" << text;
            // Moves past the start of the match so that the next name has to come later, which
            // checks the list order.
            at = k == std::string::npos ? at : k + 1;
        }
        // Names that the row does not expect must be missing. For m9 that holds in all rows, since
        // it is not in the cluster list.
        for (const char *m : {"m1", "m2", "m9"})
            if (std::find(r.named.begin(), r.named.end(), m) == r.named.end()) {
                EXPECT_FALSE(has(text, std::string(m) + " : This machine rejected")) << text;
            }
        // Just the row where both machines refused has result 1. Its entry for m2 ends at the tab,
        // and the report then says that no reason was given.
        if (r.rc == 1) {
            EXPECT_TRUE(has(text, "m1 : This machine rejected the job step: Cannot open stdout file.\n"))
                << text;
            EXPECT_TRUE(has(text, "m2 : This machine rejected the job step: no reason was given\n")) << text;
        }
    }
}
