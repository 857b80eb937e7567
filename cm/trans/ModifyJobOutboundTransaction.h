// 35 to a step's job queue daemon: an accepted modification, as the requester sent it with the
// wall-clock marks the negotiator added. The order owns the record; it is tried until delivered.
#ifndef ZV_CM_MODIFYJOBOUTBOUNDTRANSACTION_H
#define ZV_CM_MODIFYJOBOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class ZvModifyParms;

class ModifyJobOutboundTransaction : public OutboundTransAction {
public:
    explicit ModifyJobOutboundTransaction(ZvModifyParms *record);
    ~ModifyJobOutboundTransaction() override;
    int do_command() override;
    ZvModifyParms *record() const { return record_; }

private:
    ZvModifyParms *record_;
};

#endif
