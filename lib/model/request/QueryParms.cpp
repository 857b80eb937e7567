/*
 * Creates query records and describes their flags, data filter and name lists as attributes added
 * to those of CmdParms. A new query selects nothing: its flags are 0 and its lists are empty until
 * the caller fills them.
 */
#include "model/request/QueryParms.h"

#include "model/core/ContextAttrAccess.h"

QueryParms *(*QueryParms::_allocFcn)() = nullptr;

QueryParms *QueryParms::allocate() { return _allocFcn ? _allocFcn() : new QueryParms(); }

QueryParms::QueryParms()
    : query_flags(0),
      data_filter(0, 5),
      analysis(0),
      query_type(0),
      request_flags(0),
      users(0, 5),
      hosts(0, 5),
      steps(0, 5),
      jobs(0, 5),
      classes(0, 5),
      reservations(0, 5),
      groups(0, 5),
      procids(0, 5),
      ints(0, 5) {}

QueryParms::~QueryParms() {}

namespace {
// A field left out of this table is not described as an attribute, so a new member needs an entry
// here as well as a default in the constructor.
const ContextAttr kQueryParmsAttrs[] = {
    ZV_ATTR(ZV_QP_FLAGS, &QueryParms::query_flags),
    ZV_ATTR(ZV_QP_DATA_FILTER, &QueryParms::data_filter),
    ZV_ATTR(ZV_QP_ANALYSIS, &QueryParms::analysis),
    ZV_ATTR(ZV_QP_QUERY_TYPE, &QueryParms::query_type),
    ZV_ATTR(ZV_QP_REQUEST_FLAGS, &QueryParms::request_flags),
    ZV_ATTR(ZV_CMD_USERS, &QueryParms::users),
    ZV_ATTR(ZV_CMD_HOSTS, &QueryParms::hosts),
    ZV_ATTR(ZV_CMD_STEPS, &QueryParms::steps),
    ZV_ATTR(ZV_CMD_JOBS, &QueryParms::jobs),
    ZV_ATTR(ZV_CMD_CLASSES, &QueryParms::classes),
    ZV_ATTR(ZV_CMD_RESERVATIONS, &QueryParms::reservations),
    ZV_ATTR(ZV_CMD_GROUPS, &QueryParms::groups),
    ZV_ATTR(ZV_QP_PROCIDS, &QueryParms::procids),
    ZV_ATTR(ZV_QP_INTS, &QueryParms::ints),
};
}  // namespace

const ContextAttrTable QueryParms::attr_table = {
    kQueryParmsAttrs, sizeof(kQueryParmsAttrs) / sizeof(kQueryParmsAttrs[0]), &CmdParms::attr_table};

// Steps come before jobs whatever order they were added in: step "a.1" and job "b" give "a.1 b "
// with the last blank kept, and two empty lists give an empty string.
string QueryParms::idText() const {
    string s;
    for (int i = 0; i < steps.size(); i++) s += steps[i] + " ";
    for (int i = 0; i < jobs.size(); i++) s += jobs[i] + " ";
    return s;
}
