// Points where a test build of the daemon kills itself (SIGKILL), to show what a restart finds
// there. Built only with ZV_CRASH_POINTS; the keyword SCHEDD_CRASH_POINT names the one point in
// use, and a mark in the spool directory keeps it from firing twice for the same spool.
#ifndef ZV_SCHEDD_CRASHPOINT_H
#define ZV_SCHEDD_CRASHPOINT_H

namespace crashpoint {

// The points: "arrival_committed", "before_final_store", "after_final_store",
// "after_final_reports", "cancel_stored", "spool_group_sync", "spool_named" (an arrival's files
// named, their directory not yet synced, the job not yet stored), "reservation_made" (the central
// manager's 0 read, its copy not stored), "reservation_stored" (stored, the command not answered),
// "reservation_answer" (the outcome in hand, the command not answered), "history_synced" (ended
// jobs in the history, still in the queue), "history_group_synced" (the same for two or more
// jobs that ended together), "end_group_stored" (a job's end stored in one commit with other
// changes, none of them answered), "local_take_before_store" and "local_take_stored" (a job for
// another cluster taken in by its own outbound daemon, before and after the write that makes it
// local).
#ifdef ZV_CRASH_POINTS
void at(const char *name);
// Whether the step store of that name ("vacate", "reject") is to fail, as the keyword
// SCHEDD_FAIL_STEP_STORE names it; every time, not once.
bool storeFails(const char *name);
#else
inline void at(const char *) {}
inline bool storeFails(const char *) { return false; }
#endif

}  // namespace crashpoint

#endif
