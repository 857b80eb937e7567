// Consumable resources, CPUs and modules in the negotiator, in one process: the CPU manager's
// count of instances, the module walks, the resolution a negotiation makes and undoes, the
// inventory lines of a cycle, and a machine's resources built from its stanza.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OneMachineCm.h"
#include "Scheduler.h"
#include "SerialNode.h"
#include "TestLog.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ConfigGeneration.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "machine/cmCpuManager.h"
#include "machine/cmMcm.h"
#include "machine/cmMcmManager.h"
#include "model/job/Node.h"
#include "model/job/Task.h"
#include "model/machine/Machine.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvResource.h"

namespace {

using onemachine::theCm;

// The cluster schedules by the two consumables and has one floating resource, "lic", of 2.
ZvCluster *cluster() {
    // Tests share one cluster record, so additions are made just when absent; a second call leaves
    // the list and the names as they are.
    theCm();
    ZvCluster *c = ZvConfig::this_cluster;
    bool has = false;
    for (const FloatingResource &f : c->floating_resources) has = has || f.name == "lic";
    if (!has) {
        FloatingResource f;
        f.name = "lic";
        f.total = 2;
        c->floating_resources.push_back(f);
        // Has to follow the change to floating_resources: getResource answers from the list as it
        // stood until the resources are dropped, as the re-read test shows when its total goes
        // from 3 to 2.
        c->dropResourceOps();
    }
    // Another test may have made the floating resource already; the names scheduled by are ours.
    for (const char *n : {"ConsumableCpus", "ConsumableMemory", "gpu"})
        if (!c->schedule_by_resources.find(string(n))) c->schedule_by_resources.insert(n);
    return c;
}

// Gives null when the record is not a cmMachine. Several tests ask for the same name once per
// table row, so whatever a row depends on has to be set again by the row's own setup.
cmMachine *machine(const char *name) {
    theCm();
    return dynamic_cast<cmMachine *>(Machine::get_machine(name));
}

// Members must lie below size, since bits are numbered from 0: bits(4, {1}) sets the second of
// four.
BitArray bits(int size, std::initializer_list<int> members) {
    BitArray b(size);
    for (int i : members) b.set(i);
    return b;
}

// The text lists CPU numbers with runs joined, so CPUs 0 and 3 read "0,3" and CPUs 4 and 5 read
// "4-5". The result is copied into a std::string before the temporary it comes from is gone.
std::string cpusOf(const CpuUsage *u) { return static_cast<string>(u->cpuBArray()).c_str(); }

// A machine with n CPUs (consumable when asked) and, optionally, modules of per CPUs each.
cmMachine *cpuMachine(const char *name, int n, bool consumable, int modules = 0) {
    // Both managers are replaced on every call, so CPUs marked used or modules built for an
    // earlier row do not reach the next one.
    cmMachine *m = machine(name);
    m->cpuManager(cmCpuManager::allocCpuMgr());
    m->cpuManager()->setCpus(n);
    SimpleVector<string> list(0, 5);
    if (consumable) list.insert(string::format("ConsumableCpus(%d)", n));
    m->configureResources(list);
    cmMcmManager *mm = new cmMcmManager;
    m->mcmManager(mm);
    // With modules 0 nothing is built, which also keeps the division below from dividing by zero.
    // The division is whole: 8 CPUs in 2 modules give 4 each, so n should be a multiple of
    // modules.
    if (modules) mm->build(modules, n / modules, n);
    return m;
}

// Sets the three static virtual-space values for one scope and puts the former ones back in its
// destructor. That happens too when an ASSERT leaves the test early, so later tests do not inherit
// a shifted space.
struct SpaceClock {
    int cur, last, n;
    SpaceClock(int c, int l, int num)
        : cur(ResourceAmountTime::currentVirtualSpace),
          last(ResourceAmountTime::lastInterferingVirtualSpace),
          n(ResourceAmountTime::numberVirtualSpaces) {
        ResourceAmountTime::currentVirtualSpace = c;
        ResourceAmountTime::lastInterferingVirtualSpace = l;
        ResourceAmountTime::numberVirtualSpaces = num;
    }
    ~SpaceClock() {
        ResourceAmountTime::currentVirtualSpace = cur;
        ResourceAmountTime::lastInterferingVirtualSpace = last;
        ResourceAmountTime::numberVirtualSpaces = n;
    }
};

// One row for check_usage on an 8-CPU machine. The used CPUs are booked first, then instances of
// cpus CPUs each are sought, at least min and at most max of them.
struct CpuCase {
    const char *what;
    bool consumable;
    std::vector<int> used;
    int cpus, min, max;
    std::vector<int> mask;  // empty: none
    // A when of 0 counts what is free now and 1 counts the whole capacity; the row with 2 expects
    // no instance at all. The space is the virtual space in which the question is put.
    int when, space;
    int result;
    // Expected CPUs of each instance, in the order found. It stays empty where check_usage just
    // counts, as for a later virtual space or the whole capacity, though result is above 0.
    std::vector<std::string> usages;
};

}  // namespace

