// A machine record written under one route and read by another program into its own subclass,
// with the attributes that route does not carry left out.
#include <gtest/gtest.h>

#include "model/core/Context.h"
#include "model/core/ScratchRecord.h"
#include "model/machine/CpuManager.h"
#include "model/machine/Machine.h"
#include "model/machine/McmManager.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvMcm.h"
#include "model/machine/ZvResource.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "model/machine/ZvSwitchAdapter.h"
#include "stream/ZvStream.h"

namespace {

// The reading program's machine: counts the setters the decode goes through.
class ReaderMachine : public ZvMachine {
public:
    // Tells an attribute that was not in the record from one sent as 0: the count moves when the
    // decode calls the virtual set_cpus.
    int cpu_sets = 0;
    void set_cpus(int v) override {
        cpu_sets++;
        ZvMachine::set_cpus(v);
    }
    static ZvMachine *alloc() { return new ReaderMachine; }
};

class MachineStream : public ::testing::Test {
protected:
    // route_decode makes the machine through this static hook, which is how the record comes back
    // as a ReaderMachine. TearDown clears it so that the hook does not reach other cases.
    void SetUp() override { Machine::_allocFcn = &ReaderMachine::alloc; }
    void TearDown() override { Machine::_allocFcn = nullptr; }

    // Writes m under the route word and reads it back as the receiver would.
    static Element *roundTrip(Element *m, unsigned int word) {
        // Both streams get the same route word: it selects the attributes that are written, and
        // the reader decodes under the same word. The record returned belongs to the caller, and
        // is null when decoding fails.
        ZvStream out(NetRecordStream::growable);
        out.routeFlag(word);
        EXPECT_TRUE(Element::route_encode(out, m));
        ZvStream in(out.bufferData(), out.bufferSize());
        in.routeFlag(word);
        Element *got = nullptr;
        EXPECT_TRUE(Element::route_decode(in, got));
        return got;
    }

    // Fills in more than the execute node's or the job queue daemon's route carries, so a test can
    // tell a value left out, which reads as the default, from one that came across. The caller
    // deletes it.
    static ZvMachine *sample() {
        ZvMachine *m = new ZvMachine("node7.example.org");
        m->set_architecture("x86_64");
        m->set_cpus(16);
        m->set_real_memory(64000);
        m->set_load_average(1.25);
        m->set_startd_state("Idle");
        m->set_hierarchical_level_delay(0.5);
        m->append_feature("gpu");
        m->append_pool(3);
        m->schedd_state(SCHEDD_AVAIL);
        m->scheddCount(3, 11);
        m->scheddUnexpanded(5);
        m->scheddHeld(2);
        m->scheddTotalJobs(19);
        m->schedd_fenced(1);
        m->machine_mode("batch");

        ZvRunpolicy *p = new ZvRunpolicy;
        p->max_starters(4);
        p->start_expr("LoadAvg < 2");
        // Three starters with one in use, so the reading side must come to 2 free.
        ZvRunclass *c = new ZvRunclass("small", 3);
        c->inUse(1);
        c->stepIds().insert("node1.4.0");
        p->add_runclass(c);
        m->setCurrentRunpolicy(p);

        ZvAdapter *ip = m->ensureIpAdapter();
        ip->interfaceAddress("10.0.0.7");
        ZvSwitchAdapter *sw = new ZvSwitchAdapter;
        sw->adapterName("sw0");
        // Window 2 is bad, so 8 windows leave 7 available; 16 CPUs less the 4 consumed below leave
        // 12. Both results are checked on the reading side.
        sw->windowsTotal(8);
        sw->windowIds().markBad(2);
        m->addAdapter(sw);
        ZvResource *r = new ZvResource("ConsumableCpus", 16);
        r->consume(4, "node1.4.0");
        m->addResource(r);
        return m;
    }
};

TEST_F(MachineStream, ExecuteNodeReportReachesTheCentralManagersSubclass) {
    ZvMachine *m = sample();
    Element *got = roundTrip(m, zv_route_word(ZV_KIND_STARTD, ZV_KIND_NEGOTIATOR, 20));
    ReaderMachine *r = dynamic_cast<ReaderMachine *>(got);
    ASSERT_NE(r, nullptr);
    // Exactly one call: the decode sets the CPUs once, and through the subclass's override, not
    // around it.
    EXPECT_EQ(r->cpu_sets, 1);
    EXPECT_STREQ(r->name().c_str(), "node7.example.org");
    EXPECT_STREQ(r->architecture().c_str(), "x86_64");
    EXPECT_EQ(r->cpus(), 16);
    EXPECT_EQ(r->real_memory(), 64000);
    EXPECT_DOUBLE_EQ(r->load_average(), 1.25);
    EXPECT_STREQ(r->startd_state().c_str(), "Idle");
    EXPECT_DOUBLE_EQ(r->hierarchical_level_delay(), 0.5);
    ASSERT_EQ(r->feature_list().size(), 1);
    EXPECT_STREQ(r->feature_list()[0].c_str(), "gpu");
    ASSERT_EQ(r->pool_list().size(), 1);
    EXPECT_EQ(r->pool_list()[0], 3);

    ZvRunpolicy *p = r->currentRunpolicy();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->max_starters(), 4);
    EXPECT_STREQ(p->start_expr().c_str(), "LoadAvg < 2");
    ASSERT_EQ(p->runclassCount(), 1);
    EXPECT_STREQ(p->runclass(0)->name().c_str(), "small");
    EXPECT_EQ(p->runclass(0)->freeStarters(), 2);
    EXPECT_EQ(p->runclass(0)->policy(), p);
    ASSERT_EQ(p->runclass(0)->stepIds().size(), 1);

