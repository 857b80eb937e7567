// 124 to a job queue daemon: the whole reservation as it is when the order goes out; the daemon
// stores it new or in place of its copy. The answer's value is not looked at.
#ifndef ZV_CM_CHANGERESERVATIONOUTBOUNDTRANSACTION_H
#define ZV_CM_CHANGERESERVATIONOUTBOUNDTRANSACTION_H

#include <memory>

#include "StoreWait.h"
#include "fwork/OutboundTransAction.h"

class cmReservation;

class ChangeReservationOutboundTransaction : public OutboundTransAction {
public:
    explicit ChangeReservationOutboundTransaction(cmReservation *r,
                                                  std::shared_ptr<StoreWait> wait = nullptr);
    ~ChangeReservationOutboundTransaction() override;
    int do_command() override;
    int reInit(int) override { return 1; }

private:
    cmReservation *res_;
    StoreTicket ticket_;
};

#endif
