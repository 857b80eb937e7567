// Checkpoints of the step: the node's consent, the checkpoint program and its result, and what
// the order asks of the step afterwards. This system has no checkpoint facility of its own; the
// program named by CKPT_PROGRAM does the work (none is installed).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "api/CkptUpdateOutboundTransaction.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/MainDispatcher.h"
#include "log/dprintf.h"
#include "model/answer/CkptUpdateData.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/ZvLimit.h"
#include "model/request/CkptParms.h"
#include "starter/CkptRestart.h"
#include "starter/JobMgr.h"
#include "starter/ParallelMgr.h"
#include "starter/SerialMgr.h"
#include "starter/Starter.h"
#include "starter/StarterMsg.h"
#include "starter/StarterProcess.h"
#include "starter/StatusMgr.h"
#include "stepfile/StatusFile.h"

namespace {
// Answers null when the step is not a JobStep; the callers then treat the step as one without
// checkpointing.
StepVars *ckptVars(Step *s) {
    JobStep *js = dynamic_cast<JobStep *>(s);
    return js ? js->stepVars() : nullptr;
}

// The record comes back with one reference held for the caller, who gives it back with rel_ref
// once the record is sent and its fields have been read.
CkptUpdateData *newRecord(int event) {
    CkptUpdateData *u = CkptUpdateData::allocate();
    u->get_ref(nullptr);
    u->step_id = Starter::step_id;
    u->event = event;
    return u;
}

// asctime_r ends its text with a newline, so the log format in ckptStarterCompleted puts none
// after these fields; the fallback is a bare newline to keep that layout.
string asc(time_t t) {
    char buf[64];
    struct tm tm {};
    localtime_r(&t, &tm);
    return asctime_r(&tm, buf) ? string(buf) : string("\n");
}

// A step without variables or without this limit gives an empty label and -1 for both figures, so
// the messages can still be formatted.
void limitFigures(StepVars *sv, string &label, long long &soft, long long &hard) {
    ZvLimit *l = sv ? sv->limit(ZvLimit::CKPT_TIME) : nullptr;
    label = l ? l->label : string();
    soft = l ? l->soft : -1LL;
    hard = l ? l->hard : -1LL;
}
}  // namespace

// ---- status manager

int StatusMgr::sendCkptUpdate(CkptUpdateData *u) {
    // Without a starter the answer is 1, the same value requestCkpt reads as an order that could
    // not be sent. The senders of end and failure records ignore the answer.
    if (!Starter::theStarter) return 1;
    return Starter::theStarter->enqueueToStartd(new CkptUpdateOutboundTransaction(u, 5, 4));
}

// Asks the daemon's consent before anything is started. A step that has checkpointing off or a
// checkpoint under way is refused here without a message to the daemon. On false, message holds
// the reason, which the caller reports; the step's checkpoint state changes on acceptance alone.
bool StatusMgr::requestCkpt(int start_time, string &message) {
    StepVars *sv = ckptVars(step_);
    bool ok = false;
    if (!sv || sv->checkpoint == StepVars::CHECKPOINT_NO) {
        message = starterMsg(6, 15,
                             "%s: Request to checkpoint job step %s is ignored because checkpointing is not "
                             "enabled for the job step.\n",
                             dprintf_command(), Starter::step_id);
    } else if (step_->checkpointing == 1) {
        message = starterMsg(6, 12,
                             "%s: Request to checkpoint job step %s is ignored, a checkpoint is pending or "
                             "already in progress.\n",
                             dprintf_command(), Starter::step_id);
    } else {
        CkptUpdateData *u = newRecord(CkptUpdateData::REQUEST);
        u->start_time = start_time;
        if (sendCkptUpdate(u) == 1) {
            message =
                starterMsg(6, 14,
                           "%s: Request to checkpoint job step %s failed because the checkpoint order "
                           "cannot be sent to the %s on node %s.\n",
                           dprintf_command(), Starter::step_id, "Startd", ZvConfig::localHostName().c_str());
        } else if (u->accepted) {
            // The consent is read from the record that was sent, so the reference has to be held
            // until this test is over.
            dprintfc(D_CKPT, "%s Request to checkpoint was accepted by Startd.\n", Starter::step_id);
            step_->checkpointing = 1;
            step_->ckptStartTime = start_time;
            // The marks of an earlier checkpoint's limits are dropped here; left set, they would
            // put a limit message into this checkpoint's result.
            ckptSoftLimitHit = 0;
            ckptHardLimitHit = 0;
            ok = true;
        } else {
            dprintfc(D_CKPT, "%s Request to checkpoint was denied by Startd.\n", Starter::step_id);
            message = starterMsg(6, 12,
                                 "%s: Request to checkpoint job step %s is ignored, a checkpoint is pending "
                                 "or already in progress.\n",
                                 dprintf_command(), Starter::step_id);
        }
        u->rel_ref(nullptr);
    }
    if (!ok)
        dprintfc(D_CKPT, "%s Request to checkpoint failed for the following reason: %s\n", Starter::step_id,
                 message.c_str());
    return ok;
}

