#include "CompleteJobOutboundTransaction.h"

#include "JmDaemon.h"
#include "ScheddStep.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

int CompleteJobOutboundTransaction::do_command() {
    const string &id = step_->id();
    string dest = targetName();
    dprintfx(D_SCHEDD, 0, "COMPLETE_JOB: Step %s transmitting step id to Startd at %s.\n", id.c_str(),
             dest.c_str());
    stream_->encode();
    string sid = id;
    if (!stream_->route(sid)) {
        dprintfx(D_SCHEDD, 0, "COMPLETE_JOB: Step %s cannot send step id to Startd %s.\n", id.c_str(),
                 dest.c_str());
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) return status_ = 0;
    int answer = -1;
    if (!readAnswer(answer)) {
        dprintfx(D_ALWAYS, 0, "COMPLETE_JOB: Step %s cannot receive ack from Startd at %s.\n", id.c_str(),
                 dest.c_str());
        return status_ = 0;
    }
    status_ = 1;
    if (answer == 0) {
        dprintfx(D_ALWAYS, 0,
                 "COMPLETE_JOB: Startd cannot find step %s on %s. Calling forceRemoveByMachine.\n",
                 id.c_str(), dest.c_str());
        JmDaemon::theJmDaemon->forceRemoveByMachine(step_, target_);
    }
    return status_;
}

int CompleteJobOutboundTransaction::reInit(int) {
    if (++retry_count_ <= retry_limit_) return 1;
    dprintfx(D_ALWAYS, 0, "COMPLETE_JOB: Step %s tried to send to Startd on %s %d times. Giving up.\n",
             step_->id().c_str(), targetName().c_str(), retry_count_);
    dprintfx(D_ALWAYS, 0, "COMPLETE_JOB: Removing job step.\n");
    JmDaemon::theJmDaemon->forceRemove(step_, index_);
    return 0;
}
