// The switch-table actions over a step's windows on this node's switch adapters: which adapters
// each one visits, where the load stops, and how its outcome is judged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Step.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvSwitchAdapter.h"
#include "startd/step/SwitchTableActions.h"

namespace {

// An adapter whose table operations answer rc and note each call.
struct CraftedSwitch : ZvSwitchAdapter {
    // Answer of every table operation on this adapter; 0 is success, anything else also fills the
    // error text.
    int rc;
    // Borrowed from the SwitchStep and shared by all its adapters, so the order of calls across
    // adapters can be compared.
    std::vector<std::string> *calls;
    CraftedSwitch(const char *name, int rc, int ready, std::vector<std::string> *calls)
        : rc(rc), calls(calls) {
        adapterName(name);
        // The parameter hides the member function of the same name, hence this->.
        this->ready(ready);
    }
    // One line per call: operation, adapter, protocol and number of entries. "load sn0 MPI 2"
    // means both windows of sn0 came in a single table.
    int note(const char *what, ZvSwitchTable *t, string &err) {
        calls->push_back(std::string(what) + " " + adapterName().c_str() + " " + t->protocol.c_str() + " " +
                         std::to_string(t->entries.size()));
        if (rc) err = string::format("%s refused", adapterName().c_str());
        return rc;
    }
    int loadSwitchTable(Step *, ZvSwitchTable *t, string &err) override { return note("load", t, err); }
    int unloadSwitchTable(Step *, ZvSwitchTable *t, string &err) override { return note("unload", t, err); }
    int cleanSwitchTable(ZvSwitchTable *t, string &err) override { return note("clean", t, err); }
};

// One row's adapter: rc is what its operations answer, ready 0 means it is down.
struct Sw {
    const char *name, *protocol;
    int rc, ready;
};

// A step with two windows on each adapter of the local machine, in the order given, and windows on
// another machine and on a local adapter that is no switch adapter, which no action may visit.
struct SwitchStep {
    ZvMachine *local = new ZvMachine("swt-local");
    ZvMachine *other = new ZvMachine("swt-other");
    Step *step = Step::allocate();
    std::vector<std::string> calls;

    explicit SwitchStep(const std::vector<Sw> &adapters) {
        // These three references are the ones the destructor gives back.
        local->get_ref(nullptr);
        other->get_ref(nullptr);
        step->get_ref(nullptr);
        step->_id = "swt.1.0";
        Node *node = Node::allocate();
        step->nodes->append(node);
        NodeMachineUsage *here = node->addMachine(local);
        NodeMachineUsage *there = node->addMachine(other);
        ZvAdapter *ip = new ZvAdapter("swt-ip");
        local->addAdapter(ip);
        use(here, ip, "MPI", 9);
        for (const Sw &a : adapters) {
            CraftedSwitch *s = new CraftedSwitch(a.name, a.rc, a.ready, &calls);
            local->addAdapter(s);
            // Two windows with one protocol, which is where the 2 at the end of each expected call
            // comes from.
            for (int w : {1, 2}) use(here, s, a.protocol, w);
            // The remote adapter has the same name but a single window and writes to the same
            // list, so a wrong visit would show up as an extra "load sn0 MPI 1".
            CraftedSwitch *far = new CraftedSwitch(a.name, 0, 1, &calls);
            other->addAdapter(far);
            use(there, far, a.protocol, 3);
        }
    }
    ~SwitchStep() {
        step->rel_ref(nullptr);
        local->rel_ref(nullptr);
        other->rel_ref(nullptr);
    }
    // Each window gets a usage record of its own, even when several lie on one adapter.
    static void use(NodeMachineUsage *u, ZvAdapter *a, const char *protocol, int window) {
        ZvAdapterUsage *au = new ZvAdapterUsage();
        au->adapterName(a->adapterName());
        au->protocol(protocol);
        au->subsystem("US");
        au->window(window);
        u->addAdapter(a, au);
    }
};

}  // namespace

