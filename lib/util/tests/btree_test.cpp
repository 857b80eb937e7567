/*
 * Checks a B-tree of int pointers by driving it through path objects that remember a place in the
 * tree. A locate call sets the place, and the insert, delete or step that follows acts there, so
 * the tests pair a locate with what comes next. The tree stores the addresses it is given, so the
 * ints must outlive it and keep their values. A large random run is compared with std::map, and
 * smaller tests pin down gaps, separate paths and the empty tree.
 */
#include "util/BTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "util/BT_Path.h"

namespace {

// Orders by comparing instead of subtracting, which could overflow for ints of opposite sign. The
// tree's element comes first and the searched key second.
int int_compare(void *element, void *key) {
    int a = *static_cast<int *>(element), b = *static_cast<int *>(key);
    return a < b ? -1 : a > b ? 1 : 0;
}

struct TreeShape {
    int fanout, min_fill;
};

class BTreeRandom : public ::testing::TestWithParam<TreeShape> {};

// Thousands of keys in random order, removed in another random order, against std::map; the tree's
// own rules and both walk directions are checked as it grows and shrinks through splits and merges.
TEST_P(BTreeRandom, MatchesAnOrderedMap) {
    BTree tree(GetParam().fanout, -1, 0, 0, 0, 0, GetParam().min_fill, GetParam().min_fill, int_compare);
    BT_Path path(&tree);
    const int N = 5000;
    // Sized once and shuffled before the first insertion, because the tree and the map keep
    // addresses into this vector. The keys are distinct multiples of 3, from 0 to 14997.
    std::vector<int> keys(N);
    for (int i = 0; i < N; i++) keys[i] = i * 3;
    std::mt19937 rng(12345);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::map<int, int *> ref;

    // Compares addresses, not numbers, so an equal key held at another address would fail. A walk
    // that ends early is caught after its loop, one that runs long inside it. It moves the shared
    // path, so a locate must follow before the next insert or delete.
    auto walk_matches = [&]() {
        auto it = ref.begin();
        for (void *e = path.locate_first(); e; e = path.locate_next(), ++it) {
            if (it == ref.end() || e != it->second) return false;
        }
        if (it != ref.end()) return false;
        auto rit = ref.rbegin();
        for (void *e = path.locate_last(); e; e = path.locate_previous(), ++rit) {
            if (rit == ref.rend() || e != rit->second) return false;
        }
        return rit == ref.rend();
    };

    for (int i = 0; i < N; i++) {
        int *k = &keys[i];
        // The miss is needed as well as checked: it leaves the path at the gap where the insertion
        // goes.
        ASSERT_EQ(path.locate_value(k), nullptr);
        ASSERT_EQ(path.insert_element(k), 1);
        ref[*k] = k;
        int dup = *k;
        ASSERT_EQ(path.locate_value(&dup), k);
        ASSERT_EQ(path.insert_element(&dup), 0);  // the path is at an element, not a gap
        if (i % 997 == 0) {
            ASSERT_EQ(tree.check(), 0);
            ASSERT_TRUE(walk_matches());
        }
    }
    EXPECT_EQ(tree.count(), N);
    EXPECT_EQ(tree.check(), 0);
    EXPECT_GE(tree.depth(), 1);
    EXPECT_TRUE(walk_matches());

    std::vector<int> order(keys);  // the tree points into keys, which must stay as they are
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < N; i++) {
        int probe = order[i];
        ASSERT_NE(path.locate_value(&probe), nullptr);
        // Takes out the element the locate just found. After the miss that follows, the path is at
        // a gap, so a second delete returns 0.
        ASSERT_EQ(path.delete_element(), 1);
        ref.erase(probe);
        ASSERT_EQ(path.locate_value(&probe), nullptr);
        ASSERT_EQ(path.delete_element(), 0);
        if (i % 997 == 0) {
            ASSERT_EQ(tree.check(), 0);
            ASSERT_TRUE(walk_matches());
        }
        ASSERT_EQ(tree.count(), N - i - 1);
    }
    EXPECT_EQ(tree.depth(), -1);
    EXPECT_EQ(path.locate_first(), nullptr);
}

