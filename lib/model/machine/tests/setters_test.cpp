// The machine record's setters and list operations, and what is left of a consumable resource.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "model/core/Element.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvResource.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"

namespace {

struct DelayCase {
    double in;
    double stored;
};

class LevelDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(LevelDelay, NeverBelowZero) {
    ZvMachine m("node1");
    m.set_hierarchical_level_delay(GetParam().in);
    EXPECT_EQ(m.hierarchical_level_delay(), GetParam().stored);
}

// NaN compares false with every number, so a plain test for below zero would let it through. The
// case pins that it is stored as 0, as negative values and minus infinity are.
INSTANTIATE_TEST_SUITE_P(Values, LevelDelay,
                         ::testing::Values(DelayCase{-2.5, 0.0}, DelayCase{0.0, 0.0}, DelayCase{3.0, 3.0},
                                           DelayCase{std::numeric_limits<double>::quiet_NaN(), 0.0},
                                           DelayCase{-std::numeric_limits<double>::infinity(), 0.0}));

// The machine registers the features and pools it names with the configuration in force.
class MachineStanzas : public ::testing::Test {
protected:
    // Each case installs a generation of its own, which drops the stanzas an earlier case
    // registered. At the start gpu is the one named feature, and default supplies the comment a
    // new feature inherits.
    void SetUp() override {
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText("",
                    "default: type = feature\n  comment = any feature\n"
                    "gpu: type = feature\n  comment = graphics\n",
                    "node1");
        ZvConfig::install(g);
    }