// For a checkpoint that the daemon had accepted but whose program could not be started: the daemon
// gets an end record with rc -1. The start time goes into the record before it is zeroed. The
// order's action comes last, when the step no longer counts as checkpointing.
void StatusMgr::ckptFailed(const string &reason) {
    dprintfc(D_ALWAYS, "%s Checkpoint failed for the following reason:\n %s.\n", Starter::step_id,
             reason.c_str());
    CkptUpdateData *u = newRecord(CkptUpdateData::ENDED_FAILURE);
    u->rc = -1;
    u->message = reason;
    u->start_time = step_->ckptStartTime;
    sendCkptUpdate(u);
    u->rel_ref(nullptr);
    step_->checkpointing = 0;
    step_->ckptStartTime = 0;
    mgr_->enforceActionAfterCkpt(-1, 0);
}

// For an order that was turned down before a program was tried, so the record carries a reason but
// no times and no rc. The order's action is still looked at: type 5 ends the step even now, while
// types 2 to 4 need a success and let it run on.
void StatusMgr::returnCkptStartFailure(const string &reason) {
    dprintfc(D_ALWAYS, "%s Checkpoint request failed for the following reason:\n %s.\n", Starter::step_id,
             reason.c_str());
    CkptUpdateData *u = newRecord(CkptUpdateData::START_FAILED);
    u->message = reason;
    sendCkptUpdate(u);
    u->rel_ref(nullptr);
    step_->checkpointing = 0;
    step_->ckptStartTime = 0;
    mgr_->enforceActionAfterCkpt(-1, 0);
}

void StatusMgr::saveCkptStartData() {
    if (!file_) return;
    file_->save(StatusFile::CKPT_STATE, step_->checkpointing);
    file_->save(StatusFile::CKPT_TIME, step_->ckptStartTime);
    // The end fields are zeroed with the new start, so that the result of the previous checkpoint
    // does not stand beside the start time of this one.
    file_->save(StatusFile::CKPT_END_CODE, 0);
    file_->save(StatusFile::CKPT_END_VALUE, 0);
}

void StatusMgr::saveCkptEndData(int end_time, int rc) {
    if (!file_) return;
    file_->save(StatusFile::CKPT_STATE, step_->checkpointing);
    file_->save(StatusFile::CKPT_END_CODE, end_time);
    file_->save(StatusFile::CKPT_END_VALUE, rc);
}

// Answers 1 when the step is running and no checkpoint is under way. On 0 the refusal has already
// been reported and the order's action taken, so the caller has nothing left to do but return.
int StatusMgr::okayToCkpt() {
    int st = state();
    string m;
    if (st != Status::SOME_RUNNING && st != Status::RUNNING)
        m = starterMsg(
            6, 13,
            "%s: Request to checkpoint job step %s is ignored because the job step is not running, "
            "current state = %s.\n",
            dprintf_command(), Starter::step_id, Status::stateName(st));
    else if (step_->checkpointing == 1 || ckptProcessRunning == 1)
        m = starterMsg(6, 12,
                       "%s: Request to checkpoint job step %s is ignored, a checkpoint is pending or already "
                       "in progress.\n",
                       dprintf_command(), Starter::step_id);
    else
        return 1;
    returnCkptStartFailure(m);
    dprintfc(D_CKPT, "%s Checkpoint can not be started for the following reason: %s\n", Starter::step_id,
             m.c_str());
    return 0;
}

