#include "startd/trans/VerifyActiveInboundTransaction.h"

#include "log/dprintf.h"
#include "startd/Startd.h"

int VerifyActiveInboundTransaction::do_command() {
    Startd *s = Startd::theStartd;
    if (!s || !senderIs(s->centralManager(), "the central manager")) {
        status_ = 0;
        return 0;
    }
    if (!readNothing()) return 0;
    dprintfc(D_STARTD, "VERIFY_ACTIVE: Central manager indicates recovery action is necessary.\n");
    dprintfc(D_STARTD, "VERIFY_ACTIVE: Verifying all active job steps in READY state.\n");
    s->starterTable.verifySteps();
    return 1;
}