// First row traced: CPUs 1 and 2 are taken from 0-7, leaving six, so instances of two get 0,3 then
// 4-5 then 6-7, a result of 3 though 4 were wanted. With a least of 4 the same three instances
// count as 0, and with the mask 4-7 four free CPUs give 2.
TEST(CpuManager, CheckUsageCountsAndPlacesInstances) {
    const CpuCase cases[] = {
        {"present, two CPUs in use", true, {1, 2}, 2, 1, 4, {}, 0, 0, 3, {"0,3", "4-5", "6-7"}},
        {"the walk stops at the most wanted", true, {1, 2}, 2, 1, 2, {}, 0, 0, 2, {"0,3", "4-5"}},
        {"fewer than the least wanted", true, {1, 2}, 2, 4, 4, {}, 0, 0, 0, {}},
        {"a virtual space only counts", true, {1, 2}, 2, 1, 4, {}, 0, 2, 3, {}},
        {"a mask of one module", true, {1, 2}, 2, 1, 4, {4, 5, 6, 7}, 0, 0, 2, {"4-5", "6-7"}},
        {"the whole capacity ignores use", true, {0, 1, 2, 3, 4, 5, 6, 7}, 2, 1, 3, {}, 1, 0, 3, {}},
        {"no consumable CPUs: all of them each", false, {}, 2, 1, 3, {}, 0, 0, 3, {"0-7", "0-7", "0-7"}},
        {"a service time that is neither", true, {}, 2, 1, 3, {}, 2, 0, 0, {}},
        {"no CPUs asked fits every instance", true, {1, 2}, 0, 1, 3, {}, 0, 0, 3, {"0-7", "0-7", "0-7"}},
    };
    for (const CpuCase &k : cases) {
        SCOPED_TRACE(k.what);
        cmMachine *m = cpuMachine("cpu8", 8, k.consumable);
        cmCpuManager *c = m->cmCpus();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(m->isConsumableCpusEnabled(), k.consumable);
        // The current space is 0 while the use is booked and the last interfering space is the
        // row's own, so the booking covers the space that is asked about later.
        SpaceClock clock(0, k.space, k.space + 1);
        CpuUsage used;
        used.cpuBArray() = BitArray(8);
        for (int i : k.used) used.cpuBArray().set(i);
        // Decrease refers to what remains available: the CPUs in the usage become used.
        // increaseRealResources is the way back.
        c->decreaseRealResources(&used);
        // Moved after the booking, so that the check looks at the row's space while the use was
        // entered from space 0 on.
        ResourceAmountTime::currentVirtualSpace = k.space;
        std::vector<CpuUsage *> got;
        BitArray mask(8);
        for (int i : k.mask) mask.set(i);
        // A null mask means no restriction. An empty BitArray would not say the same, so rows
        // without a mask pass no pointer at all.
        int r = c->check_usage(k.cpus, k.min, k.max, got, k.mask.empty() ? nullptr : &mask, k.when);
        EXPECT_EQ(r, k.result);
        std::vector<std::string> texts;
        for (CpuUsage *u : got) {
            texts.push_back(cpusOf(u));
            // The usages handed back belong to the caller, so each is deleted once its text is
            // taken.
            delete u;
        }
        EXPECT_EQ(texts, k.usages);
        // Back to space 0 before the release, so that it covers the same spaces as the booking
        // did.
        ResourceAmountTime::currentVirtualSpace = 0;
        c->increaseRealResources(&used);
        EXPECT_EQ(c->usedCpusBArray().real().ones(), 0);
    }
}

