// A position in a BTree: the steps from the root to an element, or to the gap where a key that is
// not in the tree would go. Callers that walk a tree while others hold the tree's lock shared keep
// paths of their own (a SimpleVector<BT_Path::PList>); BT_Path also carries one of its own.
//
// Any insertion or deletion in the tree unpositions every path: the next move on an older path
// answers none, and the path must be located again.
#ifndef ZV_UTIL_BT_PATH_H
#define ZV_UTIL_BT_PATH_H

#include "util/SimpleVector.h"

class BTree;
struct BTreeNode;

class BT_Path {
public:
    // One step of a path. On the last step, found tells an element (1) from a gap (0); on the steps
    // above it, index is the child the path went down to.
    struct PList {
        BTreeNode *node = nullptr;
        int index = 0;
        int found = 0;
        unsigned long stamp = 0;  // the tree's change count when the path was positioned
        bool operator==(const PList &o) const { return node == o.node && index == o.index; }
    };
    typedef SimpleVector<PList> Path;

    explicit BT_Path(BTree *tree) : position(-1), tree_(tree), path_(0, 5) {}
    BT_Path(const BT_Path &) = delete;
    BT_Path &operator=(const BT_Path &) = delete;

    BTree *tree() const { return tree_; }
    Path &path() { return path_; }

    // The element equal to key, or none with the path at the gap where key belongs.
    void *locate_value(Path &p, void *key);
    void *locate_first(Path &p);
    void *locate_last(Path &p);
    // The element after (before) the path's position; a path at a gap moves to the element after
    // (before) the gap. None at the end, which unpositions the path.
    void *locate_next(Path &p);
    void *locate_previous(Path &p);
    // After a locate that found nothing: inserts element at the gap. 1 when inserted, 0 when the
    // path is not at a gap of the current tree.
    int insert_element(Path &p, void *element);
    // After a locate that found an element: removes it from the tree. 1 when removed, else 0.
    int delete_element(Path &p);

    // The same on the own path.
    void *locate_value(void *key) { return locate_value(path_, key); }
    void *locate_first() { return locate_first(path_); }
    void *locate_last() { return locate_last(path_); }
    void *locate_next() { return locate_next(path_); }
    void *locate_previous() { return locate_previous(path_); }
    int insert_element(void *element) { return insert_element(path_, element); }
    int delete_element() { return delete_element(path_); }

    // Depth of the own path's position, -1 when it has none.
    int position;

private:
    template <class R>
    R track(Path &p, R r) {
        if (&p == &path_) position = p.size() - 1;
        return r;
    }

    void *locate_value_at(Path &p, void *key);
    void *locate_first_at(Path &p);
    void *locate_last_at(Path &p);
    void *locate_end_at(Path &p, bool last);  // the first or the last element
    void *locate_next_at(Path &p);
    void *locate_previous_at(Path &p);
    int insert_element_at(Path &p, void *element);
    int delete_element_at(Path &p);

    BTree *tree_;
    Path path_;
};

#endif
