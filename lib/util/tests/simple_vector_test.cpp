/*
 * Fixes the rules by which the growable arrays store, count and enlarge their slots. Capacity is
 * the number of slots and size the number counted as filled. A write at or past the capacity
 * enlarges the array to that index plus the increment, and an increment of 0 forbids growth.
 * Mutable indexing can raise the size, while data() and const access leave it alone. Insertion,
 * resizing, appending and handing over storage are tested against these rules, and the main cases
 * are repeated for the second array type.
 */
#include <gtest/gtest.h>

#include "text/zvstring.h"
#include "util/BitArray.h"
#include "util/SimpleVector.h"
#include "util/VectorArray.h"

namespace {

// One write through the index operator: the array it starts from, and the capacity, size and slot
// expected afterwards.
struct GrowCase {
    const char *name;
    int capacity, increment;
    int index;
    int want_capacity, want_count;
    int want_slot;  // slot that received the write, -1 when none of the array's did
};

class GrowingAccess : public ::testing::TestWithParam<GrowCase> {};

TEST_P(GrowingAccess, WriteLandsWhereTheRulesSay) {
    const GrowCase &c = GetParam();
    SimpleVector<int> v(c.capacity, c.increment);
    // data() fills the slots without touching the size, so the size checked below comes from the
    // one indexed write.
    for (int i = 0; i < c.capacity; i++) v.data()[i] = 100 + i;
    v[c.index] = 42;
    EXPECT_EQ(v.capacity(), c.want_capacity);
    EXPECT_EQ(v.size(), c.want_count);
    // Reads go through a const reference because the mutable operator could itself raise the size.
    const SimpleVector<int> &cv = v;
    for (int i = 0; i < v.capacity(); i++) {
        // While the capacity is unchanged, the other slots must still hold 100 + i. After growth
        // just the written slot is compared.
        if (i == c.want_slot) {
            EXPECT_EQ(cv[i], 42) << "slot " << i;
        } else if (i < c.capacity && v.capacity() == c.capacity) {
            EXPECT_EQ(cv[i], 100 + i) << "slot " << i;
        }
    }
}

// An empty array written at 7 grows to 7 + 5 = 12 slots and counts 8. Index 4 in 4 slots gives 4 +
// 5 = 9 slots and counts 5. An index that cannot be served is redirected without raising the size:
// -1 goes to slot 0, and 4 in a fixed array of 4 overwrites slot 3. With no slots to redirect to,
// the array stays empty.
INSTANTIATE_TEST_SUITE_P(Table, GrowingAccess,
                         ::testing::Values(GrowCase{"EmptyWrittenAtSeven", 0, 5, 7, 12, 8, 7},
                                           GrowCase{"IndexEqualToCapacityGrows", 4, 5, 4, 9, 5, 4},
                                           GrowCase{"InsideCapacity", 4, 5, 2, 4, 3, 2},
                                           GrowCase{"MinusOneIsSlotZero", 4, 5, -1, 4, 0, 0},
                                           GrowCase{"NoIncrementLastSlot", 4, 0, 3, 4, 4, 3},
                                           GrowCase{"NoIncrementPastEndLandsInLastSlot", 4, 0, 4, 4, 0, 3},
                                           GrowCase{"NoStorageNoIncrementTouchesNothing", 0, 0, 0, 0, 0, -1},
                                           GrowCase{"NoStorageNegativeIndex", 0, 5, -1, 0, 0, -1}),
                         [](const ::testing::TestParamInfo<GrowCase> &i) { return i.param.name; });

// resize sets the size and returns it, or returns -1 when it refuses. A request equal to the
// capacity already needs growth, so asking for cap with an increment of 3 gives cap + 3 slots.
TEST(SimpleVector, ResizeRules) {
    SimpleVector<int> v(4, 0);
    EXPECT_EQ(v.resize(4), -1);  // equal to the capacity needs growth, which is not allowed
    EXPECT_EQ(v.resize(-1), -1);
    EXPECT_EQ(v.capacity(), 4);

    SimpleVector<int> w(0, 3);
    for (int i = 0; i < 6; i++) w.insert(i);
    EXPECT_EQ(w.resize(2), 2);
    EXPECT_EQ(w.size(), 2);
    EXPECT_EQ(w.resize(5), 5);  // the later elements were kept in their slots
    EXPECT_EQ(w[4], 4);
    int cap = w.capacity();
    EXPECT_EQ(w.resize(cap), cap);
    EXPECT_EQ(w.capacity(), cap + 3);
    EXPECT_EQ(w[0], 0);
}

// The first insertion writes index 0, so the capacity becomes 0 + 5; the sixth writes index 5 and
// makes it 5 + 5 = 10. The return value is the index used, or -1 when there is no room.
TEST(SimpleVector, InsertGrowsByIncrementAndRefusesWhenItCannot) {
    SimpleVector<int> v(0, 5);
    EXPECT_EQ(v.insert(7), 0);
    EXPECT_EQ(v.capacity(), 5);
    for (int i = 1; i < 5; i++) EXPECT_EQ(v.insert(i), i);
    EXPECT_EQ(v.insert(9), 5);
    EXPECT_EQ(v.capacity(), 10);

    // A full array that cannot grow keeps its last element.
    SimpleVector<int> f(2, 0);
    EXPECT_EQ(f.insert(1), 0);
    EXPECT_EQ(f.insert(2), 1);
    EXPECT_EQ(f.insert(3), -1);
    EXPECT_EQ(f.size(), 2);
    EXPECT_EQ(f[1], 2);
}

// remove shifts later elements down and keeps their order: 10, 11, 12 without the first is 11, 12.
// fast_remove moves the last element into the hole instead, so 0, 1, 2 becomes 2, 1. Use it where
// order does not matter.
TEST(SimpleVector, RemoveAndFastRemove) {
    SimpleVector<int> v;
    for (int i = 0; i < 4; i++) v.insert(10 + i);
    EXPECT_EQ(v.remove(4), -1);
    EXPECT_EQ(v.remove(-1), -1);
    EXPECT_EQ(v.remove(3), 0);  // the last one: only the count drops
    EXPECT_EQ(v.size(), 3);
    EXPECT_EQ(v.remove(0), 0);
    ASSERT_EQ(v.size(), 2);
    EXPECT_EQ(v[0], 11);
    EXPECT_EQ(v[1], 12);

    SimpleVector<int> f;
    for (int i = 0; i < 3; i++) f.insert(i);
    EXPECT_EQ(f.fast_remove(0), 0);
    ASSERT_EQ(f.size(), 2);
    EXPECT_EQ(f[0], 2);
    EXPECT_EQ(f[1], 1);
    // The last element leaves no hole to fill, so the size drops and the rest stays put.
    EXPECT_EQ(f.fast_remove(1), 0);
    EXPECT_EQ(f.size(), 1);
    EXPECT_EQ(f[0], 2);
    SimpleVector<int> empty;
    EXPECT_EQ(empty.fast_remove(0), -1);
    EXPECT_EQ(empty.remove(0), -1);
}

// Returns 0 for a match, like an ordinary comparison function, but is not symmetric, so swapped
// arguments would show in the result.
int first_minus_second(const int &probe, const int &element) { return probe > element ? 0 : 1; }

// find answers 1 or 0, while locate gives the first matching index from the start position, or -1.
// In 5, 3, 5, 8 a search for 5 from index 1 gives 2.
TEST(SimpleVector, FindAndLocate) {
    SimpleVector<int> v;
    for (int x : {5, 3, 5, 8}) v.insert(x);
    EXPECT_EQ(v.locate(5, 0), 0);
    EXPECT_EQ(v.locate(5, 1), 2);
    EXPECT_EQ(v.locate(5, 3), -1);
    EXPECT_EQ(v.locate(5, 4), -1);  // start at the count, although index 0 matches
    EXPECT_EQ(v.find(8), 1);
    EXPECT_EQ(v.find(9), 0);
    EXPECT_EQ(SimpleVector<int>().find(0), 0);
    // The probe is always the first argument: "probe > element" matches 3 for probe 4, nothing for 3.
    EXPECT_EQ(v.find(4, first_minus_second), 1);
    // With the arguments swapped, 5 > 4 would match at index 0 and the result would be 0 instead
    // of 1.
    EXPECT_EQ(v.locate(4, 0, first_minus_second), 1);
    EXPECT_EQ(v.find(3, first_minus_second), 0);
}

TEST(SimpleVector, StringsMatchByTextAndAppendWholeArrays) {
    SimpleVector<string> a(0, 2), b(0, 5);
    a.insert("alpha");
    a.insert("beta");
    b.insert("gamma");
    b.insert("beta");
    b.insert("delta");
    EXPECT_EQ(a.find(string("beta")), 1);
    EXPECT_EQ(a.find(string("")), 0);
    // Searching for a whole array succeeds when the two share an element, here beta.
    EXPECT_EQ(a.find(b), 1);
    SimpleVector<string> c;
    c.insert("omega");
    EXPECT_EQ(a.find(c), 0);

    a.insert(b);  // grows once
    ASSERT_EQ(a.size(), 5);
    EXPECT_EQ(a.capacity(), 4 + 2);  // last index written first, plus the increment
    const char *want[] = {"alpha", "beta", "gamma", "beta", "delta"};
    for (int i = 0; i < 5; i++) EXPECT_STREQ(a[i].c_str(), want[i]);

    // The last new index is 9, beyond the 6 slots, so growth is needed during the append. The 5
    // elements present at the start must be added once, with their text intact.
    a.insert(a);  // into itself: the storage grows while its elements are read
    ASSERT_EQ(a.size(), 10);
    for (int i = 0; i < 10; i++) EXPECT_STREQ(a[i].c_str(), want[i % 5]);
}

TEST(SimpleVector, ConstAccessIsBoundedByCapacity) {
    SimpleVector<int> v(6, 5);
    for (int i = 0; i < 6; i++) v.data()[i] = i * 10;
    // Lowers the size to 2 but leaves slots 2 to 5 in place, which the read of slot 4 relies on.
    v.resize(2);
    const SimpleVector<int> &c = v;
    EXPECT_EQ(c[4], 40);  // between count and capacity: that slot
    EXPECT_EQ(c[6], 0);   // past the capacity: slot 0
    EXPECT_EQ(c[-3], 0);
    EXPECT_EQ(v.size(), 2);
}

// Plain assignment copies the elements, so a later change to a does not reach b. assign instead
// hands the elements and the increment to the target, which loses what it held, and leaves the
// source empty but with its increment.
TEST(SimpleVector, CopyAssignAndClear) {
    SimpleVector<string> a(0, 3);
    a.insert("one");
    a.insert("two");
    SimpleVector<string> b;
    b = a;
    EXPECT_EQ(b.size(), 2);
    EXPECT_EQ(b.capacity(), a.capacity());
    EXPECT_EQ(b.increment(), 3);
    a[0] = "changed";
    EXPECT_STREQ(b[0].c_str(), "one");
    b = b;
    EXPECT_EQ(b.size(), 2);

    SimpleVector<string> target(4, 7);
    target.insert("old");
    a.assign(&target);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(a.increment(), 3);
    EXPECT_EQ(target.size(), 2);
    EXPECT_EQ(target.increment(), 3);
    EXPECT_STREQ(target[0].c_str(), "changed");
    a.insert("again");  // the source can be filled again
    EXPECT_EQ(a.size(), 1);
    // Growth starts afresh after the hand-over: index 0 plus the increment of 3.
    EXPECT_EQ(a.capacity(), 3);

    SimpleVector<int> other;
    other.insert(1);
    a.assign(&other);  // another element type: refused, nothing moves
    EXPECT_EQ(a.size(), 1);
    EXPECT_EQ(other.size(), 1);

    target.clear();
    EXPECT_EQ(target.size(), 0);
    EXPECT_EQ(target.capacity(), 0);
    EXPECT_EQ(target.increment(), 3);
}

// Writing index 3 of an empty vector creates slots 0 to 2 without a write to them, so they show
// what a fresh element looks like. A nested vector starts with no slots and an increment of 5, and
// can therefore grow.
TEST(SimpleVector, ClassElementsStartInTheirDefaultState) {
    SimpleVector<BitArray> v;
    v[3].resize(10);
    v[3].set(4);
    EXPECT_EQ(v.size(), 4);
    EXPECT_EQ(v[0].size(), 0);
    EXPECT_EQ(v[0].ones(), 0);
    EXPECT_TRUE(v[3].test(4));
    SimpleVector<SimpleVector<int>> nested;
    EXPECT_EQ(nested[2].capacity(), 0);
    EXPECT_EQ(nested[2].increment(), 5);
}

TEST(VectorArray, SameGrowthRules) {
    VectorArray<int *> a(0, 5);
    int x = 1, y = 2;
    EXPECT_EQ(a.insert(&x), 0);
    // The capacity was 5 after the first insertion; index 7 takes it to 7 + 5 = 12, and the
    // earlier element must survive the growth.
    a[7] = &y;
    EXPECT_EQ(a.size(), 8);
    EXPECT_EQ(a.capacity(), 12);
    EXPECT_EQ(a[0], &x);
    a.clear();
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.insert(&y), 0);

    // Without an increment a full array refuses the insertion and keeps its last element. A resize
    // to exactly the capacity fails too, since that would need growth.
    VectorArray<int> fixed(2, 0);
    fixed.insert(1);
    fixed.insert(2);
    EXPECT_EQ(fixed.insert(3), -1);
    EXPECT_EQ(fixed[1], 2);
    EXPECT_EQ(fixed.resize(2), -1);
}

}  // namespace
