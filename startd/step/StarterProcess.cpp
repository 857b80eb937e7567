/*
 * Builds a starter's command line and environment, spawns it under the daemon's shutdown lock and
 * starts the thread that waits for its end. The exec calls differ in the kind they hand to spawn,
 * which decides the arguments, the error text and whether the starter is counted for shutdown.
 * After a successful spawn the object belongs to its waiting thread; after a failed one the caller
 * still owns it. A prestarted starter is counted only when assignJobStep gives it a step.
 */
#include "startd/step/StarterProcess.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fwork/StartdSockets.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "thread/Thread.h"

extern char **environ;

StarterProcess::StarterProcess() {}

StarterProcess::~StarterProcess() {}

int StarterProcess::initialize() {
    // Only plain system calls here: the daemon has threads, and a lock one of them held at the
    // fork stays held in this child. The child is the only thread, so the call itself suffices.
    if (syscall(SYS_setresuid, -1, 0, -1) != 0) {
        static const char msg[] = "Unable to SET_EFFECTIVE_ID(0)\n";
        (void)!write(2, msg, sizeof msg - 1);
    }
    return 0;
}

int StarterProcess::spawn(int kind, const char *lockName) {
    Startd *s = Startd::theStartd;
    if (!s) return -1;
    string version = string::format("%d", StarterProtocolVersion);
    string comm = s->commDirectory();
    string conf = s->coreDumpDir;
    // For kind 2 and step a.1 the list reads: Zelva_starter -r -p version -s a.1 -c directory,
    // then -C and the core dump directory if one is set. The pointers lead into the local strings
    // above, which must outlive the spawn.
    std::vector<const char *> argv = {"Zelva_starter"};
    if (kind == 2) argv.push_back("-r");
    argv.push_back("-p");
    argv.push_back(version.c_str());
    if (kind != 0) {
        argv.push_back("-s");
        argv.push_back(stepId.c_str());
    }
    argv.push_back("-c");
    argv.push_back(comm.c_str());
    if (!conf.empty()) {
        argv.push_back("-C");
        argv.push_back(conf.c_str());
    }
    argv.push_back(nullptr);
    // The child's environment is made before the fork; the child only points environ at it.
    env_.clear();
    if (checkpointEnv) {
        // env_ takes pointers into environ, not copies. An inherited CHECKPOINT entry is dropped
        // so that only the one added below remains.
        for (char **e = environ; e && *e; e++)
            if (strncmp(*e, "CHECKPOINT=", 11) != 0) env_.push_back(*e);
        env_.push_back(const_cast<char *>("CHECKPOINT=yes"));
        env_.push_back(nullptr);
    }
    dprintfc(D_LOCKING, "%s: Attempting to get shutdown lock, value = %d\n", lockName,
             s->shutdownLock.value());
    // Held across the shutdown test, the spawn and the count, so that whoever takes the same lock
    // sees either none of them or all.
    s->shutdownLock.p();
    dprintfc(D_LOCKING, "%s: Got shutdown lock, value = %d\n", lockName, s->shutdownLock.value());
    int pid = -1;
    if (!s->shuttingDown) {
        // The child reads the path in this daemon's memory: a copy of its own, which no re-read
        // of the configuration replaces meanwhile.
        string program = s->starterProgram();
        pid = Process::spawnve(this, &exitEvent, -1, nullptr, program.c_str(),
                               const_cast<char *const *>(argv.data()), env_.empty() ? nullptr : env_.data());
        // Taken at once, before a log call can overwrite errno.
        int err = errno;
        if (pid < 0 && kind == 0) dprintfc(D_ALWAYS, "Can't spawn new Starter Process,  errno %d.\n", err);
        if (pid < 0 && kind == 1)
            dprintfc(D_ALWAYS, "Can't spawn new Starter Process, Step %s errno %d.\n", stepId.c_str(), err);
        if (pid < 0 && kind == 2)
            dprintfc(D_ALWAYS, "Can't spawn new Starter Process in recovery mode, Step %s errno %d.\n",
                     stepId.c_str(), err);
        if (pid > 0 && kind != 0) s->starterTable.incrShutdownActiveCount();
    }
    dprintfc(D_LOCKING, "%s: Releasing shutdown lock, value = %d\n", lockName, s->shutdownLock.value());
    s->shutdownLock.v();
    // Also reached without a message when the daemon is shutting down, since pid then keeps its
    // initial -1.
    if (pid < 0) return -1;
    // From here the waiting thread may delete this object as soon as the child ends, so only the
    // local pid is used afterwards.
    starterWait();
    return pid;
}

int StarterProcess::exec_starter() {
    checkpointEnv = 1;
    return spawn(0, "exec_starter");
}

int StarterProcess::exec_starter(const string &step) {
    stepId = step;
    return spawn(1, "exec_starter");
}

int StarterProcess::exec_recover_starter(const string &step) {
    stepId = step;
    return spawn(2, "exec_recover_starter");
}

int StarterProcess::assignJobStep(const string &step) {
    Startd *s = Startd::theStartd;
    if (!s) return -1;
    stepId = step;
    s->shutdownLock.p();
    int r = -1;
    if (!s->shuttingDown) {
        // Makes up for the count that spawn leaves out for a prestarted starter.
        s->starterTable.incrShutdownActiveCount();
        r = pid();
    }
    s->shutdownLock.v();
    return r;
}

void StarterProcess::starterWait() {
    int rc = Thread::start(Thread::default_attrs, &StarterProcess::reaper, this, 0, "StarterProcess::reaper");
    if (rc < 0) {
        dprintfc(D_ALWAYS, "Cannot start new thread to wait for starter. rc = %d\n", rc);
        // Without the thread nobody would collect the starter's end or delete the object, so the
        // daemon gives up.
        Startd::quickExit(1);
    }
}

void StarterProcess::reaper(void *arg) {
    StarterProcess *p = static_cast<StarterProcess *>(arg);
    int status = p->exitEvent.wait();
    Thread::nextTurn();  // the starter's life may have spanned re-reads
    // The table looks the starter up by pid and may still use this object, so the delete has to
    // follow.
    if (Startd::theStartd) Startd::theStartd->starterTable.reaper(p->pid(), status);
    delete p;
}

void StarterProcess::deleteStarterUnixPath() {
    Startd *s = Startd::theStartd;
    if (!s || pid() <= 0) return;
    // For pid 812 the name is .812_startd_sun in the communication directory.
    string path = string::format("%s/.%d_startd_sun", s->commDirectory().c_str(), static_cast<int>(pid()));
    unlink(path.c_str());
}
