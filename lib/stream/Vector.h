// A growable array with the system's one wire form of vectors: the count and the increment as XDR
// ints, then the elements in index order. Elements go through route_item(ZvStream&, T&); other
// layers add overloads for their own element types (ADL finds them at instantiation).
#ifndef ZV_STREAM_VECTOR_H
#define ZV_STREAM_VECTOR_H

#include <new>

#include "stream/ZvStream.h"
#include "text/zvstring.h"
#include "util/SimpleVector.h"

template <class T>
class Vector : public SimpleVector<T> {
public:
    explicit Vector(int capacity = 0, int increment = 5) : SimpleVector<T>(capacity, increment) {}
    Vector(const Vector &o) : SimpleVector<T>(o) {}
    Vector &operator=(const Vector &o) {
        SimpleVector<T>::operator=(o);
        return *this;
    }

    // Count and increment; a receiving array gets a storage of exactly count slots.
    bool route_size(ZvStream &s);
    bool reserve_received(int n);
    bool route(ZvStream &s) override;
};

inline bool route_item(ZvStream &s, int &x) { return s.route(x); }
inline bool route_item(ZvStream &s, unsigned int &x) { return s.route(x); }
inline bool route_item(ZvStream &s, long long &x) { return s.route(x); }
inline bool route_item(ZvStream &s, unsigned long long &x) { return s.route(x); }
inline bool route_item(ZvStream &s, string &x) { return s.route(x); }

template <class T>
bool Vector<T>::route_size(ZvStream &s) {
    int n = this->count_;
    if (!s.route(n)) return false;
    if (s.isDecoding()) {
        // A negative count leaves an empty array, never one whose count is that number.
        this->clear();
        if (n < 0) return false;
        if (n > 0 && !reserve_received(n)) return false;
        this->count_ = n;
    }
    return s.route(this->increment_);
}

template <class T>
bool Vector<T>::reserve_received(int n) {
    // A peer's count must not end the process: a storage that cannot be had fails the route.
    T *fresh = new (std::nothrow) T[n]();
    if (!fresh) {
        dprintfx(D_ALWAYS, 0, "Vector: no storage for %d received elements\n", n);
        return false;
    }
    delete[] this->storage_;
    this->storage_ = fresh;
    this->capacity_ = n;
    return true;
}

template <class T>
bool Vector<T>::route(ZvStream &s) {
    if (!s.isDecoding()) {
        if (!route_size(s)) return false;
        for (int i = 0; i < this->count_; i++)
            if (!route_item(s, this->storage_[i])) return false;
        return true;
    }
    // Decoding: the storage grows as elements arrive, so a count that lies costs only what was sent.
    int n = 0, inc = 0;
    if (!s.route(n)) return false;
    // What the array held before is gone whatever the count: a refused one leaves it empty.
    this->clear();
    if (n < 0) return false;
    if (!s.route(inc)) return false;
    this->increment_ = inc;
    const int kChunk = 1024;
    int have = 0;
    for (int i = 0; i < n; i++) {
        if (i == have) {
            int want = have == 0 ? kChunk : (have > n / 2 ? n : have * 2);
            if (want > n) want = n;
            T *fresh = new (std::nothrow) T[want]();
            if (!fresh) {
                dprintfx(D_ALWAYS, 0, "Vector: no storage for %d received elements\n", n);
                return false;
            }
            for (int k = 0; k < have; k++) fresh[k] = std::move(this->storage_[k]);
            delete[] this->storage_;
            this->storage_ = fresh;
            this->capacity_ = want;
            have = want;
        }
        this->count_ = i;  // on a failure the array holds the elements that arrived whole
        if (!route_item(s, this->storage_[i])) return false;
    }
    this->count_ = n;
    return true;
}

#endif
