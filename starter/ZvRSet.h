// A resource set on this node is a list of CPUs, with the NUMA nodes they lie on: made for a task
// instance that carries a CPU usage before the tasks start, attached in the task's child before
// its program runs, and given back (nothing to undo) once the tasks have ended.
#ifndef ZV_STARTER_ZVRSET_H
#define ZV_STARTER_ZVRSET_H

#include <vector>

#include "text/zvstring.h"
#include "util/BitArray.h"

class TaskInstance;

class ZvRSet {
public:
    // The instance's set: its name ("<step>.<instance index>") joins names, blank-separated.
    // False (nothing added) for an instance without CPUs.
    static bool setupRSet(TaskInstance *ti, const string &step_id, string &names);
    // The instance's process (this process when its pid is unknown or this one's) on its CPUs,
    // and with bind_memory (in the task's own child only) its memory on the CPUs' NUMA nodes:
    // those of its modules, else the nodes under numa_root that hold its CPUs. Empty on success,
    // else why the set could not be taken.
    static string attachRSet(const TaskInstance *ti, bool bind_memory, const string &numa_root);
    // The nodes under root that hold any of the CPUs, in order.
    static std::vector<int> nodesOf(const BitArray &cpus, const string &root);
    // The kernel keeps no set apart from the processes on it: nothing is left to give back.
    static int freeRSet(const string &name, const char *owner);
};

#endif