    // The adapter from ensureIpAdapter plus the switch adapter. The first is found under the
    // machine's name, though sample gave it no name itself.
    ASSERT_EQ(r->adapters().size(), 2);
    EXPECT_STREQ(r->get_adapter("node7.example.org")->interfaceAddress().c_str(), "10.0.0.7");
    ZvSwitchAdapter *sw = dynamic_cast<ZvSwitchAdapter *>(r->get_adapter("sw0"));
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->windowsAvailable(), 7);
    EXPECT_TRUE(sw->isType(ZV_SWITCHADAPTER_KIND));
    ZvResource *res = r->getResource("ConsumableCpus");
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->total(), 16u);
    EXPECT_EQ(res->available(), 12u);
    EXPECT_TRUE(r->isConsumableCpusEnabled());

    // The execute node does not speak for the job queue daemon or the configuration.
    EXPECT_EQ(r->schedd_state(), SCHEDD_DOWN);
    // sample set 11, 5, 2 and 19 for these figures, so the zeros show that the route left them
    // out, not that there were none to send.
    EXPECT_EQ(r->scheddCount(3), 0);
    EXPECT_EQ(r->scheddUnexpanded(), 0);
    EXPECT_EQ(r->scheddHeld(), 0);
    EXPECT_EQ(r->scheddTotalJobs(), 0);
    EXPECT_EQ(r->schedd_fenced(), 0);
    EXPECT_TRUE(r->machine_mode().empty());

    delete r;
    delete m;
}

TEST_F(MachineStream, JobQueueDaemonSendsOnlyItsOwnFigures) {
    ZvMachine *m = sample();
    Element *got = roundTrip(m, zv_route_word(ZV_KIND_SCHEDD, ZV_KIND_NEGOTIATOR, 19));
    ReaderMachine *r = dynamic_cast<ReaderMachine *>(got);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name().c_str(), "node7.example.org");
    EXPECT_EQ(r->schedd_state(), SCHEDD_AVAIL);
    EXPECT_EQ(r->scheddCount(3), 11);
    // What the status command shows as Unexpanded, Held and TotalJobs.
    EXPECT_EQ(r->scheddUnexpanded(), 5);
    // The unexpanded figure is slot 15 of the counts, so both calls read the 5 that sample stored
    // through scheddUnexpanded.
    EXPECT_EQ(r->scheddCount(15), 5);
    EXPECT_EQ(r->scheddHeld(), 2);
    EXPECT_EQ(r->scheddTotalJobs(), 19);
    EXPECT_EQ(r->cpus(), 0);
    EXPECT_EQ(r->cpu_sets, 0);
    EXPECT_EQ(r->currentRunpolicy(), nullptr);
    EXPECT_EQ(r->adapters().size(), 0);
    delete r;
    delete m;
}

