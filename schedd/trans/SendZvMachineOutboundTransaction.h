// 19: this daemon's machine record with its step counts, encoded when the update is queued (a
// snapshot) and sent as one byte block; no answer is read and it is not sent again.
#ifndef ZV_SCHEDD_SENDZVMACHINEOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_SENDZVMACHINEOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "stream/NetStream.h"

class ZvMachine;

class SendZvMachineOutboundTransaction : public OutboundTransAction {
public:
    explicit SendZvMachineOutboundTransaction(ZvMachine *m);
    ~SendZvMachineOutboundTransaction() override;
    int do_command() override;
    int reInit(int) override { return 0; }

private:
    datum buffer_;
};

#endif
