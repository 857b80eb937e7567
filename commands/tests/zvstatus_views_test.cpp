// zvstatus's long, custom, raw, resource, processor-module, adapter and floating-resource views of
// the real binary over machines the stand-in central manager answers: a down execute-node daemon, a
// drained and a draining class, a machine with 12000 jobs, consumable resources with every
// footnote, processor modules, adapters, and a machine with fields missing. Golden files (TZ=UTC);
// ZV_UPDATE_GOLDEN=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CommandsFixture.h"
#include "config/ZvCluster.h"
#include "model/machine/CpuManager.h"
#include "model/machine/McmManager.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvResource.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"

using namespace zvtest;

namespace {

constexpr long long kNewYear = 1767225600;  // 2026-01-01 00:00:00 UTC

// Builds new objects at each call, so one answer shares no state with another. The pointers are
// raw and nothing in this function deletes them.
std::vector<Element *> machineSet() {
    // A busy machine: classes, one drained, one draining, resources and processor modules.
    ZvMachine *a = new ZvMachine(string("zc1"));
    a->set_architecture("x86_64");
    a->set_opsys("Linux");
    a->schedd_state(0);
    a->scheddTotalJobs(12000);
    a->scheddCount(3, 2);
    a->scheddCount(0, 11990);
    a->scheddRunning(2);
    a->set_startd_state("Running");
    a->set_startd_running(2);
    a->startd_runs_here(1);
    a->set_load_average(1234.5);
    a->set_keyboard_idle(12);
    a->set_cpus(8);
    a->set_real_memory(16000);
    a->set_total_real_memory(16384);
    a->set_free_real_memory(9000);
    // Above 2147483647, so a view that narrowed the value to a signed 32-bit int would no longer
    // match its golden file.
    a->set_swap_space(3000000000LL);
    a->set_disk(500000);
    a->set_tmp(1000);
    a->set_machine_speed(1.5);
    a->set_subnet("127.23.0");
    a->set_custom_metric(7);
    a->set_large_page_size(2097152);
    a->set_large_page_count(4);
    a->set_large_page_free(1);
    // The three times lie a minute apart, 00:00:00, 00:01:00 and 00:02:00 on 1 January 2026, so a
    // view that mixes them up prints a different one. The casts lose nothing, since the values are
    // below 2147483647.
    a->set_startd_configtime(static_cast<int>(kNewYear));
    a->set_startd_enteredstate(static_cast<int>(kNewYear + 60));
    a->time_stamp(static_cast<int>(kNewYear + 120));
    a->append_feature("fast");
    a->append_pool(1);
    a->append_pool(2);
    a->reservation_permitted(1);
    a->reservation_ids().insert(string("zc1.3.r"));
    a->rset_support_type(0);
    McmManager *mm = new McmManager;
    mm->build(2, 4, 8);
    a->mcmManager(mm);
    ZvRunpolicy *p = new ZvRunpolicy;
    p->max_starters(2);
    p->prestarted(1);
    p->start_expr("T");
    p->suspend_expr("F");
    ZvRunclass *batch = new ZvRunclass(string("batch"), 4);
    batch->inUse(1);
    batch->stepIds().insert(string("zc1.1.0"));
    // old and slow carry the same DRAINED flag and differ in use: old has nothing in use and
    // stands for the drained class, slow still has one in use and stands for the draining one.
    ZvRunclass *drained = new ZvRunclass(string("old"), 2);
    drained->flags(ZvRunclass::DRAINED);
    ZvRunclass *draining = new ZvRunclass(string("slow"), 3);
    draining->flags(ZvRunclass::DRAINED);
    draining->inUse(1);
    draining->stepIds().insert(string("zc1.2.0"));
    // batch holds this step id too, so one step turns up under two classes of the same machine.
    draining->stepIds().insert(string("zc1.1.0"));
    p->add_runclass(batch);
    p->add_runclass(drained);
    p->add_runclass(draining);
    a->setCurrentRunpolicy(p);
    // The three resources differ in their flags: REPORTED here, none set for licence, AUTOMATIC
    // for ConsumableVirtualMemory. That gives the footnotes something to tell apart.
    ZvResource *mem = new ZvResource(string("ConsumableMemory"), 16000);
    mem->flags(ZvResource::REPORTED);
    a->addResource(mem);
    a->addResource(new ZvResource(string("licence"), 4));
    ZvResource *gen = new ZvResource(string("ConsumableVirtualMemory"), 100);
    gen->flags(ZvResource::AUTOMATIC);
    a->addResource(gen);
    ZvAdapter *eth = new ZvAdapter;
    eth->adapterName("eth0");
    eth->networkType("ethernet");
    eth->interfaceName("eth0");
    eth->interfaceAddress("127.23.0.2");
    a->addAdapter(eth);

    // A machine whose execute-node daemon is down, with a 31-character name and one resource.
    ZvMachine *b = new ZvMachine(string("a-machine-name-of-31-characters"));
    b->set_architecture("x86_64");
    b->set_opsys("Linux");
    b->schedd_state(7);
    b->set_startd_state("Down");
    b->set_startd_configtime(static_cast<int>(kNewYear));
    b->addResource(new ZvResource(string("ConsumableCpus"), 2));

    // A machine with nothing but its name.
    ZvMachine *c = new ZvMachine(string("zbare"));
    // The names are not in alphabetical order (a-machine-name-of-31-characters would come first),
    // so the golden files also pin the order in which the command prints machines.
    return {a, b, c};
}

class ZvstatusViewsTest : public CommandsFixture {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        // A skip in the base SetUp returns from that method alone; without this test the code
        // below would go on to use cm.
        if (IsSkipped()) return;
        cm->leg(18, "QueryClusters", TestPeer::fields("e"), objects([] {
                    ZvCluster *c = new ZvCluster();
                    c->machine_list[0] = "zc1";
                    c->central_managers[0] = "zcm";
                    c->active_cm_name = "zcm";
                    c->negotiator_interval = 60;
                    c->sysprio_text = "(0 - QDate)";
                    c->machprio_text = "(0 - LoadAvg)";
                    c->schedule_by_resources[0] = "ConsumableMemory";
                    return std::vector<Element *>{c};
                }));
        cm->leg(32, "QueryMachines", TestPeer::fields("e"), objects(machineSet));
    }
    // With ZV_UPDATE_GOLDEN set to any value, even 0, the file is rewritten first and then
    // compared with itself. The unnamed stream is destroyed at the end of its statement, so the
    // text is on disk before slurp reads it.
    void expectGolden(const std::string &name, const std::string &out) {
        std::string path = std::string(ZV_SOURCE_DIR) + "/commands/tests/golden/" + name;
        if (getenv("ZV_UPDATE_GOLDEN")) std::ofstream(path) << out;
        EXPECT_EQ(slurp(path), out) << name;
    }
};

