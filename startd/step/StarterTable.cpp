#include "startd/step/StarterTable.h"

#include <signal.h>

#include <chrono>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "model/machine/ZvRunpolicy.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "startd/step/StarterProcess.h"
#include "thread/Thread.h"

namespace {
const char *const PRESTARTERS = "Prestarted Starters Table";
}

StarterTable::StarterTable() : prestarters_lock(1, 0) {}

StarterTable::~StarterTable() {}

void StarterTable::post(thread_post_code_t code) {
    Semaphore &g = prestarters_event.guard();
    g.p();
    if (!prestarters_event.posted()) prestarters_event.do_post(code);
    g.v();
}

void StarterTable::startPrestartersThread() {
    int rc = Thread::start(Thread::default_attrs, &StarterTable::preStartersMain, this, 0,
                           "StarterTable::preStartersMain");
    if (rc < 0) {
        dprintfx(D_ALWAYS, 0, "Cannot start new pre_starters thread. rc = %d\n", rc);
        Startd::quickExit(1);
    }
}

void StarterTable::preStartersMain(void *table) { static_cast<StarterTable *>(table)->monitorPrestarters(); }

void StarterTable::killList(std::list<StarterProcess *> &l, int sig) {
    while (!l.empty()) {
        StarterProcess *p = l.front();
        l.pop_front();
        p->kill(sig);
    }
}

void StarterTable::monitorPrestarters() {
    int code = POST_UPDATE;
    Startd *s = Startd::theStartd;
    for (;;) {
        int preempted = code == POST_KILL ? 0 : preemptedInitiators();
        dprintfx(D_LOCKING, 0,
                 "LOCK: (%s) Attempting to lock %s for write.  Current state is %s, %d shared locks\n",
                 __PRETTY_FUNCTION__, PRESTARTERS, prestarters_lock.state(), prestarters_lock.sharedLocks());
        prestarters_lock.p();
        if (code == POST_RECONFIG) {
            dprintfx(D_STARTD, 0, "POST_RECONFIG event is posted.\n");
            updatePrestarters(POST_RECONFIG, preempted);
        } else if (code == POST_KILL) {
            dprintfx(D_STARTD, 0, "POST_KILL event is posted.\n");
            killList(available_prestarters, SIGTERM);
            killList(spawned_prestarters, SIGTERM);
        } else {
            dprintfx(D_STARTD, 0, "POST_UPDATE event is posted.\n");
            updatePrestarters(static_cast<thread_post_code_t>(code), preempted);
        }
        prestarters_lock.v();
        if (!s || s->shuttingDown) break;
        code = prestarters_event.wait();
        prestarters_event.clear();
        if (s->shuttingDown) break;
    }
    prestarters_lock.p();
    spawned_prestarters.clear();
    available_prestarters.clear();
    prestarters_lock.v();
    dprintfx(D_STARTD, 0, "The Prestarted Starters Monitor thread is exiting.\n");
}

void StarterTable::updatePrestarters(thread_post_code_t code, int preempted) {
    if (flags() & (NODE_DRAINED | NODE_FLUSHED)) {
        dprintfx(D_STARTD, 0, "The Startd is Drain  or Flush state. No Prestarted Starters started.\n");
        return;
    }
    Startd *s = Startd::theStartd;
    StartdMachine *m = s ? s->machine() : nullptr;
    ZvRunpolicy *rp = m ? m->currentRunpolicy() : nullptr;
    long long most = rp ? rp->max_starters() : 0;
    long long used = rp ? rp->startersInUse() : 0;
    long long configured = s ? s->prestartedStarters : 0;
    // In 64 bits: a policy without a limit answers the largest int.
    long long target = configured;
    long long room = most + preempted - used;
    if (room < target) target = room;
    dprintfx(D_STARTD, 0,
             "%s: The max_starters(%d) ,Starters in use(%d),preempted Starters(%d) and configured Prestarted "
             "Starters(%d).\n",
             "void StarterTable::updatePrestarters(thread_post_code_t, int)", static_cast<int>(most),
             static_cast<int>(used), preempted, static_cast<int>(configured));
    if (target < 0) target = 0;
    while (static_cast<long long>(spawned_prestarters.size() + available_prestarters.size()) > target) {
        std::list<StarterProcess *> &l =
            spawned_prestarters.empty() ? available_prestarters : spawned_prestarters;
        StarterProcess *p = l.back();
        l.pop_back();
        dprintfx(D_STARTD, 0, "The excess pre started starter( Pid = %d) is killed.\n",
                 static_cast<int>(p->pid()));
        p->kill(SIGTERM);
    }
    if (code == POST_RECONFIG) {
        for (StarterProcess *p : available_prestarters) p->kill(SIGHUP);
        for (StarterProcess *p : spawned_prestarters) p->kill(SIGHUP);
    }
    while (static_cast<long long>(spawned_prestarters.size() + available_prestarters.size()) < target) {
        StarterProcess *p = new StarterProcess();
        if (p->exec_starter() < 1) {
            // Never started: no reaper thread will delete it.
            delete p;
            dprintfx(D_STARTD, 0, "Starter process could not be started.\n");
            break;
        }
        spawned_prestarters.push_back(p);
        dprintfx(D_STARTD, 0, "Starter process is started.\n");
    }
}

