#include "master/DaemonProcess.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/NetProcess.h"
#include "fwork/RestartStatus.h"
#include "fwork/SemaphoreConfig.h"
#include "log/VelosErrorLog.h"
#include "log/dprintf.h"
#include "master/Master.h"
#include "master/TracedLock.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"

namespace {
const char *const SOURCE = "zv/master/DaemonProcess";
const char *const REVISION = "1.0";

int lowSignal(int status) { return status & 0x7f; }
int exitCode(int status) { return ((status < 0 ? -status : status) >> 8) & 0xff; }
}  // namespace

DaemonProcess::DaemonProcess() : coreDir("/tmp") {
    // A record whose daemon never ran counts as ended.
    exitEvent.do_post(0);
}

DaemonProcess::~DaemonProcess() {}

DaemonProcess *DaemonProcess::allocateDaemonProcess(int kind) {
    switch (kind) {
        case Master::CM_DAEMON:
            return new CMProcess;
        case Master::SCHEDD_DAEMON:
            return new ScheddProcess;
        case Master::STARTD_DAEMON:
            return new StartdProcess;
        case Master::KBDD_DAEMON:
            return new KbddProcess;
        case Master::VUZIZOVIV_DAEMON:
            return new VUzizovivProcess;
        default:
            return nullptr;
    }
}

void DaemonProcess::exec_failure() {
    fprintf(stderr, "Error: exec of %s process failed, errno = %d.\n", name.c_str(), execErrno());
}

int DaemonProcess::get_ref(const char *caller) {
    std::lock_guard<std::mutex> g(refLock);
    ++refCount;
    dprintfx(D_LOCKING, 0, "%s : %s reference count incremented to %d\n", caller ? caller : "", name.c_str(),
             refCount);
    return refCount;
}

int DaemonProcess::rel_ref(const char *caller) {
    int n;
    {
        std::lock_guard<std::mutex> g(refLock);
        n = --refCount;
        dprintfx(D_LOCKING, 0, "%s : %s reference count decremented to %d\n", caller ? caller : "",
                 name.c_str(), n);
    }
    if (n < 0) abort();
    if (n == 0) delete this;
    return n;
}

int DaemonProcess::display_ref() {
    std::lock_guard<std::mutex> g(refLock);
    return refCount;
}

void DaemonProcess::configParms() {
    Master *m = Master::theMaster;
    if (!m) return;
    commDir = m->commDirectory();
    restartLimit = m->restartsPerHour;
}

void DaemonProcess::takeSettings(const char *program, const string &program_path, const char *keyword) {
    DaemonProcess::configParms();
    name = program;
    path = program_path;
    ZvMachineConfig *mc = ZvConfig::localMachine();
    log = mc ? mc->log(keyword).file : string();
    coreDir = mc ? mc->coreDir(keyword) : string("/tmp");
}

void CMProcess::configParms() {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    takeSettings(cmName, mc ? mc->negotiator : string(), "NEGOTIATOR");
}

void ScheddProcess::configParms() {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    takeSettings(scheddName, mc ? mc->schedd : string(), "SCHEDD");
}

void StartdProcess::configParms() {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    takeSettings(startdName, mc ? mc->startd : string(), "STARTD");
    drained = Master::theMaster ? Master::theMaster->startDrained : 0;
}

void KbddProcess::configParms() {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    takeSettings(kbddName, mc ? mc->kbdd : string(), "KBDD");
}

void VUzizovivProcess::configParms() {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    takeSettings(vuzizovivName, mc ? mc->vuzizoviv : string(), "VUZIZOVIV");
}

void StarterProcess::configParms() {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    takeSettings(starterName, mc ? mc->starter : string(), "STARTER");
}

