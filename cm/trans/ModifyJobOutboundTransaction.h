// 35 to a step's job queue daemon: an accepted modification, as the requester sent it with the
// wall-clock marks the negotiator added. The order owns the record; it is tried until delivered.
#ifndef ZV_CM_MODIFYJOBOUTBOUNDTRANSACTION_H
#define ZV_CM_MODIFYJOBOUTBOUNDTRANSACTION_H

#include <memory>

#include "StoreWait.h"
#include "fwork/OutboundTransAction.h"

class ZvModifyParms;

class ModifyJobOutboundTransaction : public OutboundTransAction {
public:
    // wait: the command's wait this order joins (null: none).
    explicit ModifyJobOutboundTransaction(ZvModifyParms *record, std::shared_ptr<StoreWait> wait = nullptr);
    ~ModifyJobOutboundTransaction() override;
    int do_command() override;
    ZvModifyParms *record() const { return record_; }

private:
    ZvModifyParms *record_;
    StoreTicket ticket_;  // of the wait open where the order was built, if any
};

#endif
