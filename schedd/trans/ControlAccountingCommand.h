// 113 and 145: job accounting (bit 0) or reservation accounting (bit 3) off (0) or on again (1).
#ifndef ZV_SCHEDD_CONTROLACCOUNTINGCOMMAND_H
#define ZV_SCHEDD_CONTROLACCOUNTINGCOMMAND_H

#include "fwork/InboundTransAction.h"

class ControlAccountingCommand : public InboundTransAction {
public:
    ControlAccountingCommand(ZvStream &s, ZvMachine *m, int bit = 1) : InboundTransAction(s, m), bit_(bit) {}
    int do_command() override;

private:
    int bit_;
};

#endif
