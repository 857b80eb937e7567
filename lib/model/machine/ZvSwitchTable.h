// A step's switch table on one adapter: the user-space windows its task instances use there, for
// one protocol. Made from the step's adapter uses whenever the table is walked; not kept.
#ifndef ZV_MODEL_ZVSWITCHTABLE_H
#define ZV_MODEL_ZVSWITCHTABLE_H

#include <vector>

#include "text/zvstring.h"

class Step;
class ZvSwitchAdapter;

struct ZvSwitchTable {
    struct Entry {
        int instance;
        int window;
    };
    string adapter;
    string protocol;
    std::vector<Entry> entries;
};

// An action applied to each switch adapter of a step with the step's table there. The answer of
// operator() is 1 to go on to the next adapter, 0 to stop.
class StepAdapterFunctor {
public:
    explicit StepAdapterFunctor(const string &label) : label(label) {}
    virtual ~StepAdapterFunctor() {}
    virtual int operator()(ZvSwitchAdapter *adapter, Step *step, ZvSwitchTable *table) = 0;

    // Names the caller in the logs.
    string label;
    // Why the last adapter operation failed, for the caller to report.
    string errorMessage;
};

#endif
