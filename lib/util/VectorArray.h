// The growable array without virtual operations, for arrays of pointers used as plain lists.
#ifndef ZV_UTIL_VECTORARRAY_H
#define ZV_UTIL_VECTORARRAY_H

#include <climits>

#include "log/dprintf.h"

template <class T>
class VectorArray {
  public:
    explicit VectorArray(int capacity = 0, int increment = 5)
        : capacity_(0), count_(0), increment_(increment), storage_(nullptr) {
        if (capacity > 0) {
            storage_ = new T[capacity]();
            capacity_ = capacity;
        }
    }
    VectorArray(const VectorArray &) = delete;
    VectorArray &operator=(const VectorArray &) = delete;
    ~VectorArray() { clear(); }

    int size() const { return count_; }
    int capacity() const { return capacity_; }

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

    T &operator[](int i) {
        if (i < 0) return storage_ ? storage_[0] : scratch();
        if (i >= capacity_) {
            int keep = count_;
            if (resize(i) < 0) return storage_ ? storage_[capacity_ - 1] : scratch();
            count_ = keep;
        }
        if (i >= count_) count_ = i + 1;
        return storage_[i];
    }

    const T &operator[](int i) const {
        if (!storage_) return scratch();
        if (i < 0 || i >= capacity_) return storage_[0];
        return storage_[i];
    }

    // Appends x; a full array that cannot grow keeps its elements and answers -1.
    int insert(T x) {
        int k = count_;
        if (k >= capacity_ && (increment_ < 1 || k > INT_MAX - increment_)) {
            dprintfx(D_ALWAYS, 0,
                     "VectorArray: cannot insert into a full array of %d elements that cannot grow\n",
                     capacity_);
            return -1;
        }
        (*this)[k] = x;
        return k;
    }

    // Releases the storage only; what the elements point at stays.
    void clear() {
        delete[] storage_;
        storage_ = nullptr;
        capacity_ = 0;
        count_ = 0;
    }

  private:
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
