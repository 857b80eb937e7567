// 25: the central manager asks for every job. The queue of orders to it is held back from here
// until it says it has merged them (118), so that no announcement overtakes the list.
#ifndef ZV_SCHEDD_SENDALLJOBSINBOUNDTRANSACTION_H
#define ZV_SCHEDD_SENDALLJOBSINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class SendAllJobsInboundTransaction : public InboundTransAction {
public:
    SendAllJobsInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int commandFilter() override;
    void log_trans_start() override;
    int do_command() override;
};

#endif
