/*
 * Holds the cluster record to the scheduler and preemption types noted at the first call. Each
 * later call records what the configuration names, logs a difference and writes the noted type
 * back into the record. Readers of the record thus see the started types, while pending() can
 * still report the change.
 */
#include "fwork/StartedSchedulerTypes.h"

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"

void StartedSchedulerTypes::keep(const char *daemon, bool restarts) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return;
    // Must come before the record is put back below, or pending() would never see a difference.
    configured_scheduler_ = c->scheduler_type;
    configured_preemption_ = c->preempt_support_type;
    // Still -1 means no types were noted yet; a call that found no cluster leaves it so.
    if (scheduler_ < 0) {
        scheduler_ = c->scheduler_type;
        preemption_ = c->preempt_support_type;
        return;
    }
    // Started with 1 and re-read as 2, the record goes back to 1 and pending() is true; a later
    // re-read naming 1 clears it.
    if (c->scheduler_type != scheduler_) {
        if (restarts)
            dprintfc(
                D_ALWAYS,
                "SCHEDULER_TYPE now names the %s scheduler; the change takes effect when %s restarts. The "
                "%s scheduler stays in use.\n",
                enum_to_string(c->schedulerType()), daemon,
                enum_to_string(static_cast<Sched_Type>(scheduler_)));
        else
            dprintfc(
                D_ALWAYS,
                "SCHEDULER_TYPE now names the %s scheduler; the daemons of this node take it up once the "
                "central manager runs it, with no restart of %s.\n",
                enum_to_string(c->schedulerType()), daemon);
        // Done after the message, which takes the newly named type from the record.
        c->scheduler_type = scheduler_;
    }
    // Checked on its own, so a re-read that changes both types logs and restores both.
    if (c->preempt_support_type != preemption_) {
        if (restarts)
            dprintfc(D_ALWAYS,
                     "PREEMPTION_SUPPORT now names %s; the change takes effect when %s restarts. %s stays in "
                     "use.\n",
                     preemptSupportName(c->preempt_support_type), daemon, preemptSupportName(preemption_));
        else
            dprintfc(D_ALWAYS,
                     "PREEMPTION_SUPPORT now names %s; the daemons of this node take it up once the central "
                     "manager runs it, with no restart of %s.\n",
                     preemptSupportName(c->preempt_support_type), daemon);
        c->preempt_support_type = preemption_;
    }
}
