// The step of a starter that died: what is left of its task is ended, the step's end is settled
// from the status file, and the epilogs still due are run.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/Process.h"
#include "log/dprintf.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "starter/JobMgr.h"
#include "starter/JobMgrParts.h"
#include "starter/Starter.h"
#include "starter/StarterCrashPoint.h"
#include "starter/StarterMsg.h"
#include "starter/StatusMgr.h"
#include "starter/StepContainer.h"
#include "stepfile/StatusFile.h"

using jobmgr::local;

int JobMgr::jobRecovery() {
    dprintfc(D_ALWAYS, "%s Starter is running in recovery mode.\n", Starter::step_id);
    status_mgr_->restoreStatusRecord();
    status_mgr_->stepInitialization();
    Credential *c = job_->credential;
    if (c && !c->isPrivileged() && ZvIdentity::lookup(c->uname.c_str(), owner_) == 0 && owner_.uid != 0)
        env_.initTaskEnv(owner_.name, owner_.home, owner_.shell);
    else
        owner_ = ZvIdentity::User();
    const ZvCluster *cl = ZvConfig::this_cluster;
    if (ZvIdentity::lookup((cl ? cl->admin_user : string("zelva")).c_str(), admin_) != 0)
        admin_ = ZvIdentity::User();
    killLeftoverTasks();
    // A task that ran to its exit after the starter died ended the run: its node kept how.
    int task_exit = 0;
    keepZombieTaskExit();
    string others;
    bool local_others = status_file_ && status_file_->restore(StatusFile::SLAVE_TASK_GROUPS, others) == 0 &&
                        others.length() > 0;
    if (!status_mgr_->terminated() && !local_others && status_file_ &&
        status_file_->restore(StatusFile::TASK_EXIT, task_exit) == 0)
        status_mgr_->masterTaskEndedUnwatched(task_exit);
    // A final code the file already holds stays; otherwise the step ends here.
    if (!status_mgr_->terminated()) {
        bool pending = status_mgr_->state() == Status::PENDING;
        string m = pending
                       ? starterMsg(19, 53,
                                    "%s: The Zelva_starter process terminated before the job step completed. "
                                    "The job step is rejected.\n",
                                    dprintf_command())
                       : starterMsg(19, 34,
                                    "%s: The Zelva_starter process terminated before the job step completed. "
                                    "The job step is vacated.\n",
                                    dprintf_command());
        status_mgr_->stepTerminated(m, pending ? Status::REJECTED : Status::VACATED);
    }
    startercrash::at("recovery_end_known");
    status_mgr_->restore();
    ZvMachineConfig *mc = local();
    if (!mc || mc->job_epilog.empty()) status_mgr_->epilogComplete();
    if (!mc || mc->user_epilog.empty()) status_mgr_->ueEpilogComplete();
    if (status_mgr_->epilogPending() || status_mgr_->ueEpilogPending()) {
        if (env_.restore(status_file_) != 0)
            dprintfc(D_ALWAYS, "Environement restore failed, attempting epilogs anyway\n.");
    }
    // The owner's epilog runs only with an owner this node knows and credentials the job queue
    // daemon still gives.
    if (status_mgr_->ueEpilogPending() && owner_.uid == (uid_t)-1) status_mgr_->ueEpilogComplete();
    if (status_mgr_->ueEpilogPending() && c && Starter::theStarter && !fetchCredentials(c))
        status_mgr_->ueEpilogComplete();
    cleanupJob();
    return 0;
}

void JobMgr::keepZombieTaskExit() {
    // A task that ended after the node last looked is a zombie still, left a while by whichever
    // process took it in: its own exit is the run's end.
    int group = 0, ws = 0, kept = 0;
    uid_t uid = 0;
    if (!status_file_ || status_mgr_->terminated() ||
        status_file_->restore(StatusFile::TASK_EXIT, kept) == 0 ||
        status_file_->restore(StatusFile::TASK_GROUP, group) != 0 || group <= 1)
        return;
    if (!Process::zombieExit(group, ws, &uid) || owner_.uid == (uid_t)-1 || uid != owner_.uid ||
        !WIFEXITED(ws))
        return;
    dprintfc(D_ALWAYS, "%s The task %d ended after its starter, wait status %d.\n", Starter::step_id, group,
             ws);
    keepTaskExit(ws);
}

