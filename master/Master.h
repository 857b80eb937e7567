// The node's master daemon: it starts the node's daemons, restarts them within their hourly
// budget, mails the administrators about them, stops them, and follows the active central manager
// with fail-over between the candidates.
#ifndef ZV_MASTER_MASTER_H
#define ZV_MASTER_MASTER_H

#include <time.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "fwork/StartedSchedulerTypes.h"
#include "fwork/ZvNetProcess.h"
#include "master/CMRTimer.h"
#include "master/RestartTimer.h"
#include "master/ScheddHostTimer.h"
#include "master/TracedLock.h"
#include "stream/Vector.h"
#include "text/zvstring.h"
#include "util/SimpleVector.h"

class DaemonProcess;
class FileSystemIntervalTimer;
class ZvMachine;
class CtlParms;

// One candidate of the central manager list.
struct CMRentry {
    string name;
    time_t lastHeartbeat = 0;
    int alive = 0;
};

class Master : public ZvNetProcess {
public:
    enum daemon_index {
        CM_DAEMON = 0,
        SCHEDD_DAEMON = 1,
        STARTD_DAEMON = 2,
        KBDD_DAEMON = 3,
        VUZIZOVIV_DAEMON = 4
    };
    enum { NDAEMONS = 5 };

    Master();
    ~Master() override;

    int main(int argc, char **argv) override;
    int initialize(int argc, char **argv) override;
    int config() override;
    int set_sigs() override;
    int startThreads() override;
    void exit(int status) override;
    void usage() override;
    const char *netprocessService() override { return "MasterService"; }
    int netprocessStreamPort() override;
    int netprocessDgramPort() override;
    const char *myName() override;
    const char *myDCEName() override { return "Zelva_master_DCE"; }
    int transactionOrigin() override { return 9; }
    const char *myLogKeyword() override { return "MASTER"; }
    int init_log() override;
    int init_params() override;
    const string &commDirectory() override;
    void handleOpenReturn(int code) override;
    void handleSigquit() override;
    void handleSigint() override;
    void handleSigterm() override;
    void handleSighup() override;

    // Environment and the administrator's rc file.
    void init_environ();
    int run_zelvarc();

    // Start-up checks (while the terminal is still ours) and detaching.
    void init_printer();
    void write_to_stderr();
    void give_startup_errors(const char *name);
    static int daemon_running(int port);

    // Supervision.
    void runnableDaemons(int *flags);
    int validateRunnableDaemons(int *flags);
    int startStopReconfig(int *flags, std::vector<DaemonProcess *> &stopped);
    void moveDaemons();
    void terminateDaemons();
    // Returns once the record's daemon has ended and will not be started again.
    // Waits for a stopped daemon's end; one still there kEndBoundSeconds after its SIGTERM is killed.
    static void waitForEnd(DaemonProcess *d);
    static constexpr int kEndBoundSeconds = 60;
    void decrementRestartCounts();
    // RESTARTS_PER_HOUR (at most 120) and the restart timer's interval that follows from it.
    void setRestartBudget(int perHour);

    // Mail to the administrators.
    void obituary(int status, const string &name, const string &log);
    // Obituaries are sent by threads of their own; the master's stop ends those still running.
    void mail_to_admin(const string &subject, const string &text, int lines);
    void mail_exceeded_restarts_per_hour(const string &name);
    // The recipient string ("a b "), empty when no mail may go.
    string adminRecipients();
    // The last lines of a log, read in-process.
    static string logTail(const string &file, int lines);

    // Shutdown, restart, reconfiguration.
    void sigShutdown();
    // A start check failed: the shutdown ends with status 1 while the master has not yet passed its
    // checks, so the command that started it does not report a failed start as a success.
    void refuseStart();
    // The working directories of the daemons that run here: each must exist and be writable.
    bool checkWorkingDirectories(const int *flags);
    // This machine's name is one the configuration knows and, with a hosts file, one it holds: a
    // name that is neither would be taken for another machine of the host.
    bool checkMachineName();
    // The credential daemon answers: without it every connection of the daemons is refused.
    bool checkCredentialService();
    bool shuttingDownNow();
    // currentCM as the queue threads read it (they hold no configuration lock).
    string knownCentralManager();
    static void startShutdown(void *master);
    static void sigintShutdownRestart(void *master);
    void stopTimers();
    void shutdown() override;
    void shutdownCmd();
    void restart_master();
    void reconfigCmd();
    // Queues an administrator's order (45, 46, 47, 48, 61, 85, 86) to this node's daemons of the
    // destination (1 the job queue daemon, 2 the execute-node daemon, 3 both) that run here.
    // mark: the file-system watch's own drain and resume (NodeOrderOut::FILE_SYSTEM), else 0.
    void sendNodeOrder(int number, int destination, CtlParms *request, int mark = 0);
    // The switches of the node's daemons while a file system is short of space: logging (111,
    // also the master's own; whether it was on before), saving of logs (112), job and reservation
    // accounting (113, 145). 1 on, 0 off.
    int enableLogs(int value);
    void enableSavelogs(int value);
    void enableAccounting(int value);
    void enableReservationAccounting(int value);

