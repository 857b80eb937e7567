// A growable array with the system's one wire form of vectors: the count and the increment as XDR
// ints, then the elements in index order. Elements go through route_item(ZvStream&, T&); other
// layers add overloads for their own element types (ADL finds them at instantiation).
#ifndef ZV_UTIL_VECTOR_H
#define ZV_UTIL_VECTOR_H

#include <new>

#include "util/SimpleVector.h"
#include "util/zvstring.h"

#include "stream/ZvStream.h"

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
    bool route(ZvStream &s) override;
};

inline bool route_item(ZvStream &s, int &x) { return s.route(x); }
inline bool route_item(ZvStream &s, unsigned int &x) { return s.route(x); }
inline bool route_item(ZvStream &s, long long &x) { return s.route(x); }
inline bool route_item(ZvStream &s, unsigned long long &x) { return s.route(x); }
inline bool route_item(ZvStream &s, string &x) { return s.route(x); }

template <class T>
bool Vector<T>::route_size(ZvStream &s) {
    if (!s.route(this->count_)) return false;
    if (this->count_ < 0) return false;
    if (s.isDecoding()) {
        int n = this->count_;
        this->clear();
        if (n > 0) {
            // A peer's count must not end the process: a storage that cannot be had fails the route.
            T *fresh = new (std::nothrow) T[n]();
            if (!fresh) {
                dprintfx(D_ALWAYS, 0, "Vector: no storage for %d received elements\n", n);
                return false;
            }
            this->storage_ = fresh;
        }
        this->capacity_ = n;
        this->count_ = n;
    }
    return s.route(this->increment_);
}

template <class T>
bool Vector<T>::route(ZvStream &s) {
    if (!route_size(s)) return false;
    for (int i = 0; i < this->count_; i++)
        if (!route_item(s, this->storage_[i])) return false;
    return true;
}

#endif