int DaemonProcess::check() {
    if (path.empty()) {
        VelosErrorLog(0x7E329831, SOURCE, __LINE__, REVISION, "%s not specified in config file.",
                      name.c_str());
        dprintfx(D_ALWAYS, 0, "%s not specified in config file.\n", name.c_str());
        return -1;
    }
    int rc = access(path.c_str(), X_OK);
    if (rc != 0) {
        int err = errno;
        string text;
        dprintfToBuf(text, D_ALWAYS, "%s=%s: cannot execute.", name.c_str(), path.c_str());
        VelosErrorLog(0x7E329831, SOURCE, __LINE__, REVISION, "%s", text.c_str());
        dprintfx(D_ALWAYS, 0, "%s access rc = %d, errno = %d\n", text.c_str(), rc, err);
        return -1;
    }
    if (log.empty()) {
        VelosErrorLog(0x7E329831, SOURCE, __LINE__, REVISION, "%s log not specified in config file.",
                      name.c_str());
        dprintfx(D_ALWAYS, 0, "%s log not specified in config file.\n", name.c_str());
        return -1;
    }
    return 1;
}

int DaemonProcess::validate() {
    configParms();
    return check();
}

int StartdProcess::validate() {
    int r = DaemonProcess::validate();
    if (r != 1) return r;
    StarterProcess starter;
    starter.configParms();
    return starter.check();
}

int VUzizovivProcess::validate() {
    int r = DaemonProcess::validate();
    return r == -1 ? 0 : r;
}

int DaemonProcess::spawn() {
    if (coreDir.empty())
        return Process::spawnl(this, &exitEvent, 0, nullptr, path.c_str(), name.c_str(), "-f", "-c",
                               commDir.c_str(), static_cast<char *>(nullptr));
    return Process::spawnl(this, &exitEvent, 0, nullptr, path.c_str(), name.c_str(), "-f", "-c",
                           commDir.c_str(), "-C", coreDir.c_str(), static_cast<char *>(nullptr));
}

int StartdProcess::spawn() {
    std::vector<const char *> args = {name.c_str(), "-f"};
    if (drained == 1) args.push_back("-d");
    if (!coreDir.empty()) {
        args.push_back("-C");
        args.push_back(coreDir.c_str());
    }
    args.push_back("-c");
    args.push_back(commDir.c_str());
    args.push_back(nullptr);
    return Process::spawnv(this, &exitEvent, 0, nullptr, path.c_str(),
                           const_cast<char *const *>(args.data()));
}

void DaemonProcess::startDaemonThread() {
    Master *m = Master::theMaster;
    if (m && m->noDaemons) {
        dprintfx(D_ALWAYS, 0, "NOT Starting \"%s\" because the -n option was specified.\n", path.c_str());
        return;
    }
    get_ref("void DaemonProcess::startDaemonThread()");
    int rc = Thread::start(Thread::default_attrs, &DaemonProcess::startDaemon, this, 0, name.c_str());
    if (rc < 0) {
        dprintfx(D_ALWAYS, 0, "Cannot start new %s thread. rc = %d\n", name.c_str(), rc);
        rel_ref("void DaemonProcess::startDaemonThread()");
        if (m) m->exit(1);
        ::_exit(1);
    }
}

void DaemonProcess::startDaemon(void *record) {
    DaemonProcess *d = static_cast<DaemonProcess *>(record);
    daemon_term_rc rc = d->runDaemon();
    if (rc == DAEMON_RESTARTS_EXCEEDED && Master::theMaster) {
        SemaphoreConfig &cfg = SemaphoreConfig::theLock();
        cfg.pr();
        Master::theMaster->mail_exceeded_restarts_per_hour(d->name);
        cfg.v();
    }
    d->endDaemon(rc);
    d->rel_ref("static void DaemonProcess::startDaemon(void*)");
}

