// The storage rules SimpleVector and VectorArray share: construction, resize, growing and
// non-growing access, append and clear.
#ifndef ZV_UTIL_ARRAYCORE_H
#define ZV_UTIL_ARRAYCORE_H

#include <climits>

#include "log/dprintf.h"

template <class T>
class ArrayCore {
public:
    int capacity() const { return capacity_; }
    int increment() const { return increment_; }

    // Sets the count to n, growing the storage when n reaches the capacity; -1 when n is negative
    // or the array cannot grow. Slots past a lowered count keep their contents.
    int resize(int n) {
        if (n < 0) return -1;
        if (n < capacity_) {
            count_ = n;
            return n;
        }
        if (increment_ < 1 || n > INT_MAX - increment_) return -1;
        int cap = n + increment_;
        T *fresh = new T[cap]();
        for (int i = 0; i < count_; i++) fresh[i] = storage_[i];
        delete[] storage_;
        storage_ = fresh;
        capacity_ = cap;
        count_ = n;
        return n;
    }

    // Growing access: a negative index gives slot 0; an index at or past the capacity grows the
    // array, or gives the last slot when it cannot grow; the count rises to cover the index.
    T &operator[](int i) {
        if (i < 0) return storage_ ? storage_[0] : scratch();
        if (i >= capacity_) {
            int keep = count_;
            if (resize(i) < 0) {
                if (!storage_) return scratch();
                return storage_[capacity_ - 1];
            }
            count_ = keep;
        }
        if (i >= count_) count_ = i + 1;
        return storage_[i];
    }

    // Non-growing access: bounded by the capacity, not the count; out of range gives slot 0.
    const T &operator[](int i) const {
        if (!storage_) return scratch();
        if (i < 0 || i >= capacity_) return storage_[0];
        return storage_[i];
    }

    // Empties the array and releases its storage; the increment stays.
    void clear() {
        delete[] storage_;
        storage_ = nullptr;
        capacity_ = 0;
        count_ = 0;
    }

protected:
    ArrayCore(int capacity, int increment)
        : capacity_(0), count_(0), increment_(increment), storage_(nullptr) {
        if (capacity > 0) {
            storage_ = new T[capacity]();
            capacity_ = capacity;
        }
    }
    ~ArrayCore() { clear(); }

    // Appends x and returns its index. A full array that cannot grow keeps its elements and
    // answers -1 (logged under the array's kind).
    int append(const T &x, const char *kind) {
        int k = count_;
        if (k >= capacity_ && (increment_ < 1 || k > INT_MAX - increment_)) {
            dprintfx(D_ALWAYS, 0, "%s: cannot insert into a full array of %d elements that cannot grow\n",
                     kind, capacity_);
            return -1;
        }
        (*this)[k] = x;
        return k;
    }

    // The slot handed out when the array has no storage and cannot grow: it lies outside the array,
    // so nothing of the array is touched, and it is reset before each use.
    static T &scratch() {
        static thread_local T slot;
        slot = T();
        return slot;
    }

    int capacity_;
    int count_;
    int increment_;
    T *storage_;
};

#endif
