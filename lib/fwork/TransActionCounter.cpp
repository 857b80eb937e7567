/*
 * Tallies transactions by type under each counter's own lock, and creates a machine's counter on
 * first request.
 */
#include "fwork/TransActionCounter.h"

#include <mutex>

#include "model/machine/Machine.h"

TransActionCounter::TransActionCounter() : lock_(1, 0) { reset(); }

void TransActionCounter::incrData(int type) {
    if (type < 0 || type >= NUM_COUNTS) return;
    lock_.p();
    counts_[type]++;
    lock_.v();
}

int TransActionCounter::getCount(int type) {
    if (type < 0 || type >= NUM_COUNTS) return 0;
    lock_.pr();
    int n = counts_[type];
    lock_.v();
    return n;
}

void TransActionCounter::accumData(TransActionCounter &total) {
    if (&total == this) return;
    // With a private copy the two locks are never held together, so two counters adding into each
    // other at once cannot deadlock.
    int mine[NUM_COUNTS];
    lock_.pr();
    for (int i = 0; i < NUM_COUNTS; i++) mine[i] = counts_[i];
    lock_.v();
    total.lock_.p();
    for (int i = 0; i < NUM_COUNTS; i++) total.counts_[i] += mine[i];
    total.lock_.v();
}

void TransActionCounter::reset() {
    for (int i = 0; i < NUM_COUNTS; i++) counts_[i] = 0;
}

TransActionCounter *TransActionCounter::of(Machine *m) {
    if (!m) return nullptr;
    // One mutex for all machines joins look-up and creation, so two callers here cannot each make
    // a counter for one machine.
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    TransActionCounter *c = m->transactionCounter();
    if (!c) {
        c = new TransActionCounter();
        m->transactionCounter(c);
    }
    return c;
}
