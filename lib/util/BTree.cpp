/*
 * Keeps the tree balanced and gives BT_Path the primitives it moves paths with. BT_Path puts an
 * element into or takes it out of a leaf, then passes the path to split_up or fix_underflow, which
 * climb it: step level - 1 names the parent and the child index of the node at level. Nodes have
 * no parent pointers, so both need the full path from the root. Leaves stay at one depth because
 * the tree gains or loses a level at the root alone. BT_Path raises changes_ after each change,
 * which is how valid tells an outdated path.
 */
#include "util/BTree.h"

namespace {
// Fan-out 3 allows two elements per node, the least that works: an overfull node of three splits
// into one, the median and one.
int clamp_fanout(int fanout) { return fanout < 3 ? 3 : fanout; }
}  // namespace

BTree::BTree(int fanout, int depth, int count, int z1, int z2, int z3, int min_fill, int merge_fill,
             Comparator cmp)
    : BTree(fanout, min_fill, cmp) {
    // The other values only describe an empty tree.
    (void)depth;
    (void)count;
    (void)z1;
    (void)z2;
    (void)z3;
    (void)merge_fill;
}

BTree::BTree(int fanout, int min_fill, Comparator cmp)
    : max_elems_(clamp_fanout(fanout) - 1),
      min_elems_(0),
      depth_(-1),
      count_(0),
      changes_(0),
      root_(nullptr),
      cmp_(cmp) {
    // A merge of an underfull node with a sibling at the minimum must fit in one node.
    int m = min_fill - 1;
    // With fan-out 64 and min fill 32 the maximum is 63 and the minimum 31; a merge then makes 30
    // + 1 + 31 = 62 elements, which fits.
    if (m > max_elems_ / 2) m = max_elems_ / 2;
    // A minimum of 1 leaves every parent a separator, and so every child a sibling to borrow from
    // or merge with.
    if (m < 1) m = 1;
    min_elems_ = m;
}

BTree::~BTree() { free_node(root_); }

BTreeNode *BTree::new_node(bool leaf) {
    BTreeNode *n = new BTreeNode;
    n->elems = new void *[max_elems_ + 1];
    if (!leaf) n->kids = new BTreeNode *[max_elems_ + 2]();
    return n;
}

// Frees the whole subtree but not the elements. Code that has moved a node's children elsewhere
// must delete that node by hand instead.
void BTree::free_node(BTreeNode *n) {
    if (!n) return;
    if (!n->leaf())
        for (int i = 0; i <= n->n; i++) free_node(n->kids[i]);
    delete[] n->elems;
    delete[] n->kids;
    delete n;
}

int BTree::check(bool order) const {
    if (!root_) return (count_ == 0 && depth_ == -1) ? 0 : 1;
    int seen = 0;
    int bad = check_node(root_, 0, depth_, order, seen);
    if (seen != count_) bad++;
    return bad;
}

int BTree::check_node(const BTreeNode *n, int level, int leaf_level, bool order, int &seen) const {
    int bad = 0;
    // The root may fall below the minimum, but even it must not be empty: an empty tree has no
    // root at all.
    if (n->n > max_elems_ || (n != root_ && n->n < min_elems_) || n->n < 1) bad++;
    if (n->leaf() != (level == leaf_level)) bad++;
    seen += n->n;
    if (order) {
        for (int i = 0; i + 1 < n->n; i++)
            if (cmp_(n->elems[i], n->elems[i + 1]) >= 0) bad++;
        if (!n->leaf()) {
            for (int i = 0; i < n->n; i++) {
                const BTreeNode *l = n->kids[i], *r = n->kids[i + 1];
                if (cmp_(l->elems[l->n - 1], n->elems[i]) >= 0) bad++;
                if (cmp_(n->elems[i], r->elems[0]) >= 0) bad++;
            }
        }
    }
    if (!n->leaf())
        for (int i = 0; i <= n->n; i++) bad += check_node(n->kids[i], level + 1, leaf_level, order, seen);
    return bad;
}

// Looking at the first step is enough, since the steps of one path are pushed under the same
// change count.
bool BTree::valid(const BT_Path::Path &p) const { return p.size() > 0 && p[0].stamp == changes_; }

void BTree::begin(BT_Path::Path &p) const { p.resize(0); }

void BTree::push(BT_Path::Path &p, BTreeNode *n, int index, int found) const {
    // Indexing at the count appends, because the growing access raises the count to cover the
    // slot.
    BT_Path::PList &e = p[p.size()];
    e.node = n;
    e.index = index;
    e.found = found;
    e.stamp = changes_;
}

void BTree::descend_first(BT_Path::Path &p, BTreeNode *n) const {
    while (!n->leaf()) {
        push(p, n, 0, 0);
        n = n->kids[0];
    }
    push(p, n, 0, 1);
}

void BTree::descend_last(BT_Path::Path &p, BTreeNode *n) const {
    while (!n->leaf()) {
        push(p, n, n->n, 0);
        n = n->kids[n->n];
    }
    push(p, n, n->n - 1, 1);
}

// From a child that has no further element, up to the first ancestor with one after it.
void *BTree::ascend_next(BT_Path::Path &p) const {
    // Child c lies just before element c, so an ancestor's index already names the next element;
    // index n means the last child, with nothing after it.
    p.resize(p.size() - 1);
    while (p.size() > 0 && p[p.size() - 1].index >= p[p.size() - 1].node->n) p.resize(p.size() - 1);
    if (p.size() == 0) return nullptr;
    BT_Path::PList &top = p[p.size() - 1];
    top.found = 1;
    return top.node->elems[top.index];
}

