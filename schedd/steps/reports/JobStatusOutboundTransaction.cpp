/*
 * Reports a change of a step to the central manager and waits for its acknowledgement. do_command
 * writes the common fields, lets sendExtra add those of a subclass, ends the record and reads the
 * answer. It also notes in reached_ how far the attempt got, and reInit uses that to tell an
 * unreachable manager from one that refuses the report.
 */
#include "JobStatusOutboundTransaction.h"

#include "JmDaemon.h"
#include "ResetCMOutboundTransaction.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

int JobStatusOutboundTransaction::refusal_limit = 20;

// No step is handed to the base, so the report holds no step reference, is not listed among a
// step's orders and does nothing on cancel. The copied id and time let it outlive the step.
JobStatusOutboundTransaction::JobStatusOutboundTransaction(int number, const string &step_id,
                                                           int dispatch_time)
    : OutboundStepTransAction(number, SOCKET_STREAM, nullptr, REQUEUE_NONE),
      step_id_(step_id),
      dispatch_time_(dispatch_time),
      refusals_(0),
      reached_(false) {
    routeCodes(2, 3);
}

int JobStatusOutboundTransaction::do_command() {
    const char *p = prefix();
    reached_ = false;
    string when = timeText(dispatch_time_);
    dprintfx(D_SCHEDD, 0, "%s: Sending status update for step %s, dispatched at %s, to central manager.\n", p,
             step_id_.c_str(), when.c_str());
    stream_->encode();
    string id = step_id_;
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot send step id %s to central manager. Will retry.\n", p,
                 step_id_.c_str());
        return status_ = 0;
    }
    // Once the id has been written the manager counts as reached, so any later failure in this
    // attempt is a refusal.
    reached_ = true;
    int dt = dispatch_time_;
    if (!stream_->route(dt)) {
        dprintfx(D_ALWAYS, 0,
                 "%s: Cannot send dispatch time, %s, for step id %s to central manager. Will retry.\n", p,
                 when.c_str(), step_id_.c_str());
        return status_ = 0;
    }
    if (!sendExtra()) return status_ = 0;
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot send endofrecord for step %s to central manager. Will retry.\n", p,
                 step_id_.c_str());
        return status_ = 0;
    }
    stream_->decode();
    // The value read is not examined; being able to read it and skip the rest of the record is the
    // acknowledgement.
    int ack = -1;
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0,
                 "%s: Cannot receive acknowledgement for step %s from central manager. Will retry.\n", p,
                 step_id_.c_str());
        return status_ = 0;
    }
    return status_ = 1;
}

int JobStatusOutboundTransaction::reInit(int) {
    // A manager that cannot be reached gets the report when it is back. One that takes the
    // connection and refuses the report again and again would hold every later report behind it.
    bool reached = reached_;
    // Cleared so that a following try that fails before do_command runs is not counted as a
    // refusal.
    reached_ = false;
    if (!reached) return 1;
    // With a limit of 20, refusals 1 to 19 allow another try and the 20th drops the report. Tries
    // that do not reach the manager neither add to the count nor reset it.
    if (++refusals_ < refusal_limit) return 1;
    dprintfx(D_ALWAYS, 0,
             "%s: Step %s refused %d times by the central manager; report dropped, reset queued.\n", prefix(),
             step_id_.c_str(), refusals_);
    if (JmDaemon *d = JmDaemon::theJmDaemon) d->queueNegotiator(new ResetCMOutboundTransaction());
    return 0;
}
