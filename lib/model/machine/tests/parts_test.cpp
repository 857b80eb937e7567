// The parts of a machine record: CPU and module managers, adapters, resource sets and the gang
// matrix with its node schedules.
#include <gtest/gtest.h>

#include "model/machine/CpuManager.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/machine/HierarchicalCommunique.h"
#include "model/machine/McmManager.h"
#include "model/machine/NodeSchedule.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterManager.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvMcm.h"
#include "model/machine/ZvResourceReq.h"
#include "model/machine/ZvSwitchAdapter.h"
#include "stream/ZvStream.h"
#include "thread/ZvClock.h"

namespace {

// Adds no behaviour. Its type alone lets a dynamic_cast prove that the registered factory made the
// object.
class TestMcm : public ZvMcm {
public:
    static ZvMcm *alloc() { return new TestMcm; }
};
class TestCpuManager : public CpuManager {
public:
    static CpuManager *alloc() { return new TestCpuManager; }
};

TEST(Managers, ProgramsFactoriesMakeEveryPart) {
    // Both factories are registered before allocate and build run, since those calls make the
    // objects.
    ZvMcm::registerAlloc(&TestMcm::alloc);
    CpuManager::registerAlloc(&TestCpuManager::alloc);
    ZvMachine m("node1");
    m.cpuManager(CpuManager::allocate());
    m.mcmManager(McmManager::allocate());
    m.mcmManager()->build(2, 4, 8);
    EXPECT_NE(dynamic_cast<TestCpuManager *>(m.cpuManager()), nullptr);
    ASSERT_EQ(m.mcmManager()->mcmCount(), 2);
    EXPECT_NE(dynamic_cast<TestMcm *>(m.mcmManager()->mcm(1)), nullptr);
    EXPECT_EQ(m.mcmManager()->getMCM(1)->mcmId(), 1);
    // Ids run from 0, so with two modules 2 is past the end and gives null.
    EXPECT_EQ(m.mcmManager()->getMCM(2), nullptr);
    // The modules were built after the manager was put on the machine, and they answer with that
    // machine.
    EXPECT_EQ(m.mcmManager()->getMCM(0)->machine(), &m);
    // -1 is the answer for a device that no module has.
    EXPECT_EQ(m.mcmManager()->getDeviceMcmId("hfi0"), -1);
    // Both managers answer 123, so the sub type alone does not tell them apart.
    EXPECT_EQ(m.cpuManager()->sub_type(), 123);
    EXPECT_EQ(m.mcmManager()->sub_type(), 123);
    EXPECT_EQ(m.mcmManager()->getMCM(0)->sub_type(), 125);
    // The registration is static and outlives this test; null takes it back so that later tests
    // get the ordinary classes.
    ZvMcm::registerAlloc(nullptr);
    CpuManager::registerAlloc(nullptr);
}

TEST(Managers, ModuleTextIsItsUsedCpus) {
    ZvMachine m("node1");
    m.cpuManager(CpuManager::allocate());
    m.cpuManager()->setCpus(8);
    m.mcmManager(McmManager::allocate());
    m.mcmManager()->build(2, 4, 8);
    BitArray used(8);
    // CPUs 1, 5 and 6 leave 5 of 8 free. Module 1 shows only its own, with neighbours joined as a
    // range: 5-6.
    used.set(1);
    used.set(5);
    used.set(6);
    m.cpuManager()->useCpus(used);
    EXPECT_EQ(m.cpuManager()->freeCpuCount(), 5);
    EXPECT_STREQ(static_cast<string>(*m.mcmManager()->getMCM(1)).c_str(), "5-6");
    BitArray back(8);
    back.set(5);
    // The module is not told of the release, yet its text changes: it follows the CPU manager's
    // state.
    m.cpuManager()->releaseCpus(back);
    EXPECT_STREQ(static_cast<string>(*m.mcmManager()->getMCM(1)).c_str(), "6");

    // A copy has modules of its own.
    McmManager copy(*m.mcmManager());
    ASSERT_EQ(copy.mcmCount(), 2);
    EXPECT_NE(copy.mcm(0), m.mcmManager()->mcm(0));
    EXPECT_EQ(copy.mcm(0)->mcmId(), 0);
}

TEST(Managers, ModuleOrderIsLoadThenId) {
    ZvMcm a, b;
    a.mcmId(0);
    b.mcmId(1);
    // Neither module has running tasks, so the id decides.
    EXPECT_TRUE(a < b);
    // Load outranks the id: a now has 2 tasks running against none, so b sorts first despite its
    // larger id.
    a.tasksRunning().setReal(2);
    EXPECT_TRUE(b < a);
}

TEST(Adapters, IpAdapterServesAllSwitchAdapterCountsWindows) {
    ZvMachine m("node1");
    m.addAddress("10.0.0.1");
    ZvAdapter *ip = m.ensureIpAdapter();
    // A second call returns the adapter already made instead of adding another.
    EXPECT_EQ(m.ensureIpAdapter(), ip);
    EXPECT_STREQ(ip->interfaceAddress().c_str(), "10.0.0.1");
    EXPECT_EQ(ip->canService(50, ZvAdapter::WHEN_NOW), 50);
    ZvAdapterUsage exclusive;
    exclusive.exclusive(1);
    ZvAdapterUsage shared;
    EXPECT_TRUE(ip->take(&shared));
    EXPECT_FALSE(ip->take(&exclusive));  // an exclusive use needs an unused adapter
    ip->release(&shared);
    ip->release(&shared);  // never below 0
    EXPECT_EQ(ip->uses(), 0);
    EXPECT_TRUE(ip->take(&exclusive));
    // While the exclusive use is held even one more instance is refused; after its release shared
    // uses are taken again.
    EXPECT_EQ(ip->canService(1, ZvAdapter::WHEN_NOW), 0);
    EXPECT_FALSE(ip->take(&shared));
    ip->release(&exclusive);
    EXPECT_TRUE(ip->take(&shared));

    ZvSwitchAdapter *sw = new ZvSwitchAdapter;
    sw->adapterName("sw0");
    sw->windowsTotal(4);
    // One bad window out of four leaves 3 available.
    sw->windowIds().markBad(0);
    EXPECT_EQ(sw->canService(3, ZvAdapter::WHEN_NOW), 0);  // not ready
    sw->ready(1);
    // Nine are wanted and 3 windows are available, so 3 is the answer. WHEN_IDEAL goes by the
    // total of 4 and does not subtract the bad window.
    EXPECT_EQ(sw->canService(9, ZvAdapter::WHEN_NOW), 3);
    EXPECT_EQ(sw->canService(9, ZvAdapter::WHEN_IDEAL), 4);
    sw->memoryTotal(100);
    // Use above the total gives 0; the plain unsigned subtraction would wrap to a huge number.
    sw->memoryUsed(150);
    EXPECT_EQ(sw->memoryAvailable(), 0u);
    m.addAdapter(sw);
    EXPECT_EQ(m.get_adapter("sw0"), sw);
    // The IP adapter's interface name is the machine's name, whereas get_adapter above looks up
    // the adapter's own name.
    EXPECT_EQ(m.get_adapter_by_ifname("node1"), ip);
    SimpleVector<ZvAdapter *> switches;
    m.getSwitchAdapters(switches);
    ASSERT_EQ(switches.size(), 1);
    EXPECT_EQ(switches[0], sw);

    // Adapters of an older configuration are dropped.
    sw->markNotCurrent();
    m.scrubAdapterList();
    // The one left is the IP adapter, which was never marked.
    EXPECT_EQ(m.adapters().size(), 1);
}

TEST(Adapters, ManagerWalkStopsAndFollowsUp) {
    struct Count : AdapterFunctor {
        int seen = 0, follow = 0;
        const char *stop_at = nullptr;
        // Answering false stops the walk at this adapter; true goes on to the next.
        bool operator()(ZvAdapter *a) override {
            seen++;
            return !(stop_at && a->adapterName() == stop_at);
        }
        int followUp() override { return ++follow; }
    };
    ZvAdapterManager mgr;
    mgr.add(new ZvAdapter("en0"));
    mgr.add(new ZvAdapter("en1"));
    // Lives on the stack, so the manager must not keep a reference to it. The count of 0 below
    // shows that the refused add took none.
    ZvAdapter twin("en1");
    mgr.add(&twin);  // same name: not taken
    EXPECT_EQ(mgr.size(), 2);
    EXPECT_NE(mgr.find("en1"), &twin);
    EXPECT_EQ(twin.display_ref(), 0);
    Count all;
    // Null means that no adapter stopped the walk, and only then does followUp run, once.
    EXPECT_EQ(mgr.traverse(all), nullptr);
    EXPECT_EQ(all.seen, 2);
    EXPECT_EQ(all.follow, 1);
    Count some;
    some.stop_at = "en0";
    // A stopped walk returns the adapter it stopped at and skips followUp.
    EXPECT_EQ(mgr.traverse(some), mgr.find("en0"));
    EXPECT_EQ(some.follow, 0);
}

TEST(ResourceSets, KeywordsAndAffinity) {
    RSetReq r;
    EXPECT_EQ(r.requestType(), RSetReq::RSET_ABSENT);
    EXPECT_TRUE(r.skipsCheckOn(RSET_SUPPORT_ABSENT));
    r.setFromKeyword("rset_mcm_affinity");
    EXPECT_TRUE(r.needsAffinity());
    EXPECT_FALSE(r.needsSniAffinity());
    // The keyword alone asks for affinity but not for the SNI kind; that follows the option, which
    // a later setOption replaces.
    EXPECT_TRUE(r.mcmReq().setOption("mcm_sni_pref"));
    EXPECT_TRUE(r.needsSniAffinity());
    EXPECT_TRUE(r.mcmReq().setOption("mcm_sni_none"));
    EXPECT_FALSE(r.needsSniAffinity());
    EXPECT_FALSE(r.mcmReq().setOption("mcm_bogus"));
    r.setFromKeyword("rset_consumable_cpus");
    EXPECT_FALSE(r.needsAffinity());
    r.setFromKeyword("something_else");
    // An unknown keyword is kept as untracked, which differs from having no request at all.
    EXPECT_EQ(r.requestType(), RSetReq::RSET_UNTRACKED);

    CpuUsage u;
    u.cpuBArray() = BitArray(8);
    u.cpuBArray().set(2);
    u.addMcmIds(1);
    // The repeated id is dropped, and the text keeps the order of adding: 1 before 0.
    u.addMcmIds(1);
    u.addMcmIds(0);
    EXPECT_STREQ(u.text().c_str(), "cpus 2 mcms 1 0");
}

TEST(ResourceReqs, PlacementResetAndWalk) {
    ZvResourceReq *r = new ZvResourceReq("ConsumableMemory", 512);
    // The current level is 2, so resetForPlacement saves the 3 stored there and not the 1 of level
    // 0. It then clears the states and goes back to level 0.
    r->set_mpl_id(2);
    r->state(2, 3);
    r->state(0, 1);
    r->resetForPlacement();
    EXPECT_EQ(r->savedState(), 3);
    EXPECT_EQ(r->state(0), 0);
    EXPECT_EQ(r->state(2), 0);
    EXPECT_EQ(r->mplId(), 0);

    ResourceReqList list;
    list.add(r);
    list.add(new ZvResourceReq("ConsumableCpus", 2));
    list.add(new ZvResourceReq("ConsumableCpus", 4));  // replaces
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.find("ConsumableCpus")->amount(), 4);
    struct Stop : ResourceReqFunctor {
        bool operator()(ZvResourceReq *q) override { return q->name() != "ConsumableCpus"; }
    } stop;
    // The functor answers false at ConsumableCpus, and traverse returns the requirement it stopped
    // at.
    EXPECT_EQ(list.traverse(stop), list.find("ConsumableCpus"));
}