void StatusMgr::ckptStarterCompleted(CkptStarterProcess *p) {
    // The wait status is taken apart by its bits: the low seven are the signal, 0x80 the core
    // flag, the next eight the exit code. For example 0x0400 gives signal 0 and code 4, and 0x0009
    // gives signal 9 and code 0.
    int ws = p->waitStatus();
    int sig = ws & 0x7f, core = ws & 0x80, code = (ws >> 8) & 0xff;
    // A program that could not be executed counts as ended with status 4.
    if (p->exec_failed) {
        sig = core = 0;
        code = 4;
    }
    dprintfc(D_ALWAYS, "%s Checkpoint starter process exited, termsig = %d, coredump = %d, retcode = %d\n",
             Starter::step_id, sig, core, code);
    int end = static_cast<int>(time(nullptr));
    // With no start time on record the end time stands in, so the record and the log show a
    // checkpoint of zero length and not one begun at time 0.
    int start = step_->ckptStartTime > 0 ? step_->ckptStartTime : end;
    dprintfc(D_CKPT,
             "%s Checkpoint starter process completed:\n\t\tstart time=%s\t\tend=%s\t\trc=%d\n\t\tprimary "
             "error=%d\n\t\tsecondary error=%08x/%08x\n\t\tmsg=%s.\n",
             Starter::step_id, asc(start).c_str(), asc(end).c_str(), p->ckptReturnCode, p->primaryError,
             p->secondaryError[0], p->secondaryError[1], p->ckptMessage.c_str());
    CkptUpdateData *u = newRecord(CkptUpdateData::ENDED);
    u->start_time = start;
    u->end_time = end;
    StepVars *sv = ckptVars(step_);
    string label;
    long long soft, hard;
    limitFigures(sv, label, soft, hard);
    string hard_msg = starterMsg(19, 49, "%s: Hard %s limit exceeded. Soft limit %lld, Hard limit %lld\n",
                                 dprintf_command(), label.c_str(), soft, hard);
    // An exit with code 0 says just that the program delivered its result. Whether the checkpoint
    // worked is in the return code that readPipe took from the pipe; it is -1 when fewer than four
    // bytes came, so a silent program counts as failed.
    if (sig == 0 && code == 0) {
        u->rc = p->ckptReturnCode;
        u->errors.clear();
        u->errors.insert(p->primaryError);
        u->errors.insert(p->secondaryError[0]);
        u->errors.insert(p->secondaryError[1]);
        u->message += p->ckptMessage;
        // The limit texts are added for this primary error alone; with another error a limit that
        // was also hit goes unmentioned. Both texts can appear, the soft one first.
        if (p->primaryError == 4) {
            if (ckptSoftLimitHit == 1)
                u->message +=
                    starterMsg(19, 50, "%s: Soft %s limit exceeded. Soft limit %lld, Hard limit %lld\n",
                               dprintf_command(), label.c_str(), soft, hard);
            if (ckptHardLimitHit == 1) u->message += hard_msg;
        }
    } else {
        u->rc = -1;
        // A SIGKILL after the hard limit was hit is put down to the limit; another signal, or a
        // non-zero exit code, is reported as an abnormal end.
        if (sig == SIGKILL && ckptHardLimitHit == 1)
            u->message += hard_msg;
        else
            u->message += starterMsg(6, 16,
                                     "%s: Checkpoint operation failed because the process initiating the "
                                     "checkpoint terminated abnormally (exit code = %d signal = %d).\n",
                                     dprintf_command(), code, sig);
    }
    sendCkptUpdate(u);
    step_->checkpointing = 0;
    step_->ckptStartTime = 0;
    // The start time becomes the time of the last checkpoint, since the saved state is no newer
    // than that; a failed checkpoint leaves the earlier time standing.
    if (u->rc == 0) step_->lastCkptTime = start;
    saveCkptEndData(end, p->ckptReturnCode);
    // Copied out because the record may be gone once the reference is given back.
    int rc = u->rc;
    u->rel_ref(nullptr);
    // Order types above 1 had the program started with "terminate", so after a success the tasks
    // are expected to end by themselves and the wait flag asks for the timer in place of a signal.
    // The type is read here, before the call clears it.
    mgr_->enforceActionAfterCkpt(rc, step_->ckptOrderType > 1 ? 1 : 0);
}

// ---- the program's output

