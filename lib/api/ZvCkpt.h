// A checkpoint order for one step, sent to the job queue daemon that owns it (94). A caller that
// waits gets the outcome the daemons send back (93) on a port of its own. This system has no
// checkpoint facility, so the outcome for a running step is a refusal.
#ifndef ZV_API_ZVCKPT_H
#define ZV_API_ZVCKPT_H

#include <string>

struct ZvCkptOutcome {
    int event = -1;  // 1 started, 2 or 3 ended, 4 could not be started; -1 none received
    int rc = 0;
    std::string step_id;
    std::string message;
};

// step_id: host.job.step; type: the order type (1 continue, 2 end, 3 hold, 6 abort).
// wait_seconds < 0: the order is sent and nobody waits; otherwise the call waits that long (0: no
// bound) for the outcome. Answers 0 (sent; with a wait, an outcome is in out), -1 the order could
// not be sent, -2 no outcome came in time, -3 the request is not valid (the library's report says
// why).
int zv_ckpt(const char *step_id, int type, int wait_seconds, ZvCkptOutcome *out);

#endif
