/*
 * Receives a step's resource usage from the machine it runs on, answers, and files the usage in
 * the step's status for that machine. The peer sends the step id and then a status element; it
 * gets 1 when the step is registered here and 0 when not. A record that cannot be read gets no
 * answer.
 */
#include "AcctUpdateInboundTransaction.h"

#include "JmDaemon.h"
#include "ScheddStep.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/DispatchUsage.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

int AcctUpdateInboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    string from = machine_ ? machine_->name() : string("(unknown)");
    stream_->decode();
    string id;
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS, 0, "ACCT_UPDATE: Cannot receive step id from Startd.\n");
        return status_ = 0;
    }
    Element *e = nullptr;
    // The report counts when the whole record was read and the element really is a Status.
    bool read = Element::route_decode(*stream_, e) && e && stream_->skiprecord();
    Status *report = read ? dynamic_cast<Status *>(e) : nullptr;
    ScheddStep *ss = d->findScheddStep(id, "virtual void AcctUpdateInboundTransaction::do_command()");
    // Held across the answer: the node's final report, sent once it has the answer, finds the usage
    // already taken.
    if (ss) ss->stepLock().lock();
    if (report) {
        stream_->encode();
        int answer = ss ? 1 : 0;
        status_ = stream_->route(answer) && stream_->endofrecord(true) ? 1 : 0;
    }
    if (!ss) {
        dprintfx(D_ALWAYS, 0, "ACCT_UPDATE: Cannot find step %s in the tree.\n", id.c_str());
    } else {
        Step *s = ss->step();
        Status *st = machine_ ? s->getStatus(machine_) : nullptr;
        if (!st) {
            dprintfx(D_ALWAYS, 0, "ACCT_UPDATE: Step %s cannot find status object for %s.\n", id.c_str(),
                     from.c_str());
        } else if (!report) {
            dprintfx(D_ALWAYS, 0, "ACCT_UPDATE: %s cannot receive usage from Startd for %s.\n", id.c_str(),
                     from.c_str());
        } else {
            // The node queues its last usage before its final report: a step still held as running
            // takes it as well.
            if (report->dispatchUsage) {
                d->initDispatchUsage(ss, ss->indexOf(machine_));
                if (st->dispatchUsage) st->dispatchUsage->assign(*report->dispatchUsage);
            }
            // With 4 machines, updates 1 to 3 just count, and the 4th recalculates the total and
            // resets the counter. Reaching either bound is enough: a step without a placement has
            // machineCount() 0, so its first update recalculates.
            if (++ss->usageUpdateCount >= s->machine_count || ss->usageUpdateCount >= ss->machineCount()) {
                s->recalcUsageTotal();
                ss->usageUpdateCount = 0;
            }
            dprintfx(D_SCHEDD, 0, "ACCT_UPDATE: Step %s received usage from Startd for %s.\n", id.c_str(),
                     from.c_str());
        }
    }
    if (ss) {
        ss->stepLock().unlock();
        ss->rel_stepRef("virtual void AcctUpdateInboundTransaction::do_command()");
    }
    // The decoded element is released even when it was not a Status and went unused.
    if (e) zv_release_element(e);
    return 1;
}
