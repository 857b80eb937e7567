// The scheduler and preemption support types a daemon started with stay in force across re-reads,
// as they do in the negotiator and the node: a re-read that names others is told once and waits
// for the daemon's restart. Called at the start (which notes the types) and after every re-read,
// under the configuration lock held exclusively.
#ifndef ZV_FWORK_STARTEDSCHEDULERTYPE_H
#define ZV_FWORK_STARTEDSCHEDULERTYPE_H

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"

inline void keepStartedSchedulerType(const char *daemon) {
    static int started = -1, startedPreempt = -1;
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return;
    if (started < 0) {
        started = c->scheduler_type;
        startedPreempt = c->preempt_support_type;
        return;
    }
    if (c->scheduler_type != started) {
        dprintfx(
            D_ALWAYS, 0,
            "SCHEDULER_TYPE now names the %s scheduler; the change takes effect when %s restarts. The %s "
            "scheduler stays in use.\n",
            enum_to_string(static_cast<Sched_Type>(c->scheduler_type)), daemon,
            enum_to_string(static_cast<Sched_Type>(started)));
        c->scheduler_type = started;
    }
    if (c->preempt_support_type != startedPreempt) {
        dprintfx(
            D_ALWAYS, 0,
            "PREEMPTION_SUPPORT now names type %d; the change takes effect when %s restarts. Type %d stays "
            "in use.\n",
            c->preempt_support_type, daemon, startedPreempt);
        c->preempt_support_type = startedPreempt;
    }
}

#endif
