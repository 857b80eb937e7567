// Transaction counts of one peer machine, under a lock of their own.
#ifndef ZV_FWORK_TRANSACTIONCOUNTER_H
#define ZV_FWORK_TRANSACTIONCOUNTER_H

#include "thread/Semaphore.h"

class Machine;

class TransActionCounter {
public:
    enum {
        TOTAL_CONNECTIONS = 0,
        FAILED_CONNECTIONS = 1,
        TOTAL_IN = 2,
        FAILED_IN = 3,
        TOTAL_OUT = 4,
        FAILED_OUT = 5,
        NUM_COUNTS = 6
    };

    TransActionCounter();
    void incrData(int type);
    int getCount(int type);
    // Adds every count of this counter into total.
    void accumData(TransActionCounter &total);
    void reset();

    // The counter of a machine, made when it has none yet (it lives as long as the machine
    // record, that is, as long as the process).
    static TransActionCounter *of(Machine *m);

private:
    Semaphore lock_;
    int counts_[NUM_COUNTS];
};

#endif
