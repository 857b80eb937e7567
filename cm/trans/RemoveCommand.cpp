/*
 * Carries out a remove request: select_by_rule gathers the steps, check_step judges a step by
 * host, permission and state, and process_step terminates it. One case leaves that path: an idle
 * interactive step under an external scheduler is marked not run and its job queue daemon told,
 * with no wait for storing. Otherwise store_wait is set before the steps are processed, and the
 * answer waits.
 */
#include "RemoveCommand.h"

#include <ctime>

#include "JobNotRunCommand.h"
#include "StoreWait.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/request/ZvCancelParms.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"

int RemoveCommand::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Got Remove command.\n");
    ZvCancelParms *parms = read_parms<ZvCancelParms>("Error found processing Remove command.\n");
    if (!parms) return status_;
    copy(userlist, parms->users);
    copy(hostlist, parms->hosts);
    copy(steplist, parms->steps);
    copy(joblist, parms->jobs);
    message_ = parms->message;
    zv_release_element(parms);

    cm *c = cm::thecm;
    Selection sel;
    bool named = select_by_rule(sel);
    if (!named) {
        dprintfx(D_ALWAYS, 0, "Unknown remove command type.\n");
        return status_ = 0;
    }
    // A rule that matched no step is still answered; only a request without a known rule ends
    // above with status 0.
    if (sel.empty()) return answer_stored(false);

    cmStep *first = sel.front();
    // All the conditions must hold: a first step in another state, or one of a batch job, goes on
    // to the ordinary removal below.
    if (first->state_code == Step::STATE_IDLE && c->external_scheduler && first->cm_job &&
        first->cm_job->isInteractive()) {
        // The external scheduler refuses an interactive step it will not run: only the first.
        dprintfx(D_FULLDEBUG, 0, "Got Remove command from external Scheduler.\n");
        // The queues are locked before the step and let go after it, as the step changes queue and
        // state in one hold; keep that order.
        c->lockQueues("RemoveCommand::do_command");
        {
            LockOrder::Mark order_mark(LockOrder::STEP, __func__);
            first->contextLock();
            if (message_.empty()) {
                time_t t = static_cast<time_t>(ZvClock::seconds());
                struct tm tmv;
                char when[255];
                localtime_r(&t, &tmv);
                strftime(when, sizeof when, "%c", &tmv);
                string text;
                dprintfToBuf(text, D_NLS | D_ALWAYS, 20, 47, "The job step was canceled by %s at: %s\n",
                             "the external scheduler", when);
                first->negotiator_messages += text;
            } else {
                first->negotiator_messages += message_;
                dprintfx(D_FULLDEBUG, 0, "API step messages = %s\n", first->negotiator_messages.c_str());
            }
            if (first->schedd_machine) {
                // Queued after the text was appended, because the command carries the whole of
                // negotiator_messages, earlier messages included. Without a schedd_machine nothing
                // is sent, but the step still becomes not run.
                first->schedd_machine->queueTransaction(
                    "schedd", 0, new JobNotRunCommand(first->id(), first->negotiator_messages),
                    SOCKET_STREAM);
                dprintfx(
                    D_ALWAYS, 0,
                    "Sent JobNotRunCommand to Schedd on %s for immediate step %s that was not scheduled by "
                    "the external scheduler.\n",
                    first->schedd_machine->name().c_str(), first->id().c_str());
            }
            // The step is taken out of its queue under its old state and put back under the new
            // one, so it is not queued while its state changes.
            c->dequeue_step(first);
            first->changeState(Step::STATE_NOTRUN);
            c->enqueue_step(first);
            first->contextUnLock();
        }
        c->unlockQueues("RemoveCommand::do_command");
        release_refs(sel);
        return answer_stored(false);
    }
    // Removed means stored: the answer waits for the daemons to store the remove pending state.
    store_wait = std::make_shared<StoreWait>();
    process_step_list(sel);
    return answer_stored(true);
}

// A step that fails the host test returns before job_seen is set and so does not count as seen.
// permitted is set anew for each step that gets further: one refused and then one allowed leaves
// it at 1.
int RemoveCommand::check_step(cmStep *s) {
    if (!host_passes(s)) return 0;
    job_seen = 1;
    permitted = 1;
    if (!check_permission(user_name, s)) {
        permitted = 0;
        refuse("User %s cannot remove step %s\n", user_name.c_str(), s->id().c_str());
        return 0;
    }
    // A step already finished or on its way out is refused, so a repeated remove does not
    // terminate it a second time.
    switch (s->state_code) {
        case Step::STATE_REMOVE_PENDING:
        case Step::STATE_COMPLETED:
        case Step::STATE_REMOVED:
        case Step::STATE_CANCELED:
        case Step::STATE_NOTRUN:
            refuse_state("Step %s is completed or removed\n", s->id().c_str());
            return 0;
        default:
            return 1;
    }
}

void RemoveCommand::process_step(cmStep *s) {
    {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
        // Remove pending, queued again, and the terminate order to its job queue daemon.
        s->terminate(user_name, 0);
        s->contextUnLock();
    }
    dprintfx(D_FULLDEBUG, 0, "Removed step %s by user %s\n", s->id().c_str(), user_name.c_str());
}
