// The process object of the daemons: the configuration of this machine, the communication
// directory, reconfiguration on SIGHUP and the orderly end on SIGINT and SIGTERM.
#ifndef ZV_FWORK_ZVNETPROCESS_H
#define ZV_FWORK_ZVNETPROCESS_H

#include <sys/types.h>

#include "fwork/NetProcess.h"
#include "text/zvstring.h"

class MachineQueue;
class OutboundTransAction;
class ZvConfig;

class ZvNetProcess : public NetProcess {
public:
    explicit ZvNetProcess(int kind);
    ~ZvNetProcess() override;

    // The options every daemon takes from its master: -f (in the foreground), -c <communication
    // directory> (in place of COMM), -C <configuration directory>. Other arguments are left to the
    // daemon. -1 for an option that lacks its directory.
    int initialize(int argc, char **argv) override;
    int config() override;
    int set_sigs() override;
    // The listeners of the endpoints the process names (ports above 0, paths that are set).
    int startThreads() override;
    const char *myName() override { return "ZvNetProcess"; }
    const char *myDCEName() override { return "ZvNetProcess_DCE"; }

    // The local machine's log settings of the daemon keyword (e.g. "SCHEDD"), when it names one.
    virtual const char *myLogKeyword() { return nullptr; }
    string form_logfilename() override;
    unsigned long long get_debugflags() override;
    long long get_max_log_size() override;
    int get_trunc_on_open() override;

    // Reads the configuration (once) and makes the process's configuration record.
    virtual int init_params();
    // Whether the process runs anything as the administrative account, so reads it with the
    // configuration: a command does not.
    virtual bool usesAdminAccount() { return true; }
    virtual ZvConfig *allocateConfig();
    // Sets up the process's outbound queues once the configuration is read: the default points
    // every configured machine's queues at its daemons' ports.
    virtual int init_queues();
    // Called at each poll of a daemon's timer: once the parent that started the process is gone,
    // the process is an orphan and shuts down.
    virtual void check_orphan();
    // The communication directory: on first use taken from the configuration's COMM.
    virtual const string &commDirectory();
    // The name of the process's real user, looked up on first use.
    virtual const string &getProcessUidName();
    // This machine's configured CPU speed, and the factor CPU times and limits are scaled by.
    static double getMachineSpeed();
    static float getMachineFactor();
    // Makes sure this machine's execute directory is there: created (mode 0755) when missing;
    // -1, logged, when it is not set or is not a directory.
    virtual int init_execute();

    void handleSighup() override;
    void handleSigint() override;
    void handleSigterm() override;
    // Re-reads the configuration with the configuration lock held exclusively, then calls
    // do_reconfig (still under the lock).
    virtual int reconfig();
    virtual void do_reconfig() {}
    // After a re-read: the machine and adapter records the configuration names are current again.
    static void renewMachineRecords();
    // SIGHUP receipts so far.
    int reconfigCount() const { return reconfig_count_; }

    // The outbound queue to a daemon's port or socket, one per destination.
    MachineQueue *queueTo(const string &host, int port);
    MachineQueue *queueToPath(const string &path);
    MachineQueue *localQueue();
    // Orders to the central manager's negotiator and collector ports (taken over; 1 when queued).
    virtual int queueNegotiator(OutboundTransAction *t);
    virtual int queueCollector(OutboundTransAction *t);
    // The queue to the central manager's negotiator port (held back while it resynchronises).
    MachineQueue *negotiatorQueue() { return cmQueue("negotiator"); }
    // The central manager in use: the one cmChange named, else the first of CENTRAL_MANAGER_LIST.
    string centralManager();
    // Makes the named host the central manager: later orders, and those still queued, go to it.
    virtual void cmChange(const string &name);
    // Seconds the central manager may stay silent: CENTRAL_MANAGER_TIMEOUT heartbeat intervals
    // (6 when below 1). Past it, a failed delivery to it calls cmRecovery once per outage.
    int cmTimeout();
    bool foreground() const { return foreground_; }
    const string &configDirectory() const { return config_dir_; }
    // Whether queues deliver before enQueue returns (the single-threaded programs).
    virtual bool singleThreaded() { return false; }

    // Mails the administrators (ZELVA_ADMIN) through the library's mailer; the one-text form has
    // the subject "Zelvane Problem". 0 when the mail program took it; -1, logged, otherwise. Built
    // with the mailer, a layer above this one: a program that calls it links the mail layer.
    static int sendMailToAdmin(const string &subject, const string &text);
    static int sendMailToAdmin(const string &text);

    static ZvNetProcess *theZvNetProcess;

protected:
    MachineQueue *queueFor(int kind, const string &dest, int port);
    MachineQueue *cmQueue(const char *program);
    // The back-off of outbound queues from the configuration.
    void applyQueueSettings();

    string comm_dir_;
    string uid_name_;
    bool uid_name_known_ = false;
    ZvConfig *config_;
    int reconfig_count_;
    pid_t parent_pid_;
    bool foreground_;
    string config_dir_;
    string cm_name_;

private:
    struct Queues;
    Queues *queues_;
};

#endif
