// 145: reservation accounting off or on again.
#ifndef ZV_SCHEDD_CONTROLRESERVATIONACCOUNTINGCOMMAND_H
#define ZV_SCHEDD_CONTROLRESERVATIONACCOUNTINGCOMMAND_H

#include "ControlAccountingCommand.h"

class ControlReservationAccountingCommand : public ControlAccountingCommand {
public:
    // The mask 8 is bit 3 (1 << 3); the inherited do_command hands it to setAccounting instead of
    // the default 1.
    ControlReservationAccountingCommand(ZvStream &s, ZvMachine *m) : ControlAccountingCommand(s, m, 8) {}
};

#endif