void JobMgr::killLeftoverTasks() {
    // A starter killed under its step leaves the step's task running; it must end before the
    // step is reported vacated and may run again. The container holds all of it, wherever its
    // processes went; without one, the old starter's session and the task's groups are what is
    // known. Only the owner's processes are taken, so a number used again since is left alone.
    string saved;
    int old_session = 0;
    if (status_file_ && status_file_->restore(StatusFile::STEP_CONTAINER, saved) == 0) {
        StepContainer old;
        if (old.parse(saved.c_str())) {
            std::vector<pid_t> left = old.empty();
            if (left.empty())
                dprintfc(D_ALWAYS, "%s Emptied the step container %s left by the previous starter.\n",
                         Starter::step_id, old.dir().c_str());
            else
                dprintfc(D_ALWAYS,
                         "%s %d process(es) of the step container %s are left by the previous starter.\n",
                         Starter::step_id, static_cast<int>(left.size()), old.dir().c_str());
            if (!old.remove())
                dprintfc(D_ALWAYS, "%s The step container %s cannot be removed: %s\n", Starter::step_id,
                         old.dir().c_str(), strerror(errno));
        } else if (strncmp(saved.c_str(), "none ", 5) == 0) {
            old_session = atoi(saved.c_str() + 5);
        }
    }
    std::vector<int> groups;
    int group = 0;
    if (status_file_ && status_file_->restore(StatusFile::TASK_GROUP, group) == 0 && group > 1)
        groups.push_back(group);
    // A parallel step's other tasks lead groups of their own.
    string others;
    if (status_file_ && status_file_->restore(StatusFile::SLAVE_TASK_GROUPS, others) == 0) {
        const char *p = others.c_str();
        while (*p) {
            char *end = nullptr;
            long g = strtol(p, &end, 10);
            if (end == p) break;
            if (g > 1) groups.push_back(static_cast<int>(g));
            p = end;
        }
    }
    if (groups.empty() && old_session <= 1) return;
    if (owner_.uid == (uid_t)-1 || owner_.uid == 0) return;
    auto ours = [&groups](int g) {
        for (int x : groups)
            if (x == g) return true;
        return false;
    };
    auto groupOf = [](pid_t pid, char &state, int *session = nullptr) {
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
        FILE *f = fopen(path, "re");
        if (!f) return -1;
        char buf[512];
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        buf[n] = '\0';
        const char *close = strrchr(buf, ')');
        int ppid = 0, pgrp = -1, sid = -1;
        if (!close || sscanf(close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &sid) != 4) return -1;
        if (session) *session = sid;
        return pgrp;
    };
    // A process may fork between the scan and the kill: scan again until a scan finds none.
    std::vector<pid_t> victims;
    for (int pass = 0; pass < 200; pass++) {
        std::vector<pid_t> found;
        if (DIR *d = opendir("/proc")) {
            while (struct dirent *e = readdir(d)) {
                char *end = nullptr;
                long pid = strtol(e->d_name, &end, 10);
                if (pid <= 1 || !end || *end) continue;
                struct stat st {};
                char state = 0;
                string dir = string("/proc/") + e->d_name;
                if (stat(dir.c_str(), &st) != 0 || st.st_uid != owner_.uid) continue;
                int sid = -1;
                bool mine = ours(groupOf(static_cast<pid_t>(pid), state, &sid)) ||
                            (old_session > 1 && sid == old_session);
                if (mine && state != 'Z' && state != 'X') found.push_back(static_cast<pid_t>(pid));
            }
            closedir(d);
        }
        if (found.empty()) break;
        for (pid_t v : found) kill(v, SIGKILL);
        for (pid_t v : found)
            if (std::find(victims.begin(), victims.end(), v) == victims.end()) victims.push_back(v);
        usleep(2000);
    }
    if (victims.empty()) return;
    dprintfc(
        D_ALWAYS, "%s Killed %d process(es) of the task's process group %d left by the previous starter.\n",
        Starter::step_id, static_cast<int>(victims.size()), groups.empty() ? old_session : groups.front());
    // Gone or a zombie: the task no longer runs.
    for (pid_t v : victims) {
        for (int i = 0; i < 500; i++) {
            char state = 0;
            if (groupOf(v, state) < 0 || state == 'Z' || state == 'X') break;
            usleep(10000);
        }
    }
}
