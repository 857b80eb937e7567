// Stepping through k-element combinations of a pool (the module search of the affinity manager),
// and one-line texts of lists for trace lines.
#ifndef ZV_CM_SCHED_COMBINATION_H
#define ZV_CM_SCHED_COMBINATION_H

#include <vector>

#include "model/machine/RSetReq.h"
#include "text/zvstring.h"

// Advances [combFirst, combFirst + k) to the next k-element combination of [poolFirst, poolLast)
// in lexicographic order: 1 when advanced, 0 when it was the last one (then it is unchanged).
// Both ranges sorted ascending, the pool's values distinct, every combination value a pool value;
// k is the bound, combLast is not.
template <class It>
int next_combination(const It &poolFirst, const It &poolLast, const It &combFirst, const It &combLast,
                     int k) {
    if (k < 1) return 0;
    It p = poolFirst;
    while (p != poolLast && *p < *combFirst) ++p;
    if (poolLast - p <= k) return 0;
    if (k == 1) {
        *combFirst = *(p + 1);
        return 1;
    }
    It tail = combFirst + 1;
    if (next_combination(p, poolLast, tail, combLast, k - 1) == 0) {
        // The tail was the last one behind this first element: move the first one place right
        // and restart the tail right behind it.
        It c = combFirst;
        It q = p + 1;
        for (int i = 0; i < k; i++) *c++ = *q++;
    }
    return 1;
}

// Each value and one blank, in order ("1 3 4 "); empty for none.
inline string cntr_string(const std::vector<int> &values) {
    string t;
    for (int v : values) {
        t += string(v);
        t += " ";
    }
    return t;
}

// Each usage's text and one blank, in order.
inline string cntr_ptr_string(const std::vector<CpuUsage *> &usages) {
    string t;
    for (CpuUsage *u : usages) {
        if (u) t += u->text();
        t += " ";
    }
    return t;
}

#endif
