/*
 * Applies one switch-table action to each adapter that a step uses on this node. The three public
 * functions first ask switchTablesHandled, then build a functor and pass it to walk, which runs it
 * over the adapters under the machine's read lock. Results gather in the functor, and only the
 * load reads them afterwards, to decide whether the step is rejected.
 */
#include "startd/step/SwitchTableActions.h"

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/machine/ZvSwitchAdapter.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "startd/step/StartdStep.h"

// The protocol is noted with 0 before the load is tried, so one whose loads all fail stays visible
// to failed().
int LoadSWT::operator()(ZvSwitchAdapter *adapter, Step *step, ZvSwitchTable *table) {
    size_t p = 0;
    while (p < protocols.size() && protocols[p] != table->protocol) p++;
    if (p == protocols.size()) {
        protocols.push_back(table->protocol);
        loaded.push_back(0);
    }
    lastResult = adapter->loadSwitchTable(step, table, errorMessage);
    if (lastResult == 0) {
        loaded[p] = 1;
        return 1;
    }
    adapterState = adapter->readyState();
    dprintfc(D_ALWAYS, "%s: loading the %s table of step %s on adapter %s failed (%d): %s\n", label.c_str(),
             table->protocol.c_str(), step->id().c_str(), adapter->adapterName().c_str(), lastResult,
             errorMessage.c_str());
    // The answer is 0 only when the load failed on an adapter whose state is 1; a failure in
    // another state answers 1.
    return adapterState == 1 ? 0 : 1;
}

// With protocols A and B, loaded = {1, 0} and a last failure on an adapter not in state 1, B has
// no table and the load counts as failed; {1, 1} would pass. A walk that met no table leaves
// lastResult 0, which is no failure.
bool LoadSWT::failed() const {
    if (lastResult == 0) return false;
    if (adapterState == 1) return true;
    for (int f : loaded)
        if (f == 0) return true;
    return false;
}

int UnloadSWT::operator()(ZvSwitchAdapter *adapter, Step *step, ZvSwitchTable *table) {
    lastResult = adapter->unloadSwitchTable(step, table, errorMessage);
    return 1;
}

int CleanSWT::operator()(ZvSwitchAdapter *adapter, Step *, ZvSwitchTable *table) {
    lastResult = adapter->cleanSwitchTable(table, errorMessage);
    return 1;
}

bool switchTablesHandled() {
    const ZvCluster *c = ZvConfig::this_cluster;
    int t = c ? c->scheduler_type : ZV_DEFAULT;
    return t == GANG || t == BACKFILL || t == API;
}

namespace {
// Walks the step's adapters on this node under the machine record's read lock: a new
// configuration replaces the record's adapters under its write lock.
void walk(StartdStep *step, StepAdapterFunctor &f, const char *fn) {
    Startd *d = Startd::theStartd;
    StartdMachine *m = d ? d->machine() : nullptr;
    // Without a machine record no adapter is visited, and loadSwitchTables then answers 0.
    if (!m) return;
    m->readLock(fn);
    step->traverseSwitchAdapters(f, m);
    m->unlock(fn);
}
}  // namespace

int loadSwitchTables(StartdStep *step, const char *fn) {
    if (!switchTablesHandled()) return 0;
    LoadSWT load(string(fn) + ": Load Switch Table");
    walk(step, load, fn);
    if (!load.failed()) return 0;
    dprintfc(D_ALWAYS, "Load switch table failed for step %s, reason %s.\n", step->id().c_str(),
             load.errorMessage.c_str());
    step->rejectJob(10, load.errorMessage);
    return -2;
}

void cleanSwitchTables(StartdStep *step, const char *fn) {
    if (!switchTablesHandled()) return;
    CleanSWT clean(string(fn) + " StartdStep");
    walk(step, clean, fn);
}

void unloadSwitchTables(StartdStep *step, const char *fn) {
    if (!switchTablesHandled()) return;
    UnloadSWT unload(string(fn) + ": Unload Switch Table");
    walk(step, unload, fn);
}
