// The usage file of a step on the execute node, "job_usage.<step id>": the step's dispatch usage
// (starter and job totals, the events recorded), written by the daemon so that a restarted daemon
// reports the usage the step had. It belongs to that dispatch usage, which it reads into and
// writes from.
#ifndef ZV_STEPFILE_USAGEFILE_H
#define ZV_STEPFILE_USAGEFILE_H

#include "stepfile/StepFile.h"
#include "text/zvstring.h"

class Context;

class UsageFile : public StepFile {
public:
    static const char *const PREFIX;  // "job_usage"

    // The file of that step in that directory, for the given usage record (not owned).
    UsageFile(const string &stepId, const string &directory, Context *usage = nullptr);

    const string &stepId() const { return stepId_; }
    Context *usage() const { return usage_; }
    void usage(Context *u) { usage_ = u; }

    // Writes the usage record, making the file when it is missing. 0 on success, else 2.
    int fileWrite();
    // Reads the file into the usage record. 0 when it was read; 1 when there is no usage to take
    // (no file, or one that is refused: cut short, of another format or another step, not root's,
    // or holding a value the record refuses, see Context::verify_content), which is logged and
    // leaves the record as it was; 2 when the file cannot be read.
    int fileRead();

private:
    string stepId_;
    Context *usage_;
};

#endif
