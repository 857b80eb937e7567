// Points where a test build of the execute-node daemon kills itself (SIGKILL), to show what its
// restart finds there. Built only with ZV_CRASH_POINTS; the keyword STARTD_CRASH_POINT names the
// one point in use, and a mark in the spool directory keeps it from firing twice.
#ifndef ZV_STARTD_CRASHPOINT_H
#define ZV_STARTD_CRASHPOINT_H

namespace startdcrash {

// The points: "final_status_queued" (a step's end moved to "terminated", its report to the job
// queue daemon not yet queued), "starter_report_taken" (a starter's final report filed, the
// starter not yet answered).
#ifdef ZV_CRASH_POINTS
void at(const char *name);
#else
inline void at(const char *) {}
#endif

}  // namespace startdcrash

#endif