DaemonProcess::daemon_term_rc DaemonProcess::runDaemon() {
    dprintfx(D_FULLDEBUG, 0, "Entering %s", "DaemonProcess::runDaemon()\n");
    ZV_MASTER_LOCK(lk, daemonLock, name.c_str(), WRITE);
    daemon_term_rc rc;
    // A daemon that ends within seconds of each start is told once per burst, with its log's end:
    // the obituary goes only to the first death and the restarts follow too fast to read.
    constexpr long long kQuickEndSeconds = 10;
    bool inBurst = false;
    for (;;) {
        if (!shouldRun) {
            if (!exitEvent.posted()) exitEvent.do_post(0);
            rc = DAEMON_STOPPED;
            break;
        }
        exitEvent.rearm();
        NetProcess::setEuid(0);
        int pid = spawn();
        NetProcess::unsetEuid();
        if (pid < 0) {
            dprintfx(D_ALWAYS, 0, "Cannot spawn new %s Process\n", name.c_str());
            if (!exitEvent.posted()) exitEvent.do_post(0);
            rc = DAEMON_SPAWN_FAILED;
            break;
        }
        dprintfx(D_ALWAYS, 0, "%s started, pid = %d\n", name.c_str(), pid);
        VelosErrorLog(0xAF2764D6, SOURCE, __LINE__, REVISION, "%s started, pid = %d", name.c_str(), pid);
        long long startedAt = ZvClock::seconds();
        lk.unlock();
        exitEvent.wait();
        Thread::nextTurn();  // the daemon's life may have spanned re-reads
        int status = waitStatus();
        Master *m = Master::theMaster;
        long long lived = ZvClock::seconds() - startedAt;
        // A daemon that ends to take up a setting read only at its start is started again at
        // once, neither mourned nor charged; one that asks so right after its start is not let
        // loop: it counts as any other end.
        if (shouldRun && lowSignal(status) == 0 && exitCode(status) == ZV_EXIT_RESTART_FOR_CONFIG &&
            lived >= kQuickEndSeconds) {
            dprintfx(D_ALWAYS, 0,
                     "\"%s\" on \"%s\" ended to take up a change of its configuration; restarting it\n",
                     name.c_str(), m ? m->localName().c_str() : "");
            inBurst = false;
            lk.lock();
            continue;
        }
        if (shouldRun && lowSignal(status) != 9 && restartCount == 0 && m) {
            SemaphoreConfig &cfg = SemaphoreConfig::theLock();
            cfg.pr();
            m->obituary(status, name, log);
            cfg.v();
        }
        if (!shouldRun || lived >= kQuickEndSeconds) {
            inBurst = false;
        } else if (!inBurst) {
            inBurst = true;
            dprintfx(D_ALWAYS, 0,
                     "\"%s\" ended %lld seconds after its start; it is restarted while its budget lasts. The "
                     "last lines of its log %s follow:\n%s",
                     name.c_str(), lived, log.c_str(), Master::logTail(log, 10).c_str());
        }
        lk.lock();
        if (!shouldRun) {
            rc = DAEMON_STOPPED;
            break;
        }
        string host = m ? m->localName() : string();
        if (lowSignal(status) != 0)
            dprintfx(D_ALWAYS, 0, "\"%s\" on \"%s\" died due to signal %d, attempting to restart\n",
                     name.c_str(), host.c_str(), lowSignal(status));
        else
            dprintfx(D_ALWAYS, 0, "\"%s\" on \"%s\" exited with status %d, attempting to restart\n",
                     name.c_str(), host.c_str(), exitCode(status));
        VelosErrorLog(0xFDD5FA3A, SOURCE, __LINE__, REVISION, "The %s (process %d) died.\n", name.c_str(),
                      pid);
        restartCount++;
        if (restartCount > restartLimit) {
            rc = DAEMON_RESTARTS_EXCEEDED;
            break;
        }
    }
    lk.unlock();
    dprintfx(D_FULLDEBUG, 0, "Leaving %s", "DaemonProcess::runDaemon()\n");
    return rc;
}

void DaemonProcess::endDaemon(daemon_term_rc rc) {
    if (rc != DAEMON_STOPPED && Master::theMaster) Master::theMaster->sigShutdown();
}

void VUzizovivProcess::endDaemon(daemon_term_rc rc) {
    if (rc == DAEMON_SPAWN_FAILED && Master::theMaster) Master::theMaster->sigShutdown();
}

void DaemonProcess::reconfigDaemon() {
    ZV_MASTER_LOCK(g, daemonLock, name.c_str(), WRITE);
    if (pid() >= 0 && !done()) kill(SIGHUP);
}

void DaemonProcess::terminateDaemon() {
    ZV_MASTER_LOCK(g, daemonLock, name.c_str(), WRITE);
    shouldRun = 0;
    if (pid() >= 0 && !done()) kill(SIGTERM);
}

void DaemonProcess::decrementRestartCount() {
    ZV_MASTER_LOCK(g, daemonLock, name.c_str(), WRITE);
    if (restartCount > 0) restartCount--;
}
