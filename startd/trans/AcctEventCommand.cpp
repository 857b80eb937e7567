/*
 * Passes the name carried by the master's order to the starter table's usage accounting; when no
 * parameters come back, nothing is measured and status_ is returned as it stands.
 */
#include "startd/trans/AcctEventCommand.h"

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/machine/ZvMachine.h"
#include "model/request/CtlParms.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "stream/ZvStream.h"

int AcctEventCommand::do_command() {
    CtlParms *p = orderFromThisMachine("event", "event");
    if (!p) return status_;
    string name = p->string_list[0];
    Startd::theStartd->starterTable.job_usage(2, name.c_str());
    zv_release_element(p);
    return status_;
}
