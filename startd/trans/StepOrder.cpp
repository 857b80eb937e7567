#include "startd/trans/StepOrder.h"

#include <sys/stat.h>

#include <cerrno>

#include "fwork/CommandTable.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "startd/Startd.h"
#include "startd/step/ExecuteDirectory.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"

bool StepOrder::readStepId(const char *failText, bool withErrno) {
    stream_->decode();
    if (!stream_->route(stepId_)) {
        int e = errno;
        // The caller's text is logged as text: it never becomes a format.
        if (withErrno)
            dprintfc(D_ALWAYS, "%s errno = %d\n", failText, e);
        else
            dprintfc(D_ALWAYS, "%s\n", failText);
        status_ = 0;
        return false;
    }
    if (!ExecuteDirectory::isStepId(stepId_.c_str())) {
        dprintfc(D_ALWAYS, "%s refused: \"%s\" from %s is not a step id\n",
                 transaction_name(routeFlag() & 0xffffff).c_str(), stepId_.c_str(), peerText().c_str());
        status_ = 0;
        return false;
    }
    return true;
}

StepOrder::~StepOrder() {
    if (step_) step_->relRef("StepOrder");
}

StartdStep *StepOrder::lookup(bool senderMustOwn) {
    Startd *s = Startd::theStartd;
    if (step_ || !s) return step_;
    step_ = s->starterTable.getEntry(stepId_);
    if (step_ && senderMustOwn &&
        !senderIs(step_->job() ? step_->job()->schedd_host : string(), "the step's job queue daemon")) {
        step_->relRef("StepOrder");
        step_ = nullptr;
    }
    return step_;
}

bool StepOrder::readInt(int &v) { return stream_->route(v); }

bool StepOrder::endRequest() {
    if (stream_->skiprecord()) return true;
    status_ = 0;
    return false;
}

bool StepOrder::answer(int v) {
    stream_->encode();
    bool ok = stream_->route(v) && stream_->endofrecord(true);
    status_ = ok ? 1 : 0;
    return ok;
}

string StepOrder::terminatedRecord() const {
    Startd *s = Startd::theStartd;
    return (s ? s->terminatedDir : string()) + "/" + ExecuteDirectory::STATUS_PREFIX + "." + stepId_;
}

bool StepOrder::hasTerminatedRecord() const {
    struct stat st;
    return stat(terminatedRecord().c_str(), &st) == 0;
}
