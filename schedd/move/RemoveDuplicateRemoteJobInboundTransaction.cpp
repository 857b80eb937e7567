/*
 * Reads a job id from the stream, finds the job and answers with one number: 1 for a job that will
 * be cancelled, 0 for one that did not come from another cluster, -1 for an id that was not read
 * or is not known. The answer goes out before the mail and the cancelling, so the sender waits for
 * neither. The job found is used under a reference that is released as the last step.
 */
#include "RemoveDuplicateRemoteJobInboundTransaction.h"

#include "ScheddJob.h"
#include "log/dprintf.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Job.h"
#include "stream/ZvStream.h"

namespace {
const char *kWho = "RemoveDuplicateRemoteJobInboundTransaction::do_command";
}

int RemoveDuplicateRemoteJobInboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    dprintfx(D_MUSTER, 0, "%s: Received RemoveDuplicateRemoteJob command.\n", kWho);
    stream_->decode();
    string id;
    // Stays -1 unless the job is found, so an unread id and an unknown job get the same answer.
    int ack = -1;
    if (!stream_->route(id) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "%s: Error receiving job id.\n", kWho);
        stream_->encode();
        stream_->route(ack) && stream_->endofrecord(true);
        return status_ = 0;
    }
    ScheddJob *record = d->findJob(id);
    Job *job = record ? record->job() : nullptr;
    if (!record) {
        dprintfx(D_ALWAYS, 0, "%s: Job %s not found.\n", kWho, id.c_str());
    } else if (!job->cluster_info || !job->isRemote()) {
        // Only a copy that came from another cluster is discarded: a job of this cluster stays.
        dprintfx(D_ALWAYS, 0, "%s: Job %s did not come from another cluster; it is not removed.\n", kWho,
                 id.c_str());
        ack = 0;
    } else {
        ack = 1;
    }
    stream_->encode();
    status_ = stream_->route(ack) && stream_->endofrecord(true) ? 1 : 0;
    // Hangs on the answer chosen, not on status_: the copy is cancelled even when the answer could
    // not be sent. An ack of 1 also means that record, job and cluster_info were all found
    // non-null above.
    if (ack == 1) {
        ClusterInfo *ci = job->cluster_info;
        string user, host, body, line;
        JmDaemon::mailRecipient(job, user, host);
        dprintfToBuf(line, D_NLS | D_ALWAYS, 20, 1, "\nZelvane Job step: %s\n", id.c_str());
        body += line;
        dprintfToBuf(
            line, D_NLS | D_ALWAYS, 54, 6,
            "This job has been submitted to cluster %s, but there is already a job with the same name on "
            "that cluster.\n",
            ci->scheduling_cluster.c_str());
        body += line;
        dprintfToBuf(line, D_NLS | D_ALWAYS, 54, 4, "The job will be cancelled on cluster %s.\n",
                     ci->scheduling_cluster.c_str());
        body += line;
        string subject = job->name, cluster = ci->submitting_cluster;
        d->sendRemoteMail(user, host, subject, body, &cluster);
        dprintfx(D_ALWAYS, 0, "%s", body.c_str());
        d->cancelJobSteps(record, true);
    }
    if (record) {
        // The record may be gone after this call, so the log lines use only the local id and the
        // count.
        int left = record->rel_ref(kWho);
        if (left == 0)
            dprintfx(D_ALWAYS, 0, "%s: Job %s, jobRef count decremented to %d. Job deleted.\n", kWho,
                     id.c_str(), left);
        else
            dprintfx(D_LOCKING, 0, "%s: Job %s, jobRef count decremented to %d.", kWho, id.c_str(), left);
    }
    return status_;
}
