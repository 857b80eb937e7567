#include "model/job/DispatchUsage.h"

#include <ctime>
#include "model/core/ContextAttrAccess.h"
#include "model/job/Rusage.h"

DispatchUsage *(*DispatchUsage::_allocFcn)() = nullptr;

DispatchUsage *DispatchUsage::allocate() { return _allocFcn ? _allocFcn() : new DispatchUsage(); }

DispatchUsage::DispatchUsage()
    : starter_usage(Rusage::allocate()), job_usage(Rusage::allocate()), event_names(0, 5), event_times(0, 5) {
    starter_usage->get_ref(nullptr);
    job_usage->get_ref(nullptr);
}

DispatchUsage::~DispatchUsage() {
    if (starter_usage) starter_usage->rel_ref(nullptr);
    if (job_usage) job_usage->rel_ref(nullptr);
}

namespace {
const ContextAttr kDispatchUsageAttrs[] = {
    ZV_ATTR_LIST(ZV_DU_STARTER, &DispatchUsage::starter_usage),
    ZV_ATTR_LIST(ZV_DU_JOB, &DispatchUsage::job_usage),
    ZV_ATTR(ZV_DU_LAST_EVENT, &DispatchUsage::last_acct_event),
    ZV_ATTR(ZV_DU_EVENT_NAMES, &DispatchUsage::event_names),
    ZV_ATTR(ZV_DU_EVENT_TIMES, &DispatchUsage::event_times),
};
}  // namespace

const ContextAttrTable DispatchUsage::attr_table = {kDispatchUsageAttrs, sizeof(kDispatchUsageAttrs) / sizeof(kDispatchUsageAttrs[0]), nullptr};

int DispatchUsage::update_usage(int code, const char *name, const Rusage *starter, const Rusage *job) {
    int now = static_cast<int>(time(nullptr));
    if (starter && starter_usage) {
        starter_usage->reset();
        starter_usage->accumulate(*starter);
    }
    if (job && job_usage) {
        job_usage->reset();
        job_usage->accumulate(*job);
    }
    if (code != 0 && name) {
        event_names.insert(string(name));
        event_times.insert(now);
        last_acct_event = name;
    }
    return now;
}

const char *DispatchUsage::eventNameForStatus(int status_code, string &buf) {
    switch (status_code) {
    case 11: return "completed";
    case 12: return "rejected";
    case 13: return "removed";
    case 15: return "vacated";
    default: buf = string(status_code); return buf.c_str();
    }
}

DispatchUsage *DispatchUsage::dup() const {
    DispatchUsage *d = DispatchUsage::allocate();
    if (starter_usage) d->starter_usage->accumulate(*starter_usage);
    if (job_usage) d->job_usage->accumulate(*job_usage);
    d->last_acct_event = last_acct_event;
    d->event_names = event_names;
    d->event_times = event_times;
    return d;
}
