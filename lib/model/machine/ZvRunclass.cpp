/*
 * Lists the run class fields that are encoded and matches a class by its name.
 */
#include "model/machine/ZvRunclass.h"

#include "model/core/ContextAttrAccess.h"

// The owning policy has no row; ZvRunpolicy::setClasses sets that pointer again after a decode.
const ContextAttr ZvRunclass::attr_rows[] = {
    ZV_ATTR(ZV_RUNCLASS_NAME, &ZvRunclass::name_),
    ZV_ATTR(ZV_RUNCLASS_STARTERS, &ZvRunclass::starters_),
    ZV_ATTR(ZV_RUNCLASS_FLAGS, &ZvRunclass::flags_),
    ZV_ATTR(ZV_RUNCLASS_IN_USE, &ZvRunclass::in_use_),
    ZV_ATTR(ZV_RUNCLASS_BACKFILL, &ZvRunclass::backfill_),
    ZV_ATTR(ZV_RUNCLASS_STEP_IDS, &ZvRunclass::step_ids_),
};
const ContextAttrTable ZvRunclass::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]),
                                                 nullptr};

bool ZvRunclass::matches(Element *e) {
    // A null key matches no class, not even one with an empty name.
    if (!e) return false;
    string k;
    e->to_string(k);
    return k == name_;
}
