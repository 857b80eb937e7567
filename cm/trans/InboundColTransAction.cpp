/*
 * Makes sure, as a transaction starts, that its sender is a cmMachine and reports it to cm as
 * heard from; a null or other machine raises ZVEXCEPT.
 */
#include "InboundColTransAction.h"

#include "cm.h"
#include "cmMachine.h"
#include "log/zvexcept.h"

cmMachine *InboundColTransAction::senderMachine() const { return dynamic_cast<cmMachine *>(machine_); }

void InboundColTransAction::log_trans_start() {
    InboundTransAction::log_trans_start();
    cmMachine *m = senderMachine();
    if (!m) ZVEXCEPT("InboundColTransAction created with zvmachine NULL.");
    cm::thecm->heardFrom(m);
}
