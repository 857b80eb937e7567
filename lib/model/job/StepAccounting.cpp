/*
 * Totals what a step takes of one named resource and of adapter memory, and prints a job's cluster
 * file lines. Both totals walk the step's nodes and each node's machine usages with list cursors;
 * the resource total also walks the node's tasks. Sums and products go through two clamping
 * helpers, so a huge request reads as the largest value instead of wrapping.
 */
#include "model/job/StepAccounting.h"

#include "log/dprintf.h"
#include "model/job/ClusterFile.h"
#include "model/job/Job.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/machine/ZvAdapterUsage.h"
#include "util/zvtext.h"

namespace {

// The totals pass no negative operands, so an overflow can only go upward and the maximum is the
// fitting substitute.
long long addClamped(long long a, long long b) {
    long long r;
    if (__builtin_add_overflow(a, b, &r)) return 0x7fffffffffffffffLL;
    return r;
}
long long mulClamped(long long a, long long b) {
    long long r;
    if (__builtin_mul_overflow(a, b, &r)) return 0x7fffffffffffffffLL;
    return r;
}

}  // namespace

long long accountingTotalConsumableUsed(Step *step, const char *name) {
    if (!step || !name || !step->nodes) return 0;
    long long total = 0;
    UiLink<Node> *nc = nullptr;
    for (Node *n = step->nodes->first(nc); n; n = step->nodes->next(nc)) {
        // A usage without a positive count still stands for one machine: counts 3 and 0 give 4.
        long long machines = 0;
        UiLink<NodeMachineUsage> *uc = nullptr;
        for (NodeMachineUsage *u = n->machine_usages->first(uc); u; u = n->machine_usages->next(uc))
            machines = addClamped(machines, u->count > 0 ? u->count : 1);
        // Zero here means the node has no usages at all, since each one adds at least 1.
        if (machines == 0) machines = n->minInstances > 0 ? n->minInstances : 1;
        for (int i = 0; i < n->resource_names.size(); i++)
            if (stricmp(n->resource_names[i].c_str(), name) == 0 && i < n->resource_amounts.size() &&
                n->resource_amounts[i] > 0)
                total = addClamped(total, mulClamped(n->resource_amounts[i], machines));
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->tasks->first(tc); t; t = n->tasks->next(tc)) {
            // Both -1 (no such requirement) and 0 are skipped. An amount of 2 with 5 tasks on 4
            // machines adds 2 * 5 * 4 = 40.
            long long amount = t->resourceReq(name);
            if (amount <= 0) continue;
            long long per = t->num_tasks > 0 ? t->num_tasks : 1;
            total = addClamped(total, mulClamped(amount, mulClamped(per, machines)));
        }
    }
    return total;
}

long long accountingTotalAdapterMemoryUsed(Step *step) {
    if (!step || !step->nodes) return 0;
    long long total = 0;
    UiLink<Node> *nc = nullptr;
    for (Node *n = step->nodes->first(nc); n; n = step->nodes->next(nc)) {
        UiLink<NodeMachineUsage> *uc = nullptr;
        // The mask clears the top bit of the amount, so the signed value cannot be negative and
        // lower the total.
        for (NodeMachineUsage *u = n->machine_usages->first(uc); u; u = n->machine_usages->next(uc))
            for (int i = 0; i < u->adapterCount(); i++)
                if (ZvAdapterUsage *a = u->adapterUsageAt(i))
                    total = addClamped(total, static_cast<long long>(a->memory() & 0x7fffffffffffffffULL));
    }
    return total;
}

void DisplayClusterFiles(Job *job) {
    if (!job) return;
    struct Side {
        ContextList<ClusterFile> *files;
        const char *label;
    };
    // The leading space makes both labels 19 characters wide, so the colons line up.
    const Side sides[] = {{job->cluster_input_files, " Cluster Input File"},
                          {job->cluster_output_files, "Cluster Output File"}};
    for (const Side &s : sides) {
        if (!s.files) continue;
        UiLink<ClusterFile> *c = nullptr;
        for (ClusterFile *f = s.files->first(c); f; f = s.files->next(c))
            dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s: %s, %s\n", s.label, f->local_path.c_str(),
                     f->remote_path.c_str());
    }
}
