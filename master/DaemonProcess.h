// One daemon the master runs on its node: the record of its program, log and command line, and
// the supervising thread that spawns it, waits for its end, mourns it and restarts it within its
// hourly budget. The kinds differ only in their settings and command lines.
#ifndef ZV_MASTER_DAEMONPROCESS_H
#define ZV_MASTER_DAEMONPROCESS_H

#include <mutex>

#include "fwork/Process.h"
#include "fwork/ProgramNames.h"  // each daemon's argv[0] and its name in log lines and mail
#include "text/zvstring.h"
#include "thread/Event.h"
#include "thread/Semaphore.h"

class DaemonProcess : public Process {
public:
    enum daemon_term_rc { DAEMON_STOPPED = 0, DAEMON_SPAWN_FAILED = 1, DAEMON_RESTARTS_EXCEEDED = 2 };

    DaemonProcess();
    ~DaemonProcess() override;

    // A record of the kind (the master's table index), or null for another number.
    static DaemonProcess *allocateDaemonProcess(int kind);

    void exec_failure() override;

    // 1 when the daemon can be run, -1 when not (logged and written to the error log).
    virtual int validate();
    // Starts the daemon with its command line; the pid or a negative value.
    virtual int spawn();
    int get_ref(const char *caller);
    int rel_ref(const char *caller);
    int display_ref();
    // Refreshes the record from the configuration in force.
    virtual void configParms();
    // What the end of supervision means for the master.
    virtual void endDaemon(daemon_term_rc rc);

    void startDaemonThread();
    static void startDaemon(void *record);
    daemon_term_rc runDaemon();
    void reconfigDaemon();
    void terminateDaemon();
    void decrementRestartCount();

    string name, path, log, coreDir, commDir;
    int restartLimit = 0;
    int shouldRun = 1;
    int restartCount = 0;
    Event exitEvent;

    // The base check, without refreshing the settings.
    int check();

protected:
    // The settings of a daemon keyword ("SCHEDD", ...) of the local machine.
    void takeSettings(const char *program, const string &program_path, const char *keyword);

    std::mutex refLock;
    int refCount = 0;
    Semaphore daemonLock;
};

class CMProcess : public DaemonProcess {
public:
    void configParms() override;
};

class ScheddProcess : public DaemonProcess {
public:
    void configParms() override;
};

class StartdProcess : public DaemonProcess {
public:
    void configParms() override;
    int validate() override;
    int spawn() override;
    int drained = 0;
};

class KbddProcess : public DaemonProcess {
public:
    void configParms() override;
};

class VUzizovivProcess : public DaemonProcess {
public:
    void configParms() override;
    int validate() override;
    void endDaemon(daemon_term_rc rc) override;
};

class StarterProcess : public DaemonProcess {
public:
    void configParms() override;
};

#endif