bool CkptStarterProcess::readPipe() {
    // Does one read per call and answers true while more may come, false at the end of the pipe or
    // on an error. The stream is a header of four ints followed by free text. False also means
    // that the result fields have been filled in.
    if (pipe_fd < 0) return false;
    ssize_t n;
    char buf[512];
    if (!headerComplete)
        n = read(pipe_fd, resultHeader + headerLength, sizeof resultHeader - headerLength);
    else
        n = read(pipe_fd, buf, sizeof buf - 1);
    if (n < 0 && errno == EINTR) return true;
    if (n > 0) {
        if (!headerComplete) {
            headerLength += static_cast<int>(n);
            if (headerLength > 15) headerComplete = true;
        } else if (ckptMessage.length() + n <= max_text) {
            ckptMessage += string(buf, static_cast<int>(n));
        } else {
            // Keeps as much as still fits: with room for 100 bytes and 300 read, the first 100
            // stay. Later reads go on though their text is dropped, since a full pipe would block
            // the program in its write.
            int room = max_text - ckptMessage.length();
            if (room > 0) ckptMessage += string(buf, room);
            textDropped = true;
        }
        return true;
    }
    if (n < 0)
        dprintfc(D_ALWAYS, "%s Error from pipe read: errno=%d [%s]\n", Starter::step_id, errno,
                 strerror(errno));
    if (textDropped)
        ckptMessage +=
            string::format("(the checkpoint program's text beyond %d bytes was dropped)\n", max_text);
    ckptReturnCode = -1;
    primaryError = secondaryError[0] = secondaryError[1] = 0;
    int v[4];
    memcpy(v, resultHeader, sizeof v);
    // Each int is used only when all four of its bytes arrived. A header cut off after 8 bytes
    // with return code 1 gives the primary error and leaves both secondary ones 0. With return
    // code 0 the error fields stay 0 whatever was sent.
    if (headerLength > 3) {
        ckptReturnCode = v[0];
        if (ckptReturnCode != 0) {
            if (headerLength > 7) primaryError = v[1];
            if (headerLength > 11) secondaryError[0] = v[2];
            if (headerLength > 15) secondaryError[1] = v[3];
        }
    }
    return false;
}

// Plain function for the dispatcher; the pointer is the manager that was passed to register_fd.
void JobMgr::ckptPipeReady(void *mgr) { static_cast<JobMgr *>(mgr)->readCkptPipe(); }

// One read per wake-up keeps the loop free for orders. While the pipe is open the descriptor is
// registered again after each read.
void JobMgr::readCkptPipe() {
    CkptStarterProcess *p = ckpt_proc_;
    if (!p || p->pipe_fd < 0) return;
    if (p->readPipe()) {
        MainDispatcher::register_fd(p->pipe_fd, &JobMgr::ckptPipeReady, this);
        return;
    }
    closeChildPipe(p);
    // The program's exit and the end of its pipe can come in either order. When the exit was noted
    // first, its handling was left until the whole result had been read, and it happens here; p is
    // deleted by that call.
    if (p->exited) ckptStarterExit(p);
}

// The child leaves the list and ckpt_proc_ first, so that the order's action, which may signal the
// step's children, no longer meets it. It is deleted only after ckptStarterCompleted has read its
// result.
void JobMgr::ckptStarterExit(CkptStarterProcess *p) {
    removeProcess(p);
    if (ckpt_proc_ == p) ckpt_proc_ = nullptr;
    dprintfc(D_STARTER, "%s Checkpoint start process (%d) exited, process_count=%d.\n", Starter::step_id,
             p->pid(), processCount());
    status_mgr_->ckptProcessRunning = 0;
    status_mgr_->ckptStarterCompleted(p);
    delete p;
    // The tasks may have ended while the checkpoint program was still running; the last child to
    // go then has to carry the chain on.
    if (processCount() == 0) cleanupJob();
}

// ---- names and the program

string JobMgr::ckptBasePath() {
    // The result is empty for a step without variables; without a directory the file name is used
    // as it stands.
    StepVars *sv = ckptVars(step_);
    if (!sv) return string();
    if (sv->ckpt_dir.empty()) return sv->ckpt_file;
    return sv->ckpt_dir + "/" + sv->ckpt_file;
}