TEST(CpuManager, RealChangesReachTheLastInterferingSpaceAndRequirementsTest) {
    cmMachine *m = cpuMachine("cpu4", 4, true);
    cmCpuManager *c = m->cmCpus();
    // Four spaces, numbered 0 to 3, with 3 the last that a real change made in space 0 has to
    // reach.
    SpaceClock clock(0, 3, 4);
    CpuUsage u;
    u.cpuBArray() = bits(4, {1});
    c->decreaseRealResources(&u);
    EXPECT_EQ(c->usedCpusBArray().numberValues(), 4);
    for (int s = 0; s <= 3; s++) EXPECT_TRUE(c->usedCpusBArray().value(s).test(1)) << "space " << s;
    // An empty requirement collides with nothing; one on a used CPU does.
    c->initializeRequirementsOnResources();
    // CPU 1 is in real use at this point and the call still succeeds: real use by itself does not
    // make it fail, a requirement has to be entered first.
    EXPECT_TRUE(c->test_schedule_with_requirements(&u));
    c->increaseRequirementsOnResources(&u);
    EXPECT_FALSE(c->test_schedule_with_requirements(&u));
    // Requirements are kept apart from real use, so they are cleared here on their own and the
    // real release follows separately.
    c->initializeRequirementsOnResources();
    c->increaseRealResources(&u);
    EXPECT_EQ(c->usedCpusBArray().real().ones(), 0);
    for (int s = 0; s <= 3; s++) EXPECT_FALSE(c->usedCpusBArray().value(s).test(1)) << "space " << s;
}

namespace {

// One row for the module walk. A mem of 0 demands that an instance fit inside one module, while 1
// lets it spread over a group when no single module is large enough.
struct McmCase {
    const char *what;
    int cpus, modules;  // the machine's CPUs, split evenly into modules
    int cpu_req, mem, sni, allocation;
    int min, max, when;
    // In these rows pref comes back as -1 when the walk stays with single modules and as -2 when
    // an instance needed a group of two.
    int result, pref;                          // pref 0: not looked at
    std::vector<std::vector<int>> usage_mcms;  // the module ids of each usage, in order
};

}  // namespace

