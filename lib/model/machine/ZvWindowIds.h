// The windows of a switch adapter and the ones found bad.
#ifndef ZV_MODEL_ZVWINDOWIDS_H
#define ZV_MODEL_ZVWINDOWIDS_H

#include "model/core/Context.h"
#include "stream/Vector.h"

class ZvWindowIds : public Context {
public:
    ZvWindowIds() : logical_id_(0) {}
    int sub_type() const override { return ZV_WINDOWIDS_TYPE; }
    const char *type_name() const override { return "ZvWindowIds"; }

    int logicalId() const { return logical_id_; }
    void logicalId(int id) { logical_id_ = id; }
    Vector<int> &badWindows() { return bad_windows_; }
    void markBad(int window) {
        if (!bad_windows_.find(window)) bad_windows_.insert(window);
    }
    bool isBad(int window) const { return bad_windows_.find(window) != 0; }
    void resetBadWindows() { bad_windows_.clear(); }

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new ZvWindowIds; }
    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];

protected:
    int logical_id_;
    Vector<int> bad_windows_;
};

#endif
