// A switch adapter with windows and adapter memory. Kept as data: this hardware has none, so no
// program here makes one except from a peer's report.
#ifndef ZV_MODEL_ZVSWITCHADAPTER_H
#define ZV_MODEL_ZVSWITCHADAPTER_H

#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvWindowIds.h"

class Step;
struct ZvSwitchTable;

class ZvSwitchAdapter : public ZvAdapter {
public:
    ZvSwitchAdapter()
        : fabric_(0),
          network_id_(0),
          ready_(0),
          windows_total_(0),
          windows_used_(0),
          memory_total_(0),
          memory_used_(0),
          logical_id_(0) {}

    int sub_type() const override { return ZV_SWITCHADAPTER_TYPE; }
    const char *type_name() const override { return "ZvSwitchAdapter"; }
    bool isType(int code) const override {
        return code == ZV_ADAPTER_TYPE || code == ZV_SWITCHADAPTER_KIND || code == ZV_SWITCHADAPTER_TYPE;
    }

    int fabric() const { return fabric_; }
    void fabric(int f) { fabric_ = f; }
    int networkId() const { return network_id_; }
    void networkId(int n) { network_id_ = n; }
    bool ready() const { return ready_ == 1; }
    int readyState() const { return ready_; }
    void ready(int r) { ready_ = r; }
    const char *readyText() const { return ready() ? "READY" : "NOT READY"; }
    int windowsTotal() const { return windows_total_; }
    void windowsTotal(int n) { windows_total_ = n; }
    int windowsUsed() const { return windows_used_; }
    void windowsUsed(int n) { windows_used_ = n; }
    int windowsAvailable() const {
        // In 64 bits: the counts come from a node's report.
        long long free = static_cast<long long>(windows_total_) - windows_used_ -
                         const_cast<ZvWindowIds &>(window_ids_).badWindows().size();
        return free > 0 ? static_cast<int>(free) : 0;
    }
    unsigned long long memoryTotal() const { return static_cast<unsigned long long>(memory_total_); }
    void memoryTotal(unsigned long long m) { memory_total_ = static_cast<long long>(m); }
    unsigned long long memoryUsed() const { return static_cast<unsigned long long>(memory_used_); }
    void memoryUsed(unsigned long long m) { memory_used_ = static_cast<long long>(m); }
    unsigned long long memoryAvailable() const {
        return memoryUsed() > memoryTotal() ? 0ULL : memoryTotal() - memoryUsed();
    }
    int logicalId() const { return logical_id_; }
    void logicalId(int id) { logical_id_ = id; }
    // Connection state per port (1 connected).
    Vector<int> &portStates() { return port_states_; }
    ZvWindowIds &windowIds() { return window_ids_; }

    int canService(int wanted, int when, int mpl = 0) const override;

    // A step's switch table on this adapter. This platform has no switch tables: each operation
    // logs what it would do and answers 0 (done); err takes the reason of a failure.
    virtual int loadSwitchTable(Step *step, ZvSwitchTable *table, string &err);
    virtual int unloadSwitchTable(Step *step, ZvSwitchTable *table, string &err);
    virtual int cleanSwitchTable(ZvSwitchTable *table, string &err);

    string to_text() const override;

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new ZvSwitchAdapter; }
    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];

protected:
    int fabric_;
    int network_id_;
    int ready_;
    int windows_total_;
    int windows_used_;
    long long memory_total_;
    long long memory_used_;
    int logical_id_;
    Vector<int> port_states_;
    ZvWindowIds window_ids_;
    friend struct SwitchAdapterRows;
};

#endif
