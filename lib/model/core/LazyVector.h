// A record's array that is mostly empty (the hosts a step asks for, the steps it waits to preempt):
// a pointer, the array made on first change. An empty array is 32 bytes; a queued job carries
// several. It reads as a const Vector; the stream form is the array's, made or not.
#ifndef ZV_MODEL_LAZYVECTOR_H
#define ZV_MODEL_LAZYVECTOR_H

#include "stream/Vector.h"

template <class T>
class LazyVector {
public:
    LazyVector() = default;
    LazyVector(const LazyVector &o) { *this = o.get(); }
    LazyVector &operator=(const LazyVector &o) {
        if (this != &o) *this = o.get();
        return *this;
    }
    ~LazyVector() { delete p_; }
    LazyVector &operator=(const Vector<T> &v) {
        if (v.size() == 0) {
            delete p_;
            p_ = nullptr;
        } else {
            edit() = v;
        }
        return *this;
    }

    const Vector<T> &get() const { return p_ ? *p_ : none(); }
    operator const Vector<T> &() const { return get(); }  // NOLINT: reads as the array it replaces
    int size() const { return p_ ? p_->size() : 0; }
    bool empty() const { return size() == 0; }
    const T &operator[](int i) const { return get()[i]; }
    int find(const T &x) const { return p_ ? p_->find(x) : 0; }
    int insert(const T &x) { return edit().insert(x); }
    void clear() {
        delete p_;
        p_ = nullptr;
    }
    // The array to change in place (made now when there is none).
    Vector<T> &edit() {
        if (!p_) p_ = new Vector<T>(0, 5);
        return *p_;
    }

private:
    static const Vector<T> &none() {
        static const Vector<T> e(0, 5);
        return e;
    }
    Vector<T> *p_ = nullptr;
};

#endif
