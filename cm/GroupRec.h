// The negotiator's record of one group: its stanza's limits and its step counts.
#ifndef ZV_CM_GROUPREC_H
#define ZV_CM_GROUPREC_H

#include "LimitRec.h"

class GroupRec : public LimitRec {
public:
    explicit GroupRec(const string &name) : LimitRec(name) { readLimits(); }
    void readLimits() override { readFrom(5); }
    enum : unsigned int { AT_MAX_QUEUED = 0x1 };
    unsigned int atMaxFlag() const override { return AT_MAX_QUEUED; }
};

#endif