// Encodes an element as it would travel under the given route word. The word is set on the stream
// before encoding, and the bytes are copied out with their length, so zero bytes survive.
std::string encodeAs(Element *e, unsigned int word) {
    ZvStream out(NetRecordStream::growable);
    out.routeFlag(word);
    EXPECT_TRUE(Element::route_encode(out, e));
    return std::string(out.bufferData(), out.bufferSize());
}

// The word must be the one used for encoding. The caller owns the element returned, and has to
// check it for null, because a failed EXPECT does not stop the test.
Element *decodeAs(const std::string &bytes, unsigned int word) {
    ZvStream in(bytes.data(), static_cast<unsigned int>(bytes.size()));
    in.routeFlag(word);
    Element *got = nullptr;
    EXPECT_TRUE(Element::route_decode(in, got));
    return got;
}

TEST(GangMatrix, NodeSchedulesSlicesAndTheWholeMatrixOnTheWire) {
    // The clock is driven in microseconds and stands at 1000 seconds, so a commit time of 1060 is
    // 60 seconds away.
    ZvClock::drive(1000LL * 1000000);
    GangSchedulingMatrix *m = new GangSchedulingMatrix(1, 1060);
    EXPECT_EQ(m->timeUntilCommit(), 60);
    ZvMachine node("node1");
    NodeSchedule *s = nullptr;
    m->addNode(&node, s);
    ASSERT_NE(s, nullptr);
    NodeSchedule *again = nullptr;
    // Adding a node twice hands back its existing schedule instead of replacing it.
    m->addNode(&node, again);
    EXPECT_EQ(again, s);
    // The arguments are step, factor, level and CPU. A level of -1 appends after the last one, and
    // a negative CPU is refused.
    EXPECT_TRUE(s->setTimeSlice("a.1.0", 2, 0, 0));
    EXPECT_TRUE(s->setTimeSlice("b.1.0", 1, -1, 0));  // appended level
    EXPECT_TRUE(s->setTimeSlice("c.1.0", 1, 2, 1));   // levels 0, 1 of CPU 1 idle
    EXPECT_FALSE(s->setTimeSlice("x", 1, 0, -1));
    EXPECT_EQ(s->cpuCount(), 2);
    EXPECT_EQ(s->getTimeSliceCount(0), 2);
    EXPECT_EQ(s->getTimeSliceCount(1), 3);
    TimeSlice *t = nullptr;
    ASSERT_EQ(s->getTimeSlice(1, 0, t), 0);
    // An idle level is a real slice with an empty step, so reading it succeeds.
    EXPECT_TRUE(t->step.empty());
    // Levels run from 0 to 2 here. Reading past the end answers -1 and also sets the pointer to
    // null, so no old slice is left in it.
    EXPECT_EQ(s->getTimeSlice(1, 3, t), -1);
    EXPECT_EQ(t, nullptr);

    m->phaseOrigin(0);
    unsigned int word = zv_route_word(ZV_KIND_NEGOTIATOR, ZV_KIND_STARTD, 105);
    Element *e = decodeAs(encodeAs(m, word), word);
    GangSchedulingMatrix *got = dynamic_cast<GangSchedulingMatrix *>(e);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->identifier(), 1060);
    EXPECT_EQ(got->phaseOrigin(), 0);
    EXPECT_EQ(got->sub_type(), 76);
    Vector<string> names;
    got->getNodeList(names);
    ASSERT_EQ(names.size(), 1);
    // Node names are matched without regard to case: the node was added as node1.
    NodeSchedule *gs = got->getNodeSchedule("NODE1");
    ASSERT_NE(gs, nullptr);
    EXPECT_STREQ(gs->to_string().c_str(), s->to_string().c_str());
    ASSERT_EQ(gs->getTimeSlice(0, 0, t), 0);
    EXPECT_STREQ(t->step.c_str(), "a.1.0");
    EXPECT_EQ(t->factor, 2);

    GangSchedulingMatrix copy(*got, 0);
    // The copy has a node list of its own: removal there leaves the source's schedule in place,
    // and a second removal finds nothing.
    EXPECT_TRUE(copy.removeNode("node1"));
    EXPECT_FALSE(copy.removeNode("node1"));
    EXPECT_NE(got->getNodeSchedule("node1"), nullptr);

    GangSchedulingMatrix later(1, 2000);
    // With the order keys left alone, the matrix with the later time, 2000 against 1060, compares
    // lower. An order key of -1 outweighs the time and turns the result round.
    EXPECT_LT(GangSchedulingMatrix::compare(later, *got), 0);
    later.orderKey(-1);
    EXPECT_GT(GangSchedulingMatrix::compare(later, *got), 0);

    got->get_ref(nullptr);
    got->rel_ref(nullptr);  // reference counted: the last release deletes it
    delete m;
    ZvClock::release();
}