namespace {
// The suffix of the current checkpoint file of a base path (the newer of the two), -1 for none.
int ckptFileTag(const string &base) {
    struct stat s0 {
    }, s1{};
    bool h0 = stat((base + ".0").c_str(), &s0) == 0, h1 = stat((base + ".1").c_str(), &s1) == 0;
    // Equal modification times, which are compared in whole seconds, count .0 as the current file.
    if (h0 && h1) return s1.st_mtime > s0.st_mtime ? 1 : 0;
    return h0 ? 0 : h1 ? 1 : -1;
}
}  // namespace

// New checkpoints alternate between two files, so the latest good one is not overwritten by one
// that may fail. With .0 current the new file is .1 and prev is .0; with .1 current, or with
// neither there, the new file is .0 and prev is .1, which in the last case does not exist.
void JobMgr::setCkptFileNames(string &file, string &err, string &prev) {
    string base = ckptBasePath();
    int tag = ckptFileTag(base);
    file = base + (tag == 0 ? ".1" : ".0");
    prev = base + (tag == 0 ? ".0" : ".1");
    err = base + ".err";
}

string JobMgr::ckptProgram() {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    const char *v = mc ? mc->value("CKPT_PROGRAM") : nullptr;
    if (v && *v) return string(v);
    // The directory is cut from the configured starter path: /a/b/starter gives
    // /a/b/zvckptstarter, and a name without a slash gives ./zvckptstarter.
    string starter = mc && !mc->starter.empty() ? mc->starter : string("Zelva_starter");
    int slash = starter.rfind('/');
    return (slash >= 0 ? starter.substr(0, slash) : string(".")) + "/zvckptstarter";
}

// Starts the program without waiting for it; the result comes over the pipe through readCkptPipe.
// Answers 0 once it runs. On 1 the failure has already gone through ckptFailed, so the daemon is
// told and the order's action taken.
int JobMgr::runCkptProcess(int type) {
    string crid;
    bool found = false;
    for (StarterProcess *p : processes_) {
        if (p->kind() != StarterProcess::MASTER_TASK || p->start_failed) continue;
        // The master process being in the list is not enough: its task instance must be running
        // too, or there is nothing to checkpoint. The group id becomes text because it travels as
        // an argument.
        found = p->instance && p->instance->state_code == TaskInstance::RUNNING;
        if (found) crid = string::format("%d", p->crid);
    }
    if (!found) {
        status_mgr_->ckptFailed(
            starterMsg(6, 13,
                       "%s: Request to checkpoint job step %s is ignored because the job step "
                       "is not running, current state = %s.\n",
                       dprintf_command(), Starter::step_id, "READY"));
        return 1;
    }
    string file, err, prev;
    setCkptFileNames(file, err, prev);
    const char *flag = type > 1 ? "terminate" : "continue";
    auto *p = new CkptStarterProcess(this);
    int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nul < 0) {
        // errno is saved first, as the delete may change it before the message is made.
        int e = errno;
        delete p;
        status_mgr_->ckptFailed(starterMsg(1, 3, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n",
                                           dprintf_command(), "/dev/null", 0, e, strerror(e)));
        return 1;
    }
    int pfd[2];
    // Close-on-exec keeps the pipe's ends out of other programs the starter runs; a write end held
    // there would hold back the end of the pipe.
    if (pipe2(pfd, O_CLOEXEC) != 0) {
        int e = errno;
        close(nul);
        delete p;
        status_mgr_->ckptFailed(starterMsg(1, 5, "%s: Cannot create pipe for %s. errno=%d [%s]\n",
                                           dprintf_command(), "zvckptstarter", e, strerror(e)));
        return 1;
    }
    string prog = ckptProgram();
    dprintfc(D_CKPT,
             "%s Using execv to start checkpoint process, ckpt file=%s, err file=%s, old file=%s, flag=%s, "
             "crid=%s\n",
             Starter::step_id, file.c_str(), err.c_str(), prev.c_str(), flag, crid.c_str());
    char *argv[] = {const_cast<char *>("zvckptstarter"),
                    const_cast<char *>(file.c_str()),
                    const_cast<char *>(err.c_str()),
                    const_cast<char *>(prev.c_str()),
                    const_cast<char *>(flag),
                    const_cast<char *>(crid.c_str()),
                    nullptr};
    // Standard output and standard error share the pipe, so whatever the program writes first on
    // either is taken as the result header.
    int fds[3] = {nul, pfd[1], pfd[1]};
    int pid = Process::spawnv(p, nullptr, 0, fds, prog.c_str(), argv);
    int e = errno;
    // The parent's copy of the write end must go, or the read side would never see the end of the
    // pipe and the checkpoint would never complete.
    close(pfd[1]);
    close(nul);
    if (pid < 0) {
        close(pfd[0]);
        delete p;
        status_mgr_->ckptFailed(starterMsg(19, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n",
                                           dprintf_command(), "zvckptstarter", e, strerror(e)));
        return 1;
    }
    status_mgr_->ckptProcessRunning = 1;
    p->pipe_fd = pfd[0];
    ckpt_proc_ = p;
    // From here the list holds the child, and ckptStarterExit deletes it; the failure paths above
    // delete it themselves because it was not yet listed.
    processes_.insert(processes_.begin(), p);
    dprintfc(D_ALWAYS, "%s Checkpoint program, %s, started (pid=%d process count=%d).\n", Starter::step_id,
             prog.c_str(), p->pid(), processCount());
    MainDispatcher::register_fd(p->pipe_fd, &JobMgr::ckptPipeReady, this);
    return 0;
}

