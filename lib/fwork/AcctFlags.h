// The process's accounting flags (the ACCT_ bits of config/ZvCluster.h): which accounting this
// process keeps. Every reading of the configuration sets them; a failed history append and the
// accounting orders clear or set one bit. Each change is one atomic operation on its own bits, so
// changes that meet from several threads never undo each other.
#ifndef ZV_FWORK_ACCTFLAGS_H
#define ZV_FWORK_ACCTFLAGS_H

#include <atomic>

class AcctFlags {
public:
    static unsigned int get() { return word_.load(std::memory_order_acquire); }
    static bool isSet(unsigned int bits) { return (get() & bits) == bits; }
    // Each answers whether all of bits were set before.
    static bool set(unsigned int bits) {
        return (word_.fetch_or(bits, std::memory_order_acq_rel) & bits) == bits;
    }
    static bool clear(unsigned int bits) {
        return (word_.fetch_and(~bits, std::memory_order_acq_rel) & bits) == bits;
    }
    // Takes value for the bits of mask, one bit at a time; the other bits stay as they are.
    static void assign(unsigned int value, unsigned int mask);

private:
    static inline std::atomic<unsigned int> word_{0};
};

#endif
