/*
 * Stores sets of small non-negative integers as bits in 32-bit words and gives them set algebra,
 * an order and a text form. Counting, searching and comparing read whole words, so they rely on
 * the unused bits of the last word being clear, and code that can set those bits calls trim
 * afterwards. Operands of different size are read through word, which yields 0 past the end. The
 * binary BitArray operators copy the left operand and apply the in-place forms to the copy.
 */
#include "util/BitArray.h"

#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>

BitVector::BitVector(int bits, int value) : bits_(bits > 0 ? bits : 0), words_(nullptr) {
    int n = words_for(bits_);
    if (n > 0) words_ = new unsigned int[n]();
    reset(value);
}

BitVector::BitVector(const BitVector &o) : bits_(o.bits_), words_(nullptr) {
    int n = words_for(bits_);
    if (n > 0) {
        words_ = new unsigned int[n];
        std::memcpy(words_, o.words_, sizeof(unsigned int) * n);
    }
}

BitVector &BitVector::operator=(const BitVector &o) {
    if (this == &o) return *this;
    int n = words_for(o.bits_);
    // Filled before the old words are freed, so a throwing new leaves this vector unchanged.
    unsigned int *fresh = n > 0 ? new unsigned int[n] : nullptr;
    if (n > 0) std::memcpy(fresh, o.words_, sizeof(unsigned int) * n);
    delete[] words_;
    words_ = fresh;
    bits_ = o.bits_;
    return *this;
}

BitVector::~BitVector() { delete[] words_; }

void BitVector::set(int i) {
    if (i >= 0 && i < bits_) words_[i / 32] |= 1u << (i % 32);
}

void BitVector::clear(int i) {
    if (i >= 0 && i < bits_) words_[i / 32] &= ~(1u << (i % 32));
}

bool BitVector::test(int i) const { return i >= 0 && i < bits_ && (words_[i / 32] >> (i % 32)) & 1u; }

void BitVector::clear() { reset(0); }

void BitVector::reset(int value) {
    int n = words_for(bits_);
    for (int w = 0; w < n; w++) words_[w] = value ? ~0u : 0u;
    trim();
}

void BitVector::trim() {
    // For 40 bits, word 1 is masked with 0xFF. A multiple of 32 has no partial word, and the index
    // would then lie past the storage.
    if (bits_ % 32) words_[bits_ / 32] &= (1u << (bits_ % 32)) - 1;
}

void BitVector::set_size(int bits) {
    if (bits < 0) bits = 0;
    int n = words_for(bits);
    unsigned int *fresh = n > 0 ? new unsigned int[n]() : nullptr;
    int keep = words_for(bits_) < n ? words_for(bits_) : n;
    for (int w = 0; w < keep; w++) fresh[w] = words_[w];
    delete[] words_;
    words_ = fresh;
    bits_ = bits;
    if (n > 0) trim();
}

BitVector &BitVector::operator|=(const BitVector &o) {
    for (int w = 0; w < words_for(bits_); w++) words_[w] |= o.word(w);
    // A longer o can bring bits into a shared last word: with size 70 here, its bit 90 also lies
    // in word 2.
    trim();
    return *this;
}

BitVector &BitVector::operator&=(const BitVector &o) {
    for (int w = 0; w < words_for(bits_); w++) words_[w] &= o.word(w);
    return *this;
}

BitVector &BitVector::andNot(const BitVector &o) {
    for (int w = 0; w < words_for(bits_); w++) words_[w] &= ~o.word(w);
    return *this;
}

int BitVector::ones() const {
    int c = 0;
    for (int w = 0; w < words_for(bits_); w++) c += std::popcount(words_[w]);
    return c;
}

int BitVector::next_one(int from) const {
    if (from < 0) from = 0;
    for (int i = from; i < bits_;) {
        // The shift drops the bits below i, so the trailing zeros give the distance to the next
        // member. From 5 to member 33: word 0 leaves 0, i becomes 32, and word 1 gives 32 + 1.
        unsigned int v = words_[i / 32] >> (i % 32);
        if (v) return i + std::countr_zero(v);
        i = (i / 32 + 1) * 32;
    }
    return -1;
}

bool BitVector::same_members(const BitVector &o) const {
    int n = words_for(bits_ > o.bits_ ? bits_ : o.bits_);
    for (int w = 0; w < n; w++)
        if (word(w) != o.word(w)) return false;
    return true;
}

BitVector::operator string() const {
    string out;
    bool first = true;
    for (int i = next_one(0); i >= 0;) {
        int j = i;
        while (test(j + 1)) j++;
        if (!first) out += ",";
        first = false;
        out += i;
        if (j > i) {
            out += "-";
            out += j;
        }
        i = next_one(j + 1);
    }
    return out;
}

BitArray BitArray::operator|(const BitArray &o) const {
    BitArray r(*this);
    r += o;
    return r;
}

BitArray BitArray::operator&(const BitArray &o) const {
    BitArray r(*this);
    // The in-place form keeps the size, so the result is widened first; the added bits are clear.
    r.grow_to(o.size());
    r &= o;
    return r;
}

BitArray BitArray::operator-(const BitArray &o) const {
    BitArray r(*this);
    r.andNot(o);
    return r;
}

BitArray BitArray::operator~() const {
    BitArray r(*this);
    for (int w = 0; w < words_for(bits_); w++) r.words_[w] = ~r.words_[w];
    r.trim();
    return r;
}

int BitArray::compare(const BitArray &o) const {
    int a = ones(), b = o.ones();
    if (a != b) return a < b ? -1 : 1;
    int n = words_for(bits_ > o.bits_ ? bits_ : o.bits_);
    for (int w = 0; w < n; w++) {
        unsigned int x = word(w), y = o.word(w);
        if (x == y) continue;
        // Isolates the lowest bit in which the words differ. For {0,3} against {1,3}, 9 ^ 10 is 3
        // and its lowest bit is 1; x has it, so this set comes first.
        unsigned int lowest = (x ^ y) & -(x ^ y);
        return (x & lowest) ? -1 : 1;
    }
    return 0;
}

bool BitArray::fromList(const char *text, int size, BitArray &out) {
    if (!text || size < 0) return false;
    BitArray set(size);
    const char *p = text;
    auto number = [&p](long &v) {
        // strtol alone would also accept leading blanks and a sign.
        if (!isdigit(static_cast<unsigned char>(*p))) return false;
        char *end = nullptr;
        v = strtol(p, &end, 10);
        p = end;
        // A number too large for long comes back as LONG_MAX and fails this bound.
        return v >= 0 && v < (1L << 24);
    };
    while (*p && *p != '\n') {
        long a = 0, b = 0;
        if (!number(a)) return false;
        b = a;
        if (*p == '-') {
            p++;
            if (!number(b) || b < a) return false;
        }
        if (b >= size) return false;
        for (long i = a; i <= b; i++) set.set(static_cast<int>(i));
        if (*p == ',')
            p++;
        else if (*p && *p != '\n')
            return false;
    }
    if (*p == '\n' && p[1]) return false;
    out = set;
    return true;
}