void JobMgr::signalCkptStarter(int sig) {
    for (StarterProcess *p : processes_) {
        if (p->kind() != StarterProcess::CKPT_STARTER) continue;
        dprintfc(D_ALWAYS, "%s Sending %d to checkpoint starter process (%d), to interrupt checkpoint.\n",
                 Starter::step_id, sig, p->pid());
        // The test matters because kill with pid 0 would signal the starter's own process group,
        // and with -1 every process it may signal.
        if (p->pid() > 0) kill(p->pid(), sig);
        return;
    }
    dprintfc(
        D_ALWAYS,
        "%s Request to abort checkpoint operation is ignored, job step is not currently checkpointing.\n",
        Starter::step_id);
}

void JobMgr::enforceActionAfterCkpt(int rc, int wait) {
    // Read and cleared at once, so one order is acted on a single time and the next checkpoint
    // does not inherit it.
    int action = step_->ckptOrderType;
    step_->ckptOrderType = 0;
    int code = 0, sig = 0;
    // Type 2 with success removes the step; 3 and 4 with success vacate it; 5 vacates it whether
    // or not the checkpoint worked. Every other case returns below and the step runs on.
    if (action == 2 && rc == 0) {
        code = Status::REMOVED;
        sig = SIGTERM;
    } else if ((action == 3 || action == 4) && rc == 0) {
        code = Status::VACATED;
        sig = SIGUSR1;
    } else if (action == 5) {
        code = Status::VACATED;
        sig = SIGUSR1;
        // After a failure the program cannot be counted on to have ended the tasks, so they are
        // signalled at once. For example type 5 with rc -1 sends SIGUSR1, while type 5 with rc 0
        // and wait 1 arms the timer.
        if (rc != 0) wait = 0;
    }
    if (!code) return;
    status_mgr_->stepTerminated(code);
    if (wait)
        armExitTimer();
    else
        terminateStep(sig);
}

// ---- the serial step

void SerialMgr::ckptOrder(int type) {
    dprintfc(D_ALWAYS, "%s Received checkpoint order (%s) for serial job.\n", Starter::step_id,
             CkptParms::typeName(type));
    // An abort needs no consent and changes no state here: the interrupted program ends, and its
    // result comes in by the usual way through ckptStarterExit.
    if (type == CkptParms::ABORT) {
        signalCkptStarter(SIGINT);
        return;
    }
    // Must be set before the checks, because each refusal also ends in enforceActionAfterCkpt,
    // which reads the type to decide what becomes of the step.
    step_->ckptOrderType = type;
    if (!status_mgr_->okayToCkpt()) return;
    string message;
    if (status_mgr_->requestCkpt(static_cast<int>(time(nullptr)), message)) {
        runCkptProcess(type);
        // Saved after the start attempt, so the file shows its outcome: state 1 with the start
        // time when the program runs, zeros when ckptFailed has already reset them.
        status_mgr_->saveCkptStartData();
    } else {
        status_mgr_->returnCkptStartFailure(message);
    }
}

// A step with checkpointing off gets no checkpoint variables at all.
void SerialMgr::setCkptVars() {
    StepVars *sv = ckptVars(step_);
    if (!sv || sv->checkpoint == StepVars::CHECKPOINT_NO) return;
    env_.setCkptState();
    env_.setCkptFile(step_);
}

