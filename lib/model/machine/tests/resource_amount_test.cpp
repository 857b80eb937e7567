// Resource amounts over virtual spaces: the reading rules the planners depend on.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "model/machine/ResourceAmount.h"
#include "model/machine/ResourceAmountTime.h"
#include "util/BitArray.h"

namespace {

// Puts the virtual-space clock where a case wants it and back to "now" afterwards.
class VirtualClock : public ::testing::Test {
protected:
    void SetUp() override { ResourceAmountTime::reset(1000); }
    void TearDown() override { ResourceAmountTime::reset(0); }
    static void at(int current, int last, int number) {
        ResourceAmountTime::currentVirtualSpace = current;
        ResourceAmountTime::lastInterferingVirtualSpace = last;
        ResourceAmountTime::numberVirtualSpaces = number;
    }
};

struct IntCase {
    const char *what;
    int current, last;
    int base;
    std::vector<int> changes;
    int maximum_bound;
    int expected;
};

class IntVirtual : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntVirtual, ReadsTheBoundedAmount) {
    const IntCase &c = GetParam();
    ResourceAmount<int> a(c.base, c.maximum_bound);
    for (size_t s = 0; s < c.changes.size(); s++) a.setChange(static_cast<int>(s), c.changes[s]);
    EXPECT_EQ(a.getVirtual(c.current, c.last), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Spaces, IntVirtual,
    ::testing::Values(IntCase{"current is last", 2, 2, 10, {1, 2, 3}, 1, 16},
                      IntCase{"maximum over later spaces", 0, 2, 10, {1, 5, -20}, 1, 16},
                      IntCase{"minimum over later spaces", 0, 2, 10, {1, 5, -20}, 0, -4},
                      IntCase{"no space before 0", -1, -1, 7, {1, 2}, 1, 7},
                      IntCase{"later spaces never written count as no change", 0, 4, 3, {2}, 0, 5},
                      IntCase{"default record reads 0", 0, 1, 0, {}, 1, 0}));

TEST(ResourceAmountLayout, DefaultsOfANewAmount) {
    ResourceAmount<int> a;
    EXPECT_EQ(a.real(), 0);
    EXPECT_EQ(a.numberChanges(), 2);
    EXPECT_EQ(a.changes().capacity(), 2);
    EXPECT_EQ(a.changes().increment(), 3);
    EXPECT_EQ(a.requirement(), 0);
    EXPECT_EQ(a.marked(), 0);
    EXPECT_EQ(a.maximumBound(), 1);
}

TEST_F(VirtualClock, RealChangeStopsAfterTheLastInterferingSpace) {
    at(0, 0, 3);
    ResourceAmount<int> a(4);
    a.realChange(1);
    EXPECT_EQ(a.real(), 5);
    EXPECT_EQ(a.valueAt(0), 5);
    EXPECT_EQ(a.valueAt(2), 4);  // the future keeps its value
    // With no space after the last one every space moves and no change is written.
    at(0, 0, 1);
    ResourceAmount<int> b(4);
    b.realChange(1);
    EXPECT_EQ(b.valueAt(1), 5);
    EXPECT_EQ(b.change(1), 0);
}

TEST_F(VirtualClock, VirtualChangeCoversCurrentToLast) {
    at(1, 2, 4);
    ResourceAmount<int> a(10);
    a.virtualChange(3);
    EXPECT_EQ(a.valueAt(0), 10);
    EXPECT_EQ(a.valueAt(1), 13);
    EXPECT_EQ(a.valueAt(2), 13);
    EXPECT_EQ(a.valueAt(3), 10);
    a.initializeVirtual(2);
    EXPECT_EQ(a.change(3), 0);
    EXPECT_EQ(a.change(1), 3);
    a.initializeVirtual(9);  // past the spaces: nothing
    EXPECT_EQ(a.change(1), 3);
    a.initializeVirtual(0);
    EXPECT_EQ(a.valueAt(3), 10);
}

TEST_F(VirtualClock, UnsignedUseIsModularNotClamped) {
    at(0, 1, 2);
    ResourceAmountUnsigned<unsigned long long, long long> u(5);
    u.setChange(1, static_cast<unsigned long long>(-2));
    u.setRequirement(-3);
    EXPECT_EQ(u.getVirtual(), 5u);  // maximum bound: 3 is below 5
    u.setMaximumBound(0);
    EXPECT_EQ(u.getVirtual(), 3u);
    EXPECT_EQ(u.requirement(), -3);
}

TEST_F(VirtualClock, TraceTextShowsClockRealChangesAndRequirement) {
    at(1, 1, 2);
    ResourceAmount<int> a(2);
    a.setChange(1, -1);
    a.setRequirement(4);
    EXPECT_STREQ(a.to_string().c_str(),
                 "Current virtualSpace : 1\nAmount Real : 2\nVirtual Space : 0 -1 \namountRequirement4\n");
}

TEST_F(VirtualClock, TimesPerSpace) {
    EXPECT_EQ(ResourceAmountTime::timeAt(0), 1000);
    EXPECT_EQ(ResourceAmountTime::timeAt(1), ResourceAmountTime::NO_TIME);
    ResourceAmountTime::setTimeAt(3, 5000);
    EXPECT_EQ(ResourceAmountTime::timeAt(2), ResourceAmountTime::NO_TIME);
    EXPECT_EQ(ResourceAmountTime::timeAt(3), 5000);
}

BitArray cpus(std::initializer_list<int> members) {
    BitArray b(8);
    for (int i : members) b.set(i);
    return b;
}

TEST(ResourceAmountEnhBits, BoundsBySetOrder) {
    ResourceAmountEnh<BitArray> e;
    e.setValue(0, cpus({0}));
    e.setValue(1, cpus({0, 1, 2}));
    e.setValue(2, cpus({3}));
    EXPECT_TRUE(e.getVirtual(0, 0) == cpus({0}));
    EXPECT_TRUE(e.getVirtual(-1, -1) == cpus({0}));      // a negative space reads space 0
    EXPECT_TRUE(e.getVirtual(0, 2) == cpus({0, 1, 2}));  // maximum: the largest set seen
    e.setMaximumBound(0);
    // Minimum: a set that is not greater replaces the current one; {3} sorts after {0} with one
    // member each, so {0} stays against it, and {0,1,2} is greater too.
    EXPECT_TRUE(e.getVirtual(0, 2) == cpus({0}));
    EXPECT_TRUE(e.getVirtual(1, 2) == cpus({3}));
}

}  // namespace
