// The negotiator's record of one user: its stanza's limits and its step counts.
#ifndef ZV_CM_USERREC_H
#define ZV_CM_USERREC_H

#include "LimitRec.h"

class UserRec : public LimitRec {
public:
    explicit UserRec(const string &name) : LimitRec(name) { readLimits(); }
    void readLimits() override { readFrom(9); }
    unsigned int atMaxFlag() const override { return AT_MAX_QUEUED; }

    // A favoured user's waiting steps come before other users' (kept while the negotiator runs).
    enum : unsigned int { USER_ORDERED = 0x1, AT_MAX_QUEUED = 0x2 };
    unsigned int user_flags = 0;

protected:
    bool userOrder() const override { return true; }
};

#endif
