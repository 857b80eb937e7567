/*
 * Tells a client whether a job id still belongs to the job submitted at a given time. The id and
 * time are read from the stream, the job is looked up in the daemon, and the two submit times are
 * compared. The answer starts at -1 and becomes 0 only on an exact match; it is sent back even
 * when the request could not be read.
 */
#include "JobCheckInboundTransaction.h"

#include "JmDaemon.h"
#include "OutboundStepTransAction.h"
#include "ScheddJob.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "stream/ZvStream.h"

int JobCheckInboundTransaction::do_command() {
    stream_->decode();
    string id;
    int submitted = 0, answer = -1;
    if (!stream_->route(id)) {
        status_ = 0;
        dprintfx(D_ALWAYS, 0, "JobCheckCmd: Error receiving job id from API.\n");
    } else if (!stream_->route(submitted) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "JobCheckCmd: Error receiving job submission time from API.\n");
    } else {
        dprintfx(D_ALWAYS, 0, "JobCheckCmd: Received job id %s submission time %s from API.\n", id.c_str(),
                 OutboundStepTransAction::timeText(submitted).c_str());
        const char *tag = "int JmDaemon::jobCheckCommand(string&, time_t)";
        ScheddJob *r = JmDaemon::theJmDaemon->findJob(id);
        if (!r) {
            dprintfx(D_ALWAYS, 0, "JobCheckCmd: Cannot find ScheddJob for job %s.\n", id.c_str());
        } else if (!r->job()) {
            dprintfx(D_ALWAYS, 0, "JobCheckCmd: Cannot locate job with id=%s.\n", id.c_str());
        } else if (r->job()->submit_time == submitted) {
            dprintfx(D_FULLDEBUG, 0, "JobCheckCmd: found job with id=%s submission time %s.\n", id.c_str(),
                     OutboundStepTransAction::timeText(submitted).c_str());
            answer = 0;
        } else {
            dprintfx(D_ALWAYS, 0, "JobCheckCmd: found wrong job with id=%s submission time %s.\n", id.c_str(),
                     OutboundStepTransAction::timeText(r->job()->submit_time).c_str());
        }
        // The record found comes with a reference under this tag, so it is given back under the
        // same tag, even when the record holds no job.
        if (r) r->rel_ref(tag);
    }
    stream_->encode();
    if (stream_->route(answer)) stream_->endofrecord(true);
    return 1;
}
