// The step starter: one step on one node. It gets the step's job from the execute-node daemon
// (or waits for it when prestarted), hands signals and inbound orders to the step, and reports
// every change. Everything runs on the dispatcher's one thread.
#ifndef ZV_STARTER_STARTER_H
#define ZV_STARTER_STARTER_H

#include <sys/types.h>

#include <atomic>

#include "fwork/ZvSingleNetProcess.h"
#include "text/zvstring.h"

class Job;
class JobMgr;
class OutboundTransAction;
class TransListener;

class Starter : public ZvSingleNetProcess {
public:
    enum { PROTOCOL_VERSION = 111 };
    // Outcome of the last outbound transaction.
    enum { TRANSMIT_OK = 0, TRANSMIT_FAILED = 1, TRANSMIT_UNIX_FAILED = 2 };

    Starter();
    ~Starter() override;

    int initialize(int argc, char **argv) override;
    int config() override;
    int set_sigs() override;
    int startThreads() override;
    void exit(int status) override;
    void usage() override;
    const char *myName() override { return "Zelva_starter"; }
    const char *myDCEName() override { return "Zelva_starter_DCE"; }
    const char *myLogKeyword() override { return "STARTER"; }
    const char *netprocessUnixPath() override { return startd_sun_path_.c_str(); }
    string form_logfilename() override;
    int init_log() override;
    void check_orphan() override;

    // Delivers t (taken over) to the local execute-node daemon; 1 when it failed for good.
    int enqueueToStartd(OutboundTransAction *t);
    // The job handed over by 128 (owned from now on; may be null).
    void assignJob(Job *job);
    void processJob();
    // Opens the socket on which the step's children report a failed start. 0, or 1 with err.
    int childListenSocket(const string &step, uid_t uid, gid_t gid, string &err);
    const string &childSocketPath() const { return child_sun_path_; }
    // Opens the channel on which the execute-node daemon hands over the task daemon's
    // connections ("_pos_sun"). 0, or 1 with err.
    int enableBaseUnixSocket(string &err);
    const string &openSocketPath() const { return pos_sun_path_; }
    // One connection handed over on that channel: the descriptor and its request go to the step.
    void receiveOpenSocket(int fd, int command);
    // Kinds 0, 2 and 4 are hard limits, 1, 3 and 5 soft ones; others are ignored.
    void jobLimitExceeded(int kind);
    void enableOrphanTimer();
    // A crash leaves a core file in the core directory (the -C one, else the configured one).
    void setCoreDumpHandlers();
    void reportCommDirError();
    // No-op on this system: there is no AFS here.
    static void afs_SetPag() {}

    int transmitStatus() const { return transmit_status_; }
    void transmitStatus(int s) { transmit_status_ = s; }
    Job *job() const { return job_; }
    JobMgr *jobMgr() const { return job_mgr_; }
    const string &stepId() const { return step_id_; }
    bool recovery() const { return recovery_ != 0; }
    // The execute-node daemon's Unix socket in the communication directory.
    string startdSocketPath();

    static Starter *theStarter;
    // Prefix of the starter's log lines.
    static const char *step_id;

    // Handlers of the signals, run on the dispatcher.
    void handleSigint() override;
    void handleSigquit() override;
    void handleSigterm() override;
    void handleSighup() override;
    void handleSigtstp() override;
    void handleSigusr1() override;
    void handleSigusr2() override;
    void handleSigcont() override;

private:
    // Signals the signal thread took, for the dispatcher: a ring of one writer and one reader.
    static constexpr unsigned SIGNAL_RING = 64;
    static std::atomic<int> signal_ring[SIGNAL_RING];
    static std::atomic<unsigned> signal_head, signal_tail;
    static int signal_pipe[2];
    static void signalArrived(int sig);
    static int takeSignal();
    // A prestarted starter blocks in its announcement's retries, where no signal is dispatched:
    // a SIGTERM then ends it from the signal thread, as handleSigterm would.
    static std::atomic<bool> announcing_, sigterm_seen_;
    void announceAvailable();

    void removeOwnLog();
    void endWithoutJob(const char *order);
    void reconfigIfChanged();
    // When the configuration files were last changed, as read.
    long long configStamp() const;
    long long config_stamp_ = 0;
    void disableLocalStartdQueue() { local_disabled_ = true; }

    int orphan_timer_ = 0;
    JobMgr *job_mgr_ = nullptr;
    Job *job_ = nullptr;
    string protocol_version_;
    string step_id_;
    string log_file_name_;
    int recovery_ = 0;
    string comm_arg_;
    string startd_sun_path_;
    TransListener *startd_listener_ = nullptr;
    TransListener *child_listener_ = nullptr;
    string child_sun_path_;
    void startBaseUnixConnection();
    int pos_fd_ = -1;
    string pos_sun_path_;
    int transmit_status_ = TRANSMIT_OK;
    bool local_disabled_ = false;
    bool has_c_ = false;
    string program_name_;
};

#endif