bool StarterTable::isSpawnedPrestarter(int pid) {
    prestarters_lock.p();
    bool found = false;
    for (StarterProcess *p : spawned_prestarters) found = found || p->pid() == pid;
    prestarters_lock.v();
    return found;
}

std::list<int> StarterTable::prestarterPids() {
    std::list<int> out;
    prestarters_lock.p();
    for (StarterProcess *p : spawned_prestarters) out.push_back(p->pid());
    for (StarterProcess *p : available_prestarters) out.push_back(p->pid());
    prestarters_lock.v();
    return out;
}

void StarterTable::makeAvailable(int pid) {
    prestarters_lock.p();
    bool found = false;
    for (auto it = spawned_prestarters.begin(); it != spawned_prestarters.end(); ++it) {
        if ((*it)->pid() != pid) continue;
        available_prestarters.push_back(*it);
        spawned_prestarters.erase(it);
        found = true;
        break;
    }
    prestarters_lock.v();
    if (!found) dprintfx(D_STARTD, 0, "Starter(pid = %d) is not found in spawned_prestarters list.\n", pid);
}

void StarterTable::cleanPrestarters() {
    dprintfx(D_STARTD, 0, "cleanPrestarters is called to kill all idle Prestarted Starters.\n");
    prestarters_lock.p();
    killList(available_prestarters, SIGTERM);
    killList(spawned_prestarters, SIGTERM);
    prestarters_lock.v();
    post(POST_KILL);
}

void StarterTable::reaper(int pid, int) {
    // No step runs on the node yet: every starter that ends is a prestarted one or unknown.
    if (removeStarterProcess(pid)) {
        dprintfx(D_STARTD, 0, "Prestarted Starter pid %d is deleted from starter table\n", pid);
    } else {
        dprintfx(D_STARTD, 0, "Starter pid %d not found in starter table\n", pid);
        dprintfx(D_STARTD, 0, "It was probably removed when starter reported terminating status to startd\n");
    }
    Startd *s = Startd::theStartd;
    if (s && !s->shuttingDown) s->contextTimer.wakeup();
}

int StarterTable::removeStarterProcess(int pid) {
    StarterProcess *found = nullptr;
    bool available = false;
    prestarters_lock.p();
    for (auto it = spawned_prestarters.begin(); it != spawned_prestarters.end() && !found; ++it) {
        if ((*it)->pid() == pid) {
            found = *it;
            spawned_prestarters.erase(it);
            break;
        }
    }
    for (auto it = available_prestarters.begin(); it != available_prestarters.end() && !found; ++it) {
        if ((*it)->pid() == pid) {
            found = *it;
            available = true;
            available_prestarters.erase(it);
            break;
        }
    }
    prestarters_lock.v();
    if (available) post(POST_UPDATE);
    if (!found) return 0;
    found->deleteStarterUnixPath();
    return 1;
}

void StarterTable::drain() {
    setFlags(NODE_DRAINED);
    post(POST_KILL);
}

void StarterTable::kill_starters(int) {}

void StarterTable::terminate_job(int, const string &stepId) {
    dprintfx(D_STARTD, 0, "Step %s is not in the starter table; nothing to end\n", stepId.c_str());
}

void StarterTable::incrShutdownActiveCount() {
    std::lock_guard<std::mutex> g(active_m_);
    shutdown_active_count++;
}

void StarterTable::decrShutdownActiveCount() {
    std::lock_guard<std::mutex> g(active_m_);
    if (shutdown_active_count > 0) shutdown_active_count--;
    active_cv_.notify_all();
}

void StarterTable::active_starters_wait() {
    Startd *s = Startd::theStartd;
    std::unique_lock<std::mutex> lk(active_m_);
    if (shutdown_active_count == 0) return;
    if (s) s->shutdownLock.v();
    active_cv_.wait_for(lk, std::chrono::seconds(60), [this] { return shutdown_active_count == 0; });
    lk.unlock();
    if (s) s->shutdownLock.p();
}