TEST(SwitchTableActions, LoadKeepsProtocolsAndStopsOnlyOnAFailureOfAReadyAdapter) {
    struct Row {
        const char *what;
        std::vector<Sw> adapters;
        // 1 when the walk reached the end, 0 when the action stopped it.
        int walked;  // the traversal's answer
        std::vector<std::string> visited;
        std::vector<std::string> protocols;
        // Runs parallel to protocols: 1 once some adapter has loaded that protocol, 0 while none
        // has. In the third row sn0 fails with MPI and sn1 then turns its entry to 1.
        std::vector<int> loaded;
        // lastResult belongs to the last adapter visited, so the 5 of sn0 in the third row gives
        // way to the 0 of sn1. adapterState does not recover in that way: it stays 0 there
        // although sn1 is ready.
        int lastResult, adapterState;
        // Not the same as a nonzero lastResult: the last two rows both end with 4, but only the
        // one whose LAPI was loaded nowhere has failed.
        bool failed;
    } rows[] = {
        {"all load",
         {{"sn0", "MPI", 0, 1}, {"sn1", "LAPI", 0, 1}},
         1,
         {"sn0", "sn1"},
         {"MPI", "LAPI"},
         {1, 1},
         0,
         1,
         false},
        {"ready adapter fails: stop",
         {{"sn0", "MPI", 5, 1}, {"sn1", "MPI", 0, 1}},
         0,
         {"sn0"},
         {"MPI"},
         {0},
         5,
         1,
         true},
        {"adapter down fails, the next loads the protocol",
         {{"sn0", "MPI", 5, 0}, {"sn1", "MPI", 0, 1}},
         1,
         {"sn0", "sn1"},
         {"MPI"},
         {1},
         0,
         0,
         false},
        {"last fails down, its protocol loaded before",
         {{"sn0", "MPI", 0, 1}, {"sn1", "MPI", 4, 0}},
         1,
         {"sn0", "sn1"},
         {"MPI"},
         {1},
         4,
         0,
         false},
        {"last fails down, its protocol never loaded",
         {{"sn0", "MPI", 0, 1}, {"sn1", "LAPI", 4, 0}},
         1,
         {"sn0", "sn1"},
         {"MPI", "LAPI"},
         {1, 0},
         4,
         0,
         true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new step for each row, so the list of calls starts empty.
        SwitchStep s(r.adapters);
        LoadSWT load("test: Load Switch Table");
        EXPECT_EQ(s.step->traverseSwitchAdapters(load, s.local), r.walked);
        std::vector<std::string> want;
        for (const std::string &v : r.visited) {
            // Looks up the protocol by adapter name, so names must be unique within a row or one
            // visit would be expected twice.
            for (const Sw &a : r.adapters)
                if (v == a.name) want.push_back("load " + v + " " + a.protocol + " 2");
        }
        EXPECT_EQ(s.calls, want);
        std::vector<std::string> protocols(load.protocols.begin(), load.protocols.end());
        EXPECT_EQ(protocols, r.protocols);
        EXPECT_EQ(load.loaded, r.loaded);
        EXPECT_EQ(load.lastResult, r.lastResult);
        EXPECT_EQ(load.adapterState, r.adapterState);
        EXPECT_EQ(load.failed(), r.failed);
        // A failure gives the reason the step is rejected with.
        if (r.failed) {
            EXPECT_FALSE(load.errorMessage.empty());
        }
    }
}

TEST(SwitchTableActions, UnloadAndCleanVisitEveryAdapterAndKeepTheLastResult) {
    // The two adapters swap results: with 0 the first answers 3 and the second 0, with 3 the
    // reverse. A failure of the first must neither stop the walk nor survive as the result.
    for (int lastRc : {0, 3}) {
        SCOPED_TRACE(lastRc);
        SwitchStep s({{"sn0", "MPI", 3 - lastRc, 1}, {"sn1", "LAPI", lastRc, 1}});
        UnloadSWT unload("test: Unload Switch Table");
        EXPECT_EQ(s.step->traverseSwitchAdapters(unload, s.local), 1);
        EXPECT_EQ(unload.lastResult, lastRc);
        CleanSWT clean("test StartdStep");
        EXPECT_EQ(s.step->traverseSwitchAdapters(clean, s.local), 1);
        EXPECT_EQ(clean.lastResult, lastRc);
        // Both walks write to one list, so this also checks that each passes the adapters in the
        // order they were added.
        EXPECT_EQ(s.calls, (std::vector<std::string>{"unload sn0 MPI 2", "unload sn1 LAPI 2",
                                                     "clean sn0 MPI 2", "clean sn1 LAPI 2"}));
    }
}

TEST(SwitchTableActions, AStepWithoutWindowsOrMachineVisitsNothing) {
    // With no switch adapters given, the local machine still has swt-ip with its window, which the
    // walk has to pass over.
    SwitchStep s({});
    LoadSWT load("test");
    EXPECT_EQ(s.step->traverseSwitchAdapters(load, s.local), 1);
    // A null machine is a valid argument and counts as a finished walk.
    EXPECT_EQ(s.step->traverseSwitchAdapters(load, nullptr), 1);
    EXPECT_TRUE(s.calls.empty());
    EXPECT_TRUE(load.protocols.empty());
    // No protocol asked for means none left unloaded, so an empty load is no failure.
    EXPECT_FALSE(load.failed());
}
