// What a step takes of the resources the listings total, and the cluster file lines of a job.
#ifndef ZV_MODEL_STEPACCOUNTING_H
#define ZV_MODEL_STEPACCOUNTING_H

class Job;
class Step;

// The amount of the consumable resource name (compared without case) the step takes: each task's
// requirement once per task instance, and each node's own requirement once per machine of the
// node; a node without machines counts its minimum (at least one). 0 for no step or no name.
long long accountingTotalConsumableUsed(Step *step, const char *name);
// The adapter memory (bytes) of the step's adapter uses on its machines.
long long accountingTotalAdapterMemoryUsed(Step *step);
// The job's cluster input and output file lines; nothing for a job without cluster files.
void DisplayClusterFiles(Job *job);

#endif
