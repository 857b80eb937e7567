// Bit sets: BitVector has a size fixed at construction (machine indexes, job keys); BitArray can be
// resized, combined and sent on a stream (CPU sets). Bit i lives in word i/32 at bit i%32.
// Sets of different sizes combine as if the shorter one had clear bits up to the longer size.
#ifndef ZV_UTIL_BITARRAY_H
#define ZV_UTIL_BITARRAY_H

#include <new>

#include "text/zvstring.h"

class BitVector {
public:
    // A vector of bits bits, all set when value is non-zero, else all clear.
    explicit BitVector(int bits = 0, int value = 0);
    BitVector(const BitVector &o);
    BitVector &operator=(const BitVector &o);
    virtual ~BitVector();

    int size() const { return bits_; }

    // Bits outside 0 .. size-1 are ignored by set and clear and test as clear.
    void set(int i);
    void clear(int i);
    bool test(int i) const;
    void clear();           // every bit clear
    void reset(int value);  // every bit set (value non-zero) or clear

    BitVector &operator+=(int i) {
        set(i);
        return *this;
    }
    BitVector &operator-=(int i) {
        clear(i);
        return *this;
    }
    bool operator==(int i) const { return test(i); }
    bool operator!=(int i) const { return !test(i); }

    // In-place set algebra; the size stays this vector's.
    BitVector &bitORbit(const BitVector &o) { return *this |= o; }
    BitVector &operator|=(const BitVector &o);
    BitVector &operator&=(const BitVector &o);
    BitVector &andNot(const BitVector &o);  // removes o's members

    int ones() const;  // number of members
    // Lowest member at or after from, or -1.
    int next_one(int from) const;
    // Same members, whatever the sizes.
    bool same_members(const BitVector &o) const;

    // Members as ranges, e.g. "0-3,7"; empty for no members.
    operator string() const;
    // The text form in a new string the caller deletes.
    string *output_vector() const { return new string(static_cast<string>(*this)); }

protected:
    static int words_for(int bits) { return bits > 0 ? (bits + 31) / 32 : 0; }
    unsigned int word(int w) const { return w < words_for(bits_) ? words_[w] : 0u; }
    void trim();              // clears the unused bits of the last word
    void set_size(int bits);  // keeps the members below the new size

    int bits_;
    unsigned int *words_;
};

class BitArray : public BitVector {
public:
    explicit BitArray(int bits = 0, int value = 0) : BitVector(bits, value) {}
    BitArray(const BitArray &o) = default;
    BitArray &operator=(const BitArray &o) = default;

    // New bits are clear; bits past a smaller size are dropped.
    void resize(int bits) { set_size(bits); }

    // The list form the string form writes (and the kernel's CPU lists): "0-3,8,10-11", one line
    // end allowed, empty for no member. False (out unchanged) on any other text or a member at or
    // beyond size.
    static bool fromList(const char *text, int size, BitArray &out);

    BitArray &operator+=(const BitArray &o) {  // union
        grow_to(o.size());
        *this |= o;
        return *this;
    }
    BitArray &operator-=(const BitArray &o) {  // difference
        andNot(o);
        return *this;
    }
    using BitVector::operator+=;
    using BitVector::operator-=;
    using BitVector::operator==;
    using BitVector::operator!=;

    // Results are as large as the larger operand; the complement is taken within this size.
    BitArray operator|(const BitArray &o) const;
    BitArray operator&(const BitArray &o) const;
    BitArray operator-(const BitArray &o) const;
    BitArray operator~() const;

    // Order: fewer members first; with as many members, the set whose lowest differing member is
    // its own comes first. Equal means the same members.
    int compare(const BitArray &o) const;
    bool operator<(const BitArray &o) const { return compare(o) < 0; }
    bool operator>(const BitArray &o) const { return compare(o) > 0; }
    bool operator<=(const BitArray &o) const { return compare(o) <= 0; }
    bool operator>=(const BitArray &o) const { return compare(o) >= 0; }
    bool operator==(const BitArray &o) const { return compare(o) == 0; }
    bool operator!=(const BitArray &o) const { return compare(o) != 0; }

    // Stream form: the size in bits (XDR int), then one XDR unsigned int per 32 bits. A template
    // so that the bit sets need no stream library; the stream is a ZvStream.
    template <class Stream>
    bool route(Stream &s);

private:
    void grow_to(int bits) {
        if (bits > bits_) set_size(bits);
    }
};

template <class Stream>
bool BitArray::route(Stream &s) {
    int n = bits_;
    if (!s.route(n)) return false;
    if (s.isDecoding()) {
        if (n < 0) return false;
        set_size(0);
        try {
            set_size(n);
        } catch (const std::bad_alloc &) {  // a peer's size must not end the process
            return false;
        }
    }
    for (int w = 0; w < words_for(bits_); w++) {
        unsigned int v = words_[w];
        if (!s.route(v)) return false;
        if (s.isDecoding()) words_[w] = v;
    }
    if (s.isDecoding()) trim();
    return true;
}

// The element form of a BitArray in a Vector.
template <class Stream>
bool route_item(Stream &s, BitArray &b) {
    return b.route(s);
}

#endif