TEST_F(MachineStream, CentralManagerAnswerCarriesEverything) {
    ZvMachine *m = sample();
    Element *got = roundTrip(m, zv_route_word(ZV_KIND_NEGOTIATOR, ZV_KIND_CLIENT, 24));
    ReaderMachine *r = dynamic_cast<ReaderMachine *>(got);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cpus(), 16);
    EXPECT_EQ(r->scheddCount(3), 11);
    EXPECT_EQ(r->scheddUnexpanded(), 5);
    EXPECT_EQ(r->scheddHeld(), 2);
    EXPECT_EQ(r->scheddTotalJobs(), 19);
    EXPECT_EQ(r->schedd_fenced(), 1);
    EXPECT_STREQ(r->machine_mode().c_str(), "batch");
    delete r;
    delete m;
}

TEST_F(MachineStream, TruncatedRecordFailsCleanly) {
    ZvMachine *m = sample();
    unsigned int word = zv_route_word(ZV_KIND_STARTD, ZV_KIND_NEGOTIATOR, 20);
    ZvStream out(NetRecordStream::growable);
    out.routeFlag(word);
    ASSERT_TRUE(Element::route_encode(out, m));
    // Every cut short of the whole record must fail without a crash or a leak.
    for (unsigned int len = 0; len < out.bufferSize(); len += 7) {
        ZvStream in(out.bufferData(), len);
        in.routeFlag(word);
        Element *got = nullptr;
        EXPECT_FALSE(Element::route_decode(in, got)) << len;
        EXPECT_EQ(got, nullptr);
    }
    delete m;
}

// A node's report as the central manager reads it: encoded on the execute node's route, decoded
// into a scratch record.
bool readReport(ZvMachine *m, ScratchRecord &scratch, int number) {
    // The machine is only read and stays the caller's. False means that writing or decoding
    // failed; a refused value does not make it false but is counted in scratch.
    unsigned int word = zv_route_word(ZV_KIND_STARTD, ZV_KIND_NEGOTIATOR, number);
    ZvStream out(NetRecordStream::growable);
    out.routeFlag(word);
    if (!Element::route_encode(out, m)) return false;
    ZvStream in(out.bufferData(), out.bufferSize());
    in.routeFlag(word);
    return scratch.decode(in);
}

