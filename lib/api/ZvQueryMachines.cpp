/*
 * Takes "all" or "hosts" as the machine selection, not both at once, and accepts only elements
 * that are machines by sub type and class.
 */
#include "ZvQueryMachines.h"

#include "model/core/Element.h"
#include "model/machine/ZvMachine.h"
#include "model/request/QueryParms.h"

int ZvQueryMachines::setRequest(unsigned int flags, char **list, int filter, int cmd_type) {
    if (flags != QueryParms::QUERY_ALL && flags != QueryParms::QUERY_HOST) return -1;
    return ZvQuery::setRequest(flags, list, filter, cmd_type);
}

bool ZvQueryMachines::accepts(Element *e) const {
    return e && e->sub_type() == ZV_MACHINE_TYPE && dynamic_cast<ZvMachine *>(e);
}
