#include "startd/trans/VerifyJobCommand.h"

#include <sys/stat.h>

#include <cerrno>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "startd/step/ExecuteDirectory.h"
#include "startd/step/StartdStep.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvStream.h"
#include "util/zvtime.h"

namespace {

string timeText(int t) {
    if (t == 0) return string("UNKNOWN");
    char buf[NLS_TIME_BUFSIZE];
    return string(NLS_Time_r(buf, t));
}

}  // namespace

// A step whose final status is on its way has left the starter table before its record moves from
// the execute directory to the terminated one; while it is there the step ended here, and is not
// unknown (the job queue daemon would run it again). The execute directory is looked at before
// the terminated one, since the move is a rename from here to there.
bool VerifyJobCommand::endingHere(int dispatch) const {
    Startd *s = Startd::theStartd;
    if (!s) return false;
    string live = s->executeDir() + "/" + ExecuteDirectory::STATUS_PREFIX + "." + stepId_;
    struct stat st;
    if (lstat(live.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int recorded = 0;
    StatusFile f(live);
    return f.restore(StatusFile::DISPATCH_TIME, recorded) == 0 && recorded == dispatch;
}

int VerifyJobCommand::do_command() {
    if (!readStepId("VERIFY_JOB: Cannot read step id")) return 0;
    int dispatch = 0;
    if (!readInt(dispatch)) {
        dprintfc(D_ALWAYS, "VERIFY_JOB: Cannot read dispatch time for step %s\n", stepId_.c_str());
        status_ = 0;
        return 0;
    }
    if (!endRequest()) return 0;
    int a = 0;
    bool other = false, ending = false;
    if (lookup()) {
        if (step_->dispatch_time == dispatch)
            a = 1;
        else
            other = true;
    } else if (endingHere(dispatch)) {
        a = 2;
        ending = true;
    } else if (hasTerminatedRecord()) {
        int recorded = 0;
        StatusFile f(terminatedRecord());
        if (f.restore(StatusFile::DISPATCH_TIME, recorded) == 0 && recorded == dispatch) a = 2;
    }
    if (!answer(a)) {
        dprintfc(D_ALWAYS, "VERIFY_JOB: Job %s Cannot send ack. errno = %d\n", stepId_.c_str(), errno);
        return 0;
    }
    Startd *s = Startd::theStartd;
    if (a == 1) {
        step_->statusLockP("VerifyJob");
        step_->processStatus();
        step_->statusLockV("VerifyJob");
        return 1;
    }
    if (a == 2) {
        // A step still ending has its final status queued already.
        if (s && !ending) s->reconstruct_terminated_step(terminatedRecord());
        return 1;
    }
    dprintfc(D_ALWAYS, "VERIFY_JOB: Step %s (dispatched at %s) not found.\n", stepId_.c_str(),
             timeText(dispatch).c_str());
    if (other && s) s->starterTable.terminate_job(0, stepId_);
    return 1;
}
