#include "starter/ParallelMgr.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "mail/Mailer.h"
#include "model/job/Job.h"
#include "model/job/Node.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/TaskVars.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvSwitchAdapter.h"
#include "starter/Starter.h"
#include "starter/StarterCrashPoint.h"
#include "starter/StarterMsg.h"
#include "starter/StarterProcess.h"
#include "starter/StatusMgr.h"
#include "starter/trans/ParallelNoticeOutboundTransaction.h"
#include "starter/trans/SendJobStepOutboundTransaction.h"
#include "stream/FileDesc.h"
#include "stream/NetRecordStream.h"

namespace {

string localHost() {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    return mc ? mc->name : string();
}

int switchTableMode() {
    const ZvCluster *c = ZvConfig::this_cluster;
    return c ? c->switch_table_mode : -1;
}

template <class F>
void eachInstance(Step *step, bool with_master, F f) {
    if (!step || !step->nodes) return;
    UiLink<Node> *nc = nullptr;
    for (Node *n = step->nodes->first(nc); n; n = step->nodes->next(nc)) {
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->getFirstTask(tc); t; t = n->tasks->next(tc)) {
            if (!with_master && t->isMaster()) continue;
            UiLink<TaskInstance> *ic = nullptr;
            for (TaskInstance *ti = t->instances->first(ic); ti; ti = t->instances->next(ic))
                if (!f(ti)) return;
        }
    }
}

}  // namespace

int ParallelMgr::getFullJob() {
    // Only the master task's node lists every node's tasks (the others get their own).
    if (!master_task_) return 0;
    Starter *st = Starter::theStarter;
    const ZvCluster *c = ZvConfig::this_cluster;
    if (!st) return 0;
    st->transmitStatus(Starter::TRANSMIT_OK);
    if (full_job_) zv_release_element(full_job_);
    full_job_ = Job::allocate();
    full_job_->get_ref(nullptr);
    MachineQueue *q = st->queueTo(job_->schedd_host, c ? c->schedd_stream_port : 9605);
    auto *t = new SendJobStepOutboundTransaction(full_job_, step_->id());
    t->routeCodes(5, 2);
    t->get_ref(nullptr);
    q->enQueue(t, nullptr);
    if (!t->status()) st->transmitStatus(Starter::TRANSMIT_FAILED);
    t->rel_ref(nullptr);
    if (st->transmitStatus() == Starter::TRANSMIT_FAILED) {
        stepError(starterMsg(19, 31, "%s: Cannot receive job data from schedd on %s.\n", dprintf_command(),
                             job_->schedd_host.c_str()),
                  12);
        return 1;
    }
    return 0;
}

int ParallelMgr::prologsComplete() {
    int mode = switchTableMode();
    if (mode == 0 || mode == 1)
        dprintfc(D_ALWAYS, "switch table loaded by Startd\n");
    else
        dprintfc(D_STARTER | D_FULLDEBUG, "%s: Loading of switch table is not done for Linux platforms.\n",
                 __func__);
    // The privilege check is the master task's node's alone.
    if (master_task_) return runCheckPriv();
    return setupComplete();
}

int ParallelMgr::setupComplete() {
    Starter *st = Starter::theStarter;
    string err;
    if (st && st->enableBaseUnixSocket(err)) {
        stepError(err, 12);
        return 1;
    }
    if (status_mgr_->setupComplete()) {
        stepError(
            starterMsg(19, 32, "%s: Cannot send READY status to the startd, the job step will be rejected.\n",
                       dprintf_command()),
            12);
        return 1;
    }
    return 0;
}

void ParallelMgr::initiateExecOrder() {
    if (status_mgr_->state() != Status::READY) {
        dprintfc(
            D_ALWAYS,
            "%s Ignoring request to start executable because step is not in a READY state (state = %s).\n",
            Starter::step_id, Status::stateName(status_mgr_->state()));
        return;
    }
    if (processCount() > 0) {
        dprintfc(D_ALWAYS,
                 "%s Ignoring request to start executable because active process count is not zero (process "
                 "count = %d).\n",
                 Starter::step_id, processCount());
        return;
    }
    runMaster();
}

void ParallelMgr::registerMaster() {
    if (switchTableMode() != 0 || !Starter::theStarter) return;
    for (StarterProcess *p : processes_) {
        if (p->kind() != StarterProcess::MASTER_TASK) continue;
        Starter::theStarter->enqueueToStartd(new MasterTaskStartedOutboundTransaction(step_->id(), p->pid()));
    }
}

TaskInstance *ParallelMgr::findTaskInstance(int task_id) {
    TaskInstance *found = nullptr;
    eachInstance(step_, false, [&](TaskInstance *ti) {
        if (ti->task_id != task_id) return true;
        found = ti;
        return false;
    });
    return found;
}