void *BTree::ascend_previous(BT_Path::Path &p) const {
    p.resize(p.size() - 1);
    while (p.size() > 0 && p[p.size() - 1].index == 0) p.resize(p.size() - 1);
    if (p.size() == 0) return nullptr;
    BT_Path::PList &top = p[p.size() - 1];
    // Element c - 1 is the one before child c; the loop has ruled out c = 0.
    top.index--;
    top.found = 1;
    return top.node->elems[top.index];
}

// The node at path level has one element too many: split it and carry the median up.
void BTree::split_up(BT_Path::Path &p, int level) {
    while (level >= 0) {
        BTreeNode *node = p[level].node;
        if (node->n <= max_elems_) return;
        // With fan-out 4 an overfull node has 4 elements: mid is 2, two stay, one goes right and
        // elems[2] moves up.
        int mid = node->n / 2;
        BTreeNode *right = new_node(node->leaf());
        right->n = node->n - mid - 1;
        for (int k = 0; k < right->n; k++) right->elems[k] = node->elems[mid + 1 + k];
        if (!node->leaf())
            for (int k = 0; k <= right->n; k++) right->kids[k] = node->kids[mid + 1 + k];
        void *median = node->elems[mid];
        node->n = mid;
        if (level == 0) {
            BTreeNode *root = new_node(false);
            root->n = 1;
            root->elems[0] = median;
            root->kids[0] = node;
            root->kids[1] = right;
            root_ = root;
            depth_++;
            return;
        }
        BTreeNode *parent = p[level - 1].node;
        int c = p[level - 1].index;
        for (int k = parent->n; k > c; k--) parent->elems[k] = parent->elems[k - 1];
        // The new right half goes directly after its left half at c, with the median between them.
        // This may overfill the parent, which the next round checks.
        for (int k = parent->n + 1; k > c + 1; k--) parent->kids[k] = parent->kids[k - 1];
        parent->elems[c] = median;
        parent->kids[c + 1] = right;
        parent->n++;
        level--;
    }
}

// The node at path level may hold too few elements: borrow from a sibling or merge with one.
void BTree::fix_underflow(BT_Path::Path &p, int level) {
    while (level > 0) {
        BTreeNode *cur = p[level].node;
        if (cur->n >= min_elems_) return;
        BTreeNode *parent = p[level - 1].node;
        int c = p[level - 1].index;
        BTreeNode *left = c > 0 ? parent->kids[c - 1] : nullptr;
        BTreeNode *right = c < parent->n ? parent->kids[c + 1] : nullptr;
        bool inner = !cur->leaf();
        // Borrowing turns through the parent: the separator comes down into cur and the sibling's
        // end element replaces it, which keeps the order. An inner sibling's end child moves
        // along. The parent's count is unchanged, so the climb stops.
        if (left && left->n > min_elems_) {
            for (int k = cur->n; k > 0; k--) cur->elems[k] = cur->elems[k - 1];
            if (inner)
                for (int k = cur->n + 1; k > 0; k--) cur->kids[k] = cur->kids[k - 1];
            cur->elems[0] = parent->elems[c - 1];
            if (inner) cur->kids[0] = left->kids[left->n];
            parent->elems[c - 1] = left->elems[left->n - 1];
            left->n--;
            cur->n++;
            return;
        }
        if (right && right->n > min_elems_) {
            cur->elems[cur->n] = parent->elems[c];
            if (inner) cur->kids[cur->n + 1] = right->kids[0];
            parent->elems[c] = right->elems[0];
            for (int k = 0; k + 1 < right->n; k++) right->elems[k] = right->elems[k + 1];
            // This runs before the count drops, as right still has n + 1 children to shift.
            if (inner)
                for (int k = 0; k < right->n; k++) right->kids[k] = right->kids[k + 1];
            right->n--;
            cur->n++;
            return;
        }
        // Merge into the left one of the pair, then the separator leaves the parent.
        BTreeNode *dst = left ? left : cur;
        BTreeNode *src = left ? cur : right;
        int sep = left ? c - 1 : c;
        // The separator has to come down between the two halves: it sorts between them, and the
        // parent is losing one child.
        dst->elems[dst->n] = parent->elems[sep];
        for (int k = 0; k < src->n; k++) dst->elems[dst->n + 1 + k] = src->elems[k];
        if (inner)
            for (int k = 0; k <= src->n; k++) dst->kids[dst->n + 1 + k] = src->kids[k];
        dst->n += src->n + 1;
        // The children now belong to dst, so free_node would destroy live nodes here.
        delete[] src->elems;
        delete[] src->kids;
        delete src;
        for (int k = sep; k + 1 < parent->n; k++) parent->elems[k] = parent->elems[k + 1];
        for (int k = sep + 1; k < parent->n; k++) parent->kids[k] = parent->kids[k + 1];
        parent->n--;
        level--;
    }
    // A root emptied by a merge hands over to its one remaining child; an emptied leaf root leaves
    // no tree, and depth_ goes from 0 to -1.
    if (root_ && root_->n == 0) {
        BTreeNode *old = root_;
        root_ = old->leaf() ? nullptr : old->kids[0];
        depth_--;
        delete[] old->elems;
        delete[] old->kids;
        delete old;
    }
}
