// The usage of one dispatch of a step: starter totals, job totals and the events recorded on the way.
#ifndef ZV_MODEL_DISPATCHUSAGE_H
#define ZV_MODEL_DISPATCHUSAGE_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class Rusage;
class UsageFile;

class DispatchUsage : public Context {
public:
    DispatchUsage();
    ~DispatchUsage() override;

    int sub_type() const override { return ZV_DISPATCHUSAGE_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created DispatchUsage.
    static DispatchUsage *(*_allocFcn)();
    static void registerAlloc(DispatchUsage *(*fn)()) { _allocFcn = fn; }
    static DispatchUsage *allocate();

    // Records the usage of a pass. code 0: a plain usage pass; 1: an event of the daemon
    // ("checkpoint_start", "started", ...); 2: an administrator's accounting event. Records passed
    // replace the starter and job totals. Gives the time recorded for the event.
    int update_usage(int code, const char *name, const Rusage *starter, const Rusage *job);
    // The event name of a step status code at the end of a dispatch.
    static const char *eventNameForStatus(int status_code, string &buf);
    DispatchUsage *dup() const;
    // Records a named event at the given time, the totals unchanged (codes 1 and 2 as for
    // update_usage; code 0 records nothing). Gives the time.
    int update_event(int code, const string &name, int time);
    // Takes the totals, the events and the last event of another record (a received one) in place
    // of its own.
    void assign(const DispatchUsage &o);
    // The usage file of the step on this machine, owned: set links it to this record (an earlier
    // file is deleted); detach gives it up, unlinked, to the caller.
    UsageFile *usageFile() const { return usage_file; }
    void usageFile(UsageFile *f);
    UsageFile *detachUsageFile();
    // A usage read from a file or a peer: no negative figure, microseconds below a second, one
    // time per event.
    bool verify_content() override;

    Rusage *starter_usage;
    Rusage *job_usage;
    string last_acct_event;
    Vector<string> event_names;
    Vector<int> event_times;

private:
    UsageFile *usage_file = nullptr;
};

#endif