// Two modules of 4 CPUs hold two instances of 2 each, so accumulating three gives modules 0, 0, 1.
// Distributing five over two modules of 8 gives each a share of 5 / 2 = 2, hence 0, 0, 1, 1, and
// the fifth goes to module 0 as the walk starts over. An instance of 6 CPUs fits no module of 4;
// with memory merely preferred it takes modules 0 and 1 together.
TEST(McmManager, WalksRequiredPreferredAndDistribute) {
    const int DIST = McmReq::MCM_DISTRIBUTE, ACC = McmReq::MCM_ACCUMULATE;
    const McmCase cases[] = {
        {"single modules in turn", 8, 2, 2, 0, 5, ACC, 1, 3, 0, 3, -1, {{0}, {0}, {1}}},
        {"distribute by the share", 8, 2, 2, 0, 5, DIST, 1, 4, 0, 4, -1, {{0}, {0}, {1}, {1}}},
        {"distribute, the walk starts over", 16, 2, 2, 0, 5, DIST, 1, 5, 0, 5, -1, {{0}, {0}, {1}, {1}, {0}}},
        {"memory required, no module big enough", 8, 2, 6, 0, 5, ACC, 1, 1, 0, 0, -1, {}},
        {"memory preferred: a group of two", 8, 2, 6, 1, 5, ACC, 1, 1, 0, 1, -2, {{0, 1}}},
        {"the whole capacity, nothing required", 8, 2, 6, 1, 5, ACC, 1, 7, 1, 7, 0, {}},
        {"fewer than the least wanted: nothing kept", 8, 2, 4, 0, 5, ACC, 3, 3, 0, 0, 0, {}},
    };
    for (const McmCase &k : cases) {
        SCOPED_TRACE(k.what);
        cmMachine *m = cpuMachine("mcm", k.cpus, true, k.modules);
        cmMcmManager *mm = m->cmMcms();
        ASSERT_NE(mm, nullptr);
        McmReq req;
        req.cpuReq(k.cpu_req);
        req.mem_affinity(k.mem);
        req.sni_affinity(k.sni);
        req.allocation(k.allocation);
        std::vector<RSetUsage *> usages;
        int pref = 0;
        // For the whole capacity with nothing required the answer is the most wanted, 7, even
        // though 8 CPUs hold one instance of 6; no usages come with it.
        int r = mm->check_usage(req, k.min, k.max, usages, nullptr, k.when, pref);
        EXPECT_EQ(r, k.result);
        if (k.pref) {
            EXPECT_EQ(pref, k.pref);
        }
        // Asserted rather than expected, because the loop below indexes the row's list with the
        // same i.
        ASSERT_EQ(usages.size(), k.usage_mcms.size());
        // Collects the CPUs of the usages seen so far; an overlap with the next one would mean a
        // CPU given to two instances.
        BitArray all(k.cpus);
        for (size_t i = 0; i < usages.size(); i++) {
            ASSERT_NE(usages[i]->cpuUsage, nullptr);
            std::vector<int> ids;
            for (int j = 0; j < usages[i]->cpuUsage->mcmIds().size(); j++)
                ids.push_back(usages[i]->cpuUsage->mcmIds()[j]);
            EXPECT_EQ(ids, k.usage_mcms[i]) << "usage " << i;
            const BitArray &b = usages[i]->cpuUsage->cpuBArray();
            EXPECT_EQ(b.ones(), k.cpu_req);
            EXPECT_EQ((all & b).ones(), 0) << "usage " << i << " shares CPUs";
            all += b;
            // Within its modules.
            BitArray in(k.cpus);
            for (int id : ids) in += mm->getMCM(id)->cpus();
            // The difference leaves the CPUs that lie outside the usage's own modules, which must
            // be none.
            EXPECT_EQ((b - in).ones(), 0);
            // The CPU usage is deleted through its holder, so it goes first. Its bit array is held
            // by reference above, so neither may go before the last check.
            delete usages[i]->cpuUsage;
            delete usages[i];
        }
    }
}

// Singles come first, then pairs, triples and the full set, each group in the sequence of order.
// Four modules have 15 non-empty combinations; the walk starts on {1}, so 14 are seen.
TEST(McmManager, CombinationsComeInTheirOrder) {
    cmMachine *m = cpuMachine("mcm4", 8, true, 4);
    cmMcmManager *mm = m->cmMcms();
    std::vector<int> order{1, 2, 3, 4}, comb{1};
    std::vector<std::string> seen;
    for (;;) {
        // The single step is tried while comb has one member, and the multi step takes over when
        // it returns 0, as after {4}, which leads to {1, 2}. When the single step succeeds the
        // multi step is not evaluated, so comb moves once per pass. The loop ends when both return
        // 0, after {1, 2, 3, 4}.
        if (!(comb.size() == 1 && mm->getNextSingleMcmCombination(order, comb)) &&
            !mm->getNextMultiMcmCombination(order, comb))
            break;
        std::string t;
        for (int id : comb) t += std::to_string(id);
        seen.push_back(t);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"2", "3", "4", "12", "13", "14", "23", "24", "34", "123", "124",
                                              "134", "234", "1234"}));
    // Neither can be advanced as a single: one has two members, the other an id that is not in
    // order.
    std::vector<int> two{1, 2}, none{9};
    EXPECT_EQ(mm->getNextSingleMcmCombination(order, two), 0);
    EXPECT_EQ(mm->getNextSingleMcmCombination(order, none), 0);
}

