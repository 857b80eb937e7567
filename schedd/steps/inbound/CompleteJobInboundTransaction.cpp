/*
 * Reads a job id and, from newer peers, the submission time, compares the sender with the job's
 * owner, and leaves the work to completeJobCommand. The peer is sent that call's result, or -1
 * when the request could not be read or was refused.
 */
#include "CompleteJobInboundTransaction.h"

#include "JmDaemon.h"
#include "OutboundStepTransAction.h"
#include "ScheddJob.h"
#include "log/dprintf.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "stream/ZvStream.h"

int CompleteJobInboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    stream_->decode();
    string id;
    int submitted = 0, answer = -1;
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS, 0, "CompleteJobCmd: Error receiving job id from API.\n");
    } else if (remoteVersion() < 80) {
        // A peer below 80 is not asked for a time, so submitted stays 0.
        stream_->skiprecord();
        dprintfx(D_ALWAYS, 0, "CompleteJobCmd: Received job id %s from API.\n", id.c_str());
        answer = 0;
    } else if (!stream_->route(submitted) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "CompleteJobCmd: Error receiving job submission time from API.\n");
    } else {
        dprintfx(D_ALWAYS, 0, "CompleteJobCmd: Received job id %s submission time %s from API.\n", id.c_str(),
                 OutboundStepTransAction::timeText(submitted).c_str());
        answer = 0;
    }
    if (answer == 0) {
        // Only the job's owner (or root) completes it.
        ScheddJob *r = d->findJob(id);
        Job *job = r ? r->job() : nullptr;
        // The name is copied while the job record is still referenced; after the release, r is
        // just tested for null.
        string owner = job && job->credential ? job->credential->uname : string();
        if (r) r->rel_ref("CompleteJobInboundTransaction::do_command");
        // An id without a job record skips this check, and completeJobCommand decides the answer.
        if (r && stream_->uid() != 0 && owner != userName()) {
            dprintfx(D_ALWAYS, 0, "CompleteJobCmd: %s may not complete job %s.\n", userName().c_str(),
                     id.c_str());
            answer = -1;
        } else {
            answer = d->completeJobCommand(id, submitted);
        }
    }
    stream_->encode();
    status_ = stream_->route(answer) && stream_->endofrecord(true) ? 1 : 0;
    return 1;
}
