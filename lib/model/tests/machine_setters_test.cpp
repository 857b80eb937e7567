// The machine record's setters and list operations, and what is left of a consumable resource.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "model/Element.h"
#include "model/ResourceAmountTime.h"
#include "model/ZvMachine.h"
#include "model/ZvMachineConfigHooks.h"
#include "model/ZvResource.h"
#include "model/ZvRunclass.h"
#include "model/ZvRunpolicy.h"

namespace {

// One row of the delay table: `in` goes to the setter and `stored` is what the getter must then
// return, so -2.5 reads back as 0.0 and 3.0 as 3.0.
struct DelayCase {
    double in;
    double stored;
};

class LevelDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(LevelDelay, NeverBelowZero) {
    ZvMachine m("node1");
    // The NaN row matters here: NaN compares false with every number, so a setter that only asked
    // whether the value is below zero would keep it.
    m.set_hierarchical_level_delay(GetParam().in);
    EXPECT_EQ(m.hierarchical_level_delay(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Values, LevelDelay,
                         ::testing::Values(DelayCase{-2.5, 0.0}, DelayCase{0.0, 0.0}, DelayCase{3.0, 3.0},
                                           DelayCase{std::numeric_limits<double>::quiet_NaN(), 0.0},
                                           DelayCase{-std::numeric_limits<double>::infinity(), 0.0}));

// Records the stanzas the machine registers, in place of the configuration reader.
class StanzaLog : public ::testing::Test {
protected:
    // The hooks below are lambdas without captures and cannot reach a fixture object, so what they
    // record lives in function statics that they can name.
    static std::vector<std::pair<std::string, int>> &log() {
        static std::vector<std::pair<std::string, int>> l;
        return l;
    }
    // Counts the calls of both list hooks together; the type check inside each hook tells features
    // from pools.
    static int &lists() {
        static int n = 0;
        return n;
    }
    void SetUp() override {
        // The statics outlive a test, so entries of an earlier one would spoil the sizes and
        // indexes checked here.
        log().clear();
        lists() = 0;
        ZvMachineConfigHooks::add_stanza = [](const string &name, int type) -> Context * {
            log().emplace_back(name.c_str(), type);
            // A record with the reference the caller must release: it goes when released.
            ZvRunclass *rec = new ZvRunclass(name, 0);
            rec->get_ref(nullptr);
            return rec;
        };
        ZvMachineConfigHooks::add_stringlist = [](Element *, int type) {
            EXPECT_EQ(type, ZV_STANZA_FEATURE);
            lists()++;
        };
        ZvMachineConfigHooks::add_intlist = [](Element *, int type) {
            EXPECT_EQ(type, ZV_STANZA_POOL);
            lists()++;
        };
    }
    // The hooks are static and would otherwise stay in place for tests outside this fixture.
    void TearDown() override { ZvMachineConfigHooks::reset(); }

    // Builds a text array element. The caller owns it and must deallocate it.
    static Element *texts(std::initializer_list<const char *> names) {
        Vector<string> v;
        for (const char *n : names) v.insert(string(n));
        return Element::allocate_array(v);
    }
};

TEST_F(StanzaLog, AppendFeatureRegistersOnlyNewNames) {
    ZvMachine m("node1");
    m.append_feature("gpu");
    m.append_feature("gpu");
    m.append_feature("fast");
    ASSERT_EQ(m.feature_list().size(), 2);
    ASSERT_EQ(log().size(), 2u);
    EXPECT_EQ(log()[0], std::make_pair(std::string("gpu"), int(ZV_STANZA_FEATURE)));
    EXPECT_EQ(log()[1].first, "fast");
}

// Unlike features and pools, steps are appended without a search for an equal entry, so the same
// id twice gives two entries.
TEST_F(StanzaLog, AppendStepKeepsDuplicates) {
    ZvMachine m("node1");
    m.append_step("a.1.0");
    m.append_step("a.1.0");
    EXPECT_EQ(m.step_list().size(), 2);
    EXPECT_TRUE(log().empty());
}

TEST_F(StanzaLog, AppendPoolRegistersTheDecimalText) {
    ZvMachine m("node1");
    m.append_pool(12);
    // The second 12 is already listed, so it adds neither an entry nor a stanza; -3 is taken like
    // any other number.
    m.append_pool(12);
    m.append_pool(-3);
    EXPECT_EQ(m.pool_list().size(), 2);
    ASSERT_EQ(log().size(), 2u);
    EXPECT_EQ(log()[0], std::make_pair(std::string("12"), int(ZV_STANZA_POOL)));
    EXPECT_EQ(log()[1].first, "-3");
}

TEST_F(StanzaLog, ListSettersReplaceAppendersAdd) {
    ZvMachine m("node1");
    Element *first = texts({"a", "b"});
    m.set_feature_list(first);
    Element *more = texts({"c"});
    m.append_feature_list(more);
    ASSERT_EQ(m.feature_list().size(), 3);
    Element *again = texts({"z"});
    m.set_feature_list(again);
    ASSERT_EQ(m.feature_list().size(), 1);
    EXPECT_STREQ(m.feature_list()[0].c_str(), "z");
    m.append_feature_list(nullptr);  // nothing, no registration
    m.set_feature_list(nullptr);     // cleared, no registration
    EXPECT_EQ(m.feature_list().size(), 0);
    // Three calls carried an array: set {a, b}, append {c} and set {z}. The two null calls leave
    // the count alone.
    EXPECT_EQ(lists(), 3);

    Vector<int> pools;
    pools.insert(1);
    pools.insert(2);
    Element *p = Element::allocate_array(pools);
    m.set_pool_list(p);
    // The same element is passed a second time: the setter copied its two numbers and did not take
    // the element, so the list grows from 2 to 4.
    m.append_pool_list(p);
    EXPECT_EQ(m.pool_list().size(), 4);
    EXPECT_EQ(lists(), 5);

    // Step lists register nothing.
    Element *steps = texts({"s.1.0", "s.1.1"});
    m.set_step_list(steps);
    m.append_step_list(steps);
    m.append_step_list(nullptr);
    EXPECT_EQ(m.step_list().size(), 4);
    EXPECT_EQ(lists(), 5);
    // Setters and appenders leave the elements with the caller, so each one is freed here, after
    // its last use.
    for (Element *e : {first, more, again, p, steps}) e->deallocate();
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
    // The test keeps its own reference to `c`, because `c` is only merged from and never becomes
    // the machine's current policy; the release at the end balances it.
    c->get_ref(nullptr);
    c->add_runclass(new ZvRunclass("small", 5));
    c->add_runclass(new ZvRunclass("large", 1));
    b->add_runclass(new ZvRunclass("small", 1));
    // Before the merge `b` has small with 1 starter, while `c` has small with 5 and large with 1.
    // Afterwards `b` has two classes, and small has 5.
    m.addCurrentRunpolicy(c);
    ASSERT_EQ(b->runclassCount(), 2);
    EXPECT_EQ(b->get_runclass("small")->starters(), 5);
    // The merged class must name `b` as its policy, since `c` is released at the end of the test
    // while `b` stays with the machine.
    EXPECT_EQ(b->get_runclass("large")->policy(), b);
    EXPECT_TRUE(b->remove_runclass("large"));
    EXPECT_FALSE(b->remove_runclass("large"));
    c->rel_ref(nullptr);
}

struct AvailableCase {
    const char *what;
    unsigned long long total;
    unsigned long long base;
    // Entry i is the change at space i. The type is signed so that a row can give a fall in use;
    // it is cast to unsigned when it is stored.
    std::vector<long long> changes;
    int current, last;
    int maximum_bound;
    unsigned long long expected;
};

class AvailableVirtual : public ::testing::TestWithParam<AvailableCase> {};

// With total 8, base 3 and changes {0, 4}, the use is 3 at space 0 and 7 at space 1, so the
// tightest space leaves 1. With {0, 9} the use is 12, and the answer is 0 instead of a wrapped
// difference. Base 1 with change -2 wraps to a huge unsigned use, which also leaves 0.
TEST_P(AvailableVirtual, NeverWraps) {
    const AvailableCase &c = GetParam();
    ZvResource r("ConsumableCpus", c.total);
    r.usage().setReal(c.base);
    r.usage().setMaximumBound(c.maximum_bound);
    for (size_t s = 0; s < c.changes.size(); s++)
        r.usage().setChange(static_cast<int>(s), static_cast<unsigned long long>(c.changes[s]));
    EXPECT_EQ(r.availableVirtual(c.current, c.last), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Uses, AvailableVirtual,
    ::testing::Values(AvailableCase{"use above total", 8, 10, {}, 0, 0, 1, 0},
                      AvailableCase{"use equals total", 8, 8, {}, 0, 0, 1, 0},
                      AvailableCase{"room now", 8, 3, {}, 0, 0, 1, 5},
                      AvailableCase{"a later space uses more", 8, 3, {0, 4}, 0, 1, 1, 1},
                      AvailableCase{"a later space above the total", 8, 3, {0, 9}, 0, 1, 1, 0},
                      AvailableCase{"use gone below zero reads as a huge use", 8, 1, {-2}, 0, 0, 1, 0}));

TEST(ResourceUse, StepsConsumeAndGiveBack) {
    ResourceAmountTime::reset(0);
    ZvResource r("ConsumableMemory", 100);
    r.consume(30, "a.1.0");
    r.consume(20, "b.1.0");
    r.consume(5, "a.1.0");
    EXPECT_EQ(r.amountUsedByStep("a.1.0"), 35u);
    // The two steps hold 35 and 20, so 45 of 100 is left.
    EXPECT_EQ(r.availableVirtual(), 45u);
    r.release("a.1.0");
    r.release("a.1.0");  // twice: no room appears
    // Only the 20 of b.1.0 is still out. Giving back the 35 a second time would show 115, more
    // than the total.
    EXPECT_EQ(r.availableVirtual(), 80u);
    EXPECT_EQ(r.amountUsedByStep("a.1.0"), 0u);
    // After the release this is 20, what b.1.0 still holds, and not the 55 in use before it.
    EXPECT_EQ(r.get_max_used(), 20u);
    // A reported -1 is a marker and not an amount: it turns isAll on and leaves the total at 0,
    // where a plain cast to unsigned would give a huge total.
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
    // The cases share one machine, filled when the first of them asks for it. They only read it,
    // so their order does not matter.
    static ZvMachine &machine() {
        static ZvMachine m("node3");
        static bool ready = false;
        if (!ready) {
            m.set_architecture("x86_64");
            m.set_cpus(8);
            m.set_real_memory(4096);
            // Larger than 32 bits can hold, so the Disk case fails if the amount is cut on its way
            // to text.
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
    // Fetch hands back an element that the caller must deallocate, and null for an unknown name,
    // which is why the pointer is checked before use.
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
    // The cast selects the overload that takes a name, since fetch also accepts a specification
    // number.
    EXPECT_EQ(m.fetch(static_cast<const char *>(nullptr)), nullptr);
}

TEST(MachineDefaults, InitTakesTheDefaultStanzasValues) {
    ZvMachine m("node4");
    EXPECT_FALSE(m.reInit());  // no defaults read
    ZvMachine defaults("default");
    defaults.machine_mode("batch");
    defaults.max_jobs_scheduled(9);
    // A static pointer to a local object: it must be cleared before `defaults` goes out of scope,
    // or later tests would read a dead machine.
    ZvMachine::default_values = &defaults;
    EXPECT_TRUE(ZvMachine::default_is_initialized());
    EXPECT_TRUE(m.reInit());
    EXPECT_STREQ(m.machine_mode().c_str(), "batch");
    EXPECT_EQ(m.max_jobs_scheduled(), 9);
    // The name is the one value checked here that does not come from the defaults: the machine
    // keeps its own.
    EXPECT_STREQ(m.name().c_str(), "node4");
    ZvMachine::default_values = nullptr;

    // With the hybrid hook answering true, reInit succeeds although no default machine is set.
    ZvMachineConfigHooks::isHybrid = [](int) { return true; };
    ZvMachine h("node5");
    EXPECT_TRUE(h.reInit());
    ZvMachineConfigHooks::reset();
}

}  // namespace