TEST(McmManager, TasksRunningCountOnTheUsagesFirstModule) {
    cmMachine *m = cpuMachine("mcmtasks", 8, true, 2);
    cmMcmManager *mm = m->cmMcms();
    CpuUsage u;
    // The order of adding matters: module 1 goes in first and so carries the count, while module 0
    // stays at 0 although the usage names it too.
    u.addMcmIds(1);
    u.addMcmIds(0);
    mm->decreaseRealResources(&u);
    mm->decreaseRealResources(&u);
    EXPECT_EQ(mm->getMCM(1)->tasksRunning().real(), 2);
    EXPECT_EQ(mm->getMCM(0)->tasksRunning().real(), 0);
    // The less loaded module comes first in the walk.
    EXPECT_TRUE(*mm->getMCM(0) < *mm->getMCM(1));
    // One release for each booking, since the same usage was counted twice.
    mm->increaseRealResources(&u);
    mm->increaseRealResources(&u);
    EXPECT_EQ(mm->getMCM(1)->tasksRunning().real(), 0);
}

TEST(RSetCheck, RequestAndSupportTypes) {
    // 2147483647 is the largest int and stands above the most wanted, 2, so where CPUs are not
    // tracked the result is not capped by it. Where they are counted, 4 CPUs would hold four
    // instances of 1 and the cap gives 2.
    const struct {
        int request, support, result;
    } cases[] = {
        {RSetReq::RSET_CONSUMABLE_CPUS, RSetReq::RSET_MCM_AFFINITY, 0},
        {RSetReq::RSET_ABSENT, RSetReq::RSET_MCM_AFFINITY, 2},  // the CPU path: 2 of 1 CPU
        {RSetReq::RSET_ABSENT, RSetReq::RSET_UNTRACKED, 2147483647},
        {RSetReq::RSET_ABSENT, RSetReq::RSET_ABSENT, 2147483647},
        {RSetReq::RSET_UNTRACKED, RSetReq::RSET_UNTRACKED, 2147483647},
        {RSetReq::RSET_CONSUMABLE_CPUS, RSetReq::RSET_CONSUMABLE_CPUS, 2},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "request " << k.request << " support " << k.support);
        cmMachine *m = cpuMachine("rset", 4, true, 2);
        m->rset_support_type(k.support);
        RSetReq req;
        req.requestType(k.request);
        req.cpuReq(1);
        std::vector<RSetUsage *> usages;
        int pref = 0;
        EXPECT_EQ(m->checkRSetUsage(req, 1, 2, usages, 0, pref), k.result);
        for (RSetUsage *u : usages) {
            // No adapters are asked for, so the CPU usage and its holder are all there is to
            // delete.
            EXPECT_EQ(u->adapterUsage, nullptr);
            delete u->cpuUsage;
            delete u;
        }
    }
}

namespace {

// A step of one serial node asking, per task, for the given resources.
cmStep *askingStep(const char *id, const std::vector<std::pair<std::string, long long>> &asks) {
    cmStep *s = dynamic_cast<cmStep *>(Step::allocate());
    // The caller gets the step with this reference held and gives it back with rel_ref when done.
    s->get_ref(nullptr);
    s->_id = id;
    Node *n = zvtest::serial_node();
    UiLink<Task> *tc = nullptr;
    Task *t = n->getFirstTask(tc);
    for (const auto &a : asks) t->addResourceReq(a.first.c_str(), a.second);
    s->nodes->append(n);
    // The link is set in both directions: the step lists the node and the node points back to its
    // step.
    n->step(s);
    return s;
}

cmMachine *consumableMachine(const char *name) {
    cmMachine *m = machine(name);
    SimpleVector<string> list(0, 5);
    list.insert("ConsumableCpus(2)");
    // The stanza arrives as words split at the blank, so one entry takes two list members and
    // configureResources has to join "ConsumableMemory(100" and "mb)".
    list.insert("ConsumableMemory(100");
    list.insert("mb)");
    m->configureResources(list);
    return m;
}

// A resource the machine does not have counts as nothing set aside, so a row can compare without a
// null check.
unsigned long long resolvedOn(ZvResource *r) { return r ? r->resolved(0) : 0; }

}  // namespace

