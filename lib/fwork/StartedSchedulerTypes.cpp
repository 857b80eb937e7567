#include "fwork/StartedSchedulerTypes.h"

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"

void StartedSchedulerTypes::keep(const char *daemon) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return;
    configured_scheduler_ = c->scheduler_type;
    configured_preemption_ = c->preempt_support_type;
    if (scheduler_ < 0) {
        scheduler_ = c->scheduler_type;
        preemption_ = c->preempt_support_type;
        return;
    }
    if (c->scheduler_type != scheduler_) {
        dprintfc(
            D_ALWAYS,
            "SCHEDULER_TYPE now names the %s scheduler; the change takes effect when %s restarts. The %s "
            "scheduler stays in use.\n",
            enum_to_string(c->schedulerType()), daemon, enum_to_string(static_cast<Sched_Type>(scheduler_)));
        c->scheduler_type = scheduler_;
    }
    if (c->preempt_support_type != preemption_) {
        dprintfc(
            D_ALWAYS,
            "PREEMPTION_SUPPORT now names %s; the change takes effect when %s restarts. %s stays in use.\n",
            preemptSupportName(c->preempt_support_type), daemon, preemptSupportName(preemption_));
        c->preempt_support_type = preemption_;
    }
}
