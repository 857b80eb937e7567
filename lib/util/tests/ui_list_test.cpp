#include <gtest/gtest.h>

#include <vector>

#include "util/AttributedList.h"
#include "util/Set.h"
#include "util/UiList.h"

namespace {

// A list of pointers into a fixed array, so the test can name elements by index.
class UiListTest : public ::testing::Test {
protected:
    int items[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    UiList<int> list;
    UiLink<int> *cur = nullptr;

    void fill(int n) {
        for (int i = 0; i < n; i++) list.insert_last(&items[i], cur);
        cur = nullptr;
    }
    std::vector<int> contents(UiList<int> &l) {
        std::vector<int> out;
        UiLink<int> *c = nullptr;
        while (int *e = l.next(c)) out.push_back(*e);
        // The links agree with the walk backwards too.
        std::vector<int> back;
        for (UiLink<int> *k = l.tail(); k; k = k->previous) back.insert(back.begin(), *k->element);
        EXPECT_EQ(out, back);
        EXPECT_EQ(static_cast<int>(out.size()), l.count());
        return out;
    }
};

TEST_F(UiListTest, NextOnEmptyAndAfterInsertLast) {
    EXPECT_EQ(list.next(cur), nullptr);
    EXPECT_EQ(cur, nullptr);
    list.insert_last(&items[1], cur);
    EXPECT_EQ(cur, list.tail());
    EXPECT_EQ(list.next(cur), nullptr);  // the cursor is at the tail
    EXPECT_EQ(list.next(cur), nullptr);
    cur = nullptr;
    EXPECT_EQ(list.next(cur), &items[1]);
    // The own cursor form.
    list.get_cur() = nullptr;
    EXPECT_EQ(list.next(), &items[1]);
    EXPECT_EQ(list.next(), nullptr);
}

TEST_F(UiListTest, InsertFirstAndBefore) {
    list.insert_first(&items[2], cur);
    list.insert_first(&items[0], cur);
    EXPECT_EQ(cur, list.head());
    list.insert_before(&items[5], cur);  // at the head: the new head
    EXPECT_EQ(list.head()->element, &items[5]);
    cur = list.tail();
    list.insert_before(&items[1], cur);
    EXPECT_EQ(*cur->element, 1);
    cur = nullptr;
    list.insert_before(&items[7], cur);  // none cursor: appended
    EXPECT_EQ(cur, list.tail());
    EXPECT_EQ(contents(list), (std::vector<int>{5, 0, 1, 2, 7}));
}

TEST_F(UiListTest, DeleteNextDuringAWalkContinuesWithTheFollowingElement) {
    fill(6);
    std::vector<int> seen;
    while (int *e = list.next(cur)) {
        seen.push_back(*e);
        if (*e % 2 == 0) list.delete_next(cur);  // head, middle and (5 stays the tail) cases
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(contents(list), (std::vector<int>{1, 3, 5}));

    cur = list.tail();
    list.delete_next(cur);  // at the tail: the cursor goes to the new tail
    EXPECT_EQ(cur, list.tail());
    EXPECT_EQ(*cur->element, 3);
    cur = list.head();
    list.delete_next(cur);  // at the head: none, so next gives the new head
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(list.next(cur), &items[3]);
    UiLink<int> *none = nullptr;
    list.delete_next(none);
    EXPECT_EQ(list.count(), 1);
}

TEST_F(UiListTest, DeleteEndsAndElem) {
    EXPECT_EQ(list.delete_first(), nullptr);
    EXPECT_EQ(list.delete_last(), nullptr);
    fill(4);
    EXPECT_EQ(list.delete_first(), &items[0]);
    EXPECT_EQ(list.delete_last(), &items[3]);
    EXPECT_EQ(list.delete_elem(&items[6], cur), nullptr);
    EXPECT_EQ(cur, list.tail());  // an absent element leaves the cursor at the tail
    EXPECT_EQ(list.delete_elem(&items[2], cur), &items[2]);
    EXPECT_EQ(contents(list), (std::vector<int>{1}));
    EXPECT_EQ(list.delete_elem(&items[1], cur), &items[1]);  // the only one
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.head(), nullptr);
    EXPECT_EQ(list.tail(), nullptr);
}

TEST_F(UiListTest, SpliceAndTransfer) {
    UiList<int> other;
    UiLink<int> *oc = nullptr;
    list.insert_last(other);  // both empty
    EXPECT_EQ(list.count(), 0);
    other.insert_last(&items[4], oc);
    other.insert_last(&items[5], other.get_cur());
    list.insert_last(other);  // into an empty list
    EXPECT_EQ(contents(list), (std::vector<int>{4, 5}));
    EXPECT_EQ(other.count(), 0);
    EXPECT_EQ(other.head(), nullptr);
    EXPECT_NE(other.get_cur(), nullptr);  // the other's own cursor is left alone
    other.get_cur() = nullptr;
    list.insert_last(other);  // splicing an empty list changes nothing
    EXPECT_EQ(contents(list), (std::vector<int>{4, 5}));
    other.insert_last(&items[6]);
    other.insert_last(&items[7]);
    list.insert_last(other);
    EXPECT_EQ(contents(list), (std::vector<int>{4, 5, 6, 7}));

    UiList<int> taker;
    taker.insert_last(&items[0]);
    list.get_cur() = list.head()->next;
    taker.transfer(list);
    EXPECT_EQ(contents(taker), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(*taker.get_cur()->element, 5);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.get_cur(), nullptr);
    taker.destroy();
    EXPECT_EQ(taker.count(), 0);
    EXPECT_EQ(taker.get_cur(), nullptr);
    EXPECT_EQ(items[4], 4);  // elements untouched
}

TEST(Set, HoldsPointersToPointerValues) {
    int a = 1, b = 2;
    int *pa = &a, *pb = &b;
    Set<int *> s;
    s.insert_last(&pa);
    s.insert_first(&pb);
    UiLink<int *> *c = nullptr;
    EXPECT_EQ(*s.next(c), &b);
    EXPECT_EQ(*s.next(c), &a);
}

struct Obj {
    int id;
};
struct Attr {
    int usage;
};

TEST(AttributedList, FindSearchesRoundFromTheCursor) {
    Obj objs[6] = {{0}, {1}, {2}, {3}, {4}, {5}};
    Attr attrs[5] = {{10}, {11}, {12}, {13}, {14}};
    AttributedList<Obj, Attr> al;
    AttributedList<Obj, Attr>::cursor_t cur = nullptr;
    EXPECT_FALSE(al.find(objs[0], cur));
    EXPECT_EQ(cur, nullptr);
    for (int i = 0; i < 5; i++) al.add(&objs[i], &attrs[i], cur);

    cur = al.list.head()->next->next;    // at the third
    EXPECT_TRUE(al.find(objs[0], cur));  // wraps past the fifth
    EXPECT_EQ(cur, al.list.head());
    EXPECT_EQ(al.attribute(cur)->usage, 10);

    cur = al.list.head()->next->next;
    EXPECT_FALSE(al.find(objs[5], cur));  // one full round
    EXPECT_EQ(cur, al.list.head()->next->next);

    cur = nullptr;
    for (int i = 0; i < 5; i++) {  // lookups in list order: found where the cursor is
        ASSERT_TRUE(al.find(objs[i], cur));
        EXPECT_EQ(al.object(cur), &objs[i]);
    }
    EXPECT_TRUE(al.find(objs[4], cur));  // at the cursor itself

    EXPECT_TRUE(al.find(objs[3]));  // the own cursor moves, the caller's stays
    EXPECT_EQ(al.object(al.list.get_cur()), &objs[3]);
    EXPECT_EQ(al.object(cur), &objs[4]);
}

}  // namespace
