// The negotiator's record of one user: its stanza's limits and its step counts.
#ifndef ZV_CM_USERREC_H
#define ZV_CM_USERREC_H

#include <map>
#include <set>
#include <string>

#include "LimitRec.h"

// The user's own order of its steps: higher user priority first, then the higher evaluated
// system priority, the earlier job, the step id.
struct StepUserPrioOrder {
    bool operator()(const cmStep *a, const cmStep *b) const;
};

class UserRec : public LimitRec {
public:
    explicit UserRec(const string &name) : LimitRec(name) { readLimits(); }
    void readLimits() override { readFrom(9); }

    // The user's queued steps per class, in the user's order (under "Update Queues"). Admission
    // carries the system-order keys along them so that the system order follows the user's.
    std::map<std::string, std::set<cmStep *, StepUserPrioOrder>> class_queues;

    // A favoured user's waiting steps come before other users' (kept while the negotiator runs).
    enum : unsigned int { USER_ORDERED = 0x1 };
    unsigned int user_flags = 0;
};

#endif