    // Central manager tracking.
    void cmr_init();
    void free_cmr_list();
    void updateCMRentry(int index);
    void changeLastKnownCM(const string &name);
    void send_heartbeats();
    void check_on_cm(time_t now);
    void enter_CM_state();
    void exit_CM_state(int index);
    void startCentralManager();
    void stopCentralManager();
    void cm_heartbeat(const string &sender);
    void cm_notify(const string &name);
    void cm_retiring(const string &sender);
    void cm_request(const string &sender);
    void cm_timeout(const string &name);
    void sendCMnotifications();
    // The local central manager daemon announced itself: the cluster is told once per term of this
    // machine as the active central manager; answers whether notices went out.
    bool announceLocalCM();
    void sendLocalCMnotifications();
    void send_CM_requests();
    void reset_protocol(const string &machine, int value);

    // The active job queue daemons the central manager last named (14), and the rotated names
    // of the public ones that a request for the list (15) is answered with.
    void setActiveSchedds(SimpleVector<ZvMachine *> &list);
    Vector<string> *getActivePublicSchedds();
    Vector<string> *getActiveSchedds();
    // Builds the watch of the working directories' file systems from FS_INTERVAL and the marks;
    // the watch of the previous reading is retired.
    void start_fs_monitor();
    FileSystemIntervalTimer *fsTimer = nullptr;  // under the configuration lock
    // Marks the registry's machine records public or not from the configuration's schedd hosts.
    void setPublicSchedds();
    // The index of a candidate (exact name), or -1.
    int cmrIndex(const string &name);
    // This machine's name as the configuration knows it.
    string localName();

    static int background;
    // The pipe to the starting command, which waits in the foreground until the master has
    // detached (a byte: exit 0) or has ended (its status); -1 when nothing waits.
    static int starterPipe;
    // Lets the starting command go with status 0.
    static void releaseStarter();
    static int quietmode;
    static Master *theMaster;

    // State, guarded as the comments say.
    int cmRole = 0;  // 0 none, 1 stand-by, 2 active
    int cmTimeout = 0;
    int cmHeartbeat = 0;
    int reconfigCountM = 0;
    time_t cmRoleChanged = 0;
    DaemonProcess *daemons[NDAEMONS] = {};
    Semaphore daemonListLock;  // "daemon_list_lock": slots change under the write hold
    RestartTimer restartTimer;
    CMRTimer cmrTimer;
    ScheddHostTimer scheddHostTimer;
    string masterExecutable, masterLog, currentCM, binDirectory, cmRecordDir;
    // Under the configuration lock: the name last recorded from a change (empty until one since
    // cmr_init), and the name the cluster was last told about from this machine.
    string recordedCM, announcedCM;
    std::vector<CMRentry> cmrList;  // under the configuration lock
    int cmrInterval = 0;
    int restartInterval = 0;
    int cmFlags = 0;
    int machineAuthenticate = 0;
    int versionReport = 0;
    int keepStderr = 0;
    int noDaemons = 0;
    int isPrimaryCM = 0;
    int publishObituaries = 0;
    int restartsPerHour = 0;
    int startDrained = 0;
    int obituaryLines = 0;
    int daemonFound = 0;
    int myCmrIndex = 0;
    int currentCmrIndex = 0;
    int cmrCount = 0;
    int restarted = 0;
    std::atomic<int> savelogMailArmed{1};
    Semaphore activeScheddsLock;  // "active schedd list": the two below
    // Each holds a reference on its machine record.
    SimpleVector<ZvMachine *> activeSchedds;
    int scheddCursor = -1;       // the daemon that led the last answer, -1 none
    Semaphore shuttingDownLock;  // "shutting_down_lock"
    int shutdownFlag = 0;
    int exitCode = 0;
    int startFailed_ = 0;  // both guarded by shuttingDownLock
    int startPassed_ = 0;

private:
    // Takes the configuration lock exclusively in place of the thread's shared hold, and back.
    struct ExclusiveConfig;
    StartedSchedulerTypes started_types_;
    string programPath_, programName_, coreDumpDir_;
    string heapstyle_, zvHeapstyle_, pageshape_;
    bool haveHeapstyle_ = false, havePageshape_ = false;
    bool openingLog_ = false;
    std::mutex listenMutex_;
    int listenersPending_ = 0;
    void setKnownCentralManager(const string &name);
    std::mutex knownCmLock;
    string knownCM;
};

#endif
