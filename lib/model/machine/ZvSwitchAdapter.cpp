#include "model/machine/ZvSwitchAdapter.h"

#include "model/machine/MachineAttr.h"

#define SW_ATTR(n, m) ZVM_MEMBER(n, m, 0)

const ContextAttr ZvWindowIds::attrs_[] = {
    SW_ATTR(SW_LOGICAL_ID, &ZvWindowIds::logical_id_),
    SW_ATTR(SW_BAD_WINDOWS, &ZvWindowIds::bad_windows_),
};
const ContextAttrTable ZvWindowIds::table_ = {attrs_, sizeof(attrs_) / sizeof(attrs_[0]), nullptr};
const ContextAttrTable *ZvWindowIds::attrTable() const { return &table_; }

// The window record travels with the adapter as its bad-window list.
struct SwitchAdapterRows {
    static Element *getBad(Context *c) {
        return Element::allocate_array(static_cast<ZvSwitchAdapter *>(c)->window_ids_.badWindows());
    }
    static bool setBad(Context *c, Element *e) {
        return zvattr::store(static_cast<ZvSwitchAdapter *>(c)->window_ids_.badWindows(), e);
    }
};

const ContextAttr ZvSwitchAdapter::attrs_[] = {
    SW_ATTR(SW_FABRIC, &ZvSwitchAdapter::fabric_),
    SW_ATTR(SW_NETWORK_ID, &ZvSwitchAdapter::network_id_),
    SW_ATTR(SW_READY, &ZvSwitchAdapter::ready_),
    SW_ATTR(SW_WINDOWS_TOTAL, &ZvSwitchAdapter::windows_total_),
    SW_ATTR(SW_WINDOWS_USED, &ZvSwitchAdapter::windows_used_),
    SW_ATTR(SW_MEMORY_TOTAL, &ZvSwitchAdapter::memory_total_),
    SW_ATTR(SW_MEMORY_USED, &ZvSwitchAdapter::memory_used_),
    SW_ATTR(SW_LOGICAL_ID, &ZvSwitchAdapter::logical_id_),
    SW_ATTR(SW_PORT_STATES, &ZvSwitchAdapter::port_states_),
    ZVM_ROW(SW_BAD_WINDOWS, &SwitchAdapterRows::getBad, &SwitchAdapterRows::setBad, 0),
};
const ContextAttrTable ZvSwitchAdapter::table_ = {attrs_, sizeof(attrs_) / sizeof(attrs_[0]), &ZvAdapter::table_};
const ContextAttrTable *ZvSwitchAdapter::attrTable() const { return &table_; }

int ZvSwitchAdapter::canService(int wanted, int when, int mpl) const {
    if (!ready()) return 0;
    int n = ZvAdapter::canService(wanted, when, mpl);
    int w = when == WHEN_IDEAL ? windows_total_ : windowsAvailable();
    return n < w ? n : w;
}

string ZvSwitchAdapter::to_text() const {
    string t = ZvAdapter::to_text();
    string more;
    more.sprintf(" windows %d memory %llu", windowsAvailable(), memoryAvailable());
    t += more;
    return t;
}
