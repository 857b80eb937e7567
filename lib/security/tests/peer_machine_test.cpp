// The sending machine of a connection, told by its address, when some configured names are known
// only to the name service (a stand-in here that counts what it is asked and can hang on a name).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "config/ConfigGeneration.h"
#include "config/ConfigHold.h"
#include "config/HostsFile.h"
#include "config/ZvConfig.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "security/AuthPeer.h"
#include "thread/ZvClock.h"

using namespace zvtest;

namespace {

// The name service: names it knows, how often each was asked, and a name it hangs on until let go.
struct NameService {
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, std::string> known;
    std::map<std::string, int> asked;
    std::string hang_on;
    bool hanging = false;

    int count(const std::string &n) {
        std::lock_guard<std::mutex> g(m);
        return asked[n];
    }
    int total() {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (auto &e : asked) n += e.second;
        return n;
    }
    void answer(const std::string &n, const std::string &addr) {
        std::lock_guard<std::mutex> g(m);
        known[n] = addr;
    }
    // Waits (bounded) until the name was asked at least times times.
    bool awaitAsked(const std::string &n, int times,
                    std::chrono::milliseconds bound = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, bound, [&] { return asked[n] >= times; });
    }
    void letGo() {
        std::lock_guard<std::mutex> g(m);
        hang_on.clear();
        cv.notify_all();
    }
};

NameService &ns() {
    static NameService s;
    return s;
}

bool stand_in(const char *name, std::string &official, std::vector<std::string> &addrs) {
    NameService &s = ns();
    std::unique_lock<std::mutex> lk(s.m);
    s.asked[name]++;
    s.cv.notify_all();
    s.cv.wait(lk, [&] { return s.hang_on != name; });
    auto it = s.known.find(name);
    if (it == s.known.end()) return false;
    official = name;
    addrs.push_back(it->second);
    return true;
}

std::string machineOf(ZvMachine *m) {
    if (!m) return "refused";
    if (m == AuthPeer::localMachine()) return "this host";
    return m->name().c_str();
}

}  // namespace

class PeerMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        AuthPeer::localMachine();  // this host's record, met before the stand-in counts
        {
            std::lock_guard<std::mutex> g(ns().m);
            ns().known = {{"far", "127.0.8.5"}};
            ns().asked.clear();
            ns().hang_on.clear();
        }
        HostsFile::useSystemLookup(&stand_in);
        // As a daemon has it: the registry resolves through the hosts file too.
        saved_ = Machine::resolveHost;
        Machine::resolveHost = &HostsFile::resolve;
        hosts_ = tmp_.path() + "/hosts";
        writeHosts("127.0.8.2 pm2\n127.0.8.3 pm3\n");
        configure();
    }
    void TearDown() override {
        ns().letGo();
        ZvConfig::install(new ConfigGeneration());
        Machine::resolveHost = saved_;
        HostsFile::useSystemLookup(nullptr);
        ZvClock::release();
    }
    void writeHosts(const std::string &text) { std::ofstream(hosts_) << text; }
    // A re-read: a new generation of the configuration.
    void configure() {
        std::string cfg = "MACHINE_LIST = pm2 far ghost1 ghost2 pm3\nHOSTS_FILE = " + hosts_ + "\n";
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText(cfg.c_str(), "", "pm2");
        ZvConfig::install(g);
    }

    TempDir tmp_{"zv-peer-machine"};
    std::string hosts_;
    Machine::ResolveFcn saved_ = nullptr;
};

TEST_F(PeerMachineTest, AnUnknownAddressAsksTheNameServiceOnlyOnce) {
    EXPECT_EQ(machineOf(AuthPeer::machineForAddress("127.0.8.3")), "pm3");
    EXPECT_EQ(ns().total(), 0) << "a machine the hosts file names waits for no name service";

    EXPECT_EQ(machineOf(AuthPeer::machineForAddress("127.0.8.9")), "this host");
    EXPECT_EQ(ns().count("far"), 1);
    EXPECT_EQ(ns().count("ghost1"), 1);
    EXPECT_EQ(ns().count("ghost2"), 1);
    const int asked = ns().total();

    struct Row {
        const char *addr;
        bool datagram;
        const char *machine;
    };
    // What a connection or a datagram from each address is, as before; none asks again.
    const Row rows[] = {
        {"127.0.8.9", false, "this host"},   // the same unknown loopback address again
        {"127.0.8.10", false, "this host"},  // another one
        {"127.0.8.9", true, "refused"},      // a datagram needs an address of a machine
        {"203.0.113.77", false, "refused"},  // an address of no machine
        {"203.0.113.77", true, "refused"},  {"127.0.8.3", true, "pm3"},  // a machine of the hosts file
        {"127.0.8.5", false, "far"},  // a machine only the name service knows
        {"127.0.8.5", true, "far"},
    };
    for (const Row &r : rows) {
        ZvMachine *m =
            r.datagram ? AuthPeer::configuredMachineForAddress(r.addr) : AuthPeer::machineForAddress(r.addr);
        EXPECT_EQ(machineOf(m), r.machine) << r.addr << (r.datagram ? " (datagram)" : "");
    }
    // The registry asks once for the machine it meets first; the walk asks for nothing.
    EXPECT_LE(ns().total(), asked + 1);
    EXPECT_EQ(ns().count("ghost1"), 1);
    EXPECT_EQ(ns().count("ghost2"), 1);
}

