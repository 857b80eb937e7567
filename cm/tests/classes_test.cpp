// Class records at a re-read: START_CLASS entries take the records the class tree holds, a changed
// master-node requirement stamps the class's waiting steps, and the rescan stamp of one step. The
// machine table: every machine's number, and the scheduler told of each configured machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ClassRec.h"
#include "CmInProcess.h"
#include "TestLog.h"
#include "fwork/ZvNetProcess.h"
#include "log/dprintf.h"
#include "model/job/StepVars.h"
#include "sched/HoldandDefer.h"

namespace {

// The in-process negotiator's configuration, with the given additions.
void installConfig(const std::string &config_extra, const std::string &admin_extra) {
    ZvConfig::install(testConfig(config_extra, admin_extra));
    // As a re-read does: the configured machines are current in the new generation.
    ZvNetProcess::renewMachineRecords();
}

cmJob *classJob(int n, const char *cls, const std::vector<int> &states) {
    cmJob *j = makeJob(n, states);
    UiLink<Step> *cur = nullptr;
    for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur))
        static_cast<JobStep *>(s)->stepVars()->class_name = cls;
    return j;
}

cmStep *stepOf(int n, int k = 0) { return theCm()->findStep(string::format("m2.%d.%d", n, k)); }

}  // namespace

class ClassesTest : public InProcessTest {
protected:
    void TearDown() override {
        installConfig("", "");
        reread();
        InProcessTest::TearDown();
    }
    // The class records' part of a re-read.
    void reread() {
        c->lockQueues("test");
        c->reconfig_classes();
        c->unlockQueues("test");
    }
    void add(cmJob *j) {
        jobs.push_back(j->job_no);
        receive(j);
    }
};

TEST_F(ClassesTest, StartClassEntriesTakeTheRecordsTheTreeHolds) {
    installConfig("START_CLASS[sca] = (scb < 1) && (scc < 2) && (ALLCLASSES < 4)\n", "");
    ClassRec *b = c->getClass("scb");
    ClassRec *a = c->getClass("sca");
    ASSERT_EQ(a->start_rules.size(), 3u);
    // A name with a record takes it; one without stays without (no record is made for it), and
    // "allclasses" in any letter case names no class.
    EXPECT_EQ(a->start_rules[0].cls, b);
    EXPECT_EQ(a->start_rules[0].limit, 1);
    EXPECT_EQ(a->start_rules[1].name, "scc");
    EXPECT_EQ(a->start_rules[1].cls, nullptr);
    EXPECT_EQ(a->start_rules[2].cls, nullptr);
    EXPECT_EQ(a->start_rules[2].limit, 4);
    // Once scc has a record, the next re-read finds it.
    ClassRec *cc = c->getClass("scc");
    reread();
    ASSERT_EQ(a->start_rules.size(), 3u);
    EXPECT_EQ(a->start_rules[1].cls, cc);
    EXPECT_EQ(a->start_rules[0].cls, b);

    zvtest::TestLog tl(D_FULLDEBUG);
    cmJob *j = classJob(960, "sca", {Step::STATE_IDLE});
    add(j);
    PrintStartExprList(stepOf(960));
    EXPECT_TRUE(!tl.matching("Printing start expression list for class = \"sca\":").empty()) << tl.all();
    EXPECT_TRUE(!tl.matching("Classname = \"scc\", Value = 2").empty()) << tl.all();

    // A rule gone from the configuration leaves the class without one.
    installConfig("", "");
    reread();
    EXPECT_TRUE(a->start_rules.empty());
}

TEST_F(ClassesTest, AChangedMasterNodeRequirementStampsTheWaitingStepsOnce) {
    const std::string required = "mrq: type = class\n  master_node_requirement = true\n";
    installConfig("", required);
    ClassRec *mrq = c->getClass("mrq");
    EXPECT_TRUE(mrq->flags & ClassRec::MASTER_REQUIRED);
    ZvClock::drive(5000LL * 1000000LL);
    add(classJob(961, "mrq", {Step::STATE_IDLE, Step::STATE_IDLE, Step::STATE_RUNNING}));
    cmStep *w0 = stepOf(961, 0), *w1 = stepOf(961, 1), *run = stepOf(961, 2);
    ASSERT_EQ(mrq->idle_steps.count(w0), 1u);
    double s0 = w0->step_stamp, s1 = w1->step_stamp, sr = run->step_stamp;
    mrq->set_scan_off();

    // The same setting again: nothing is stamped.
    ZvClock::drive(5010LL * 1000000LL);
    reread();
    EXPECT_EQ(w0->step_stamp, s0);
    EXPECT_FALSE(mrq->scan);

    // Switched off: the waiting steps are stamped, the running one is not, and the flag goes.
    ZvClock::drive(5020LL * 1000000LL);
    installConfig("", "");
    reread();
    EXPECT_FALSE(mrq->flags & ClassRec::MASTER_REQUIRED);
    EXPECT_TRUE(mrq->scan);
    EXPECT_GT(w0->step_stamp, s0);
    EXPECT_GT(w1->step_stamp, s1);
    EXPECT_EQ(run->step_stamp, sr);

    // Switched on again: stamped again.
    double t0 = w0->step_stamp;
    mrq->set_scan_off();
    ZvClock::drive(5030LL * 1000000LL);
    installConfig("", required);
    reread();
    EXPECT_TRUE(mrq->flags & ClassRec::MASTER_REQUIRED);
    EXPECT_TRUE(mrq->scan);
    EXPECT_GT(w0->step_stamp, t0);
}

