#include "starter/StatusMgr.h"

#include <sys/wait.h>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "model/job/Node.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "starter/Starter.h"
#include "starter/trans/StarterStatusOutboundTransaction.h"
#include "stepfile/StatusFile.h"

namespace {

template <class F>
void eachInstance(Step *step, F f) {
    UiLink<Node> *nc = nullptr;
    for (Node *n = step->nodes->first(nc); n; n = step->nodes->next(nc)) {
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->getFirstTask(tc); t; t = n->tasks->next(tc)) {
            UiLink<TaskInstance> *ic = nullptr;
            for (TaskInstance *ti = t->instances->first(ic); ti; ti = t->instances->next(ic)) f(ti);
        }
    }
}

}  // namespace

Status *StatusMgr::statusRec() {
    if (status_) return status_;
    ZvMachineConfig *mc = ZvConfig::localMachine();
    string host = mc ? mc->name : string();
    status_ = step_->getStatus(host);
    if (!status_) {
        status_ = Status::allocate();
        status_->machine_name = host;
        step_->machines->append(status_);
    }
    return status_;
}

void StatusMgr::stepInitialization() {
    statusRec()->statusFile(file_);
    // A step handed over before any state of this node was recorded is pending here.
    if (statusRec()->state_code == Status::IDLE) setState(Status::PENDING);
    setTaskStates(0);
}

void StatusMgr::setTaskStates(int code) {
    eachInstance(step_, [code](TaskInstance *ti) { ti->state_code = code; });
}

int StatusMgr::sendStatusStartd() {
    auto *t = new StarterStatusOutboundTransaction(step_, statusRec()->stateName());
    return Starter::theStarter ? Starter::theStarter->enqueueToStartd(t) : 1;
}

int StatusMgr::state() { return statusRec()->state_code; }

bool StatusMgr::terminated() { return statusRec()->isTerminated(); }

void StatusMgr::setState(int code, const string &message, int level, bool send) {
    Status *s = statusRec();
    if (!message.empty()) s->setMessage(message, level);
    s->state(code);
    step_->state_code = code;
    if (send) sendStatusStartd();
}

int StatusMgr::setupComplete() {
    setTaskStates(1);
    setState(Status::READY);
    return sendStatusStartd();
}

void StatusMgr::masterRunning(int pid) {
    eachInstance(step_, [pid](TaskInstance *ti) {
        if (ti->state_code == 1) {
            ti->state_code = 2;
            ti->pid = pid;
        }
    });
    if (terminated()) return;
    setState(Status::RUNNING, string(), 0, true);
}

void StatusMgr::finishTasks(int code) {
    int ti_code = code == Status::REMOVED      ? 5
                  : code == Status::REJECTED   ? 4
                  : code == Status::VACATED    ? 6
                  : code == Status::TERMINATED ? 7
                                               : 3;
    setTaskStates(ti_code);
}

void StatusMgr::masterTaskCompleted(int wait_status) {
    Status *s = statusRec();
    s->exitStatus = wait_status;
    if (!terminated()) {
        string m;
        if (WIFSIGNALED(wait_status))
            m = string::format("%s: Job step %s was terminated by signal %d.\n", dprintf_command(),
                               step_->id().c_str(), WTERMSIG(wait_status));
        setState(Status::COMPLETED, m, 1);
    }
    finishTasks(state());
}

void StatusMgr::prologProcessingStarted() {
    epilog_pending_ = 1;
    if (file_) file_->save(EPILOG_PENDING, 1);
}

bool StatusMgr::prologComplete(int wait_status, const char *program) {
    prolog_status_ = wait_status;
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0 && !terminated()) return true;
    if (!terminated()) {
        string m = WIFEXITED(wait_status)
                       ? string::format("%s: The prolog program, %s, exited with an exit status of %d.\n",
                                        dprintf_command(), program, WEXITSTATUS(wait_status))
                       : string::format("%s: The prolog program, %s, was terminated by signal %d.\n",
                                        dprintf_command(), program, WTERMSIG(wait_status));
        setState(Status::REMOVED, m);
    }
    finishTasks(state());
    return false;
}

void StatusMgr::epilogComplete() {
    epilog_pending_ = 0;
    if (file_) file_->save(EPILOG_PENDING, 0);
}

void StatusMgr::stepComplete() {
    if (!terminated()) setState(Status::COMPLETED, string(), 1);
    finishTasks(state());
    sendStatusStartd();
}

void StatusMgr::uePrologProcessingStarted() {
    ue_epilog_pending_ = 1;
    if (file_) file_->save(UE_EPILOG_PENDING, 1);
}

bool StatusMgr::uePrologComplete(int wait_status, const char *program) {
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0 && !terminated()) return true;
    if (!terminated()) {
        string m =
            WIFEXITED(wait_status)
                ? string::format(
                      "%s: The user environment prolog program, %s, exited with an exit status of %d.\n",
                      dprintf_command(), program, WEXITSTATUS(wait_status))
                : string::format(
                      "%s: The user environment prolog program, %s, was terminated by signal %d.\n",
                      dprintf_command(), program, WTERMSIG(wait_status));
        setState(Status::REMOVED, m);
    }
    finishTasks(state());
    return false;
}

void StatusMgr::ueEpilogComplete() {
    ue_epilog_pending_ = 0;
    if (file_) file_->save(UE_EPILOG_PENDING, 0);
}

void StatusMgr::restoreStatusRecord() {
    Status *s = statusRec();
    s->statusFile(file_);
    s->restoreStatus();
}

int StatusMgr::restore() {
    if (!file_) return 1;
    int v = 0;
    if (file_->restore(EPILOG_PENDING, v) != 0) return 1;
    epilog_pending_ = v;
    v = 0;
    if (file_->restore(UE_EPILOG_PENDING, v) != 0) return 1;
    ue_epilog_pending_ = v;
    return 0;
}