TEST_F(PeerMachineTest, AReReadFindsAChangedAddress) {
    EXPECT_EQ(machineOf(AuthPeer::machineForAddress("127.0.8.16")), "this host");
    ns().answer("far", "127.0.8.16");
    writeHosts("127.0.8.2 pm2\n127.0.8.13 pm3\n");
    EXPECT_EQ(machineOf(AuthPeer::machineForAddress("127.0.8.16")), "this host")
        << "the answer stands until the configuration is read again";
    configure();
    EXPECT_EQ(machineOf(AuthPeer::machineForAddress("127.0.8.16")), "far");
    EXPECT_EQ(machineOf(AuthPeer::machineForAddress("127.0.8.13")), "pm3");
}

TEST_F(PeerMachineTest, AFailureIsAskedAgainOnceItsTimeIsOver) {
    ZvClock::drive();
    EXPECT_EQ(machineOf(AuthPeer::machineForAddress("127.0.8.20")), "this host");
    ASSERT_EQ(ns().count("ghost1"), 1);
    ns().answer("ghost1", "127.0.8.20");
    ZvClock::advance_ms((HostsFile::FAILURE_SECONDS - 1) * 1000LL);
    EXPECT_EQ(machineOf(AuthPeer::machineForAddress("127.0.8.20")), "this host");
    EXPECT_EQ(ns().count("ghost1"), 1);
    ZvClock::advance_ms(1000);
    EXPECT_EQ(machineOf(AuthPeer::machineForAddress("127.0.8.20")), "ghost1");
    EXPECT_EQ(ns().count("far"), 1) << "an answer lasts longer";
    ns().answer("far", "127.0.8.21");
    ZvClock::advance_ms(HostsFile::ANSWER_SECONDS * 1000LL);
    EXPECT_EQ(machineOf(AuthPeer::machineForAddress("127.0.8.21")), "far");
}

TEST_F(PeerMachineTest, ABurstWaitsForOneLookupAndHoldsUpNoOneElse) {
    {
        std::lock_guard<std::mutex> g(ns().m);
        ns().hang_on = "ghost1";
    }
    // A burst of connections from addresses no machine has.
    std::vector<std::string> got(3);
    std::atomic<int> begun{0};
    std::vector<std::thread> burst;
    for (int i = 0; i < 3; i++)
        burst.emplace_back([&got, &begun, i] {
            ConfigHold hold;
            begun++;
            got[i] = machineOf(AuthPeer::machineForAddress(i == 1 ? "127.0.8.31" : "127.0.8.30"));
        });
    ASSERT_TRUE(ns().awaitAsked("ghost1", 1));

    // Meanwhile a known machine is served, and the hosts file and the registry answer.
    EXPECT_EQ(machineOf(AuthPeer::machineForAddress("127.0.8.3")), "pm3");
    EXPECT_EQ(HostsFile::addressOf("pm2"), "127.0.8.2");
    EXPECT_EQ(machineOf(Machine::get_machine("pm2")), "pm2");
    // The others wait for the one lookup rather than ask again (a window in which to see the fault).
    while (begun.load() < 3) std::this_thread::yield();
    EXPECT_FALSE(ns().awaitAsked("ghost1", 2, std::chrono::milliseconds(300)));

    ns().letGo();
    for (auto &t : burst) t.join();
    for (const auto &g : got) EXPECT_EQ(g, "this host");
    EXPECT_EQ(ns().count("ghost1"), 1);
    EXPECT_EQ(ns().count("ghost2"), 1);
}

TEST_F(PeerMachineTest, AReReadIsNotHeldUpByAHangingLookup) {
    {
        std::lock_guard<std::mutex> g(ns().m);
        ns().hang_on = "ghost2";
    }
    std::string got;
    std::thread t([&got] {
        ConfigHold hold;
        got = machineOf(AuthPeer::machineForAddress("127.0.8.40"));
    });
    ASSERT_TRUE(ns().awaitAsked("ghost2", 1));
    writeHosts("127.0.8.2 pm2\n127.0.8.3 pm3\n127.0.8.41 ghost1\n");
    configure();
    EXPECT_EQ(HostsFile::addressOf("ghost1"), "127.0.8.41");
    EXPECT_EQ(machineOf(AuthPeer::machineForAddress("127.0.8.41")), "ghost1");
    ns().letGo();
    t.join();
    EXPECT_EQ(got, "this host");
}
