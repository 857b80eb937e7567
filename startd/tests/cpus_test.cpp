// The CPUs and NUMA nodes the execute node reports: the real daemon under a narrowed affinity
// over a fixture node tree, read back as the central manager reads its machine record.
#include <gtest/gtest.h>
#include <sched.h>

#include "StartdHarness.h"
#include "model/machine/CpuManager.h"
#include "model/machine/McmManager.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvMcm.h"
#include "util/BitArray.h"

using namespace zvtest;

namespace {

// The CPUs this test process may use, in order.
std::vector<int> allowedCpus() {
    cpu_set_t s;
    CPU_ZERO(&s);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof s, &s) != 0) return out;
    for (int i = 0; i < CPU_SETSIZE; i++)
        if (CPU_ISSET(i, &s)) out.push_back(i);
    return out;
}

// The kernel's list form of CPUs, as the library writes sets.
std::string listOf(const std::vector<int> &cpus) {
    BitArray b(CPU_SETSIZE);
    for (int c : cpus) b.set(c);
    return static_cast<string>(b).c_str();
}

// One node tree: its nodes (id and the text of its cpulist; "DIR" makes the cpulist a
// directory, which no one can read as a file), the affinity the daemon runs under (positions in
// the allowed CPUs), the setting, and what the central manager should see.
struct TreeNode {
    int id;
    std::vector<int> cpus;  // positions in the allowed CPUs
    const char *text;       // the file's text instead, when set
};
struct Module {
    int id;
    std::vector<int> cpus;
};
struct TreeCase {
    const char *name;
    bool tree;  // false: no node directory at all
    std::vector<TreeNode> nodes;
    std::vector<int> affinity;
    int setting;
    std::vector<Module> modules;
    int type;
};

const TreeCase CASES[] = {
    {"OneNode", true, {{0, {0, 1, 2, 3}, nullptr}}, {0, 1, 2}, 0, {{0, {0, 1, 2}}}, 0},
    {"TwoNodes",
     true,
     {{0, {0, 1}, nullptr}, {1, {2, 3}, nullptr}},
     {0, 1, 2, 3},
     0,
     {{0, {0, 1}}, {1, {2, 3}}},
     0},
    // Node numbers and CPU lists with gaps; a node without an allowed CPU is no module.
    {"Gaps",
     true,
     {{0, {0, 2}, nullptr}, {2, {1, 3}, nullptr}, {5, {2}, nullptr}},
     {0, 1, 3},
     0,
     {{0, {0}}, {2, {1, 3}}},
     0},
    {"UnreadableList", true, {{0, {0, 1}, nullptr}, {1, {}, "DIR"}}, {0, 1, 2, 3}, 0, {}, 1},
    {"NotAList", true, {{0, {0, 1}, "0-1,x\n"}, {1, {2, 3}, nullptr}}, {0, 1, 2, 3}, 0, {}, 1},
    {"NoTree", false, {}, {0, 1}, 0, {}, 1},
    // Consumable CPUs keep their type; the modules are reported all the same.
    {"ConsumableCpus",
     true,
     {{0, {0, 1}, nullptr}, {1, {2, 3}, nullptr}},
     {1, 2, 3},
     1,
     {{0, {1}}, {1, {2, 3}}},
     1},
    {"NotUsed", true, {{0, {0, 1, 2, 3}, nullptr}}, {0, 1, 2, 3}, 3, {{0, {0, 1, 2, 3}}}, 3},
};

}  // namespace

class StartdCpusTest : public StartdTest, public ::testing::WithParamInterface<TreeCase> {
protected:
    void SetUp() override {
        StartdTest::SetUp();
        if (IsSkipped()) return;
        allowed = allowedCpus();
        if (allowed.size() < 4)
            GTEST_SKIP() << "the test needs 4 CPUs this process may use; it has " << allowed.size();
        // The central manager's reading of the reports: the whole record, as its machine.
        cm->leg(20, "StartdInfo", machineOf(0x43000014), TestPeer::noAnswer());
        cm->leg(120, "SendAllAdapters", machineOf(0x43000078), [this](ZvStream &s, const PeerRecord &, int) {
            s.encode();
            int a = 17038, b = 17080, end = 4001;
            Element *sched = Element::allocate_int(cmTypes[0]);
            Element *pre = Element::allocate_int(cmTypes[1]);
            bool ok = s.route(a) && Element::route_encode(s, sched) && s.route(b) &&
                      Element::route_encode(s, pre) && s.route(end) && s.endofrecord(true);
            sched->deallocate();
            pre->deallocate();
            return ok;
        });
    }
    static TestPeer::Decoder machineOf(unsigned int route) {
        return [route](ZvStream &s, PeerRecord &r) {
            s.decode();
            datum d;
            if (!s.route(d) || !s.skiprecord()) return false;
            ZvStream in(d);
            free(d.dptr);
            in.decode();
            in.setRouteFlag(route);
            Element *e = nullptr;
            if (!Element::route_decode(in, e) || !dynamic_cast<ZvMachine *>(e)) return false;
            r.elements.push_back(e);
            return true;
        };
    }
    // The last record of that transaction the central manager got.
    ZvMachine *last(int number) {
        ZvMachine *m = nullptr;
        for (auto &r : cm->records())
            if (r.number == number && !r.elements.empty()) m = dynamic_cast<ZvMachine *>(r.elements[0]);
        return m;
    }
    std::vector<int> cpusAt(const std::vector<int> &positions) {
        std::vector<int> out;
        for (int p : positions) out.push_back(allowed[p]);
        return out;
    }
    // The daemon starts under the affinity given (its threads all inherit it).
    void startUnder(const std::vector<int> &positions) {
        cpu_set_t mine, narrow;
        CPU_ZERO(&narrow);
        ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
        for (int c : cpusAt(positions)) CPU_SET(c, &narrow);
        ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
        start();
        sched_setaffinity(0, sizeof mine, &mine);
    }
    void writeTree(const TreeCase &c, const std::string &root) {
        if (!c.tree) return;
        std::filesystem::create_directories(root);
        // Files of a node directory that are not nodes are passed over.
        std::ofstream(root + "/possible") << "0-1023\n";
        std::filesystem::create_directories(root + "/power");
        for (const TreeNode &n : c.nodes) {
            std::string d = root + "/node" + std::to_string(n.id);
            std::filesystem::create_directories(d);
            if (n.text && std::string(n.text) == "DIR")
                std::filesystem::create_directories(d + "/cpulist");
            else
                std::ofstream(d + "/cpulist")
                    << (n.text ? std::string(n.text) : listOf(cpusAt(n.cpus)) + "\n");
        }
    }

