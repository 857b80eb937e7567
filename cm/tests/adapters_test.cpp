// An execute node's adapter report, in one process: every adapter the negotiator knew before is
// stale once the report is applied, the report's list takes the machine's place, and an adapter
// the report leaves out is dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CmInProcess.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvResource.h"
#include "stream/ZvStream.h"

namespace {

// Applies a report of m8 carrying the named adapters, as the report's queue thread does.
int reportAdapters(cmMachine *m, const std::vector<std::string> &names) {
    ZvMachine *rec = new ZvMachine(string("m8"));
    rec->get_ref(nullptr);
    for (auto &n : names) rec->addAdapter(new ZvAdapter(string(n.c_str())));
    ZvStream mem(NetRecordStream::growable);
    mem.setRouteFlag(NetStream::makeRouteFlag(NetStream::ROUTE_STARTD, NetStream::ROUTE_CM, 120));
    mem.encode();
    bool ok = Element::route_encode(mem, rec);
    rec->rel_ref(nullptr);
    if (!ok) return -1;
    datum d;
    d.dptr = const_cast<char *>(mem.bufferData());
    d.dsize = static_cast<int>(mem.bufferSize());
    ZvStream block(d);
    block.decode();
    return cm::thecm->startdAdapters(m, block);
}

std::vector<std::string> adapterNames(cmMachine *m) {
    std::vector<std::string> out;
    for (int i = 0; i < m->adapters().size(); i++) out.push_back(m->adapters()[i]->adapterName().c_str());
    return out;
}

}  // namespace

TEST(AdapterReportTest, OldAdaptersGoStaleAndThoseLeftOutAreDropped) {
    theCm();
    cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine("m8"));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(reportAdapters(m, {"en0", "en1"}), 1);
    ASSERT_EQ(adapterNames(m), (std::vector<std::string>{"en0", "en1"}));
    ZvAdapter *held = m->adapters()[1];
    held->get_ref(nullptr);
    EXPECT_TRUE(held->isCurrent());
    // The next report names en0 only: en1 leaves the machine, and the copy still held is stale.
    ASSERT_EQ(reportAdapters(m, {"en0"}), 1);
    EXPECT_EQ(adapterNames(m), (std::vector<std::string>{"en0"}));
    EXPECT_TRUE(m->adapters()[0]->isCurrent());
    EXPECT_FALSE(held->isCurrent());
    held->rel_ref(nullptr);
    // A report without adapters leaves the machine none.
    ASSERT_EQ(reportAdapters(m, {}), 1);
    EXPECT_TRUE(adapterNames(m).empty());
}

// The report carries the node's consumables too; the machine keeps its own, which hold the use
// of the steps running there.
TEST(AdapterReportTest, TheMachinesConsumablesKeepTheirUse) {
    theCm();
    cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine("m8"));
    ASSERT_NE(m, nullptr);
    ZvResource *cpus = m->findResource("ConsumableCpus");
    if (!cpus) {
        cpus = new ZvResource(string("ConsumableCpus"), 2);
        m->addResource(cpus);
    }
    cpus->consume(2, string("m8.1.0"));
    ZvMachine *rec = new ZvMachine(string("m8"));
    rec->get_ref(nullptr);
    if (!rec->findResource("ConsumableCpus")) rec->addResource(new ZvResource(string("ConsumableCpus"), 2));
    ZvStream mem(NetRecordStream::growable);
    mem.setRouteFlag(NetStream::makeRouteFlag(NetStream::ROUTE_STARTD, NetStream::ROUTE_CM, 120));
    mem.encode();
    ASSERT_TRUE(Element::route_encode(mem, rec));
    rec->rel_ref(nullptr);
    datum d;
    d.dptr = const_cast<char *>(mem.bufferData());
    d.dsize = static_cast<int>(mem.bufferSize());
    ZvStream block(d);
    block.decode();
    ASSERT_EQ(cm::thecm->startdAdapters(m, block), 1);
    ZvResource *after = m->findResource("ConsumableCpus");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->amountUsedByStep(string("m8.1.0")), 2u);
    EXPECT_EQ(after->available(), 0u);
    after->release(string("m8.1.0"));
}