// A node's CPUs and modules, read into a scratch record and copied into the receiver's own record
// (as the central manager takes a report): the receiver keeps its managers and their use, and a
// later report replaces the modules.
TEST_F(MachineStream, TheNodesCpusAndModulesReachTheReceiversOwnManagers) {
    // Each pair is a module id and its CPUs written as digits: "023" is CPUs 0, 2 and 3. One
    // character is one CPU, so this form reaches no further than CPU 9, and the digits must stay
    // below the cpus argument that sizes the array.
    auto report = [](const std::vector<std::pair<int, const char *>> &mcms, int cpus) {
        ZvMachine *m = new ZvMachine("node7.example.org");
        m->cpuManager(CpuManager::allocate());
        m->cpuManager()->setCpus(cpus);
        m->cpuManager()->availCpusBArray().clear(1);
        m->mcmManager(McmManager::allocate());
        for (auto &e : mcms) {
            ZvMcm *k = ZvMcm::allocate();
            k->mcmId(e.first);
            k->cpus() = BitArray(cpus);
            for (const char *c = e.second; *c; c++) k->cpus().set(*c - '0');
            m->mcmManager()->addMcm(k);
        }
        return m;
    };
    ZvMachine mine("node7.example.org");
    mine.cpuManager(CpuManager::allocate());
    CpuManager *kept = mine.cpuManager();
    // CPU 3 is put in use in the receiver's own manager before the reports arrive, and that use
    // has to outlive both of them.
    BitArray used(8);
    used.set(3);
    kept->setCpus(8);
    kept->useCpus(used);
    for (int round = 0; round < 2; round++) {
        // Round 0 brings modules 0 and 2, round 1 just module 1, so the count at the end shows
        // whether modules are replaced or pile up.
        ZvMachine *m = round == 0 ? report({{0, "023"}, {2, "4567"}}, 8) : report({{1, "0"}}, 8);
        ScratchRecord scratch(ZV_MACHINE_TYPE);
        ASSERT_TRUE(readReport(m, scratch, 120));
        EXPECT_TRUE(scratch.hasArrived(ZV_MACHINE_CPU_MANAGEMENT));
        EXPECT_TRUE(scratch.hasArrived(ZV_MACHINE_MCM));
        scratch.applyTo(mine);
        delete m;
    }
    EXPECT_EQ(mine.cpuManager(), kept);
    // CPU 1 was cleared in the reports, which leaves 0 and 2 to 7. CPU 3 is listed although it is
    // in use: availability comes from the node, and use is kept apart in usedCpusBArray.
    EXPECT_STREQ(static_cast<string>(kept->availCpusBArray()).c_str(), "0,2-7");
    EXPECT_STREQ(static_cast<string>(kept->usedCpusBArray().real()).c_str(), "3");
    ASSERT_NE(mine.mcmManager(), nullptr);
    ASSERT_EQ(mine.mcmManager()->mcmCount(), 1);
    EXPECT_EQ(mine.mcmManager()->mcm(0)->mcmId(), 1);
    // The owner must be the receiver's record, not the scratch one the module was decoded into.
    EXPECT_EQ(mine.mcmManager()->mcm(0)->machine(), &mine);
    EXPECT_STREQ(static_cast<string>(mine.mcmManager()->mcm(0)->cpus()).c_str(), "0");
}

