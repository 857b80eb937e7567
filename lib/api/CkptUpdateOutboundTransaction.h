// 93: one checkpoint update record, no answer read. The record is held by reference while the
// transaction lives.
#ifndef ZV_API_CKPTUPDATEOUTBOUNDTRANSACTION_H
#define ZV_API_CKPTUPDATEOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class CkptUpdateData;

class CkptUpdateOutboundTransaction : public OutboundTransAction {
public:
    CkptUpdateOutboundTransaction(CkptUpdateData *d, int source, int destination);
    ~CkptUpdateOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override { return attempts < 3 ? 1 : 0; }

private:
    CkptUpdateData *data_;
};

#endif