// The last shape asks for a minimum fill of 100, far above its fanout of 4, and must still pass
// the same checks.
INSTANTIATE_TEST_SUITE_P(Shapes, BTreeRandom,
                         ::testing::Values(TreeShape{64, 32}, TreeShape{32, 16}, TreeShape{3, 2},
                                           TreeShape{5, 3}, TreeShape{4, 100}));

// Holds the multiples of 10 from 0 to 390. The tree is declared before the path, which takes its
// address on construction.
class BTreeSmall : public ::testing::Test {
protected:
    BTree tree{4, 2, int_compare};
    BT_Path path{&tree};
    int values[40];
    void SetUp() override {
        for (int i = 0; i < 40; i++) {
            values[i] = i * 10;
            path.locate_value(&values[i]);
            path.insert_element(&values[i]);
        }
    }
};

// Probes fall halfway between elements: from 5 the next is 10 and the previous 0. At -5 nothing
// precedes, and at 395 nothing follows.
TEST_F(BTreeSmall, GapsStepToTheirNeighbours) {
    for (int probe = -5; probe <= 400; probe += 10) {
        int key = probe;
        ASSERT_EQ(path.locate_value(&key), nullptr);
        void *next = path.locate_next();
        if (probe > 390)
            EXPECT_EQ(next, nullptr);
        else
            EXPECT_EQ(*static_cast<int *>(next), probe + 5);
        // Located again because the step above moved the path off the gap.
        path.locate_value(&key);
        void *prev = path.locate_previous();
        if (probe < 0)
            EXPECT_EQ(prev, nullptr);
        else
            EXPECT_EQ(*static_cast<int *>(prev), probe - 5);
    }
}

TEST_F(BTreeSmall, CallerPathsAreIndependentAndGoStaleOnChange) {
    BT_Path::Path mine, theirs;
    int key = 200;
    EXPECT_EQ(path.locate_value(mine, &key), &values[20]);
    EXPECT_EQ(path.locate_first(theirs), &values[0]);
    EXPECT_EQ(path.locate_next(mine), &values[21]);
    EXPECT_EQ(path.locate_next(theirs), &values[1]);
    EXPECT_EQ(path.position, -1);  // the own path was not used

    int extra = 205;
    BT_Path::Path ins;
    ASSERT_EQ(path.locate_value(ins, &extra), nullptr);
    ASSERT_EQ(path.insert_element(ins, &extra), 1);
    EXPECT_EQ(path.locate_next(mine), nullptr);  // older paths no longer move
    EXPECT_EQ(path.insert_element(theirs, &extra), 0);
    EXPECT_EQ(path.locate_next(mine), nullptr);
    // A fresh locate works on the changed tree, even though another path made the change.
    EXPECT_EQ(path.locate_value(&extra), &extra);
    EXPECT_GE(path.position, 0);
    EXPECT_EQ(tree.count(), 41);
}

TEST(BTree, EmptyTree) {
    BTree tree(64, 32, int_compare);
    BT_Path path(&tree);
    int k = 1;
    EXPECT_EQ(path.locate_first(), nullptr);
    EXPECT_EQ(path.locate_last(), nullptr);
    EXPECT_EQ(path.locate_value(&k), nullptr);
    EXPECT_EQ(path.locate_next(), nullptr);
    EXPECT_EQ(path.locate_previous(), nullptr);
    EXPECT_EQ(path.delete_element(), 0);
    // The insertion needs a located gap, so the key is looked up again after the failed delete.
    EXPECT_EQ(path.locate_value(&k), nullptr);
    EXPECT_EQ(path.insert_element(&k), 1);
    EXPECT_EQ(path.locate_first(), &k);
    EXPECT_EQ(path.locate_next(), nullptr);
    EXPECT_EQ(tree.check(), 0);
}

}  // namespace
