// The negotiator's record of one user: its stanza's limits and its step counts.
#ifndef ZV_CM_USERREC_H
#define ZV_CM_USERREC_H

#include "LimitRec.h"

class UserRec : public LimitRec {
public:
    explicit UserRec(const string &name) : LimitRec(name) { readLimits(); }
    void readLimits() override { readFrom(9); }

    // A favoured user's waiting steps come before other users' (kept while the negotiator runs).
    enum : unsigned int { USER_ORDERED = 0x1 };
    unsigned int user_flags = 0;
};

#endif