TaskInstance *ParallelMgr::findReadyInstance() {
    TaskInstance *found = nullptr;
    eachInstance(step_, false, [&](TaskInstance *ti) {
        if (ti->state_code != TaskInstance::READY) return true;
        found = ti;
        return false;
    });
    return found;
}

int ParallelMgr::instanceCount() {
    int n = 0;
    eachInstance(step_, true, [&](TaskInstance *) {
        n++;
        return true;
    });
    return n;
}

void ParallelMgr::runSlaveTask(int fd, int request) {
    string user = owner_.name;
    auto *sock = new FileDesc(fd);
    int timeout = NetRecordStream::timeout_interval;
    sock->setTimeout(timeout);
    // A peer that stays silent is cut off by the stream's time-out and holds up no order for long.
    NetRecordStream s(sock, 4096, 4096, timeout);
    s.setOwnsSocket(true);
    // The record layer reads a record only once it has been moved to its start.
    s.decode();
    s.skiprecord();
    auto answer = [&](int v) {
        s.encode();
        return s.route(v) && s.endofrecord(true);
    };
    if (status_mgr_->terminated()) {
        answer(-8);
        return;
    }
    if (status_mgr_->state() == Status::PREEMPTED) {
        dprintfc(D_FULLDEBUG, "ParallelMgr::runSlaveTask() state is PREEMPTED, returning\n");
        return;
    }
    int task_id = -1;
    if (request == 130) {
        dprintfc(D_STARTER, "%s The SpawnParallelTaskManagerCmd is received, No Need to receive task Id.\n",
                 Starter::step_id);
        if (!answer(0)) return;
        s.decode();
    } else {
        s.decode();
        if (!s.route(task_id)) {
            dprintfc(D_ALWAYS, "%s Cannot receive task id to start parallel task.\n", Starter::step_id);
            return;
        }
    }
    string command;
    if (!s.route(command)) {
        dprintfc(D_ALWAYS, "%s Cannot receive command to start parallel task.\n", Starter::step_id);
        return;
    }
    s.skiprecord();
    if (!master_task_) startercrash::at("other_task_request");
    TaskInstance *ti = nullptr;
    int result = 0;
    if (task_id == -1) {
        ti = findReadyInstance();
        if (!ti) {
            dprintfc(D_ALWAYS, "%s Request to start all tasks failed, no tasks are in ready state.\n",
                     Starter::step_id);
            result = -2;
        }
    } else {
        ti = findTaskInstance(task_id);
        if (!ti) {
            dprintfc(D_ALWAYS, "%s Request to start task %d failed, task id not found.\n", Starter::step_id,
                     task_id);
            result = -1;
        } else if (ti->state_code != TaskInstance::READY) {
            dprintfc(D_ALWAYS,
                     "%s Request to start task %d failed, process is already running for this task.\n",
                     Starter::step_id, task_id);
            result = -2;
        }
    }
    if (!answer(result) || result != 0) return;

    child_env_ = env_.getTaskEnv();
    child_envp_ = Environment::array(child_env_);
    char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                    const_cast<char *>(command.c_str()), nullptr};
    int fds[3] = {fd, fd, fd};
    auto *p = new StarterProcess(StarterProcess::SLAVE_TASK, this);
    p->instance = ti;
    p->command_text = command;
    openChildReport();
    if (Process::spawnUser(p, nullptr, fds, user.c_str(), 0x1, child_envp_.data(), argv) < 0) {
        int e = p->execErrno() ? p->execErrno() : errno;
        string m = startFailure(p, "parallel task", e);
        delete p;
        stepError(m, 12);
        return;
    }
    takeChildReport();
    processes_.insert(processes_.begin(), p);
    ti->pid = p->pid();
    saveTaskGroups();
    if (task_id == -1) {
        dprintfc(D_ALWAYS, "%s All parallel task started, command = %s (pid=%d process count=%d).\n",
                 Starter::step_id, command.c_str(), p->pid(), processCount());
        status_mgr_->allTasksStarted();
    } else {
        dprintfc(D_ALWAYS,
                 "%s Parallel task started, task id = %d, command = %s (pid=%d process count=%d).\n",
                 Starter::step_id, task_id, command.c_str(), p->pid(), processCount());
        status_mgr_->taskStarted(ti);
    }
}

void ParallelMgr::updateTaskPids(const int *pids, int count) {
    // The array is read by instance in walk order; a short one stops at its count.
    int i = 0;
    eachInstance(step_, true, [&](TaskInstance *ti) {
        if (i >= count) return false;
        ti->pid = pids[i++];
        return true;
    });
    if (rsetSupport() == 3) return;
    // The tasks run already: their CPUs are set from here (their memory only a task can bind).
    string here = ZvConfig::localMachine() ? ZvConfig::localMachine()->name : string();
    eachInstance(step_, true, [&](TaskInstance *ti) {
        if (ti->pid > 0 && (ti->machine_name.length() == 0 || ti->machine_name == here)) attachRSet(ti);
        return true;
    });
}

