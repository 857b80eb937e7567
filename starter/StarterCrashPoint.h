// Points where a test build of the starter kills itself (SIGKILL), to show what its recovery
// finds there. Built only with ZV_CRASH_POINTS; the keyword STARTER_CRASH_POINT names the points in
// use (blank-separated), and a mark in the spool directory keeps each from firing twice.
#ifndef ZV_STARTER_CRASHPOINT_H
#define ZV_STARTER_CRASHPOINT_H

namespace startercrash {

// The points: "task_exit_seen" (the main task exited, not yet reaped nor its end kept),
// "task_reaped" (the main task reaped, its end not yet in the step's state), "recovery_end_known"
// (a recovery starter has the step's end from the status file and has not yet reported it),
// "complete_order" (a node of a parallel step told that its master task has ended),
// "step_end_saved" (the step's end written to its status file, the node not yet told),
// "other_task_request" (a node without the master task asked to start its parallel tasks, none
// started yet).
#ifdef ZV_CRASH_POINTS
void at(const char *name);
#else
inline void at(const char *) {}
#endif

}  // namespace startercrash

#endif
