/*
 * Runs the base scheduler's dispatching pass, then starts cm's negotiations.
 */
#include "HoldandDefer.h"

#include "cm.h"

void HoldandDefer::do_dispatching() {
    Scheduler::do_dispatching();
    cm::thecm->do_negotiations();
}
