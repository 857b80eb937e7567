// The negotiator's machine: its job queue daemon's state, the send-all exchange under way and the
// steps of that daemon and on this machine.
#ifndef ZV_CM_CMMACHINE_H
#define ZV_CM_CMMACHINE_H

#include <set>

#include "model/machine/ZvMachine.h"

class cmStep;

class cmMachine : public ZvMachine {
public:
    enum Flag : unsigned int { CONNECTED = 0x1, SCHEDD_UP = 0x2, STARTD_UP = 0x4, SENDALL_ACTIVE = 0x8 };
    cmMachine() = default;

    // The registered negotiator machine of that name, or none.
    static cmMachine *find(const char *name);

    bool scheddUp() const { return (cm_flags & SCHEDD_UP) != 0; }
    void set(unsigned int f, bool on) { cm_flags = on ? (cm_flags | f) : (cm_flags & ~f); }

    unsigned int cm_flags = 0;
    int schedd_state = 7;  // 0 available, 7 down
    long long time_stamp = 0;
    int max_jobs_scheduled = -1;
    // The steps of this machine's job queue daemon, and those pending or running here; both held
    // under "Update Queues".
    std::set<cmStep *> schedd_steps;
    std::set<cmStep *> pending_steps;
    std::set<cmStep *> running_steps;
};

#endif
