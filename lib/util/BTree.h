// An ordered tree of element pointers under one comparator, cmp(element, key): negative when the
// element sorts before the key, 0 when it is the key's element. The tree never owns its elements.
// Every node but the root holds between min fill - 1 and fan-out - 1 elements.
#ifndef ZV_UTIL_BTREE_H
#define ZV_UTIL_BTREE_H

#include "util/BT_Path.h"

struct BTreeNode {
    int n = 0;
    void **elems = nullptr;      // fan-out slots: one spare for the moment before a split
    BTreeNode **kids = nullptr;  // fan-out + 1 slots, none for a leaf
    bool leaf() const { return kids == nullptr; }
};

class BTree {
public:
    typedef int (*Comparator)(void *element, void *key);

    // The library's nine-value form: fan-out, depth (-1: empty), count, three further zeros of an
    // empty tree, the minimum fill, the fill below which siblings merge (taken as the minimum
    // fill), and the comparator.
    BTree(int fanout, int depth, int count, int z1, int z2, int z3, int min_fill, int merge_fill,
          Comparator cmp);
    BTree(int fanout, int min_fill, Comparator cmp);
    BTree(const BTree &) = delete;
    BTree &operator=(const BTree &) = delete;
    ~BTree();

    int count() const { return count_; }
    int depth() const { return depth_; }  // -1 when empty, 0 for a root alone
    int fanout() const { return max_elems_ + 1; }
    int min_fill() const { return min_elems_ + 1; }
    Comparator comparator() const { return cmp_; }
    unsigned long changes() const { return changes_; }

    // Nodes that break the tree's rules (order, fill, equal leaf depth); 0 for a sound tree.
    // The order is checked only when elements can stand as keys for the comparator.
    int check(bool order = true) const;

private:
    friend class BT_Path;
    BTreeNode *new_node(bool leaf);
    void free_node(BTreeNode *n);
    int check_node(const BTreeNode *n, int level, int leaf_level, bool order, int &seen) const;
    bool valid(const BT_Path::Path &p) const;
    void begin(BT_Path::Path &p) const;
    void push(BT_Path::Path &p, BTreeNode *n, int index, int found) const;
    void descend_first(BT_Path::Path &p, BTreeNode *n) const;
    void descend_last(BT_Path::Path &p, BTreeNode *n) const;
    void *ascend_next(BT_Path::Path &p) const;
    void *ascend_previous(BT_Path::Path &p) const;
    void split_up(BT_Path::Path &p, int level);
    void fix_underflow(BT_Path::Path &p, int level);

    int max_elems_;
    int min_elems_;
    int depth_;
    int count_;
    unsigned long changes_;
    BTreeNode *root_;
    Comparator cmp_;
};

#endif
