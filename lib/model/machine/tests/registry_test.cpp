// The machine registry under concurrent lookups, and the per-machine protocol version.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"

namespace {

// Registry entries made by a test are taken out again so cases do not see each other's.
class Registry : public ::testing::Test {
protected:
    // Works from the name prefix, so machines called anything else stay in the registry. The list
    // is filled before the first removal, so taking machines out does not disturb the loop.
    void TearDown() override {
        SimpleVector<ZvMachine *> all;
        Machine::machineList(all);
        for (int i = 0; i < all.size(); i++)
            if (all[i]->name().startsWith("reg-")) Machine::remove_machine(all[i]);
        // Both hooks are static and outlive the test, so an allocator or resolver left in place
        // would serve the next case too.
        Machine::_allocFcn = nullptr;
        Machine::resolveHost = &Machine::get_host_entry;
    }
    // Test names resolve to themselves with one made-up address, without the name service.
    static bool fakeResolve(const char *name, string &official, Vector<string> &addrs) {
        official = name;
        std::string n(name);
        // The last octet is the name's hash modulo 250, so it runs from 0 to 249. Two names may
        // get the same address, which is why the case using this resolver looks machines up by
        // name.
        addrs.insert(string(("192.0.2." + std::to_string(std::hash<std::string>{}(n) % 250)).c_str()));
        return true;
    }
};

class CountedMachine : public ZvMachine {
public:
    static std::atomic<int> made;
    CountedMachine() { made++; }
    static ZvMachine *alloc() { return new CountedMachine; }
};
std::atomic<int> CountedMachine::made{0};

TEST_F(Registry, ConcurrentGetMakesOneMachinePerName) {
    CountedMachine::made = 0;
    Machine::_allocFcn = &CountedMachine::alloc;
    Machine::resolveHost = &fakeResolve;
    const int threads = 8, names = 20;
    // Sized in full before the threads start: a thread writes only to its own row, so the rows
    // need no lock.
    std::vector<std::vector<ZvMachine *>> seen(threads, std::vector<ZvMachine *>(names));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([t, &seen] {
            for (int round = 0; round < 5; round++)
                for (int i = 0; i < names; i++) {
                    // The start is shifted by the thread number: thread 0 begins at reg-0, thread
                    // 7 at reg-7. First lookups of different names can overlap, and the threads
                    // still meet on the same names.
                    std::string n = "reg-" + std::to_string((i + t) % names) + ".invalid";
                    ZvMachine *m = Machine::get_machine(n.c_str());
                    ASSERT_NE(m, nullptr);
                    if (round == 0) seen[t][(i + t) % names] = m;
                    EXPECT_EQ(Machine::find_machine(n.c_str()), m);
                }
        });
    for (auto &th : pool) th.join();
    // 8 threads make 5 rounds over 20 names, 800 calls in all, yet the allocator may run just 20
    // times. A machine made and then thrown away by a losing thread would count too.
    EXPECT_EQ(CountedMachine::made.load(), names);
    for (int i = 0; i < names; i++) {
        for (int t = 1; t < threads; t++) EXPECT_EQ(seen[t][i], seen[0][i]);
        EXPECT_NE(dynamic_cast<CountedMachine *>(seen[0][i]), nullptr);
    }
    SimpleVector<ZvMachine *> all;
    Machine::machineList(all);
    int ours = 0;
    for (int i = 0; i < all.size(); i++) {
        if (all[i]->name().startsWith("reg-")) ours++;
        // Strictly less, so the list is in nameCompare order and holds no two equal names. The
        // first entry has no predecessor to compare with.
        if (i) {
            EXPECT_LT(Machine::nameCompare(all[i - 1]->name().c_str(), all[i]->name().c_str()), 0);
        }
    }
    EXPECT_EQ(ours, names);
}

TEST_F(Registry, LookupByNameCaseShortNameAndAddress) {
    ZvMachine *a = new ZvMachine("reg-alpha.example.org");
    a->addAddress("10.1.2.3");
    ASSERT_TRUE(Machine::add_machine(a));
    // Differs in case alone, so it counts as the same name. A refused machine stays with the
    // caller, hence the delete.
    ZvMachine *dup = new ZvMachine("REG-ALPHA.example.org");
    EXPECT_FALSE(Machine::add_machine(dup));
    delete dup;

    EXPECT_EQ(Machine::find_machine("REG-Alpha.Example.Org"), a);
    EXPECT_EQ(Machine::find_machine("reg-alpha"), a);
    EXPECT_EQ(Machine::find_machine("10.1.2.3"), a);
    EXPECT_EQ(Machine::find_machine_by_address("10.1.2.3"), a);
    EXPECT_EQ(Machine::find_machine_by_address("10.1.2.4"), nullptr);
    // The first address was set before registration; one learnt afterwards goes through the
    // registry, so that the lookup by address finds it.
    Machine::add_address(a, "10.1.2.4");
    EXPECT_EQ(Machine::find_machine_by_address("10.1.2.4"), a);
    EXPECT_EQ(Machine::find_machine(nullptr), nullptr);
    EXPECT_EQ(Machine::find_machine(""), nullptr);

    // A short name two machines share finds neither.
    ZvMachine *b = new ZvMachine("reg-alpha.example.net");
    ASSERT_TRUE(Machine::add_machine(b));
    EXPECT_EQ(Machine::find_machine("reg-alpha"), nullptr);
    EXPECT_EQ(Machine::find_machine("reg-alpha.example.net"), b);

    // Taking a out drops its address and leaves one machine with the short name, so reg-alpha,
    // which was ambiguous a moment ago, now finds b.
    Machine::remove_machine(a);
    EXPECT_EQ(Machine::find_machine("10.1.2.3"), nullptr);
    EXPECT_EQ(Machine::find_machine("reg-alpha"), b);
}

TEST_F(Registry, GetMachineResolvesToTheOfficialName) {
    string official;
    Vector<string> addrs;
    if (!Machine::get_host_entry("localhost", official, addrs))
        GTEST_SKIP() << "localhost does not resolve here";
    ZvMachine *m = Machine::get_machine("localhost");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name().c_str(), official.c_str());
    EXPECT_GT(m->addresses().size(), 0);
    EXPECT_EQ(Machine::find_machine(m->addresses()[0].c_str()), m);
    // The official name need not start with "reg-", so TearDown may not take this one out.
    Machine::remove_machine(m);
}

TEST_F(Registry, ProtocolVersionUnderConcurrentReaders) {
    ZvMachine m("reg-version");
    EXPECT_EQ(m.getLastKnownVersion(), -1);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; i++)
        readers.emplace_back([&] {
            while (!stop) {
                int v = m.getLastKnownVersion();
                // -1 is allowed because a reader may look before the first store; other values
                // must lie in the 80 to 180 the writer stores.
                if (v != -1 && (v < 80 || v > 180)) bad++;
            }
        });
    for (int v = 80; v <= 180; v++) m.setLastKnownVersion(v);
    stop = true;
    for (auto &t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(m.getLastKnownVersion(), 180);
}

}  // namespace