TEST_F(ClassesTest, RescanStampTouchesOnlyAnIdleStepThatIsNotExcluded) {
    ZvClock::drive(6000LL * 1000000LL);
    add(classJob(962, "srs", {Step::STATE_IDLE, Step::STATE_RUNNING}));
    cmStep *idle = stepOf(962, 0), *run = stepOf(962, 1);
    ClassRec *srs = c->getClass("srs");
    double si = idle->step_stamp, sr = run->step_stamp;
    srs->set_scan_off();
    ZvClock::drive(6010LL * 1000000LL);
    c->lockQueues("test");
    c->set_rescan_on(idle, idle);
    c->set_rescan_on(run);
    c->unlockQueues("test");
    EXPECT_EQ(idle->step_stamp, si);
    EXPECT_EQ(run->step_stamp, sr);
    EXPECT_FALSE(srs->scan);
    c->lockQueues("test");
    c->set_rescan_on(idle, run);
    c->unlockQueues("test");
    EXPECT_GT(idle->step_stamp, si) << Step::stateName(idle->state_code);
    EXPECT_TRUE(srs->scan);
}

namespace {

// Notes the machines the negotiator hands to its scheduler.
class MachineRecorder : public HoldandDefer {
public:
    MachineRecorder() : HoldandDefer(32) {}
    void addMachine(int index, cmMachine *m) override { added.emplace_back(index, m); }
    std::vector<std::pair<int, cmMachine *>> added;
};

}  // namespace

TEST_F(ClassesTest, EveryMachineHasItsNumberAndTheSchedulerLearnsOfEachCurrentOne) {
    // A record another test program's negotiator numbered (one of this process's other tables)
    // is made again under this one.
    for (const char *n : {"m2", "m3", "m4", "m5", "m6", "m7", "m8"}) {
        cmMachine *old = cmMachine::find(n);
        if (old && c->machineAt(old->index) != old) Machine::remove_machine(old);
        Machine::get_machine(n);
    }
    MachineRecorder *rec = new MachineRecorder;
    c->setScheduler(rec);
    c->machine_settings();
    std::vector<std::pair<int, cmMachine *>> added = rec->added;
    // The in-process negotiator's own scheduler again for the tests that follow.
    c->setScheduler(new HoldandDefer(32));
    std::set<int> numbers;
    std::string seen;
    for (const char *n : {"m2", "m3", "m4", "m5", "m6", "m7", "m8"}) {
        cmMachine *m = cmMachine::find(n);
        ASSERT_NE(m, nullptr) << n;
        EXPECT_GE(m->index, 0) << n;
        EXPECT_NE(c->machineAt(m->index), nullptr) << n;
        numbers.insert(m->index);
        seen += std::string(n) + "=" + std::to_string(m->index) + " ";
        EXPECT_EQ(std::count(added.begin(), added.end(), std::make_pair(m->index, m)), 1) << n;
    }
    EXPECT_EQ(numbers.size(), 7u) << seen;
    // A machine made now takes the next number and stands at it in the table.
    cmMachine *fresh = dynamic_cast<cmMachine *>(Machine::get_machine("m9"));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(numbers.count(fresh->index), 0u);
    EXPECT_EQ(c->machineAt(fresh->index), fresh);
    EXPECT_EQ(c->machineAt(-1), nullptr);
}

// Every report and job queue daemon message decodes a scratch machine record: it takes no number,
// and a destroyed registered machine leaves an empty slot that no number fills again.
TEST_F(ClassesTest, ScratchRecordsTakeNoNumberAndADestroyedMachineLeavesItsSlotEmpty) {
    cmMachine *known = dynamic_cast<cmMachine *>(Machine::get_machine("m2"));
    ASSERT_NE(known, nullptr);
    auto emptySlots = [&] {
        int n = 0;
        for (int i = 0; i < c->machineCount(); i++) n += c->machineAt(i) == nullptr;
        return n;
    };
    const int before = c->machineCount(), empty_before = emptySlots();
    for (int i = 0; i < 300; i++) {
        // As a decode makes it: allocated through the factory, never put in the registry.
        ZvMachine *scratch = Machine::allocMachine();
        cmMachine *m = dynamic_cast<cmMachine *>(scratch);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->index, -1);
        scratch->get_ref(nullptr);
        scratch->rel_ref(nullptr);
    }
    EXPECT_EQ(c->machineCount(), before);

    cmMachine *gone = dynamic_cast<cmMachine *>(Machine::get_machine("m2gone"));
    ASSERT_NE(gone, nullptr);
    const int slot = gone->index;
    ASSERT_GE(slot, before);
    EXPECT_EQ(c->machineAt(slot), gone);
    EXPECT_EQ(c->machineCount(), before + 1);
    Machine::remove_machine(gone);  // the registry's reference was the last
    EXPECT_EQ(c->machineAt(slot), nullptr);
    cmMachine *next = dynamic_cast<cmMachine *>(Machine::get_machine("m2next"));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->index, slot + 1);
    // A walk over every slot meets live machines only (the sanitizer build reads nothing freed).
    for (int i = 0; i < c->machineCount(); i++)
        if (cmMachine *m = c->machineAt(i)) {
            EXPECT_EQ(m->index, i);
            EXPECT_FALSE(m->name().empty());
        }
    EXPECT_EQ(emptySlots(), empty_before + 1);
}

