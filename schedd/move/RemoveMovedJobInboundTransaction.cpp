/*
 * Settles the end of a job's move once, on word from another daemon. The order must pass the
 * checks of the sender's machine, the stream's uid, the ledger's entry and the job's hold. Then
 * the ledger goes from MOVING to TAKEN or RELEASED, the sender is answered, and actOnMove deals
 * with the held job, in that order. The answer is 1 for an outcome recorded now or earlier, 0 for
 * a refused order and -1 when reading or the ledger failed.
 */
#include "RemoveMovedJobInboundTransaction.h"

#include <ctime>

#include "JmDaemon.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "model/machine/ZvMachine.h"
#include "store/ClusterLedger.h"
#include "stream/ZvStream.h"

namespace {

const char *kWho = "RemoveMovedJobInboundTransaction::do_command";

// One step under the hold is enough for the whole job to count as being moved; a job without steps
// does not.
bool underMoveHold(Job *job) {
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur))
        if (s->step_flags & Step::MOVE_JOB_HOLD) return true;
    return false;
}

// The result says only whether the answer was sent, not which one: a refusal that reaches the
// sender still gives status 1.
int answer(ZvStream *s, int v) {
    s->encode();
    return s->route(v) && s->endofrecord(true) ? 1 : 0;
}

}  // namespace

int RemoveMovedJobInboundTransaction::commandFilter() {
    // Only a job queue daemon of this cluster tells of a move's end.
    ZvMachineConfig *mc = machine_ ? ZvConfig::machine(machine_->name().c_str()) : nullptr;
    // A machine that is null or not configured leaves mc null and is refused like one that runs no
    // schedd.
    if (mc && mc->schedd_runs_here) return 0;
    dprintfx(D_ALWAYS, 0, "%s: RemoveMovedJob from %s refused: it is no job queue daemon of this cluster.\n",
             kWho, machine_ ? machine_->name().c_str() : "an unknown machine");
    return 1;
}

int RemoveMovedJobInboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    dprintfx(D_MUSTER, 0, "%s: Received RemoveMovedJob command.\n", kWho);
    stream_->decode();
    string id;
    int rc = 0;
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS, 0, "%s: Error receiving job id.\n", kWho);
        return status_ = answer(stream_, -1);
    }
    if (!stream_->route(rc) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "%s: Error receiving return code.\n", kWho);
        return status_ = answer(stream_, -1);
    }
    if (stream_->uid() != 0) {
        dprintfx(D_ALWAYS, 0, "%s: RemoveMovedJob for job %s refused: it does not come from a daemon.\n",
                 kWho, id.c_str());
        return status_ = answer(stream_, 0);
    }
    ClusterLedger *ledger = d->ledger();
    ClusterLedger::Outbound o;
    // Below 0 means no ledger or a failed lookup, 0 no such move, 1 a move found, with its state
    // and cluster in o.
    int known = ledger ? ledger->findOutbound(id.c_str(), o) : -1;
    if (known < 0) {
        // Nothing can be recorded now: the sender tries again later.
        dprintfx(D_ALWAYS, 0, "%s: %s\n", kWho, ledger ? ledger->lastError().c_str() : "no cluster ledger");
        return status_ = answer(stream_, -1);
    }
    // Tested before the job is looked up: once a move is settled the job may be gone, and a
    // repeated order would then be answered 0 instead of 1.
    if (known == 1 && o.moveState != ClusterLedger::MOVING) {
        // Already settled (an order sent again after its answer was lost): nothing more to do.
        dprintfx(D_MUSTER, 0, "%s: The move of job %s is settled already.\n", kWho, id.c_str());
        return status_ = answer(stream_, 1);
    }
    ScheddJob *record = d->findJob(id);
    if (!record) {
        dprintfx(D_ALWAYS, 0, "%s: Job %s not found.\n", kWho, id.c_str());
        return status_ = answer(stream_, 0);
    }
    if (known == 0 || !underMoveHold(record->job())) {
        dprintfx(D_ALWAYS, 0, "%s: Job %s is not being moved; the order is refused.\n", kWho, id.c_str());
        record->rel_ref(kWho);
        return status_ = answer(stream_, 0);
    }
    // The outcome is recorded before the sender hears that it was taken.
    int recorded =
        ledger->moveStateFrom(id.c_str(), ClusterLedger::MOVING,
                              rc == 0 ? ClusterLedger::TAKEN : ClusterLedger::RELEASED, time(nullptr));
    // Without a recorded outcome the job is left as it is, still held, and the sender gets -1
    // rather than 1.
    if (recorded < 0) {
        dprintfx(D_ALWAYS, 0, "%s: %s\n", kWho, ledger->lastError().c_str());
        record->rel_ref(kWho);
        return status_ = answer(stream_, -1);
    }
    status_ = answer(stream_, 1);
    // Runs even if the answer was lost, since the outcome is already in the ledger; a repeated
    // order then ends at the test for a settled move.
    d->actOnMove(record, rc, string(o.cluster.c_str()));
    int left = record->rel_ref(kWho);
    if (left == 0)
        dprintfx(D_ALWAYS, 0, "%s: Job %s, jobRef count decremented to %d. Job deleted.\n", kWho, id.c_str(),
                 left);
    else
        dprintfx(D_LOCKING, 0, "%s: Job %s, jobRef count decremented to %d.", kWho, id.c_str(), left);
    return status_;
}
