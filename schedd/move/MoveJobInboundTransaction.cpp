/*
 * Carries out the central manager's order to move a job to another cluster. The order is read and
 * acknowledged first; then each step is checked and put on move hold, the job's cluster record is
 * filled, and both are stored. The ledger has to show the job as MOVING before sendMovedJob passes
 * it on. A failure on the way sets rc and message, and the end of do_command answers the requester
 * and gives the hold back in one place.
 */
#include "MoveJobInboundTransaction.h"

#include <ctime>

#include "ScheddJob.h"
#include "ScheddStep.h"
#include "fwork/CmdReturnData.h"
#include "log/LogText.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/ClusterFile.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/request/RemoteCmdParms.h"
#include "model/request/ZvMoveJobParms.h"
#include "store/ClusterLedger.h"
#include "stream/ZvStream.h"

namespace {

const char *kWho = "MoveJobInboundTransaction::do_command";
const char *kProgram = "zvmovejob";

// The job's cluster record for the move: made for a job of this cluster, reused (its submitter
// and history kept) for one that came from another.
void fillClusterInfo(Job *job, ZvMoveJobParms *p) {
    RemoteCmdParms *r = p->remote_parms;
    ClusterInfo *ci = job->cluster_info;
    if (!ci) {
        ci = ClusterInfo::allocate();
        job->setClusterInfo(ci);
        // Read back from the job, so that the fields below are set on the record the job really
        // holds.
        ci = job->cluster_info;
        ci->submitting_user = job->credential ? job->credential->uname : string();
        ci->submitting_cluster = r->LocalCluster;
        // The job's id here, as every daemon on its way names it to this one.
        ci->schedd_history.insert(job->id());
    }
    // Cleared first, so that a second step or an earlier move does not leave more than one
    // requested cluster.
    ci->requested_clusters.clear();
    ci->requested_clusters.insert(r->RemoteCluster);
    ci->target_cluster = r->RemoteCluster;
    ci->scheduling_cluster = r->RemoteCluster;
    ci->sending_cluster = r->LocalCluster;
    ci->cluster_moved_from = r->LocalCluster;
    ci->origin_host = r->OrigHost;
    ci->metric_request = 0;
    ci->moved = 1;
    job->return_port = r->SocketPort;
    ci->answer_token = r->Token;
}

}  // namespace