// A trial sets amounts aside on the machine and on the cluster, and keeps them just when every
// request fits. In the row asking 1 lic and 3 CPUs of 2, the CPUs fail and lic must be back at 0
// as well.
TEST(Consumables, NegotiationResolvesOrUndoesAll) {
    cm *c = theCm();
    // cluster() puts gpu among the names scheduled by, and no machine here offers it, so that
    // request refuses the machine. Widgets is not among them, so its request is dropped and the
    // step fits.
    ZvCluster *cl = cluster();
    ZvResource *lic = cl->getResource("lic", 0);
    ASSERT_NE(lic, nullptr);
    const struct {
        const char *what;
        std::vector<std::pair<std::string, long long>> asks;
        bool fits;
        unsigned long long cpus_set_aside, lic_set_aside;
        const char *line;  // a line the refusal (or the reading) writes; empty: none looked for
    } cases[] = {
        {"what the machine has", {{"ConsumableCpus", 2}, {"ConsumableMemory", 100}}, true, 2, 0, ""},
        {"more CPUs than the machine has", {{"ConsumableCpus", 3}}, false, 0, 0, ""},
        {"the floating one is undone with the machine's",
         {{"lic", 1}, {"ConsumableCpus", 3}},
         false,
         0,
         0,
         ""},
        {"more of the floating one than there is", {{"lic", 3}}, false, 0, 0, ""},
        {"a floating one and the machine's", {{"lic", 2}, {"ConsumableCpus", 1}}, true, 1, 2, ""},
        {"one no machine offers", {{"gpu", 1}}, false, 0, 0, "which this machine lacks"},
        {"one nobody configured is none", {{"Widgets", 5}}, true, 0, 0, "which is not configured"},
        {"a negative amount is none", {{"ConsumableCpus", -4}}, true, 0, 0, "negative amount"},
    };
    int n = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        zvtest::TestLog log(D_RESOURCE | D_FULLDEBUG);
        cmMachine *m = consumableMachine("res1");
        // Each row gets an id of its own, res1.1.0, res1.2.0 and so on, so nothing held under one
        // step's name can pass for another's.
        cmStep *s = askingStep(string::format("res1.%d.0", ++n).c_str(), k.asks);
        // Held over the trial, the reading of its amounts and the reset, so the three see one
        // state of the machine.
        m->machineLock("test");
        EXPECT_EQ(c->resolveConsumables(m, s), k.fits);
        EXPECT_EQ(resolvedOn(m->findResource("ConsumableCpus")), k.cpus_set_aside);
        EXPECT_EQ(resolvedOn(lic), k.lic_set_aside);
        // The next step's trial starts afresh.
        m->initResolveResources();
        // The cluster needs its own reset: lic is shared by all rows, and the 2 set aside in one
        // row would otherwise still stand in the next.
        cl->initResolveResources();
        m->machineUnlock("test");
        if (*k.line) {
            EXPECT_FALSE(log.matching(k.line).empty());
        }
        if (!k.fits) {
            EXPECT_FALSE(log.matching("called undoResolveResources for step").empty());
        }
        // Nothing is charged by a trial.
        EXPECT_EQ(m->findResource("ConsumableCpus")->available(), 2u);
        EXPECT_EQ(lic->available(), 2u);
        s->rel_ref(nullptr);
    }
}

