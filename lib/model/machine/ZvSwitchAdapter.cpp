/*
 * Adds switch windows to the general adapter: it encodes their counts and bad-window list, and
 * limits how many requests the adapter can service. Counts and window ids that arrive from outside
 * are range-checked before they are stored. The switch table operations only log what they would
 * do and report 0.
 */
#include "model/machine/ZvSwitchAdapter.h"

#include "log/dprintf.h"
#include "model/core/ContextAttrAccess.h"
#include "model/job/Step.h"
#include "model/machine/ZvSwitchTable.h"

const ContextAttr ZvWindowIds::attr_rows[] = {
    ZV_ATTR(ZV_SWITCH_LOGICAL_ID, &ZvWindowIds::logical_id_),
    ZV_ATTR(ZV_SWITCH_BAD_WINDOWS, &ZvWindowIds::bad_windows_),
};
const ContextAttrTable ZvWindowIds::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]),
                                                  nullptr};

// The window record travels with the adapter as its bad-window list.
struct SwitchAdapterRows {
    static Element *getBad(Context *c) {
        return Element::allocate_array(static_cast<ZvSwitchAdapter *>(c)->window_ids_.badWindows());
    }
    static bool setBad(Context *c, Element *e) {
        Vector<int> v;
        // Decoded into a local list first, so a refused list leaves the adapter's present one
        // unchanged.
        if (!zvattr::store(v, e) || v.size() > kMaxWindows) return false;
        for (int i = 0; i < v.size(); i++)
            if (v[i] < 0 || v[i] >= kMaxWindows) return false;
        static_cast<ZvSwitchAdapter *>(c)->window_ids_.badWindows() = v;
        return true;
    }
    // A window count a node reports: never negative, never more windows than an adapter has.
    template <int ZvSwitchAdapter::*member>
    static Element *getCount(Context *c) {
        return Element::allocate_int(static_cast<ZvSwitchAdapter *>(c)->*member);
    }
    // The field is a template argument, so each count gets its own plain function for the row
    // table while sharing one range check.
    template <int ZvSwitchAdapter::*member>
    static bool setCount(Context *c, Element *e) {
        int n;
        if (!zvattr::store(n, e) || n < 0 || n > kMaxWindows) return false;
        static_cast<ZvSwitchAdapter *>(c)->*member = n;
        return true;
    }
    static constexpr int kMaxWindows = 65536;
};

const ContextAttr ZvSwitchAdapter::attr_rows[] = {
    ZV_ATTR(ZV_SWITCH_FABRIC, &ZvSwitchAdapter::fabric_),
    ZV_ATTR(ZV_SWITCH_NETWORK_ID, &ZvSwitchAdapter::network_id_),
    ZV_ATTR(ZV_SWITCH_READY, &ZvSwitchAdapter::ready_),
    ZV_ATTR_FN(ZV_SWITCH_WINDOWS_TOTAL, &SwitchAdapterRows::getCount<&ZvSwitchAdapter::windows_total_>,
               &SwitchAdapterRows::setCount<&ZvSwitchAdapter::windows_total_>),
    ZV_ATTR_FN(ZV_SWITCH_WINDOWS_USED, &SwitchAdapterRows::getCount<&ZvSwitchAdapter::windows_used_>,
               &SwitchAdapterRows::setCount<&ZvSwitchAdapter::windows_used_>),
    ZV_ATTR(ZV_SWITCH_MEMORY_TOTAL, &ZvSwitchAdapter::memory_total_),
    ZV_ATTR(ZV_SWITCH_MEMORY_USED, &ZvSwitchAdapter::memory_used_),
    ZV_ATTR(ZV_SWITCH_LOGICAL_ID, &ZvSwitchAdapter::logical_id_),
    ZV_ATTR(ZV_SWITCH_PORT_STATES, &ZvSwitchAdapter::port_states_),
    ZV_ATTR_FN(ZV_SWITCH_BAD_WINDOWS, &SwitchAdapterRows::getBad, &SwitchAdapterRows::setBad),
};
// The last entry links to the table of the base class ZvAdapter; the window record's table above
// has no such link.
const ContextAttrTable ZvSwitchAdapter::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]),
                                                      &ZvAdapter::attr_table};

int ZvSwitchAdapter::canService(int wanted, int when, int mpl) const {
    // An adapter that is not ready services nothing, even for an ideal query.
    if (!ready()) return 0;
    int n = ZvAdapter::canService(wanted, when, mpl);
    // The ideal case counts all windows as if none were taken; other cases count those available.
    // If the base adapter allows 6, with 16 windows in total and 4 available, the answer is 6 for
    // ideal and 4 otherwise.
    int w = when == WHEN_IDEAL ? windows_total_ : windowsAvailable();
    return n < w ? n : w;
}

string ZvSwitchAdapter::to_text() const {
    string t = ZvAdapter::to_text();
    string more;
    more.sprintf(" windows available %d, memory available %llu", windowsAvailable(), memoryAvailable());
    t += more;
    return t;
}

namespace {
// The step may be null, as when cleaning, and is then logged as an empty id; the table and adapter
// are dereferenced and must exist.
void logTableAction(const char *what, ZvSwitchAdapter *a, Step *step, ZvSwitchTable *t) {
    dprintfx(
        D_ADAPTER, 0,
        "No switch tables on this platform: would %s the %s table of step %s (%d windows) on adapter %s\n",
        what, t->protocol.c_str(), step ? step->id().c_str() : "", static_cast<int>(t->entries.size()),
        a->adapterName().c_str());
}
}  // namespace

// The message parameter is left unnamed because nothing is written to it, so callers find their
// string unchanged; the same holds for unloading and cleaning.
int ZvSwitchAdapter::loadSwitchTable(Step *step, ZvSwitchTable *table, string &) {
    logTableAction("load", this, step, table);
    return 0;
}

int ZvSwitchAdapter::unloadSwitchTable(Step *step, ZvSwitchTable *table, string &) {
    logTableAction("unload", this, step, table);
    return 0;
}

// Cleaning works from a table alone, with no step to name.
int ZvSwitchAdapter::cleanSwitchTable(ZvSwitchTable *table, string &) {
    logTableAction("clean the windows of", this, nullptr, table);
    return 0;
}