    std::vector<int> allowed;
};

TEST_P(StartdCpusTest, ReportsTheCpusAndNodesItMayUse) {
    const TreeCase &c = GetParam();
    std::string root = dir + "/nodes";
    writeTree(c, root);
    writeConfig("NUMA_NODE_ROOT = " + root + "\nRSET_SUPPORT = " + std::to_string(c.setting) + "\n");
    startUnder(c.affinity);
    ASSERT_TRUE(cm->waitFor(120)) << log();
    ASSERT_TRUE(cm->waitFor(20)) << log();
    std::string want = listOf(cpusAt(c.affinity));
    // The full record (120) and the update (20) say the same.
    for (int number : {120, 20}) {
        SCOPED_TRACE(number);
        ZvMachine *m = last(number);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->cpus(), static_cast<int>(c.affinity.size()));
        ASSERT_NE(m->cpuManager(), nullptr) << log();
        EXPECT_EQ(std::string(static_cast<string>(m->cpuManager()->availCpusBArray()).c_str()), want);
        McmManager *mm = m->mcmManager();
        int count = mm ? mm->mcmCount() : 0;
        ASSERT_EQ(count, static_cast<int>(c.modules.size())) << log();
        for (int i = 0; i < count; i++) {
            EXPECT_EQ(mm->mcm(i)->mcmId(), c.modules[i].id);
            EXPECT_EQ(std::string(static_cast<string>(mm->mcm(i)->cpus()).c_str()),
                      listOf(cpusAt(c.modules[i].cpus)));
        }
    }
    EXPECT_EQ(last(120)->rset_support_type(), c.type);
    if (c.modules.empty()) {
        EXPECT_TRUE(logHas("no module is reported")) << log();
        if (c.setting == 0) {
            EXPECT_TRUE(logHas("consumable CPUs are used instead")) << log();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, StartdCpusTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<TreeCase> &i) {
                             return std::string(i.param.name);
                         });

class StartdAdaptersTest : public StartdCpusTest {};

// The adapter list: the machine's IP adapters from its stanzas (a switch adapter is left out),
// else one adapter for the machine's own address.
TEST_F(StartdAdaptersTest, ReportsTheIpAdaptersOfItsStanzas) {
    std::ofstream(dir + "/admin") << "n1: type = machine\n"
                                  << "    adapter_stanzas = eth7 sw0 missing\n"
                                  << "eth7: type = adapter\n"
                                  << "    adapter_name = eth7\n    network_type = ethernet\n"
                                  << "    interface_name = n1-eth7\n    interface_address = 10.1.2.3\n"
                                  << "sw0: type = adapter\n"
                                  << "    adapter_name = sw0\n    network_type = switch\n";
    writeConfig("ADMIN_FILE = " + dir + "/admin\nNUMA_NODE_ROOT = " + dir + "/none\n");
    start();
    ASSERT_TRUE(cm->waitFor(120)) << log();
    ZvMachine *m = last(120);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->adapters().size(), 1) << log();
    ZvAdapter *a = m->adapters()[0];
    EXPECT_STREQ(a->adapterName().c_str(), "eth7");
    EXPECT_STREQ(a->networkType().c_str(), "ethernet");
    EXPECT_STREQ(a->interfaceName().c_str(), "n1-eth7");
    EXPECT_STREQ(a->interfaceAddress().c_str(), "10.1.2.3");
    EXPECT_TRUE(logHas("adapter sw0 is a switch adapter")) << log();
    EXPECT_TRUE(logHas("adapter stanza missing of machine n1 is not in the administration file")) << log();
}

TEST_F(StartdAdaptersTest, WithoutAdapterStanzasOneAdapterForTheMachinesAddress) {
    writeConfig("NUMA_NODE_ROOT = " + dir + "/none\n");
    start();
    ASSERT_TRUE(cm->waitFor(120)) << log();
    ZvMachine *m = last(120);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->adapters().size(), 1) << log();
    EXPECT_STREQ(m->adapters()[0]->adapterName().c_str(), "n1");
    EXPECT_EQ(std::string(m->adapters()[0]->interfaceAddress().c_str()), nodeAddr);
}
