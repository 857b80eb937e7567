// A growable array of elements of type T.
//
// Value elements (numbers, plain records, pointers) are copied as they are; class elements are
// default-constructed in every new slot, copied by assignment and destroyed with their storage.
// An array of pointers never deletes what its elements point at.
#ifndef ZV_UTIL_SIMPLEVECTOR_H
#define ZV_UTIL_SIMPLEVECTOR_H

#include <climits>
#include <type_traits>

#include "log/dprintf.h"
#include "util/GenericVector.h"
#include "util/zvstring.h"
#include "util/zvtext.h"

template <class T>
class SimpleVector : public GenericVector {
  public:
    typedef int (*Compare)(const T &, const T &);

    explicit SimpleVector(int capacity = 0, int increment = 5)
        : capacity_(0), count_(0), increment_(increment), storage_(nullptr) {
        if (capacity > 0) {
            storage_ = new T[capacity]();
            capacity_ = capacity;
        }
    }
    SimpleVector(const SimpleVector &o) : capacity_(0), count_(0), increment_(5), storage_(nullptr) {
        *this = o;
    }
    ~SimpleVector() override { clear(); }

    int size() const override { return count_; }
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

    // Appends a copy of x and returns its index. A full array that cannot grow keeps its
    // elements and answers -1.
    int insert(T x) {
        int k = count_;
        if (k >= capacity_ && (increment_ < 1 || k > INT_MAX - increment_)) {
            dprintfx(D_ALWAYS, 0,
                     "SimpleVector: cannot insert into a full array of %d elements that cannot grow\n",
                     capacity_);
            return -1;
        }
        (*this)[k] = x;
        return k;
    }

    // Appends all of other's elements in order; the storage grows at most once.
    SimpleVector &insert(const SimpleVector &other) {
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

    // Empties the array and releases its storage; the increment stays.
    void clear() {
        delete[] storage_;
        storage_ = nullptr;
        capacity_ = 0;
        count_ = 0;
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