void ParallelMgr::setCkptVars() {
    StepVars *sv = ckptVars(step_);
    if (!sv || sv->checkpoint == StepVars::CHECKPOINT_NO) return;
    env_.setCkptState();
    env_.changeCkptFile(step_);
}

// Each task process on this node gets the signal itself, not its process group. SIGWINCH is
// ignored by default, so a task that does not handle it runs on.
void ParallelMgr::softCkptLimitExceeded() {
    for (StarterProcess *p : processes_) {
        if (p->kind() != StarterProcess::SLAVE_TASK || p->pid() <= 0) continue;
        dprintfc(D_ALWAYS,
                 "%s Soft checkpoint time limit has been exceeded, sending SIGWINCH to parallel job process "
                 "(%d).\n",
                 Starter::step_id, p->pid());
        kill(p->pid(), SIGWINCH);
    }
}

void SerialMgr::softCkptLimitExceeded() {
    StarterProcess *ck = nullptr, *master = nullptr;
    for (StarterProcess *p : processes_) {
        if (p->kind() == StarterProcess::CKPT_STARTER) ck = p;
        if (p->kind() == StarterProcess::MASTER_TASK) master = p;
    }
    // A checkpoint program that is running is interrupted and the master task left alone; the task
    // gets the signal only when no such program has a process.
    if (ck && ck->pid() > 0) {
        dprintfc(
            D_ALWAYS,
            "%s Soft checkpoint time limit has been exceeded, sending SIGINT to checkpoint starter process "
            "(%d).\n",
            Starter::step_id, ck->pid());
        kill(ck->pid(), SIGINT);
    } else if (master && master->pid() > 0) {
        dprintfc(D_ALWAYS,
                 "%s Soft checkpoint time limit has been exceeded, sending SIGINT to master process (%d).\n",
                 Starter::step_id, master->pid());
        // The negative pid addresses the whole process group, which relies on the master task
        // leading a group of its own.
        kill(-master->pid(), SIGINT);
    }
}

// ---- restart from a checkpoint

void JobMgr::fetchCrid(StarterProcess *p) {
    // A try without a positive id is followed by a one-second sleep that blocks the caller, ten
    // seconds at most. If none succeeds, the last answer is kept as it is, -1 after an error. With
    // the getcrid below, which answers the pid, the first try is enough.
    int crid = -1;
    for (int i = 0; i < 10; i++) {
        crid = zvcr::getcrid(p->pid());
        if (crid < 0)
            dprintfc(D_ALWAYS, "%s Error getting checkpoint/restart group id for process %d, errno=%d).\n",
                     Starter::step_id, p->pid(), errno);
        if (crid > 0) break;
        sleep(1);
    }
    p->crid = crid;
}

string SerialMgr::setRestartData() {
    // The count of lines stands over the four zeros after the prefix.
    string out = "ZELVAENVC 0000 ";
    int n = env_.setRestartEnv(step_, out);
    string count = string::format("%04d", n);
    // The prefix with its space is 10 characters and the zeros fill positions 10 to 13, so 7 lines
    // turn the head into "ZELVAENVC 0007 ". A count above 9999 widens the field but overwrites
    // nothing.
    return out.substr(0, 10) + count + out.substr(14);
}

// The head here is shorter, with the zeros at positions 5 to 8. The count covers the variable
// lines, including the child sleep entry added below; the RESTART_SLEEP and BATCH words after the
// separating space are not counted.
string ParallelMgr::setRestartData() {
    string out = "ENVC 0000 ";
    int n = env_.setRestartEnv(step_, out);
    if (string *v = env_.findUserVar("TQ_CHILD_RESTART_SLEEP")) {
        out += *v + "\n";
        n++;
    }
    out += " ";
    if (string *v = env_.findUserVar("TQ_QEL_RESTART_SLEEP"))
        out += "RESTART_SLEEP " + (v->length() > 21 ? v->substr(21) : string()) + " ";
    if (!job_ || job_->mode_value != 1) out += "BATCH 1 ";
    string count = string::format("%04d", n);
    return out.substr(0, 5) + count + out.substr(9);
}