// Two gb come out as 2048, so memory is held in megabytes, and a bare 10 is taken as 10 of them.
// The entries with -1 and x are turned down, each with a log line, and leave no resource behind.
TEST(Consumables, StanzaListBuildsTheMachinesResources) {
    zvtest::TestLog log;
    cmMachine *m = machine("res2");
    SimpleVector<string> list(0, 5);
    for (const char *w :
         {"ConsumableCpus(4)", "ConsumableMemory(2", "gb)", "Licenses(-1)", "Tape(x)", "Disks(ALL)"})
        list.insert(w);
    m->configureResources(list);
    ASSERT_NE(m->findResource("ConsumableCpus"), nullptr);
    EXPECT_EQ(m->findResource("ConsumableCpus")->total(), 4u);
    EXPECT_EQ(m->findResource("ConsumableMemory")->total(), 2048u);
    EXPECT_TRUE(m->findResource("Disks")->isAll());
    EXPECT_EQ(m->findResource("Licenses"), nullptr);
    EXPECT_EQ(m->findResource("Tape"), nullptr);
    EXPECT_EQ(log.matching("which is not a count of 0 or more").size(), 2u);
    // A resource in use that leaves the stanza stays until nothing uses it; its use stays counted.
    m->findResource("ConsumableCpus")->consume(1, "res2.1.0");
    SimpleVector<string> fewer(0, 5);
    fewer.insert("ConsumableMemory(10)");
    m->configureResources(fewer);
    ASSERT_NE(m->findResource("ConsumableCpus"), nullptr);
    EXPECT_EQ(m->findResource("ConsumableCpus")->get_max_used(), 1u);
    EXPECT_EQ(m->findResource("Disks"), nullptr);
    EXPECT_EQ(m->findResource("ConsumableMemory")->total(), 10u);
    m->findResource("ConsumableCpus")->release("res2.1.0");
    // The release alone is not relied on to remove the resource; the scrub after it drops what is
    // neither configured nor in use.
    m->scrubResourceList();
    EXPECT_EQ(m->findResource("ConsumableCpus"), nullptr);
}

// The reported count replaces the total just for an ALL entry: 6 reported gives 6, and -1 gives 0
// with the ALL mark kept, so a later report could still set it. A configured 3 stays 3 when -1 is
// reported.
TEST(Consumables, ReportedCpusAndMemoryForAll) {
    cm *c = theCm();
    const struct {
        const char *what;
        const char *entry;
        int cpus;
        unsigned long long total;
        bool all;
        const char *line;
    } cases[] = {
        {"ALL takes the reported cpus", "ConsumableCpus(ALL)", 6, 6, true, "Setting initial resource value"},
        {"-1 gives 0 and keeps ALL", "ConsumableCpus(ALL)", -1, 0, true, "Setting initial resource value"},
        {"-1 without ALL keeps the configured amount", "ConsumableCpus(3)", -1, 3, false,
         "it keeps its configured amount"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        zvtest::TestLog log(D_FULLDEBUG);
        cmMachine *m = machine("res3");
        SimpleVector<string> list(0, 5);
        list.insert(k.entry);
        m->configureResources(list);
        m->machineLock("test");
        // The count has to be in place before rgmCorrections, which derives the total from it.
        m->set_cpus(k.cpus);
        c->rgmCorrections(m);
        m->machineUnlock("test");
        ZvResource *r = m->findResource("ConsumableCpus");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->total(), k.total);
        EXPECT_EQ(r->isAll(), k.all);
        EXPECT_FALSE(log.matching(k.line).empty());
    }
}

