// A growable array of elements of type T.
//
// Value elements (numbers, plain records, pointers) are copied as they are; class elements are
// default-constructed in every new slot, copied by assignment and destroyed with their storage.
// An array of pointers never deletes what its elements point at.
#ifndef ZV_UTIL_SIMPLEVECTOR_H
#define ZV_UTIL_SIMPLEVECTOR_H

#include <type_traits>

#include "log/dprintf.h"
#include "text/zvstring.h"
#include "util/ArrayCore.h"
#include "util/GenericVector.h"
#include "util/zvtext.h"

template <class T>
class SimpleVector : public GenericVector, public ArrayCore<T> {
public:
    typedef int (*Compare)(const T &, const T &);

    explicit SimpleVector(int capacity = 0, int increment = 5) : ArrayCore<T>(capacity, increment) {}
    SimpleVector(const SimpleVector &o) : ArrayCore<T>(0, 5) { *this = o; }
    ~SimpleVector() override = default;

    int size() const override { return count_; }
    using ArrayCore<T>::operator[];
    using ArrayCore<T>::clear;
    using ArrayCore<T>::resize;

    // Appends a copy of x and returns its index. A full array that cannot grow keeps its
    // elements and answers -1.
    int insert(T x) { return this->append(x, "SimpleVector"); }

    // Appends all of other's elements in order; the storage grows at most once.
    SimpleVector &insert(const SimpleVector &other) {
        if (&other == this) {
            // Growing would free the storage the elements are read from.
            SimpleVector copy(other);
            return insert(copy);
        }
        int n = count_;
        int m = other.count_;
        for (int k = m - 1; k >= 0; k--) (*this)[n + k] = other[k];
        return *this;
    }

    // Removes element i keeping the order; -1 for a bad index.
    int remove(int i) {
        if (count_ <= 0 || i < 0 || i >= count_) return -1;
        count_--;
        for (int k = i; k < count_; k++) storage_[k] = storage_[k + 1];
        return 0;
    }

    // Removes element i by moving the last element into its place; -1 for a bad index.
    int fast_remove(int i) {
        if (count_ <= 0 || i < 0 || i >= count_) return -1;
        count_--;
        if (i < count_) storage_[i] = storage_[count_];
        return 0;
    }

    int find(const T &x, Compare cmp = nullptr) const {
        for (int k = 0; k < count_; k++)
            if (matches(x, storage_[k], cmp)) return 1;
        return 0;
    }

    // First matching index at or after start, or -1.
    int locate(const T &x, int start, Compare cmp = nullptr) const {
        if (start >= count_) return -1;
        if (start < 0) start = 0;
        for (int k = start; k < count_; k++)
            if (matches(x, storage_[k], cmp)) return k;
        return -1;
    }

    // Whether any element of this array matches an element of other.
    int find(const SimpleVector &other, Compare cmp = nullptr) const {
        for (int k = 0; k < count_; k++) {
            T probe = storage_[k];
            if (other.find(probe, cmp)) return 1;
        }
        return 0;
    }

    SimpleVector &operator=(const SimpleVector &o) {
        if (this == &o) return *this;
        T *fresh = o.capacity_ >= 1 ? new T[o.capacity_]() : nullptr;
        for (int i = 0; i < o.count_; i++) fresh[i] = o.storage_[i];
        delete[] storage_;
        storage_ = fresh;
        capacity_ = fresh ? o.capacity_ : 0;
        count_ = fresh ? o.count_ : 0;
        increment_ = o.increment_;
        return *this;
    }

    // Moves the contents into target, which must be an array of the same element type.
    void assign(GenericVector *target) override {
        SimpleVector *t = dynamic_cast<SimpleVector *>(target);
        if (!t) {
            dprintfx(D_ALWAYS, 0, "SimpleVector: assign to an array of another element type refused\n");
            return;
        }
        if (t == this) return;
        t->take(*this);
    }

    T *data() { return storage_; }
    const T *data() const { return storage_; }

protected:
    void take(SimpleVector &src) {
        clear();
        capacity_ = src.capacity_;
        count_ = src.count_;
        increment_ = src.increment_;
        storage_ = src.storage_;
        src.capacity_ = 0;
        src.count_ = 0;
        src.storage_ = nullptr;
    }

    static bool matches(const T &x, const T &e, Compare cmp) {
        if (cmp) return cmp(x, e) == 0;
        if constexpr (std::is_same_v<T, string>)
            return strcmpx(x.c_str(), e.c_str()) == 0;
        else
            return x == e;
    }

    using ArrayCore<T>::capacity_;
    using ArrayCore<T>::count_;
    using ArrayCore<T>::increment_;
    using ArrayCore<T>::storage_;
};

#endif