// Status 0 is kept for an order that could not be read or acknowledged. A refused move still ends
// with 1, because its reason goes to the requester in a transaction of its own.
int MoveJobInboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    stream_->decode();
    Element *e = nullptr;
    bool ok = Element::route_decode(*stream_, e) && e;
    ZvMoveJobParms *p = ok ? dynamic_cast<ZvMoveJobParms *>(e) : nullptr;
    // Skipped even if decoding failed, so the stream stands at the end of the order before the
    // direction changes.
    stream_->skiprecord();
    if (!p) {
        // An element of another type was decoded all the same and has to be released here.
        if (e) zv_release_element(e);
        dprintfx(D_ALWAYS, 0, "MoveJob: Cannot receive command parameters.\n");
        return status_ = 0;
    }
    stream_->encode();
    // Sent before the job is even looked up: it confirms that the order arrived and says nothing
    // about the outcome.
    int ack = -1;
    if (!stream_->route(ack) || !stream_->endofrecord(true)) {
        // The central manager sends the order again or gives the hold back itself.
        dprintfx(D_ALWAYS, 0, "MoveJob: Error sending ack to central manager.\n");
        zv_release_element(p);
        return status_ = 0;
    }
    const string id = p->job_id;
    RemoteCmdParms *relay = p->remote_parms;
    if (!relay) {
        // Without them the job's cluster record cannot be filled nor the requester answered.
        dprintfx(
            D_ALWAYS, 0,
            "MoveJob: the order to move job %s names no requester (no relay parameters); it is refused and "
            "the move hold released.\n",
            id.c_str());
        d->holdJob(id, 3);
        zv_release_element(p);
        return status_ = 1;
    }
    string message;
    int rc = 0;
    int already_moving = 0;
    ScheddJob *record = d->findJob(id);
    if (!record) {
        dprintfToBuf(message, D_NLS | 0x82, 55, 1, "%s: Cannot move job %s because the job was not found.\n",
                     kProgram, id.c_str());
        rc = -33;
    } else if (!d->ledger()) {
        dprintfToBuf(message, D_NLS | 0x82, 55, 3,
                     "%s: Cannot move job %s because update of job queue on %s failed.\n", kProgram,
                     id.c_str(), d->hostName().c_str());
        rc = -34;
    } else {
        Job *job = record->job();
        UiLink<Step> *cur = nullptr;
        // The loop stops at the first step that cannot move. Steps before it may already be on
        // hold; the release at the end covers the whole job.
        for (Step *s = job->getFirstStep(cur); s && rc == 0; s = job->getNextStep(cur)) {
            ScheddStep *ss = d->findScheddStep(s->id(), kWho);
            if (!ss) continue;
            {
                // The state is tested and the hold set under one lock, so the step cannot start
                // running between the two.
                std::lock_guard<StepLock> g(ss->stepLock());
                Step *step = ss->step();
                if (step->state_code != Step::STATE_IDLE) {
                    dprintfToBuf(
                        message, D_NLS | 0x82, 55, 2,
                        "%s: 2512-383 Cannot move job %s because step %s is not in an idle state. Current "
                        "state is %s\n",
                        kProgram, id.c_str(), ss->id().c_str(), Step::stateName(step->state_code));
                    rc = -32;
                } else if (step->step_flags & Step::MOVE_JOB_HOLD) {
                    dprintfToBuf(
                        message, D_NLS | 0x82, 55, 7,
                        "%s: 2512-388 Cannot move job %s because the job is already in the process of "
                        "being moved.\n",
                        kProgram, id.c_str());
                    // Remembers that the hold belongs to an earlier move. For a job already on its
                    // way the first step gives rc -32 and a count of 1, and the release at the end
                    // is left out, since it would free a job the other move still needs held.
                    already_moving++;
                    rc = -32;
                } else {
                    // The flags from before the hold are kept in the step's variables, and the
                    // hold bit is added to the same value.
                    unsigned int kept = step->step_flags;
                    if (auto *js = dynamic_cast<JobStep *>(step))
                        if (StepVars *v = js->stepVars()) v->saved_flags = kept;
                    d->requeueStepFlags(ss, kept | Step::MOVE_JOB_HOLD);
                    fillClusterInfo(job, p);
                    if (d->storeStep(ss, kWho) < 0) {
                        dprintfToBuf(message, D_NLS | 0x82, 55, 3,
                                     "%s: Cannot move job %s because update of job queue on %s failed.\n",
                                     kProgram, id.c_str(), d->hostName().c_str());
                        rc = -34;
                    }
                }
            }
            // Released outside the block above, because the lock guard must be gone before the
            // step can be.
            ss->rel_stepRef(kWho);
        }
        // storeStep was called for the steps one by one; the cluster record and the return port
        // belong to the job, which is stored here once all steps are held.
        if (rc == 0 && d->updateJob(*job) < 0) {
            dprintfToBuf(message, D_NLS | 0x82, 55, 3,
                         "%s: Cannot move job %s because update of job queue on %s failed.\n", kProgram,
                         id.c_str(), d->hostName().c_str());
            rc = -34;
        }
        if (rc == 0) {
            // The move is in the ledger before the job goes: a restart knows a copy may be over
            // there, and the answer that comes back finds the move it ends.
            if (d->recordJobLeaving(job, p->target_cluster, ClusterLedger::MOVING) != 0) {
                dprintfToBuf(message, D_NLS | 0x82, 55, 3,
                             "%s: Cannot move job %s because update of job queue on %s failed.\n", kProgram,
                             id.c_str(), d->hostName().c_str());
                rc = -34;
            }
        }
        if (rc == 0) {
            rc = d->sendMovedJob(record, p, message);
            if (rc == 0) {
                // sendMovedJob leaves message empty when it succeeds, so normally nothing is sent
                // here and the requester hears from the outbound daemon.
                if (!message.empty())
                    CmdReturnDataOutboundTransaction::send(relay, 1, 0, 143, 0, id, message);
            } else {
                d->ledger()->setMoveState(id.c_str(), ClusterLedger::RELEASED, time(nullptr));
            }
        }
    }
    if (rc != 0) {
        dprintfx(D_ALWAYS, 0, "%s", logTextLine(message).c_str());
        CmdReturnDataOutboundTransaction::send(relay, 1, 1, 143, rc, id, message);
        if (already_moving == 0) d->holdJob(id, 3);
    }
    if (record) {
        // rel_ref answers the count that is left. At 0 the record is gone, so only the copied id
        // is used from here on.
        int left = record->rel_ref(kWho);
        if (left == 0)
            dprintfx(D_ALWAYS, 0, "%s: Job %s, jobRef count decremented to %d. Job deleted.\n", kWho,
                     id.c_str(), left);
        else
            dprintfx(D_LOCKING, 0, "%s: Job %s, jobRef count decremented to %d.", kWho, id.c_str(), left);
    }
    // Released last, because relay points into the order and the answers above are sent with it.
    zv_release_element(p);
    return status_ = 1;
}
