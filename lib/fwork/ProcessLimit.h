// A step's limit on one resource of its processes, applied to the calling process as an rlimit.
#ifndef ZV_FWORK_PROCESSLIMIT_H
#define ZV_FWORK_PROCESSLIMIT_H

#include "model/job/ZvLimit.h"
#include "text/zvstring.h"

class ProcessLimit : public ZvLimit {
public:
    ProcessLimit() = default;
    explicit ProcessLimit(int res) : ZvLimit(res) {}
    ~ProcessLimit() override = default;

    // Makes every limit the model creates or decodes a ProcessLimit (the programs that apply limits).
    static void useForEveryLimit();

    // The rlimit resource of a limit number (CPU, CORE, DATA, FILE_SIZE, RSS, STACK), or -1 for a
    // number that is no limit of a process.
    static int rlimitResource(int resource);

    // Applies the hard and soft values (-1 or less: none, the current value stays; a soft value
    // above the hard one is cut to it). 0 on success; otherwise detail tells what failed, with the
    // step and program for the log.
    int set(const string &step_id, const char *program, string &detail);
};

#endif
