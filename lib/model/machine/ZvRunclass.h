// One run class of a machine's run policy: how many steps of the class may run there and which do.
#ifndef ZV_MODEL_ZVRUNCLASS_H
#define ZV_MODEL_ZVRUNCLASS_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class ZvRunpolicy;

class ZvRunclass : public Context {
public:
    // Flag bits.
    enum { DRAINED = 2, UNLISTED = 4 };

    ZvRunclass() : starters_(0), flags_(0), in_use_(0), backfill_(0), policy_(nullptr) {}
    ZvRunclass(const string &name, int starters) : ZvRunclass() {
        name_ = name;
        starters_ = starters;
    }

    int sub_type() const override { return ZV_RUNCLASS_TYPE; }
    const char *type_name() const override { return "ZvRunclass"; }
    Element *key() override { return Element::allocate_string(name_); }
    bool matches(Element *e) override;

    const string &name() const { return name_; }
    void name(const string &n) { name_ = n; }
    // Configured starters of the class.
    int starters() const { return starters_; }
    void starters(int n) { starters_ = n; }
    int flags() const { return flags_; }
    void flags(int f) { flags_ = f; }
    bool drained() const { return (flags_ & DRAINED) != 0; }
    int inUse() const { return in_use_; }
    void inUse(int n) { in_use_ = n; }
    // Starters left; negative when more run than are configured.
    int freeStarters() const { return starters_ - in_use_; }
    int backfill() const { return backfill_; }
    void backfill(int n) { backfill_ = n; }
    Vector<string> &stepIds() { return step_ids_; }
    const Vector<string> &stepIds() const { return step_ids_; }
    ZvRunpolicy *policy() const { return policy_; }
    void policy(ZvRunpolicy *p) { policy_ = p; }

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new ZvRunclass; }

    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];

protected:
    string name_;
    int starters_;
    int flags_;
    int in_use_;
    int backfill_;
    Vector<string> step_ids_;
    ZvRunpolicy *policy_;  // the owner; not counted
};

#endif
