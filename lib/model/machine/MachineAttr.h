// Table rows of the machine side's records, built so that rows stay valid as the row grows.
#ifndef ZV_MODEL_MACHINEATTR_H
#define ZV_MODEL_MACHINEATTR_H

#include "model/core/ContextAttrAccess.h"
#include "model/core/machine_specs.h"

constexpr ContextAttr zvm_row(int spec, const char *name, Element *(*get)(Context *), bool (*set)(Context *, Element *),
                              unsigned short writers) {
    ContextAttr a{};
    a.spec = static_cast<ZV_Specification>(spec);
    a.name = name;
    a.get = get;
    a.set = set;
    a.writers = writers;
    a.readers = 0;
    return a;
}

// A row with its own reader and writer functions.
#define ZVM_ROW(n, getter, setter, w) zvm_row(machine_spec::n, #n, (getter), (setter), (w))
// A row over a member, sent by the writers w (0: every writer).
#define ZVM_MEMBER(n, m, w) ZVM_ROW(n, &zvattr::get<m>, &zvattr::set<m>, w)

#endif
