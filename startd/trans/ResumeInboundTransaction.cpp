/*
 * Resumes the starters, or only their file system side when the order carries mark 1, then has the
 * machine set its state anew.
 */
#include "startd/trans/ResumeInboundTransaction.h"

#include "model/machine/ZvMachine.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "startd/step/StarterTable.h"

int ResumeInboundTransaction::do_command() {
    Startd *d = Startd::theStartd;
    // Only root on this machine (its master) gives the node's orders.
    string me = d && d->machine() ? d->machine()->name() : string();
    // Read before the sender is checked, so a refused order is taken in too.
    int mark = readMark();
    if (!d || !senderIs(me, "this machine")) return status_;
    if (mark == 1)
        d->starterTable.resumeFileSystem();
    else
        d->starterTable.resume();
    if (d->machine()) d->machine()->initState();
    return status_;
}