// The module and window numbers a node reports are bounded before they size a bit array or enter
// arithmetic: a value out of bounds is refused (counted for the receiver, which refuses the report)
// and the record keeps what it had.
TEST(MachineBounds, ModuleAndWindowNumbersOutOfBoundsAreRefused) {
    const int big = 0x7fffffff;
    // mcms is one flat list: {0, 2, 0, 1, 1, 1, 3} is module 0 with the two CPUs 0 and 1, then
    // module 1 with the one CPU 3. The count decides where the next module starts, so {0, 3, 1},
    // which promises three CPUs and gives one, would run past the end, and a count of big added to
    // the position would overflow an int.
    const struct {
        const char *what;
        std::vector<int> mcms;  // per module: id, CPU count, the CPUs
        bool taken;
    } rows[] = {
        {"two modules", {0, 2, 0, 1, 1, 1, 3}, true},
        {"a negative CPU is passed over", {0, 2, -1, 2}, true},
        {"a CPU number near the largest int", {0, 1, big - 1}, false},
        {"the largest CPU number plus one", {0, 1, 65536}, false},
        {"a CPU count that overflows the position", {0, big, 1}, false},
        {"a negative CPU count", {0, -2, 1}, false},
        {"more CPUs than the record holds", {0, 3, 1}, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ZvMachine m("bounds.example.org");
        Vector<int> v;
        for (int x : r.mcms) v.insert(x);
        // Reading the count also clears it. This first read drops what earlier calls left, so the
        // one after insert belongs to this row alone.
        Context::takeRefusedValues();
        // insert returns true for a refused value as well; the refusal shows in the count and in
        // the manager that is not created.
        ASSERT_TRUE(m.insert(ZV_MACHINE_MCM, Element::allocate_array(v)));
        EXPECT_EQ(Context::takeRefusedValues(), r.taken ? 0 : 1);
        EXPECT_EQ(m.mcmManager() != nullptr, r.taken);
    }
    // Through the stream, as a node's report arrives: the scratch record counts the refusal.
    {
        ZvMachine *m = new ZvMachine("node8.example.org");
        m->mcmManager(McmManager::allocate());
        ZvMcm *k = ZvMcm::allocate();
        k->mcmId(0);
        // The array needs 70001 bits to hold CPU 70000. That number is above the 65535 the record
        // accepts, and the refusal happens on the reading side while the rest of the report still
        // decodes.
        k->cpus() = BitArray(70001);
        k->cpus().set(70000);
        m->mcmManager()->addMcm(k);
        ScratchRecord scratch(ZV_MACHINE_TYPE);
        ASSERT_TRUE(readReport(m, scratch, 20));
        EXPECT_EQ(scratch.valuesRefused(), 1);
        EXPECT_FALSE(scratch.hasArrived(ZV_MACHINE_MCM));
        delete m;
    }
    // A thousand and twenty-five modules: one too many.
    {
        ZvMachine m("bounds.example.org");
        Vector<int> v;
        // Two numbers per module, the id and a CPU count of 0, so the number of modules is the one
        // thing out of bounds. The list is refused whole, not cut to 1024.
        for (int k = 0; k < 1025; k++) {
            v.insert(k);
            v.insert(0);
        }
        Context::takeRefusedValues();
        ASSERT_TRUE(m.insert(ZV_MACHINE_MCM, Element::allocate_array(v)));
        EXPECT_EQ(Context::takeRefusedValues(), 1);
        EXPECT_EQ(m.mcmManager(), nullptr);
    }
    const struct {
        const char *what;
        ZV_Specification spec;
        int value;
        bool taken;
    } windows[] = {
        {"windows in all", ZV_SWITCH_WINDOWS_TOTAL, 64, true},
        {"windows in all near the largest int", ZV_SWITCH_WINDOWS_TOTAL, big, false},
        {"windows used, negative", ZV_SWITCH_WINDOWS_USED, -big, false},
        {"windows used", ZV_SWITCH_WINDOWS_USED, 3, true},
    };
    for (const auto &w : windows) {
        SCOPED_TRACE(w.what);
        ZvSwitchAdapter a;
        // Both start at valid values that differ from those in the table, so a refused value
        // leaves 8 or 2 in place and a taken one visibly replaces it.
        a.windowsTotal(8);
        a.windowsUsed(2);
        Context::takeRefusedValues();
        ASSERT_TRUE(a.insert(w.spec, Element::allocate_int(w.value)));
        EXPECT_EQ(Context::takeRefusedValues(), w.taken ? 0 : 1);
        int now = w.spec == ZV_SWITCH_WINDOWS_TOTAL ? a.windowsTotal() : a.windowsUsed();
        EXPECT_EQ(now, w.taken ? w.value : (w.spec == ZV_SWITCH_WINDOWS_TOTAL ? 8 : 2));
        EXPECT_GE(a.windowsAvailable(), 0);
    }
    // Bad windows past every adapter's, or a list longer than any, are refused too.
    ZvSwitchAdapter a;
    Vector<int> bad;
    bad.insert(big);
    Context::takeRefusedValues();
    ASSERT_TRUE(a.insert(ZV_SWITCH_BAD_WINDOWS, Element::allocate_array(bad)));
    EXPECT_EQ(Context::takeRefusedValues(), 1);
}

TEST(MachineKeys, KeyMatchesByNameWithoutCase) {
    ZvMachine m("Node1.example.org");
    // The key is an element of its own that the caller deallocates. It is taken from one machine
    // and matched against another whose name differs in case alone.
    Element *k = m.key();
    ZvMachine other("node1.EXAMPLE.org");
    EXPECT_TRUE(other.matches(k));
    k->deallocate();
    EXPECT_EQ(m.sub_type(), ZV_MACHINE_TYPE);
    EXPECT_EQ(m.type(), ZV_CONTEXT_TYPE);
    EXPECT_STREQ(static_cast<const ZvMachine &>(m).type_name(), "ZvMachine");
}

}  // namespace
