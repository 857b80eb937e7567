/*
 * Sets up the preempt or resume request with its attribute table, and turns method numbers into
 * names.
 */
#include "model/request/ZvPreemptParms.h"

#include "model/core/ContextAttrAccess.h"

ZvPreemptParms *(*ZvPreemptParms::_allocFcn)() = nullptr;

ZvPreemptParms *ZvPreemptParms::allocate() { return _allocFcn ? _allocFcn() : new ZvPreemptParms(); }

// Type 0 is PREEMPT and method 0 is SUSPEND, so an untouched request means preempt by suspending,
// with no targets named.
ZvPreemptParms::ZvPreemptParms()
    : preempt_type(0),
      preempt_method(0),
      users(0, 5),
      hosts(0, 5),
      steps(0, 5),
      jobs(0, 5),
      single_count(0) {}

ZvPreemptParms::~ZvPreemptParms() {}

namespace {
const ContextAttr kZvPreemptParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_PREEMPT_TYPE, &ZvPreemptParms::preempt_type),
    ZV_ATTR(ZV_CMD_PREEMPT_METHOD, &ZvPreemptParms::preempt_method),
    ZV_ATTR(ZV_CMD_USERS, &ZvPreemptParms::users),
    ZV_ATTR(ZV_CMD_HOSTS, &ZvPreemptParms::hosts),
    ZV_ATTR(ZV_CMD_STEPS, &ZvPreemptParms::steps),
    ZV_ATTR(ZV_CMD_JOBS, &ZvPreemptParms::jobs),
    ZV_ATTR(ZV_CMD_SINGLE_STEP, &ZvPreemptParms::single_step),
    ZV_ATTR(ZV_CMD_SINGLE_COUNT, &ZvPreemptParms::single_count),
};
}  // namespace

const ContextAttrTable ZvPreemptParms::attr_table = {
    kZvPreemptParmsAttrs, sizeof(kZvPreemptParmsAttrs) / sizeof(kZvPreemptParmsAttrs[0]),
    &CmdParms::attr_table};

// The names must stay in the order of enum Method: 1 gives "VACATE", while -1 or 5 gives
// "UNKNOWN". The bound 4 is written out, so a sixth name needs it raised too. The result is a
// string literal and must not be freed.
const char *ZvPreemptParms::preemptMethodName(int m) {
    static const char *const names[] = {"SUSPEND", "VACATE", "REMOVE", "SYSTEM_HOLD", "USER_HOLD"};
    return m >= 0 && m <= 4 ? names[m] : "UNKNOWN";
}