    // The labels of the stanzas of a type ("default" left out), in label order.
    static std::vector<std::string> labels(int type) {
        std::vector<std::string> out;
        for (Stanza *s : ZvConfig::select_tree(type)) out.push_back(s->label().c_str());
        return out;
    }
    // The element stays the caller's: the list calls read it without taking it over, so it must be
    // deallocated after its last use.
    static Element *texts(std::initializer_list<const char *> names) {
        Vector<string> v;
        for (const char *n : names) v.insert(string(n));
        return Element::allocate_array(v);
    }
};

TEST_F(MachineStanzas, AppendFeatureRegistersOnlyNewNames) {
    ZvMachine m("node1");
    // Three calls leave two entries, since the second gpu is already in the list. gpu is also
    // configured, so fast is the one stanza that has to be registered.
    m.append_feature("gpu");
    m.append_feature("gpu");
    m.append_feature("fast");
    ASSERT_EQ(m.feature_list().size(), 2);
    EXPECT_EQ(labels(STANZA_FEATURE), (std::vector<std::string>{"fast", "gpu"}));
    // The configured stanza is the one found, not a registered copy; a new one inherits the default.
    EXPECT_STREQ(ZvConfig::find_stanza("gpu", STANZA_FEATURE)->getString("comment").c_str(), "graphics");
    Stanza *fast = ZvConfig::find_stanza("fast", STANZA_FEATURE);
    ASSERT_NE(fast, nullptr);
    EXPECT_STREQ(fast->label().c_str(), "fast");
    EXPECT_STREQ(fast->getString("comment").c_str(), "any feature");

    // A name another machine already registered is not registered twice.
    ZvMachine other("node2");
    other.append_feature("fast");
    EXPECT_EQ(labels(STANZA_FEATURE).size(), 2u);

    // A re-read starts from the files again.
    ConfigGeneration *g = new ConfigGeneration();
    g->loadText("", nullptr, "node1");
    ZvConfig::install(g);
    EXPECT_TRUE(labels(STANZA_FEATURE).empty());
}

TEST_F(MachineStanzas, AppendStepKeepsDuplicatesAndRegistersNothing) {
    ZvMachine m("node1");
    m.append_step("a.1.0");
    m.append_step("a.1.0");
    EXPECT_EQ(m.step_list().size(), 2);
    EXPECT_EQ(labels(STANZA_FEATURE), (std::vector<std::string>{"gpu"}));
    EXPECT_TRUE(labels(STANZA_POOL).empty());
}

TEST_F(MachineStanzas, AppendPoolRegistersTheDecimalText) {
    ZvMachine m("node1");
    m.append_pool(12);
    m.append_pool(12);
    // Labels sort as text, and '-' comes before '1', so "-3" stands ahead of "12".
    m.append_pool(-3);
    EXPECT_EQ(m.pool_list().size(), 2);
    EXPECT_EQ(labels(STANZA_POOL), (std::vector<std::string>{"-3", "12"}));
}

TEST_F(MachineStanzas, ListSettersReplaceAppendersAdd) {
    ZvMachine m("node1");
    Element *first = texts({"a", "b"});
    m.set_feature_list(first);
    Element *more = texts({"c"});
    m.append_feature_list(more);
    ASSERT_EQ(m.feature_list().size(), 3);
    Element *again = texts({"z"});
    // Replacing the list takes a, b and c off the machine but not out of the configuration, so
    // they are still among the labels checked below, next to the configured gpu.
    m.set_feature_list(again);
    ASSERT_EQ(m.feature_list().size(), 1);
    EXPECT_STREQ(m.feature_list()[0].c_str(), "z");
    m.append_feature_list(nullptr);  // nothing, no registration
    m.set_feature_list(nullptr);     // cleared, no registration
    EXPECT_EQ(m.feature_list().size(), 0);
    EXPECT_EQ(labels(STANZA_FEATURE), (std::vector<std::string>{"a", "b", "c", "gpu", "z"}));

    Vector<int> pools;
    pools.insert(1);
    pools.insert(2);
    Element *p = Element::allocate_array(pools);
    m.set_pool_list(p);
    // The same element is used twice and its pools are added twice, 2 + 2 = 4: unlike append_pool,
    // the list form keeps duplicates. Registration still makes one stanza per number.
    m.append_pool_list(p);
    EXPECT_EQ(m.pool_list().size(), 4);
    EXPECT_EQ(labels(STANZA_POOL), (std::vector<std::string>{"1", "2"}));

    // Step lists register nothing.
    Element *steps = texts({"s.1.0", "s.1.1"});
    m.set_step_list(steps);
    m.append_step_list(steps);
    m.append_step_list(nullptr);
    EXPECT_EQ(m.step_list().size(), 4);
    EXPECT_EQ(labels(STANZA_FEATURE).size(), 5u);

    // An element of the wrong kind adds nothing anywhere.
    Element *number = Element::allocate_int(7);
    m.append_feature_list(number);
    EXPECT_EQ(m.feature_list().size(), 0);
    EXPECT_EQ(labels(STANZA_FEATURE).size(), 5u);
    for (Element *e : {first, more, again, p, steps, number}) e->deallocate();
}

// Machines reporting features on several threads while another walks the stanzas: the registered
// stanzas are added under their own lock, so readers see each whole or not at all.
TEST_F(MachineStanzas, ConcurrentRegistrationAndWalks) {
    const int kThreads = 4, kNames = 200;
    std::atomic<bool> done{false};
    std::thread walker([&] {
        while (!done.load()) {
            for (Stanza *s : ZvConfig::select_tree(STANZA_FEATURE)) ASSERT_FALSE(s->label().empty());
            ASSERT_NE(ZvConfig::find_stanza("f0-0", STANZA_FEATURE), nullptr);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; t++)
        writers.emplace_back([t] {
            ZvMachine m(string("node") + string(t));
            // k fixes the suffix, so k = 4 gives f4-1 on each thread. That makes 200 names, which
            // with the configured gpu are the 201 stanzas checked at the end.
            for (int k = 0; k < kNames; k++) m.append_feature(string("f") + string(k) + "-" + string(k % 3));
        });
    for (std::thread &w : writers) w.join();
    done = true;
    walker.join();
    // Every thread named the same features: each is registered once.
    EXPECT_EQ(labels(STANZA_FEATURE).size(), static_cast<size_t>(kNames) + 1);
}

// A node's reports each bring a new policy: each keeps the one it replaced, never the older ones.
TEST(MachineRunpolicy, OnlyTheLastReplacedPolicyIsKept) {
    ZvMachine m("node1");
    std::vector<ZvRunpolicy *> p;
    for (int i = 0; i < 4; i++) {
        p.push_back(new ZvRunpolicy);
        // The test's own reference keeps a policy readable after the machine lets it go; the
        // rel_ref loop at the end gives it back.
        p.back()->get_ref(nullptr);
        m.setCurrentRunpolicy(p.back());
    }
    // Setting p[3] makes p[2] its previous and cuts p[2] loose from p[1], so the chain stays one
    // step long.
    EXPECT_EQ(p[3]->previous(), p[2]);
    for (int i = 0; i < 3; i++) EXPECT_EQ(p[i]->previous(), nullptr) << i;
    for (ZvRunpolicy *r : p) r->rel_ref(nullptr);
}

TEST(MachineRunpolicy, ReplacedPolicyIsKeptAsPrevious) {
    ZvMachine m("node1");
    ZvRunpolicy *a = new ZvRunpolicy;
    a->max_starters(2);
    a->add_runclass(new ZvRunclass("small", 2));
    m.setCurrentRunpolicy(a);
    EXPECT_EQ(m.max_starters(), 2);
    ZvRunpolicy *b = new ZvRunpolicy;
    m.setCurrentRunpolicy(b);
    EXPECT_EQ(b->previous(), a);
    EXPECT_EQ(m.max_starters(), std::numeric_limits<int>::max());  // no limit set

    // Merging adds the classes it lacks and takes the counts of those it has.
    ZvRunpolicy *c = new ZvRunpolicy;
    // c is merged from and not made current, so the test holds it with a reference of its own
    // until the checks are done.
    c->get_ref(nullptr);
    c->add_runclass(new ZvRunclass("small", 5));
    c->add_runclass(new ZvRunclass("large", 1));
    b->add_runclass(new ZvRunclass("small", 1));
    m.addCurrentRunpolicy(c);
    ASSERT_EQ(b->runclassCount(), 2);
    // The count of small is taken over, so 1 becomes 5 and not 6. large is new to b and must name
    // b as its policy, not c.
    EXPECT_EQ(b->get_runclass("small")->starters(), 5);
    EXPECT_EQ(b->get_runclass("large")->policy(), b);
    EXPECT_TRUE(b->remove_runclass("large"));
    EXPECT_FALSE(b->remove_runclass("large"));
    c->rel_ref(nullptr);
}

// One row: base and changes make up the use, space by space, and expected is the total less the
// use read from current to last. changes is signed so that a row can take the use below zero; the
// test casts it to unsigned.
struct AvailableCase {
    const char *what;
    unsigned long long total;
    unsigned long long base;
    std::vector<long long> changes;
    int current, last;
    int maximum_bound;
    unsigned long long expected;
};

class AvailableVirtual : public ::testing::TestWithParam<AvailableCase> {};

TEST_P(AvailableVirtual, NeverWraps) {
    const AvailableCase &c = GetParam();
    ZvResource r("ConsumableCpus", c.total);
    r.usage().setReal(c.base);
    r.usage().setMaximumBound(c.maximum_bound);
    for (size_t s = 0; s < c.changes.size(); s++)
        r.usage().setChange(static_cast<int>(s), static_cast<unsigned long long>(c.changes[s]));
    EXPECT_EQ(r.availableVirtual(c.current, c.last), c.expected) << c.what;
}

// Changes add up across spaces: base 3 with {0, 4} is 3 and then 7, so the maximum bound leaves 8
// - 7 = 1. With {0, 9} the use reaches 12, and 8 - 12 must give 0, not a wrapped unsigned number.
// In the last row 1 - 2 wraps to the largest unsigned value, which is above the total and leaves
// 0.
INSTANTIATE_TEST_SUITE_P(
    Uses, AvailableVirtual,
    ::testing::Values(AvailableCase{"use above total", 8, 10, {}, 0, 0, 1, 0},
                      AvailableCase{"use equals total", 8, 8, {}, 0, 0, 1, 0},
                      AvailableCase{"room now", 8, 3, {}, 0, 0, 1, 5},
                      AvailableCase{"a later space uses more", 8, 3, {0, 4}, 0, 1, 1, 1},
                      AvailableCase{"a later space above the total", 8, 3, {0, 9}, 0, 1, 1, 0},
                      AvailableCase{"use gone below zero reads as a huge use", 8, 1, {-2}, 0, 0, 1, 0}));

TEST(ResourceUse, StepsConsumeAndGiveBack) {
    // The virtual-space clock is static and shared with other cases, so it is reset before amounts
    // are read without explicit spaces.
    ResourceAmountTime::reset(0);
    ZvResource r("ConsumableMemory", 100);
    r.consume(30, "a.1.0");
    r.consume(20, "b.1.0");
    r.consume(5, "a.1.0");
    // The two uses by a.1.0 add up, 30 + 5 = 35, and with b.1.0 the use is 55, leaving 100 - 55 =
    // 45. A release gives back the step's whole 35 at once, so 100 - 20 = 80 remain.
    EXPECT_EQ(r.amountUsedByStep("a.1.0"), 35u);
    EXPECT_EQ(r.availableVirtual(), 45u);
    r.release("a.1.0");
    r.release("a.1.0");  // twice: no room appears
    EXPECT_EQ(r.availableVirtual(), 80u);
    EXPECT_EQ(r.amountUsedByStep("a.1.0"), 0u);
    EXPECT_EQ(r.get_max_used(), 20u);
    // A reported -1 marks the resource as all and leaves a total of 0; held as an unsigned number,
    // -1 would read as a huge amount.
    r.setReported(-1);
    EXPECT_TRUE(r.isAll());
    EXPECT_EQ(r.total(), 0u);
}

}  // namespace

namespace {

struct VarCase {
    const char *name;
    const char *text;  // the value's text form
};

class MachineVariables : public ::testing::TestWithParam<VarCase> {
protected:
    // Built on first use and shared by the parameter cases, which read it and must not change it.
    // The flag keeps the setup from running again for the next case.
    static ZvMachine &machine() {
        static ZvMachine m("node3");
        static bool ready = false;
        if (!ready) {
            m.set_architecture("x86_64");
            m.set_cpus(8);
            m.set_real_memory(4096);
            // Too large for a 32-bit int, so a value cut on its way to text would show in the Disk
            // case.
            m.set_disk(123456789012LL);
            m.append_feature("gpu");
            m.append_feature("ssd");
            m.set_startd_state("Idle");
            ready = true;
        }
        return m;
    }
};

TEST_P(MachineVariables, ReadByNameWithoutCase) {
    Element *e = machine().fetch(GetParam().name);
    ASSERT_NE(e, nullptr) << GetParam().name;
    string t;
    e->to_string(t);
    EXPECT_STREQ(t.c_str(), GetParam().text) << GetParam().name;
    e->deallocate();
}

INSTANTIATE_TEST_SUITE_P(Names, MachineVariables,
                         ::testing::Values(VarCase{"Machine", "node3"}, VarCase{"ARCH", "x86_64"},
                                           VarCase{"cpus", "8"}, VarCase{"Memory", "4096"},
                                           VarCase{"Disk", "123456789012"}, VarCase{"Feature", "gpu ssd"},
                                           VarCase{"State", "Idle"}));

TEST(MachineVariablesMissing, UnknownNameIsNone) {
    ZvMachine m("node3");
    EXPECT_EQ(m.fetch("NoSuchThing"), nullptr);
    EXPECT_EQ(m.fetch(static_cast<const char *>(nullptr)), nullptr);
}

TEST(MachineDefaults, InitTakesTheDefaultStanzasValues) {
    ZvMachine m("node4");
    EXPECT_FALSE(m.reInit());  // no defaults read
    ZvMachine defaults("default");
    defaults.machine_mode("batch");
    defaults.max_jobs_scheduled(9);
    // default_values is a static pointer, here to a local, so it must be cleared before defaults
    // goes out of scope. While it is set, reInit takes the mode and the job limit from it but
    // leaves the machine's own name alone.
    ZvMachine::default_values = &defaults;
    EXPECT_TRUE(m.default_is_initialized());
    EXPECT_TRUE(m.reInit());
    EXPECT_STREQ(m.machine_mode().c_str(), "batch");
    EXPECT_EQ(m.max_jobs_scheduled(), 9);
    EXPECT_STREQ(m.name().c_str(), "node4");
    ZvMachine::default_values = nullptr;
}

}  // namespace
