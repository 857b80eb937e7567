// A resource set on this node is a list of CPUs, with the NUMA nodes they lie on: made for a task
// instance that carries a CPU usage before the tasks start, attached in the task's child before
// its program runs, and given back (nothing to undo) once the tasks have ended.
#ifndef ZV_STARTER_ZVRSET_H
#define ZV_STARTER_ZVRSET_H

#include "text/zvstring.h"

class TaskInstance;

class ZvRSet {
public:
    // The instance's set: its name ("<step>.<task id>.<index>") joins names, blank-separated.
    // False (nothing added) for an instance without CPUs.
    static bool setupRSet(TaskInstance *ti, const string &step_id, string &names);
    // In the task's child: its CPUs, and with bind_memory its memory on the CPUs' nodes. Empty on
    // success, else why the set could not be taken.
    static string attachRSet(const TaskInstance *ti, bool bind_memory);
    // The kernel keeps no set apart from the processes on it: nothing is left to give back.
    static int freeRSet(const string &name, const char *owner);
};

#endif
