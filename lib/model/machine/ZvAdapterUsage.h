// One task instance's use of an adapter.
#ifndef ZV_MODEL_ZVADAPTERUSAGE_H
#define ZV_MODEL_ZVADAPTERUSAGE_H

#include "model/core/Context.h"
#include "text/zvstring.h"

// A plain record whose fields are reached in two ways: by the accessors, and by the attribute
// rows, which point straight at the members and so bypass the setters.
class ZvAdapterUsage : public Context {
public:
    // A fresh usage is in IP mode, shared, and without a window: -1 stands for none because 0 is a
    // window number.
    ZvAdapterUsage()
        : ip_mode_(1),
          exclusive_(0),
          instance_(0),
          window_(-1),
          memory_(0),
          rcxt_blocks_(0),
          switch1_(0),
          switch2_(0),
          switch3_(0) {}

    int sub_type() const override { return ZV_ADAPTERUSAGE_TYPE; }
    const char *type_name() const override { return "ZvAdapterUsage"; }

    const string &adapterName() const { return adapter_name_; }
    void adapterName(const string &n) { adapter_name_ = n; }
    const string &protocol() const { return protocol_; }
    void protocol(const string &p) { protocol_ = p; }
    const string &interfaceAddress() const { return interface_address_; }
    void interfaceAddress(const string &a) { interface_address_ = a; }
    // IP unless the subsystem is exactly "US".
    int ipMode() const { return ip_mode_; }
    // The comparison is exact: "US" gives 0, while "us", "IP" and an empty string give 1.
    void subsystem(const string &s) { ip_mode_ = (s == "US") ? 0 : 1; }
    int exclusive() const { return exclusive_; }
    void exclusive(int e) { exclusive_ = e; }
    int instance() const { return instance_; }
    void instance(int i) { instance_ = i; }
    // Window and memory only mean something in user space; a negative window is none.
    int window() const { return window_; }
    void window(int w) { window_ = w; }
    unsigned long long memory() const { return static_cast<unsigned long long>(memory_); }
    // The field is signed, but the accessors cast both ways, so an amount above the signed range
    // comes back unchanged.
    void memory(unsigned long long m) { memory_ = static_cast<long long>(m); }
    int rcxtBlocks() const { return rcxt_blocks_; }
    void rcxtBlocks(int n) { rcxt_blocks_ = n; }
    const string &text1() const { return text1_; }
    const string &text2() const { return text2_; }
    void texts(const string &a, const string &b) {
        text1_ = a;
        text2_ = b;
    }
    void switchValues(int a, int b, int c) {
        switch1_ = a;
        switch2_ = b;
        switch3_ = c;
    }
    // Index 0 is the first value and 1 the second; any other index, negative ones included, gives
    // the third.
    int switchValue(int i) const { return i == 0 ? switch1_ : i == 1 ? switch2_ : switch3_; }

    // Copies the settings and texts into a usage handed over to a node.
    void copyTo(ZvAdapterUsage &o) const;

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new ZvAdapterUsage; }

    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];

protected:
    // A new field touches four places: this list, the constructor if it is a number, the attribute
    // rows and copyTo().
    string adapter_name_;
    string protocol_;
    string interface_address_;
    int ip_mode_;
    int exclusive_;
    int instance_;
    int window_;
    long long memory_;
    int rcxt_blocks_;
    string text1_;
    string text2_;
    int switch1_;
    int switch2_;
    int switch3_;
};

#endif
