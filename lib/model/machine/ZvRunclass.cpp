#include "model/machine/ZvRunclass.h"

#include "model/machine/MachineAttr.h"

#define RC_ATTR(n, m) ZVM_MEMBER(n, m, 0)

const ContextAttr ZvRunclass::attrs_[] = {
    RC_ATTR(RC_NAME, &ZvRunclass::name_),     RC_ATTR(RC_STARTERS, &ZvRunclass::starters_),
    RC_ATTR(RC_FLAGS, &ZvRunclass::flags_),   RC_ATTR(RC_IN_USE, &ZvRunclass::in_use_),
    RC_ATTR(RC_BACKFILL, &ZvRunclass::backfill_), RC_ATTR(RC_STEP_IDS, &ZvRunclass::step_ids_),
};
const ContextAttrTable ZvRunclass::table_ = {attrs_, sizeof(attrs_) / sizeof(attrs_[0]), nullptr};

const ContextAttrTable *ZvRunclass::attrTable() const { return &table_; }

bool ZvRunclass::matches(Element *e) {
    if (!e) return false;
    string k;
    e->to_string(k);
    return k == name_;
}