TEST(GangMatrix, CommuniqueCarriesACancellation) {
    HierarchicalCommunique *h = new HierarchicalCommunique(1);
    Vector<string> dest;
    dest.insert("node1");
    dest.insert("node2");
    h->destination(dest);
    // The second argument is the delivery limit, read back as 15 on the receiving side.
    h->setDeliveryTime(5, 15);
    h->origin("cm1");
    // The communique carries the cancellation as its payload; the test deletes only the
    // communique.
    h->data(new GangSchedulingMatrixCancellation(1060));
    unsigned int word = zv_route_word(ZV_KIND_NEGOTIATOR, ZV_KIND_STARTD, 103);
    Element *e = decodeAs(encodeAs(h, word), word);
    HierarchicalCommunique *got = dynamic_cast<HierarchicalCommunique *>(e);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->destination().size(), 2);
    EXPECT_EQ(got->deliveryLimit(), 15);
    EXPECT_STREQ(got->origin().c_str(), "cm1");
    // The payload is decoded as its own class, so the receiver can tell by a cast what it was
    // sent.
    GangSchedulingMatrixCancellation *c = dynamic_cast<GangSchedulingMatrixCancellation *>(got->data());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->identifier(), 1060);
    delete got;
    delete h;
}

}  // namespace

namespace {

TEST(GangMatrix, ReceivedCellsCannotMakeMillionsOfSlices) {
    // Each cell at the last level of its own CPU would make 65536 slices: a few dozen such cells in
    // one small message are refused instead of held.
    Vector<string> cells;
    // A cell reads CPU, level, factor, step. Level 65535 needs 65536 slices on its CPU, and 40
    // such CPUs would make 2621440.
    for (int cpu = 0; cpu < 40; cpu++) cells.insert(string::format("%d 65535 1 a.1.0", cpu));
    Element *e = Element::allocate_array(cells);
    NodeSchedule ns;
    EXPECT_FALSE(NodeSchedule::setCells(&ns, e));
    e->deallocate();

    Vector<string> fine;
    fine.insert(string("0 0 2 a.1.0"));
    // Level 2 on CPU 1 makes three slices, the first two idle; gaps of this size are accepted.
    fine.insert(string("1 2 1 c.1.0"));
    Element *f = Element::allocate_array(fine);
    NodeSchedule ok;
    EXPECT_TRUE(NodeSchedule::setCells(&ok, f));
    EXPECT_EQ(ok.getTimeSliceCount(1), 3);
    f->deallocate();
}

}  // namespace
