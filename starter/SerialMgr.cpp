#include "starter/SerialMgr.h"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "mail/Mailer.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/TaskVars.h"
#include "starter/Starter.h"
#include "starter/StarterMsg.h"
#include "starter/StarterProcess.h"

void SerialMgr::terminateTasks(int sig) {
    for (StarterProcess *p : processes_) {
        if (p->kind() != StarterProcess::MASTER_TASK) continue;
        dprintfc(D_ALWAYS, "%s Sending signal %d to the serial process (%d).\n", Starter::step_id, sig,
                 p->pid());
        if (p->pid() <= 0) return;
        kill(-p->pid(), SIGCONT);
        kill(-p->pid(), sig);
        return;
    }
}

int SerialMgr::initMasterTask() {
    // The master task's instance knows its process from the child itself.
    int pid = getpid();
    updateTaskPids(&pid, 1);
    if (rset_refused_) return -1;
    return JobMgr::initMasterTask();
}

void SerialMgr::updateTaskPids(const int *pids, int count) {
    if (!master_task_ || !master_task_->instances || !pids || count < 1) return;
    UiLink<TaskInstance> *ic = nullptr;
    TaskInstance *ti = master_task_->instances->first(ic);
    if (!ti) return;
    ti->pid = pids[0];
    if (rsetSupport() != 3 && attachRSet(ti) != 0) rset_refused_ = true;
}

void SerialMgr::sendStartupMail() {
    Mailer *m = startupMailHeader();
    ZvMachineConfig *mc = ZvConfig::localMachine();
    struct utsname u {};
    uname(&u);
    string exe = master_task_ ? master_task_->taskVars()->executable : string();
    string host = mc ? mc->name : string();
    const char *arch = mc && mc->value("ARCH") ? mc->value("ARCH") : u.machine;
    const char *os = mc && mc->value("OPSYS") ? mc->value("OPSYS") : u.sysname;
    m->append_line("%18s %s\n", starterMsg(20, 5, "Executable:").c_str(), exe.c_str());
    m->append_line("%18s %s\n", starterMsg(20, 6, "Job Step Type:").c_str(), "NonParallel");
    m->append_line("%18s %s\n", starterMsg(20, 7, "Machine Name:").c_str(), host.c_str());
    m->append_line("%18s %s\n", starterMsg(20, 8, "Architecture:").c_str(), arch);
    m->append_line("%18s %s\n", starterMsg(20, 9, "Operating System:").c_str(), os);
    m->send();
    delete m;
}