// PREEMPT_CLASS entries take class records, made for names without one: rules naming each other
// and their own class end with one record per class; only the exact "allclasses" names none (in
// capitals it is a class of that name). The rule between two steps is the first entry naming the
// other's class or allclasses, and a class never preempts its own steps.
TEST_F(ClassesTest, PreemptClassEntriesTakeRecordsAndDecideBetweenSteps) {
    installConfig(
        "PREEMPT_CLASS[pca] = ALL:VC { pcb pca } ENOUGH:SU { ALLCLASSES }\n"
        "PREEMPT_CLASS[pcb] = ENOUGH:UH { pca allclasses }\n",
        "");
    ClassRec *a = c->getClass("pca");
    ASSERT_EQ(a->preempt_rules.size(), 3u);
    ClassRec *b = a->preempt_rules[0].cls;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, c->getClass("pcb"));
    EXPECT_EQ(a->preempt_rules[1].cls, a);
    ClassRec *caps = a->preempt_rules[2].cls;
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(caps, c->getClass("ALLCLASSES"));
    ASSERT_EQ(b->preempt_rules.size(), 2u);
    EXPECT_EQ(b->preempt_rules[0].cls, a);
    EXPECT_EQ(b->preempt_rules[1].cls, nullptr);
    EXPECT_EQ(b->preempt_rules[1].position, 1);

    add(classJob(964, "pca", {Step::STATE_IDLE}));
    add(classJob(965, "pcb", {Step::STATE_IDLE}));
    add(classJob(966, "other", {Step::STATE_IDLE}));
    add(classJob(967, "pca", {Step::STATE_IDLE}));
    cmStep *sa = stepOf(964), *sb = stepOf(965), *so = stepOf(966), *sa2 = stepOf(967);
    ASSERT_TRUE(sa && sb && so && sa2);
    const struct {
        cmStep *by, *of;
        int found, type, method;
    } cases[] = {
        {sa, sb, 1, 0, 1},   // ALL:VC { pcb }
        {sb, sa, 1, 1, 4},   // ENOUGH:UH { pca }
        {sb, so, 1, 1, 4},   // allclasses
        {sa, so, 0, 0, 0},   // "ALLCLASSES" is a class name
        {sa, sa2, 0, 0, 0},  // a class never preempts itself
        {so, sa, 0, 0, 0},   // no rule at all
    };
    for (const auto &k : cases) {
        int type = -1, method = -1;
        EXPECT_EQ(k.by->getPreemptRuleForStep(k.of, type, method), k.found)
            << k.by->id() << " " << k.of->id();
        EXPECT_EQ(k.by->canPreemptStep(k.of), k.found);
        if (k.found) {
            EXPECT_EQ(type, k.type);
            EXPECT_EQ(method, k.method);
        }
    }
}

// The machine walk of a re-read reads the registry under its lock, traced with the re-read's name:
// the request, the hold and the release, in that order, before any machine is locked.
TEST_F(ClassesTest, TheReReadsMachineWalkTracesTheRegistryLock) {
    zvtest::TestLog tl(D_ALWAYS | D_LOCKING);
    c->lockQueues("test");
    c->reconfig_machines("test");
    c->unlockQueues("test");
    std::vector<std::string> lines = tl.lines();
    const char *expected[] = {
        "LOCK: (void cm::reconfig()) Attempting to lock MachineSync for read.  Current state is ",
        "void cm::reconfig() : Got MachineSync read lock.  state = Shared Lock, 1 shared locks",
        "LOCK: (void cm::reconfig()) Releasing lock on MachineSync.  state = Shared Lock, 1 shared locks",
        " LOCK: Requested lock for cm_machine for machine ",
    };
    size_t at = 0;
    for (const char *e : expected) {
        while (at < lines.size() && lines[at].find(e) == std::string::npos) at++;
        EXPECT_LT(at, lines.size()) << "missing or out of order: " << e << "\n" << tl.all();
    }
}
