// Amounts that scheduling trials read across virtual spaces (see ResourceAmountTime).
//
// ResourceAmount<T> keeps the amount before space 0 (the real amount) and, per space, the change of
// the amount in that space: the value in space s is the real amount plus the changes of spaces 0..s.
// A reader in space c also has to respect the later spaces up to the last interfering one, so the
// virtual value is bounded by the running amounts of those spaces: by their maximum for use counts
// (the maximum-bound flag, the default) and by their minimum for availability counts.
//
// ResourceAmountUnsigned<U, S> is the same over unsigned amounts with a signed requirement; its
// arithmetic is modular, so a use that went below zero reads as a very large use, never as room.
// ResourceAmountEnh<T> keeps a whole value per space (CPU sets) instead of a change.
#ifndef ZV_MODEL_RESOURCEAMOUNT_H
#define ZV_MODEL_RESOURCEAMOUNT_H

#include <type_traits>

#include "model/machine/ResourceAmountTime.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

template <class T, class P = T>
class ResourceAmount {
public:
    ResourceAmount() : base_(T()), changes_(2, 3), pending_(P()), marked_(0), maximum_bound_(1) {
        changes_[0] = T();
        changes_[1] = T();
    }
    explicit ResourceAmount(T real, int maximum_bound = 1) : ResourceAmount() {
        base_ = real;
        maximum_bound_ = maximum_bound;
    }
    virtual ~ResourceAmount() {}
    ResourceAmount(const ResourceAmount &) = default;
    ResourceAmount &operator=(const ResourceAmount &) = default;

    virtual int marked() const { return marked_; }
    void setMarked(int m) { marked_ = m; }

    // The real amount (before space 0).
    T real() const { return base_; }
    void setReal(T v) { base_ = v; }

    // The change of one space; spaces never written have none.
    T change(int space) const {
        if (space < 0 || space >= changes_.size()) return T();
        const Vector<T> &c = changes_;
        return c[space];
    }
    void setChange(int space, T v) {
        if (space >= 0) changes_[space] = v;
    }
    const Vector<T> &changes() const { return changes_; }
    int numberChanges() const { return changes_.size(); }

    P requirement() const { return pending_; }
    void setRequirement(P r) { pending_ = r; }

    int maximumBound() const { return maximum_bound_; }
    void setMaximumBound(int b) { maximum_bound_ = b; }

    // The amount in one space: real plus the changes of spaces 0..space (none when space < 0).
    T valueAt(int space) const {
        T v = base_;
        for (int s = 0; s <= space; s++) v = v + change(s);
        return v;
    }

    // The value in the current space, bounded by the later spaces up to the last interfering one.
    T getVirtual() const {
        return getVirtual(ResourceAmountTime::currentVirtualSpace,
                          ResourceAmountTime::lastInterferingVirtualSpace);
    }
    T getVirtual(int current, int last) const {
        T v = valueAt(current);
        if (current == last) return v;
        T r = v;
        T a = v;
        for (int s = current + 1; s <= last; s++) {
            a = a + change(s);
            if (maximum_bound_) {
                if (r < a) r = a;
            } else {
                if (a < r) r = a;
            }
        }
        return r;
    }

    // Changes the real amount for the spaces up to the last interfering one; later spaces keep
    // their values (unless there are none after it, when every space moves).
    void realChange(T delta) {
        base_ = base_ + delta;
        int after = ResourceAmountTime::lastInterferingVirtualSpace + 1;
        if (after < ResourceAmountTime::numberVirtualSpaces) changes_[after] = changes_[after] - delta;
    }
    // Changes the spaces from the current to the last interfering one.
    void virtualChange(T delta) {
        int cur = ResourceAmountTime::currentVirtualSpace;
        if (cur >= 0) changes_[cur] = changes_[cur] + delta;
        int after = ResourceAmountTime::lastInterferingVirtualSpace + 1;
        if (after < ResourceAmountTime::numberVirtualSpaces) changes_[after] = changes_[after] - delta;
    }
    // The changes of spaces from..N-1 become none.
    void initializeVirtual(int from) {
        if (from < 0) from = 0;
        for (int s = from; s < ResourceAmountTime::numberVirtualSpaces; s++) changes_[s] = T();
    }

    // Trace text: the clock, the real amount, every change and the requirement.
    string to_string() const {
        string t;
        t += "Current virtualSpace : ";
        t += string(ResourceAmountTime::currentVirtualSpace);
        t += "\nAmount Real : ";
        t += number(base_);
        t += "\nVirtual Space : ";
        for (int s = 0; s < changes_.size(); s++) {
            t += number(change(s));
            t += " ";
        }
        t += "\namountRequirement";
        t += number(pending_);
        t += "\n";
        return t;
    }

protected:
    template <class N>
    static string number(N v) {
        if constexpr (std::is_unsigned_v<N>)
            return string(static_cast<unsigned long long>(v));
        else
            return string(static_cast<long long>(v));
    }

    T base_;
    Vector<T> changes_;
    P pending_;
    int marked_;
    int maximum_bound_;
};

template <class U, class S>
class ResourceAmountUnsigned : public ResourceAmount<U, S> {
public:
    ResourceAmountUnsigned() {}
    explicit ResourceAmountUnsigned(U real, int maximum_bound = 1)
        : ResourceAmount<U, S>(real, maximum_bound) {}
};

template <class T>
class ResourceAmountEnh {
public:
    ResourceAmountEnh() : values_(2, 3), marked_(0), maximum_bound_(1) {
        values_[0] = T();
        values_[1] = T();
    }
    virtual ~ResourceAmountEnh() {}
    ResourceAmountEnh(const ResourceAmountEnh &) = default;
    ResourceAmountEnh &operator=(const ResourceAmountEnh &) = default;

    virtual int marked() const { return marked_; }
    void setMarked(int m) { marked_ = m; }

    const T &real() const { return base_; }
    T &real() { return base_; }
    void setReal(const T &v) { base_ = v; }

    // The value of one space; a negative space reads space 0, a space never written reads empty.
    T value(int space) const {
        if (space < 0) space = 0;
        if (space >= values_.size()) return T();
        const Vector<T> &v = values_;
        return v[space];
    }
    void setValue(int space, const T &v) {
        if (space >= 0) values_[space] = v;
    }
    int numberValues() const { return values_.size(); }

    const T &requirement() const { return pending_; }
    void setRequirement(const T &r) { pending_ = r; }

    int maximumBound() const { return maximum_bound_; }
    void setMaximumBound(int b) { maximum_bound_ = b; }

    T getVirtual() const {
        return getVirtual(ResourceAmountTime::currentVirtualSpace,
                          ResourceAmountTime::lastInterferingVirtualSpace);
    }
    // The value of the current space; later interfering spaces replace it when they are greater
    // (maximum bound) or not greater (minimum bound) by the value's order.
    T getVirtual(int current, int last) const {
        T r = value(current);
        if (current == last) return r;
        for (int s = current + 1; s <= last; s++) {
            T vs = value(s);
            if (maximum_bound_) {
                if (r < vs) r = vs;
            } else {
                if (!(r < vs)) r = vs;
            }
        }
        return r;
    }

protected:
    T base_;
    Vector<T> values_;
    T pending_;
    int marked_;
    int maximum_bound_;
};

#endif
