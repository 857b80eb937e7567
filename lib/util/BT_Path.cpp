/*
 * Moves a path through the tree and changes the tree where the path ends. Each public call runs
 * its _at twin and hands the answer to track, which refreshes position when the path is the
 * object's own. Locating pushes one step per node from the root down; next and previous work from
 * the last step and climb when its node has nothing further. Insert and delete accept a path
 * located since the tree's last change and leave it empty on success, so a further change needs a
 * new locate.
 */
#include "util/BT_Path.h"

#include "util/BTree.h"

void *BT_Path::locate_value(Path &p, void *key) { return track(p, locate_value_at(p, key)); }

void *BT_Path::locate_value_at(Path &p, void *key) {
    BTree *t = tree_;
    t->begin(p);
    BTreeNode *n = t->root_;
    if (!n) {
        // An empty tree still gets a step, one with no node: insert_element_at takes it for a gap
        // and makes the root leaf there.
        t->push(p, nullptr, 0, 0);
        return nullptr;
    }
    for (;;) {
        // First element that does not sort before the key.
        int lo = 0, hi = n->n;
        // With elements 10, 20, 30 and key 25, mid 1 moves lo to 2 and mid 2 moves hi to 2. The
        // search then goes down to child 2, which lies between 20 and 30.
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (t->cmp_(n->elems[mid], key) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < n->n && t->cmp_(n->elems[lo], key) == 0) {
            t->push(p, n, lo, 1);
            return n->elems[lo];
        }
        if (n->leaf()) {
            t->push(p, n, lo, 0);
            return nullptr;
        }
        t->push(p, n, lo, 0);
        n = n->kids[lo];
    }
}

void *BT_Path::locate_first(Path &p) { return track(p, locate_first_at(p)); }

void *BT_Path::locate_first_at(Path &p) { return locate_end_at(p, false); }

void *BT_Path::locate_last(Path &p) { return track(p, locate_last_at(p)); }

void *BT_Path::locate_last_at(Path &p) { return locate_end_at(p, true); }

void *BT_Path::locate_end_at(Path &p, bool last) {
    tree_->begin(p);
    if (!tree_->root_) return nullptr;
    if (last)
        tree_->descend_last(p, tree_->root_);
    else
        tree_->descend_first(p, tree_->root_);
    PList &top = p[p.size() - 1];
    return top.node->elems[top.index];
}

void *BT_Path::locate_next(Path &p) { return track(p, locate_next_at(p)); }

void *BT_Path::locate_next_at(Path &p) {
    BTree *t = tree_;
    if (!t->valid(p)) {
        t->begin(p);
        return nullptr;
    }
    PList &top = p[p.size() - 1];
    BTreeNode *n = top.node;
    if (!n) return nullptr;  // the gap of an empty tree
    if (!top.found) {
        // A gap is always in a leaf: the element after it is the one at its index.
        if (top.index < n->n) {
            top.found = 1;
            return n->elems[top.index];
        }
        return t->ascend_next(p);
    }
    if (!n->leaf()) {
        // The successor of inner element i is the first element of child i + 1, so this step
        // becomes a descent into that child. Pushing can grow the path and move its slots, so the
        // last step is fetched afresh instead of through top.
        top.index++;
        top.found = 0;
        t->descend_first(p, n->kids[top.index]);
        PList &last = p[p.size() - 1];
        return last.node->elems[last.index];
    }
    if (top.index + 1 < n->n) {
        top.index++;
        return n->elems[top.index];
    }
    return t->ascend_next(p);
}

void *BT_Path::locate_previous(Path &p) { return track(p, locate_previous_at(p)); }

void *BT_Path::locate_previous_at(Path &p) {
    BTree *t = tree_;
    if (!t->valid(p)) {
        t->begin(p);
        return nullptr;
    }
    PList &top = p[p.size() - 1];
    BTreeNode *n = top.node;
    if (!n) return nullptr;
    // An element and a gap at the same leaf index share their predecessor, the element one slot
    // lower.
    if (!top.found || n->leaf()) {
        if (top.index > 0) {
            top.index--;
            top.found = 1;
            return n->elems[top.index];
        }
        return t->ascend_previous(p);
    }
    top.found = 0;
    t->descend_last(p, n->kids[top.index]);
    PList &last = p[p.size() - 1];
    return last.node->elems[last.index];
}

int BT_Path::insert_element(Path &p, void *element) { return track(p, insert_element_at(p, element)); }

int BT_Path::insert_element_at(Path &p, void *element) {
    BTree *t = tree_;
    if (!t->valid(p) || p[p.size() - 1].found) return 0;
    PList &top = p[p.size() - 1];
    BTreeNode *n = top.node;
    if (!n) {
        n = t->new_node(true);
        n->n = 1;
        n->elems[0] = element;
        t->root_ = n;
        t->depth_ = 0;
    } else {
        // A full leaf has room for this shift because of its spare slot; split_up then brings it
        // back within the limit.
        for (int k = n->n; k > top.index; k--) n->elems[k] = n->elems[k - 1];
        n->elems[top.index] = element;
        n->n++;
        t->split_up(p, p.size() - 1);
    }
    t->count_++;
    t->changes_++;
    t->begin(p);
    return 1;
}

int BT_Path::delete_element(Path &p) { return track(p, delete_element_at(p)); }

int BT_Path::delete_element_at(Path &p) {
    BTree *t = tree_;
    if (!t->valid(p) || !p[p.size() - 1].found || !p[p.size() - 1].node) return 0;
    int level = p.size() - 1;
    BTreeNode *n = p[level].node;
    int i = p[level].index;
    if (!n->leaf()) {
        // Take the predecessor's place: it is the last element of the leaf at the end of child i.
        p[level].found = 0;
        // The descent extends the path down to the leaf, so fix_underflow starts at the node that
        // lost an element and finds each parent in the step above.
        t->descend_last(p, n->kids[i]);
        level = p.size() - 1;
        BTreeNode *leaf = p[level].node;
        n->elems[i] = leaf->elems[leaf->n - 1];
        leaf->n--;
    } else {
        for (int k = i; k + 1 < n->n; k++) n->elems[k] = n->elems[k + 1];
        n->n--;
    }
    t->fix_underflow(p, level);
    t->count_--;
    t->changes_++;
    t->begin(p);
    return 1;
}
