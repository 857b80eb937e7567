// The growable array without virtual operations, for arrays of pointers used as plain lists.
#ifndef ZV_UTIL_VECTORARRAY_H
#define ZV_UTIL_VECTORARRAY_H

#include "util/ArrayCore.h"

template <class T>
class VectorArray : public ArrayCore<T> {
public:
    explicit VectorArray(int capacity = 0, int increment = 5) : ArrayCore<T>(capacity, increment) {}
    VectorArray(const VectorArray &) = delete;
    VectorArray &operator=(const VectorArray &) = delete;

    int size() const { return this->count_; }

    // Appends x; a full array that cannot grow keeps its elements and answers -1.
    int insert(T x) { return this->append(x, "VectorArray"); }
};

#endif
