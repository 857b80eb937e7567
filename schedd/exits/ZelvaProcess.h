// The job queue daemon's child for installation exits: between fork and exec it takes on the
// administrator account for good and leads a process group of its own, so that an exit that
// overstays can be ended with everything it started.
#ifndef ZV_SCHEDD_ZELVAPROCESS_H
#define ZV_SCHEDD_ZELVAPROCESS_H

#include <sys/types.h>

#include <vector>

#include "fwork/Process.h"

class ZelvaProcess : public Process {
public:
    // The account is looked up here, before the fork: the child only makes system calls.
    ZelvaProcess();
    int initialize() override;

private:
    bool found_ = false;
    uid_t uid_ = (uid_t)-1;
    gid_t gid_ = (gid_t)-1;
    std::vector<gid_t> groups_;
    char name_[256] = {0};
};

#endif