namespace zvcr {
// The pid itself serves as the group id, so a started child has a positive one.
int getcrid(pid_t pid) { return static_cast<int>(pid); }
int mkcrid(void *) { return 0; }
int setcrid() { return 0; }
// Answers -1 in every case, after writing the reason in the layout readErrorFile parses: "1
// 00000000 00000000 45", a newline, then the 45 characters of text. Without a descriptor the
// reason is not written.
int restart(const char *, int, int, const char *, int, int err_fd) {
    const char *m = "no checkpoint/restart facility on this system";
    string rec = string::format("%d %08x %08x %d\n%s", 1, 0, 0, static_cast<int>(strlen(m)), m);
    if (err_fd >= 0 && write(err_fd, rec.c_str(), rec.length()) < 0) return -1;
    return -1;
}
int restart_wait(void *, int, int) { return 0; }

int readErrorFile(int fd, ErrorRecord &r) {
    char buf[1024];
    // The record was written through this same descriptor, which leaves its position at the end;
    // without the rewind the read would find nothing.
    if (lseek(fd, 0, SEEK_SET) < 0) return -1;
    // One read takes at most 1023 bytes and leaves room for the closing zero; a longer message is
    // cut there.
    ssize_t n = read(fd, buf, sizeof buf - 1);
    if (n <= 0) return -1;
    buf[n] = 0;
    unsigned s0 = 0, s1 = 0;
    int len = 0, used = 0;
    // %n does not count as a converted field, so a full head gives 4. It stores where the message
    // begins; the message is then all the text that was read after that point, whatever length the
    // head states.
    if (sscanf(buf, "%d %x %x %d\n%n", &r.primary, &s0, &s1, &len, &used) != 4) return -1;
    r.secondary[0] = static_cast<int>(s0);
    r.secondary[1] = static_cast<int>(s1);
    r.message = string(buf + used);
    return 0;
}
}  // namespace zvcr

// Picks the current file, the one setCkptFileNames would hand out as prev. With neither file there
// it names .0, and the restore has to report the failure.
void JobMgr::setRestartFileNames(string &file, string &err) {
    string base = ckptBasePath();
    int tag = ckptFileTag(base);
    file = base + string::format(".%d", tag < 0 ? 0 : tag);
    err = base + ".err";
}

int JobMgr::restartFromCkpt(StarterProcess *p) {
    int crid = p->crid;
    string file, err;
    setRestartFileNames(file, err);
    string buf = setRestartData();
    // The length includes the closing zero; without restart data the length is 0 and a null
    // pointer is passed below.
    int len = buf.empty() ? 0 : buf.length() + 1;
    dprintfc(D_CKPT,
             "%s Restarting from checkpoint, ckpt_file=%s, error_file=%s, rst_buffer_len=%d, rst_buffer=%s, "
             "crid=%d.\n",
             Starter::step_id, file.c_str(), err.c_str(), len, buf.c_str(), crid);
    // The error file is ours to write and then the owner's; a link planted in its place is
    // neither followed nor handed over.
    unlink(err.c_str());
    // A failed open does not stop the restore: the descriptor is then -1, and a failure is
    // reported with a general text in place of the record.
    int fd = open(err.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int rc = zvcr::restart(file.c_str(), crid, 0xE41, len ? buf.c_str() : nullptr, len, fd);
    // Ownership is changed through the descriptor, so it reaches the file created above even if
    // the name has come to mean another one. A failure here is logged and the restart goes on.
    if (fd >= 0 && fchown(fd, owner_.uid, owner_.gid) != 0)
        dprintfc(D_ALWAYS, "%s Cannot give %s to the owner, errno = %d.\n", Starter::step_id, err.c_str(),
                 errno);
    if (rc == 0) {
        if (fd >= 0) close(fd);
        // The error file is removed after a success; after a failure it stays, by then handed to
        // the owner.
        unlink(err.c_str());
        return 0;
    }
    zvcr::ErrorRecord r;
    if (fd < 0 || zvcr::readErrorFile(fd, r) != 0) {
        r.primary = errno;
        r.message = "the error file cannot be read";
    }
    if (fd >= 0) close(fd);
    stepError(
        starterMsg(6, 20,
                   "%s: Restart from checkpoint file, %s, failed with the following error: primary error "
                   "code = %d, secondary error code = %08x/%08x, error msg len = %d, error msg = %s.\n",
                   dprintf_command(), file.c_str(), r.primary, r.secondary[0], r.secondary[1],
                   static_cast<int>(r.message.length()), r.message.c_str()),
        Status::REMOVED);
    return 1;
}