int ParallelMgr::slaveCount() const {
    int n = 0;
    for (StarterProcess *p : processes_)
        if (p->kind() == StarterProcess::SLAVE_TASK) n++;
    return n;
}

bool ParallelMgr::masterRunning() const {
    for (StarterProcess *p : processes_)
        if (p->kind() == StarterProcess::MASTER_TASK) return true;
    return false;
}

void ParallelMgr::taskCompletes() {
    if (master_task_) {
        if (masterRunning()) {
            dprintfc(D_STARTER,
                     "%s taskCompletes: master task has not completed, resetting task state (process count = "
                     "%d).\n",
                     Starter::step_id, processCount());
            status_mgr_->readyTasks();
            return;
        }
        if (slaveCount() > 0) {
            // What the master task left running is ended: SIGTERM, then the exit timer.
            terminateProcesses(SIGTERM);
            dprintfc(D_STARTER,
                     "%s taskCompletes: master task completed, waiting for all other tasks to terminate "
                     "(process count = %d).\n",
                     Starter::step_id, processCount());
            return;
        }
        dprintfc(D_STARTER, "%s taskCompletes: master task and all other tasks have completed.\n",
                 Starter::step_id);
        cleanupJob();
        return;
    }
    if (!status_mgr_->terminated()) {
        dprintfc(
            D_STARTER,
            "%s taskCompletes: master task not running on this node, resetting task state (process count = "
            "%d).\n",
            Starter::step_id, processCount());
        status_mgr_->readyTasks();
        return;
    }
    if (processCount() == 0) cleanupJob();
}

void ParallelMgr::cleanupJob() {
    int mode = switchTableMode();
    if (mode == 0 || mode == 1) {
        dprintfc(D_ALWAYS, "switch table handled by Startd\n");
    } else if (status_mgr_->switchTableLoaded()) {
        SimpleVector<ZvAdapter *> adapters;
        if (ZvMachine *m = Machine::find_machine(localHost().c_str())) m->getSwitchAdapters(adapters);
        for (int i = 0; i < adapters.size(); i++) {
            auto *sa = dynamic_cast<ZvSwitchAdapter *>(adapters[i]);
            int key = sa ? sa->logicalId() : 0;
            std::vector<int> windows = status_mgr_->adapterWindowList(key);
            dprintfc(D_FULLDEBUG, "%s: Number of windows to be unloaded on adapter with lid %d  = %d.\n",
                     __func__, key, static_cast<int>(windows.size()));
            // No window is loaded by this platform's starter, so none is unloaded here.
            if (sa && sa->windowIds().badWindows().size() > 0) reportAdapterFailure(sa);
        }
        status_mgr_->switchTableUnloaded();
    }
    JobMgr::cleanupJob();
}

void ParallelMgr::reportAdapterFailure(ZvAdapter *adapter) {
    auto *sa = dynamic_cast<ZvSwitchAdapter *>(adapter);
    if (!sa || !Starter::theStarter) return;
    Vector<int> &bad = sa->windowIds().badWindows();
    if (bad.size() == 0) return;
    std::vector<int> windows;
    string text;
    for (int i = 0; i < bad.size(); i++) {
        windows.push_back(bad[i]);
        text += string::format(i ? ", %d" : "%d", bad[i]);
    }
    dprintfc(D_ALWAYS, "Reporting failure to clean switch table (Adapter %s, Window ids (%s)) to startd\n",
             sa->adapterName().c_str(), text.c_str());
    Starter::theStarter->enqueueToStartd(
        new SwitchTableFailureOutboundTransaction(sa->adapterName(), windows));
}

void ParallelMgr::sendStartupMail() {
    Mailer *m = startupMailHeader();
    std::vector<string> hosts = buildHostList();
    string exe = master_task_ ? master_task_->taskVars()->executable : string();
    m->append_line("%18s %s\n", starterMsg(20, 5, "Executable:").c_str(), exe.c_str());
    m->append_line("%18s %s\n", starterMsg(20, 6, "Job Step Type:").c_str(), "Parallel");
    m->append_line("%18s %d\n", starterMsg(20, 45, "Number of Tasks:").c_str(),
                   static_cast<int>(hosts.size()));
    m->append_line("%-30.30s\n", starterMsg(20, 46, "Host Name:").c_str());
    m->append_line("%-30.30s\n", "------------------------------");
    for (const string &h : hosts) m->append_line("%-30s\n", h.c_str());
    m->send();
    delete m;
}
