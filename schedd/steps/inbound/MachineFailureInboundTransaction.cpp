/*
 * Marks the machines that failed under a step as ended, stores that, and then lets the step react.
 * do_command reads the step id and the machine names, then keeps the step locked from the first
 * status change until the reaction is over. The answer is 1 when stored, 0 when the store failed,
 * -1 when the step or one of its machines is not known, and -2 when no status needed changing. If
 * a stored change cannot be acknowledged, it is undone and the step is stored again.
 */
#include "MachineFailureInboundTransaction.h"

#include "ScheddStep.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

int MachineFailureInboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    string from = machine_ ? machine_->name() : string();
    stream_->decode();
    Element *e = nullptr;
    if (!Element::route_decode(*stream_, e) || !e) {
        dprintfx(D_ALWAYS, 0, "MACH_FAILURE: Error receiving step id from Central Manager on %s.\n",
                 from.c_str());
        return status_ = 0;
    }
    // The text is copied out before the element is released; the machine names below are handled
    // in the same way.
    e->to_string(step_id_);
    zv_release_element(e);
    dprintfx(D_SCHEDD, 0, "MACH_FAILURE: Received step id %s from Central Manager on %s.\n", step_id_.c_str(),
             from.c_str());
    e = nullptr;
    if (!Element::route_decode(*stream_, e) || !e) {
        dprintfx(D_ALWAYS, 0, "MACH_FAILURE: Error receiving machine list from Central Manager on %s.\n",
                 from.c_str());
        return status_ = 0;
    }
    Vector<string> names;
    e->to_vector(names);
    zv_release_element(e);
    stream_->skiprecord();
    for (int i = 0; i < names.size(); i++) names_.push_back(names[i]);
    dprintfx(D_SCHEDD, 0, "MACH_FAILURE: Received %d failed machines:", static_cast<int>(names_.size()));
    for (const string &n : names_) dprintfx(D_SCHEDD | D_NOHEADER, 0, " %s", n.c_str());
    dprintfx(D_SCHEDD | D_NOHEADER, 0, "\n");
    int answer = -1;
    step_ = d->findScheddStep(step_id_, "MachineFailureInboundTx");
    if (!step_) {
        dprintfx(D_ALWAYS, 0, "MACH_FAILURE: Could not find corresponding ScheddStep for %s.\n",
                 step_id_.c_str());
    } else {
        // Locked by hand because the lock has to outlast this branch. It is held over the reply as
        // well, so that no other holder sees the new statuses while they may still be undone.
        step_->stepLock().lock();
        answer = saveOldState();
    }
    stream_->encode();
    bool sent = stream_->route(answer) && stream_->endofrecord(true);
    if (!sent)
        dprintfx(D_ALWAYS, 0, "MACH_FAILURE: Error sending acknowledgement for step %s.\n", step_id_.c_str());
    if (step_) {
        // The manager did not get its answer and cannot know of the change, so both memory and the
        // stored copy go back to the earlier statuses.
        if (answer > 0 && !sent) {
            undo();
            d->storeStep(step_, "MachineFailureInboundTx");
        } else if (answer > 0) {
            // The orders at all the ended machines are dropped before the first status is
            // reported, so that the reaction to one machine does not meet a leftover order at
            // another.
            for (ZvMachine *m : ended_) {
                int i = step_->indexOf(m);
                step_->dropOrdersAt(i, 56);
                step_->dropOrdersAt(i, 53);
                dprintfx(
                    D_ALWAYS, 0, "MACH_FAILURE: Step %s: %s was lost while the step was being %s there.\n",
                    step_id_.c_str(), m->name().c_str(), step_->statusCode(i) == 15 ? "vacated" : "removed");
            }
            for (ZvMachine *m : ended_) d->jobStatusCommand(m, step_);
            // One report stands for all the machines marked 14, and last_failed_ is the one that
            // carries the message.
            if (last_failed_) d->jobStatusCommand(last_failed_, step_);
        }
        step_->stepLock().unlock();
        step_->rel_stepRef("MachineFailureInboundTx");
    }
    return status_ = sent ? 1 : 0;
}

int MachineFailureInboundTransaction::saveOldState() {
    if (!step_->step()) {
        dprintfx(D_FULLDEBUG, 0, "MACH_FAILURE: Could not find corresponding step for %s.\n",
                 step_id_.c_str());
        return -1;
    }
    dprintfx(D_FULLDEBUG, 0, "MACH_FAILURE: Found corresponding step for %s.\n", step_id_.c_str());
    return updateStatusObjects();
}

// Picks the new code from the present one: 10 becomes 15, 8 becomes 13, and other codes that are
// not terminated, nor 0 or 17, become 14. A machine already at its end is left out of changed_.
int MachineFailureInboundTransaction::updateStatusObjects() {
    Step *s = step_->step();
    for (const string &n : names_) {
        ZvMachine *m = Machine::find_machine(n.c_str());
        Status *st = m ? s->getStatus(m) : nullptr;
        if (!st) {
            dprintfx(D_ALWAYS, 0, "MACH_FAILURE: Machine %s, is not allocated to job step %s.\n", n.c_str(),
                     step_id_.c_str());
            changed_.clear();
            last_failed_ = nullptr;
            return -1;
        }
        if (st->state_code == 10 || st->state_code == 8) {
            // Its vacate or kill order would wait for ever: the machine ends here.
            changed_.push_back(st);
            ended_.push_back(m);
            st->state(st->state_code == 10 ? 15 : 13);
            st->update_mark = 1;
        } else if (!Status::isTerminated(st->state_code) && st->state_code != 0 && st->state_code != 17) {
            changed_.push_back(st);
            last_failed_ = m;
            st->state(14);
        }
    }
    // The message goes to the last machine marked 14, but it names every machine in the order, so
    // the whole list can be read in one place.
    if (last_failed_) {
        if (Status *st = s->getStatus(last_failed_)) {
            st->update_mark = 1;
            string msg("The following machines failed while attempting to run the job step:\n");
            for (const string &n : names_) msg += string("\t") + n + "\n";
            st->setMessage(msg, Status::MSG_ERROR);
        }
    }
    if (changed_.empty()) return -2;
    int result = JmDaemon::theJmDaemon->storeStep(step_, "MachineFailureInboundTx") >= 0 ? 1 : 0;
    // Nothing was stored, so putting memory back is enough. The caller gets 0 and does not undo a
    // second time.
    if (!result) undo();
    for (Status *st : changed_) st->update_mark = 0;
    return result;
}

// Relies on old_state still holding the code from before the change. Stored data is not touched: a
// caller that had already stored the change must store the step again.
void MachineFailureInboundTransaction::undo() {
    for (Status *st : changed_) {
        st->state(st->old_state);
        st->clearMessages();
        st->msg_level_code = 0;
    }
}