TEST(Inventory, ConsumableLinesOfAMachine) {
    cluster();
    cmMachine *m = machine("inv1");
    SimpleVector<string> list(0, 5);
    list.insert("ConsumableCpus(2)");
    list.insert("Scratch(5)");
    m->configureResources(list);
    // More than the total on purpose: with 3 used of 2 the inventory must show avail=0 rather than
    // a negative or wrapped amount, while the line for the step still says 3 of 2.
    m->findResource("ConsumableCpus")->consume(3, "inv1.1.0");
    {
        // No debug flag is on here, so the inventory must write nothing. The scope ends this log
        // before the one with D_NEGOTIATE begins.
        zvtest::TestLog quiet(0);
        Scheduler::consumableResourceInventoryForMachine(m);
        EXPECT_TRUE(quiet.matching("CONS|").empty());
    }
    zvtest::TestLog log(D_NEGOTIATE);
    Scheduler::consumableResourceInventoryForMachine(m);
    Scheduler::consumableResourceInventoryForCluster();
    EXPECT_EQ(log.matching("CONS| Consumable Resource inventory for machine inv1: ").size(), 1u);
    EXPECT_EQ(log.matching("ConsumableCpus:  avail=0, total=2  ").size(), 1u);
    // Scratch is configured on the machine but is not among the names cluster() schedules by,
    // hence the remark at the end of its line.
    EXPECT_EQ(log.matching("Scratch:  avail=5, total=5 (NOT scheduling by)").size(), 1u);
    EXPECT_EQ(log.matching("CONS| ConsumableCpus: 3 of 2 by inv1.1.0").size(), 1u);
    EXPECT_EQ(log.matching("CONS| Consumable Resource inventory for machine inv1 completed").size(), 1u);
    EXPECT_EQ(log.matching("lic:  avail=2, total=2").size(), 1u);
    EXPECT_EQ(log.matching("CONS| Consumable Resource inventory for cluster completed").size(), 1u);
    // The machine record can outlast the test, so the use is given back.
    m->findResource("ConsumableCpus")->release("inv1.1.0");
}

// A re-read of the configuration makes a new cluster record: the floating resource it names is
// the one whose use the negotiator counted before.
TEST(Consumables, FloatingUseOutlivesAReRead) {
    ZvResource *lic = cluster()->getResource("lic", 0);
    ASSERT_NE(lic, nullptr);
    // Charged through the first cluster's resource, then looked up through the second one's: a
    // total of 3 less this 1 leaves 2 available.
    lic->consume(1, "reread.1.0");
    {
        ZvCluster next;
        FloatingResource f;
        f.name = "lic";
        f.total = 3;
        next.floating_resources.push_back(f);
        ZvResource *again = next.getResource("lic", 0);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->total(), 3u);
        EXPECT_EQ(again->amountUsedByStep("reread.1.0"), 1u);
        EXPECT_EQ(again->available(), 2u);
        f.total = 2;
        next.floating_resources[0] = f;
        // Changing the list entry is not enough; the resources must be dropped for getResource to
        // give the new total.
        next.dropResourceOps();
        EXPECT_EQ(next.getResource("lic", 0)->total(), 2u);
    }
    // The second cluster is gone by now. The release through the first one must still find the
    // step's use and bring lic back to 2.
    lic->release("reread.1.0");
    EXPECT_EQ(lic->available(), 2u);
}

// The sum runs over the nodes, instances times initiators per instance. The first node gives 1;
// the second has 3 instances, so a master task makes it 1 + 3 * 1 = 4 and a parallel one with 2
// tasks 1 + 3 * 2 = 7.
TEST(Consumables, MaximumInitiatorsOfAStep) {
    theCm();
    cmStep *s = askingStep("maxinit.1.0", {});
    EXPECT_EQ(s->get_maximum_initiators(), 1);
    Node *n = zvtest::serial_node();
    n->maxInstances = 3;
    UiLink<Task> *tc = nullptr;
    Task *t = n->getFirstTask(tc);
    t->num_tasks = 2;
    // The master task holds no initiator of its own: a serial node's instance costs one.
    s->nodes->append(n);
    EXPECT_EQ(s->get_maximum_initiators(), 4);
    t->parallelType = Task::PARALLEL;
    EXPECT_EQ(s->get_maximum_initiators(), 7);
    // A step without nodes has nothing to sum and must give 0.
    cmStep *none = dynamic_cast<cmStep *>(Step::allocate());
    none->get_ref(nullptr);
    EXPECT_EQ(none->get_maximum_initiators(), 0);
    none->rel_ref(nullptr);
    s->rel_ref(nullptr);
}
