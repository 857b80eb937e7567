// The configuration calls the machine record makes when features and pools are named in it. They
// go through these hooks so the record does not depend on the configuration reader; the reader
// installs its own bodies (ZvConfig::add_stanza, add_stringlist, add_intlist, isHybrid) at start-up.
// Without them a name is only kept in the machine.
#ifndef ZV_MODEL_ZVMACHINECONFIGHOOKS_H
#define ZV_MODEL_ZVMACHINECONFIGHOOKS_H

#include "util/zvstring.h"

class Context;
class Element;

// Stanza types the machine registers names under.
enum { ZV_STANZA_FEATURE = 4, ZV_STANZA_POOL = 8 };

struct ZvMachineConfigHooks {
    // Registers a stanza of that name and type; returns the record with a reference the caller
    // releases, or none.
    static Context *(*add_stanza)(const string &name, int type);
    // Registers every name of a list element as a stanza of the type.
    static void (*add_stringlist)(Element *list, int type);
    static void (*add_intlist)(Element *list, int type);
    // Whether machines of this sub-type are of the hybrid kind that re-initialise themselves.
    static bool (*isHybrid)(int sub_type);
    // The configuration generation a record must carry to be current.
    static int (*global_config_count)();

    // Back to the bodies that only keep names in the machine.
    static void reset();
};

#endif
