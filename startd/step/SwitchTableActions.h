// The switch-table actions the starter table applies to a step's switch adapters: load when the
// step is listed, clean when it leaves the table, unload when its final status goes out.
#ifndef ZV_STARTD_SWITCHTABLEACTIONS_H
#define ZV_STARTD_SWITCHTABLEACTIONS_H

#include <vector>

#include "model/machine/ZvSwitchTable.h"

class StartdStep;

class LoadSWT : public StepAdapterFunctor {
public:
    explicit LoadSWT(const string &label) : StepAdapterFunctor(label) {}
    int operator()(ZvSwitchAdapter *adapter, Step *step, ZvSwitchTable *table) override;
    // The load failed: the last load failed, and either on an adapter still ready or leaving a
    // protocol without any loaded table. A failure on an adapter that is down is made good by
    // another adapter of the same protocols.
    bool failed() const;

    // The protocols met, with 1 once a table of that protocol loaded.
    std::vector<string> protocols;
    std::vector<int> loaded;
    int lastResult = 0;
    // The adapter's state read after a failed load.
    int adapterState = 1;
};

class UnloadSWT : public StepAdapterFunctor {
public:
    explicit UnloadSWT(const string &label) : StepAdapterFunctor(label) {}
    int operator()(ZvSwitchAdapter *adapter, Step *step, ZvSwitchTable *table) override;
    int lastResult = 0;
};

class CleanSWT : public StepAdapterFunctor {
public:
    explicit CleanSWT(const string &label) : StepAdapterFunctor(label) {}
    int operator()(ZvSwitchAdapter *adapter, Step *step, ZvSwitchTable *table) override;
    int lastResult = 0;
};

// Whether the cluster's scheduler handles switch tables on the nodes (gang, backfill, external).
bool switchTablesHandled();

// The walks of the starter table and the status processing over the step's adapters on this node.
// loadSwitchTables logs and rejects the step when the load failed and answers -2 then, else 0.
int loadSwitchTables(StartdStep *step, const char *fn);
void cleanSwitchTables(StartdStep *step, const char *fn);
void unloadSwitchTables(StartdStep *step, const char *fn);

#endif