// golden is both the file to compare with and the source of the test's name.
struct ViewCase {
    const char *golden;
    std::vector<std::string> args;
};

class ZvstatusViews : public ZvstatusViewsTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(ZvstatusViews, AsTheGoldenFile) {
    std::vector<std::string> args = {"zvstatus"};
    for (auto &a : GetParam().args) args.push_back(a);
    CommandResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    expectGolden(GetParam().golden, r.out);
}

INSTANTIATE_TEST_SUITE_P(
    Views, ZvstatusViews,
    ::testing::Values(ViewCase{"zvstatus.txt", {}}, ViewCase{"zvstatus-l.txt", {"-l"}},
                      ViewCase{"zvstatus-f.txt",
                               {"-f", "%n", "%sca", "%sta", "%scs", "%sts", "%inq", "%act", "%r",  "%l",
                                "%i", "%o", "%a",   "%v",   "%d",   "%m",   "%mt",  "%cpu", "%cm", "%X"}},
                      ViewCase{"zvstatus-r.txt", {"-r", "%n", "%r", "%l", "%v", "%mt", "%sts", "%X"}},
                      ViewCase{"zvstatus-R.txt", {"-R"}}, ViewCase{"zvstatus-M.txt", {"-M"}},
                      ViewCase{"zvstatus-a.txt", {"-a"}}, ViewCase{"zvstatus-F.txt", {"-F"}}),
    [](const auto &i) {
        // googletest takes only letters, digits and underscores in a test name, so the extension
        // is cut and dashes are replaced: zvstatus-l.txt becomes zvstatus_l. The case without
        // options, at index 0, becomes zvstatus_standard.
        std::string n = i.param.golden;
        n = n.substr(0, n.find('.'));
        for (char &ch : n)
            if (ch == '-') ch = '_';
        return n + (i.index == 0 ? std::string("_standard") : std::string());
    });

// Under RSET_SUPPORT 0 and 1 ConsumableCpus is shown as every resource is, its free count the
// configured total less the CPU in use (not the machine's 15 CPUs, nor the CPU list).
TEST_F(ZvstatusViewsTest, ConsumableCpusCountTheCpusInUse) {
    for (int type : {0, 1}) {
        cm->leg(18, "QueryClusters", TestPeer::fields("e"), objects([] {
                    ZvCluster *c = new ZvCluster();
                    c->machine_list[0] = "zc1";
                    c->central_managers[0] = "zcm";
                    c->schedule_by_resources[0] = "ConsumableCpus";
                    return std::vector<Element *>{c};
                }));
        cm->leg(32, "QueryMachines", TestPeer::fields("e"), objects([type] {
                    ZvMachine *m = new ZvMachine(string("zcpus"));
                    m->set_architecture("x86_64");
                    m->set_opsys("Linux");
                    m->set_startd_state("Idle");
                    m->set_cpus(15);
                    m->rset_support_type(type);
                    CpuManager *cpus = CpuManager::allocate();
                    cpus->setCpus(15);
                    m->cpuManager(cpus);
                    // Four configured less the one consumed below leaves three, hence
                    // ConsumableCpus(3,4) in the expected line; a count taken from the 15 CPUs
                    // would show.
                    ZvResource *r = new ZvResource(string("ConsumableCpus"), 4);
                    r->consume(1, string("zc1.1.0"));
                    m->addResource(r);
                    return std::vector<Element *>{m};
                }));
        CommandResult r = run({"zvstatus", "-R"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The whole view is compared for type 0 alone; type 1 is held to the one line below.
        if (type == 0) expectGolden("zvstatus-R-cpus.txt", r.out);
        EXPECT_NE(r.out.find("zcpus                          ConsumableCpus(3,4)\n"), std::string::npos)
            << "RSET_SUPPORT " << type << ":\n"
            << r.out;
    }
}

}  // namespace
