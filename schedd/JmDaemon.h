// The job queue daemon's process object: the registry of its jobs and steps, the job queue file
// and the spool directory, the link to the central manager, and the orderly start and end.
#ifndef ZV_SCHEDD_JMDAEMON_H
#define ZV_SCHEDD_JMDAEMON_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "fwork/StartedSchedulerTypes.h"
#include "fwork/ZvNetProcess.h"
#include "mail/Mailer.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class CommitGroup;
class HistoryWriter;
class Job;
class JobQueue;
class MachineQueue;
class ScheddJob;
class ScheddStep;
class Status;
class ClusterLedger;
class ZvMoveJobParms;
class Step;
class TrackerPool;
class TransListener;
class ZvMachine;
class ZvStream;

class JmDaemon : public ZvNetProcess {
    friend class ScheddStates;  // the state table's test drives the history backlog

public:
    explicit JmDaemon(int kind);
    ~JmDaemon() override;

    static JmDaemon *theJmDaemon;

    int main(int argc, char **argv) override;
    int initialize(int argc, char **argv) override;
    int config() override;
    int set_sigs() override;
    int startThreads() override;
    void shutdown() override;
    void handleSighup() override;
    // Under the exclusive configuration lock of a re-read: accounting and the history file anew.
    void do_reconfig() override;
    void handleSigquit() override { shutdown(); }
    // The central manager has been silent past its time-out: this machine's master hears of it (66).
    void cmRecovery(string name, int seconds) override;

    const char *myName() override { return "Zelva_schedd"; }
    const char *myDebugName() override { return "schedd_debug"; }
    const char *myLogKeyword() override { return "SCHEDD"; }
    const char *netprocessService() override { return "ScheddService"; }
    int netprocessStreamPort() override;
    int statusPort();

    // A listener the daemon serves and stops with its own (the secure one between clusters).
    int serveListener(TransListener *l) { return addListener(l); }

    // The table of inbound transactions (54 numbers).
    static void registerCommands(CommandTable &t);

    // Daemon state: 0 Avail, 1 Drained, 2 Draining, 3 Flushed, 4 Flushing.
    int scheddState() const { return schedd_state_.load(); }
    // Drained for space alone, not by an administrator: the file-system watch's drain, or the
    // history backlog of a file system that is full.
    bool drainedForSpace();
    // The administrator's orders (45 drain, 47 flush, 46 resume): a reason of its own beside the
    // history backlog's; each change of the derived state reaches the central manager at once.
    void drainCommand();
    void flushCommand();
    void resumeCommand();
    // The file-system watch's drain and resume: a reason of its own, which node control's resume
    // leaves and its resume alone ends.
    void fileSystemDrain(bool on);
    // Derives the state from the reasons and the active steps (flush, then drain, then the
    // backlog); true when it changed. reportState tells the central manager of a change.
    bool refreshState();
    // Steps pending, starting, running or on their way off a machine.
    int activeSteps();
    void reportState();
    const string &hostName() const { return host_; }
    const string &spoolDir() const { return spool_; }
    string jobHistoryPath();
    JobQueue *jobQueue() { return job_queue_; }
    // Stores (new or replacing) and updates of arrivals, in commits shared with the others.
    // A job as it arrives, before its files: not yet durable, its submitter has no answer that
    // counts; the arrival's final update makes both durable. durable: the arrival's one store, whole.
    int storeJob(Job &job, bool durable = false);
    int updateJob(Job &job);

    // Job numbers: the next one from the job queue file, kept for the user it was given to. -1 when
    // none can be had.
    int createCluster(int uid);
    // Takes a number given to uid out of the open ones; false when it was not given to uid or is used.
    bool claimJobNumber(int number, int uid);
    // How many numbers given to uid are still unused.
    size_t openNumbers(int uid);

    // Registry. insertJob answers the new record (with a reference for the caller) or null when the
    // job's id or one of its step ids is registered already.
    ScheddJob *insertJob(Job *job, bool from_queue);
    ScheddJob *findJob(const string &id);
    // The step of that id and its job's record (with a reference for the caller); null when none.
    Step *findStep(const string &id, ScheddJob *&record);
    std::vector<ScheddJob *> allJobs();  // a reference each
    // The registry's steps (id and state), or its jobs (id), to the log in id order under D_JOB;
    // only the tree lock's lines when it holds none.
    void displayScheddStepTree(const char *label);
    void displayScheddJobTree(const char *label);
    // Takes the job out of the registry (the store is left alone).
    void deleteJob(ScheddJob *record);
    // Ends the job for good: spool cleared, one history record, out of the store and the registry.
    // 0, or -1 when the store could not be changed, or 1 when its history record could not be
    // written: the job stays whole (waiting for its history) and the context timer and a SIGHUP
    // try again.
    int terminateJob(ScheddJob *record);
    // Ends several jobs as terminateJob ends one, with one history sync and one queue commit for
    // them all; the records that could not end now go to left with terminateJob's answer.
    void terminateJobs(const std::vector<ScheddJob *> &records,
                       std::vector<std::pair<ScheddJob *, int>> *left);
    // Jobs that ended and wait for their history record to be written.
    int historyBacklog();
    void clearSpoolDirectory(Job *job);
    // The spool files of a job that ended: its executables, and the other files only where the
    // start's look or an arrival found they may be there.
    void clearEndedSpool(Job *job);
    // A file besides the executables may be in the spool for the job with this key.
    void noteSpoolExtra(int key);
    // The user's job command file of a job between clusters, received from the stream into the
    // spool under the job's key: 1 when whole, 0 when not (nothing of it is left).
    int receiveSubmitUsersJCF(ZvStream &stream, Job *job);
    // Steps now in each state, kept on every insertion and removal.
    int stepCount(int state);
    int jobCount();

    // The job announcement (7) to the central manager, retried until delivered.
    long long announceJob(ScheddJob *record);  // the job's place among the announcements
    // The queue to the central manager's negotiator is held back between 25 and 118. A hold that
    // no enable ends is released after a bound (holdBoundSeconds from its last arming); each hold
    // and release is logged with its cause. A hold answers its id: releaseNegotiatorHold ends that
    // hold only, not one a later 25 took meanwhile.
    unsigned long holdNegotiatorQueue(const char *cause);
    void rearmNegotiatorHold(const char *cause);
    void releaseNegotiatorQueue(const char *cause);
    void releaseNegotiatorHold(unsigned long hold, const char *cause);
    static int holdBoundSeconds();
    // The manager asked for the queue to be held (25, until its 118).
    bool negotiatorQueueHeld();
    // After a 131: the dialogue 132 on the negotiator queue.
    void queueReservationSync();
    // Whether the sender is the central manager in use.
    bool fromCentralManager(ZvMachine *m);

    // 141: the multi-cluster records this daemon holds, its own cluster's first and then each
    // associated cluster's not flagged out; a count record, then the records.
    static void queryMClusterCommand(ZvStream &s);
    // A relayed zvq -s: this machine's zvq with the step identifiers (blank-separated, each checked
    // by the caller) as the administrator account within EXIT_TIMEOUT; both its output streams
    // appended to output. 0 when it ran, 1 not started, -1 not accessible, -3 timed out.
    static int zvqsProcess(string &steps, string &cluster, string &output);

    // Installation exits (schedd/exits), each run as the administrator account within
    // EXIT_TIMEOUT. The user mapper: -1 when it could not be run (or was ended by a signal or the
    // time-out), else its exit code; mapped is written only from an answer.
    static int userMapperProcess(string &user, string &cluster, string &mapped, string &message);
    // The job's credential from this machine's user database: null, or the refusal (the caller's).
    static string *mapUserCredential(ScheddJob *record, int rc, string mapped, string message);
    static string *mapUserCredential(Job *job, int rc, string mapped, string message);
    // Every step's account through ACCT_VALIDATION: 0 valid or not asked for, 1 refused.
    static int checkAccountValidation(Job *job, string &message);
    static int acctValidationProcess(const char *program, const char *path, const char *user,
                                     const char *group, const char *account, const char *list,
                                     string &message);
    // A job for another cluster whose cluster the metric exit chooses: "any" or several named.
    static bool needsClusterMetric(const Job *job);
    // The cluster metric: 0 when its thread runs, 3 refused (message for the submitter).
    int processClusterMetric(ScheddJob *record, string &message);
    int invokeClusterMetric(ScheddJob *record);
    static void metricThread(void *record);
    // Runs the metric exit for the job and sends it to the chosen cluster: 0, or -1 after the
    // submitter was told and the job removed.
    int metricProcess(ScheddJob *record, string *chosen = nullptr);
    // One run of the metric exit for a job and its candidates: 0 and the chosen cluster, or -1.
    static int clusterMetricChoice(const string &path, const string &job_id, const Vector<string> &clusters,
                                   string &chosen);

    // Job history: one record per job, while job accounting is on.
    bool jobAccounting() const { return (acct_flags_.load() & 1) != 0; }
    // Accounting on (1) or off (0): bit 0 jobs, bit 3 reservations.
    void setAccounting(int bit, bool on);
    void applyReservationHistory(const string &path);
    bool reservationAccounting() const { return (acct_flags_.load() & 8) != 0; }
    // 49: the job history file up to its length now, copied aside, handed over, and that part
    // dropped once the requester has it. Answers what the requester is told first: the size,
    // -1 empty, -2 no file. Every historyToSend is followed by one historySent.
    struct HistorySnapshot {
        int fd = -1;
        long long size = 0;
        string path;
    };
    long long historyToSend(HistorySnapshot &snap);
    void historySent(HistorySnapshot &snap, bool empty_it);
    // Tells the central manager of a drain for the history backlog, when one is pending; called
    // with no job's lock held.
    void reportHistoryDrain();
    // The first size bytes of a history file copied aside (an unlinked file in the spool) for a
    // hand-over, under the caller's lock of that file: its size, -1 empty, -2 not readable.
    static long long copyHistoryAside(HistoryWriter &h, const string &spool, HistorySnapshot &snap);
    // With the file's lock held: its first size bytes are dropped. 0 or -1 with errno.
    static int dropHistoryPrefix(HistoryWriter &h, long long size);

    // The machine record with the step counts to the central manager (19).
    void updateCentralManager();

    // Ends the jobs whose every step has ended; answers how many are left to retry.
    int endFinishedJobs();

    std::atomic<int> submittedTotal{0};
    // Steps that entered each end since the daemon started (the daemon's figures, 82).
    std::atomic<int> completedTotal{0}, removedTotal{0}, vacatedTotal{0}, rejectedTotal{0};
    // The figures (82): a ScheddPerfData record and the end of record; the end's result.
    int performanceDataRequest(ZvStream &s);

    // Purge of a lost machine (71): the orders queued to it are cancelled, then every step
    // dispatched there gets vacate orders to each of its machines (queueVacateOrder).
    void purgeCommand(const char *host);
    // Counted vacate orders to every machine that holds the step: four failed attempts force the
    // step idle on that machine.
    void queueVacateOrder(ScheddStep *ss);

    // ---- The step lifecycle. Callers of the step operations hold the step's lock.
    bool shuttingDown() const { return shutting_down_.load(); }
    // The machine status codes the daemon waits on: a report is taken, a kill order retried, only
    // while the stored status is one of them.
    static bool waitsOn(int code);
    // The step's record (with a reference for the caller), or null.
    ScheddStep *findScheddStep(const string &id, const char *caller);
    // Whether the sender is the central manager in use (the orders of the manager are refused
    // from anyone else).
    int cmFilter(ZvMachine *m) { return fromCentralManager(m) ? 0 : 1; }

    // The step's state moves (the per-state counts follow); stored and jobs ended by the callers.
    void requeueStep(ScheddStep *ss, int state);
    void requeueStepFlags(ScheddStep *ss, unsigned int flags);
    // The step's record rewritten in the job queue file; negative on failure.
    int storeStep(ScheddStep *ss, const char *fn);
    // The final store of the step that ends its job: the whole job, with its history mark when a
    // history is kept, in one commit (the job's end then needs no commit of its own for the mark).
    int storeJobEnd(ScheddStep *ss, const char *fn, bool quiet = false);
    // A change the job queue file did not take (no space, an I/O error) is stored again with a
    // back-off until the file takes it; after runs then, under the step's lock. job_end: the whole
    // job is stored (its last step's end). The caller holds the step's lock. A later store of the
    // step that succeeds settles it as well.
    void storeLater(ScheddStep *ss, bool job_end, std::function<void()> after, int err);
    // Whether a change of the step waits for the file still (an order is then not answered done).
    bool storeWaits(ScheddStep *ss);

    // Status filing and the state machine.
    void jobStatusCommand(ZvMachine *m, ScheddStep *ss);
    int updateJobStatus(ScheddStep *ss, int code, int index);
    static void startJobStatusCommand(ScheddStep *ss, ZvMachine *m);
    void setStepMessages(ScheddStep *ss, int index);

    // Progress.
    int markStepPending(ScheddStep *ss, int n);
    // The dispatch's usage record of machine i, made on its first use.
    void initDispatchUsage(ScheddStep *ss, int i);
    void tryToEnqueue(ScheddStep *ss);
    void markStepRunning(ScheddStep *ss);
    void switchToStarting(ScheddStep *ss, int code, int index);
    void switchToPreempted(ScheddStep *ss);
    void resumeStep(ScheddStep *ss);
    // Endings.
    void handleCompletion(ScheddStep *ss);
    void completeStep(ScheddStep *ss, int final_state);
    void vacateStep(ScheddStep *ss);
    bool vacateMachines(ScheddStep *ss, bool reject);
    // The files of a vacated or rejected run go from its machines, unless the step was placed again.
    void cleanOldRun(ScheddStep *ss, const std::vector<ZvMachine *> &machines);
    void rejectStep(ScheddStep *ss, int index);
    void completeNonRestartableJob(ScheddStep *ss, int kind);
    // A requester still waiting on the step's checkpoint hears that the step ended first.
    void tellCkptAPI(ScheddStep *ss);
    // A completed step's checkpoint file goes into the spool's list for the clean-up program.
    void recordCkptFileName(Step *s);
    void doJobRemoveCommand(ScheddStep *ss);
    // An order's removal (the central manager's, a cancel relayed from another cluster): its
    // canceller and Remove Pending are stored before anything is done. 1 stored (or a removal
    // under way is stored), 0 when the file did not take it: the step then stays as it was.
    // no_user: the line logged when the order names no canceller.
    int removeByOrder(ScheddStep *ss, const string &user, const char *no_user);
    void removeStep(ScheddStep *ss);

    // Reports to the central manager.
    // dispatch: the dispatch time the report names (-1: the step's own).
    void tellCM(ScheddStep *ss, int state, int dispatch = -1);
    void tellCMRunning(ScheddStep *ss, int prev_state);
    // reason: the rejecting machine's words, sent after its name (an older negotiator skips them).
    void tellCMRejected(ScheddStep *ss, const string &machine, int dispatch = -1,
                        const string &reason = string());
    void tellCMCompleted(ScheddStep *ss, int code);
    // 8 for a step this daemon does not hold.
    void reportRemovedId(const string &id);
    void resetCM();
    int reportCount(int state);

    // Forced transitions, each on a worker that takes the step's lock.
    void forceReject(ScheddStep *ss, ZvMachine *m, const string &text);
    void forceIdle(ScheddStep *ss, int index);
    void forceRemove(ScheddStep *ss, int index);
    void forceRemoveByMachine(ScheddStep *ss, ZvMachine *m);
    // Cancelled orders, as if the node had reported the status.
    int purgeIdle(ScheddStep *ss, int index);
    int purgeReject(ScheddStep *ss, int index);
    int purgeComplete(ScheddStep *ss, int index);
    int purgeRemove(ScheddStep *ss, int index);
    // Verification with the nodes, and its failures.
    void verifyJobStatus(ScheddStep *ss);
    void noVerification(ScheddStep *ss, int index);
    void nodeReStartCommand(ScheddStep *ss, int index);

    // Holds asked of the central manager (40): 0 user, 1 system.
    void holdStep(ScheddStep *ss, int type);
    void holdJob(const string &job_id, int type);

    // ---- Jobs between clusters (schedd/move).
    // The ledger of the jobs that left for another cluster and that came from one; null when it
    // could not be opened (no job then leaves or is moved).
    ClusterLedger *ledger() { return ledger_; }
    int openLedger();
    // The cluster this daemon belongs to by the multi-cluster configuration ("" when none).
    static string localClusterName();
    // Mail to a user: delivered on the named cluster when it is another one, here otherwise.
    void sendRemoteMail(string &user, string &host, string &subject, string &body, string *cluster) override;
    // The recipient of a job's mail about its removal: the first step's notify_user, else the
    // submitting user at the submit host.
    static void mailRecipient(Job *job, string &user, string &host);
    // Cancels every step of the job as the administrative user; with not_told each is first marked
    // (and stored) as one the central manager is not told of when it ends.
    void cancelJobSteps(ScheddJob *record, bool not_told);
    // Sends the moved job on its way (to the target itself, or forwarded to an outbound daemon of
    // this cluster): 0, with message the assignment text, or a failure's code with its text.
    int sendMovedJob(ScheddJob *record, ZvMoveJobParms *p, string &message);
    // The outcome of a move of a job of this daemon: 0 the target has it (the held copy is
    // cancelled, the owner mailed), else the move failed (the hold released). Recorded in the
    // ledger before anything is done; answers false when the ledger refused the change.
    bool settleMove(ScheddJob *record, int rc, const string &target_cluster);
    // The acting part of settleMove, for an outcome the ledger holds already.
    void actOnMove(ScheddJob *record, int rc, const string &target_cluster);
    // A move's outcome for the job's home daemon, stored and retried until it is acknowledged.
    void queueMoveOutcome(const string &job_id, const string &home_host, int rc);
    // The target cluster has the moved job (its final answer came, or a resend heard that it holds
    // it): the outcome goes to the job's home daemon when this daemon's ledger has the job moving
    // to that cluster. False when it did not.
    bool moveAnswered(const string &origin_id, const string &cluster, int rc);
    // After a restart: held copies whose move was taken are cancelled, outcomes owed are resent,
    // and a moved job taken in here answers its move again.
    void recoverMoves();
    // A job of another cluster taken in here, in the ledger once its arrival is committed: a resend
    // of it is known even after it ended. 0, or -1 (logged).
    int recordTakenIn(Job *job);
    // A job taken in here has ended: its ledger entry is settled, kept for a while so that a
    // resend of it is still known.
    void settleTakenIn(Job *job);
    // Whether the ledger holds a job of that origin taken in from that cluster.
    bool tookIn(const string &origin_id, const string &cluster);
    // A job with cluster output files still to copy: a job of another cluster has them sent home
    // (true: its end waits for the copy), one of this cluster has them copied here first.
    bool outputBeforeEnd(ScheddJob *record);
    // The copy home is over (copied: it succeeded): the job ends now.
    void outputCopyDone(ScheddJob *record, bool copied);
    // Copies the job's cluster output files within this cluster as its owner; 0, or -1 with why.
    int copyLocalClusterOutputFiles(Job *job, string &message);
    // A job leaving this daemon for another cluster, in the ledger before it goes (state SENT or
    // MOVING): its submitter and the local paths of its output files. 0, or -1 (logged).
    int recordJobLeaving(Job *job, const string &cluster, int state);

    // Mail to the owner: 0 not restartable, 1 completion, 2 not runnable, 3 too many rejects,
    // 4 started (tracker only).
    enum MailId {
        MAIL_NONRESTARTABLE = 0,
        MAIL_COMPLETION = 1,
        MAIL_NOTRUN = 2,
        MAIL_MAXREJECTS = 3,
        MAIL_START = 4
    };
    void notifyUser(ScheddStep *ss, int kind, int state);
    // While a hold is open on a thread, the mails and tracker runs it composes wait in it:
    // release() sends them once what they tell of is stored, and a hold let go unreleased drops
    // them (the change was not stored, so nobody is told of it).
    class NoticeHold {
    public:
        NoticeHold();
        ~NoticeHold();
        NoticeHold(const NoticeHold &) = delete;
        NoticeHold &operator=(const NoticeHold &) = delete;
        void release();
        // The notices held so far, for a caller that sends them later (true) or drops them; the
        // hold is closed.
        std::vector<std::function<void(bool)>> take();
        // Keeps the notice (called with true to send it, false to drop it) when a hold is open
        // on this thread; false when none is.
        static bool keep(std::function<void(bool)> notice);

    private:
        void close();
        NoticeHold *saved_;
        bool open_ = true;
        std::vector<std::function<void(bool)>> held_;
    };
    // A vacate or rejection the file did not take: stored later, the held notices sent and the old
    // run cleaned once it is. The caller holds the step's lock.
    void storeRunEndLater(ScheddStep *ss, NoticeHold &told, const std::vector<ZvMachine *> &machines,
                          int err);
    // Runs the step's tracker program for the state on a worker; kind is the mail the step gets
    // instead when the program cannot start. The caller holds the step's lock.
    void invokeTracker(ScheddStep *ss, int state, int kind);
    // The daemon stops: running trackers are ended, waiting ones dropped.
    void stopTrackers();

    // An interactive job's session is told of its step's state (29); tellISS for a step that
    // needs no machines. Nothing for a batch step or a session host that is not configured.
    void tellAPI(ScheddStep *ss);
    void tellISS(ScheddStep *ss);
    // An interactive job's session is checked from its arrival until the job is completed; one
    // that does not answer three tries has its job completed.
    void startHeartbeat(ScheddJob *record);
    // Returns once no check of the job runs, nor will (wait false: no later check starts, one
    // under way may still end; for callers that may hold a step lock).
    void stopHeartbeat(const string &job_id, bool wait = true);
    void stopHeartbeats();
    // The job's session queue goes with the job once its last notice is delivered or given up.
    void dropSession(ScheddJob *record);

    // The central manager's orders.
    int jobStartCommand(ZvStream &s);
    int jobFlagsCommand(ZvStream &s);
    int jobPrioCommand(ZvStream &s);
    int jobRemoveCommand(ZvStream &s);
    int jobNotrunCommand(ZvStream &s);
    // 95 (preempt true) and 96: the step's machines are told to suspend it or to go on.
    int jobPreemptCommand(ZvStream &s, bool preempt);
    // 89 from a client: every step of the job is completed on its machines. 0, or -1 when refused.
    int completeJobCommand(const string &job_id, int submitted);

    // Every step of the job has ended.
    static bool jobEnded(Job *job);
    // A job whose last step ended is handed to the ending worker, which ends the jobs that
    // ended meanwhile together.
    void endJobLater(ScheddJob *record);

    // The daemon's workers: each runs body on a thread of its own, under the configuration hold
    // of its start. False (logged) when none was started: the daemon is stopping or the thread
    // could not start; the caller then releases what it took for the body.
    bool startWorker(std::function<void()> body, const char *name);
    // Stops new workers and waits for the running ones to end.
    void joinWorkers();

private:
    friend class TrackerPool;
    void sendMail(ScheddStep *ss, int kind, int state);
    // Hands a composed mail to the mail worker, which sends the queued mails in order: a step's
    // report waits for no mail program. Once the daemon stops taking workers, the caller sends it.
    void queueMail(std::unique_ptr<Mailer> m);
    void deliverMail();
    void doTellCM(OutboundTransAction *t, ScheddStep *ss, int state);
    // The step's record to the file; quiet: no line for a refusal (a retry logs only its outcome).
    int storeStepRecord(ScheddStep *ss, const char *fn, bool quiet);
    // What a store of the step's end makes true: the central manager, the owner and the nodes hear.
    void tellEndStored(ScheddStep *ss, int final_state, bool cm_told, bool ends);
    void tellCMEnd(ScheddStep *ss, int final_state);
    struct PendingStore {
        ScheddStep *ss = nullptr;  // with a reference
        bool job_end = false;
        int tries = 0;
        std::vector<std::function<void()>> after;
    };
    std::mutex retry_m_;
    std::condition_variable retry_cv_;
    std::map<std::string, PendingStore> retry_;
    bool retry_running_ = false;
    void storeRetryBody();
    void settleStored(ScheddStep *ss, bool job_end);
    void wakeStoreRetry();
    // Set while start orders find the file refusing their dispatch: said once, and once more when
    // a store succeeds again.
    std::atomic<bool> starts_wait_{false};
    void noteStartsWait(int err);
    void noteStored();
    void startForced(ScheddStep *ss, ZvMachine *m, int code, const string &message, const char *name);
    void recoverSteps();
    // At start-up, a preempt or resume stored but perhaps never delivered goes to the nodes again.
    void resendPreemptOrders(ScheddStep *ss);
    int report_counts_[4] = {0, 0, 0, 0};  // completed, removed, vacated, rejected

private:
    int createJobQueue();
    int readJobQueue();
    void removeStraySpoolFiles();
    // Whether each executable a task of the job names is in the spool at the size the task names.
    bool executablesWhole(Job *job);
    void init_wakeup_timers();
    void contextTimerBody();
    // The job queue file is rewritten without its dead space when that is more than the
    // threshold (percent) of a file above 20,000 bytes; checked every compress_interval_ms_.
    void compressJobQueue();
    // With print_btree_info_schedd true, the step registry to SCHEDD.ZvStep in the log directory.
    void print_Step();
    // ACCT and HISTORY as configured now; a new history file replaces the old under its lock.
    void applyHistorySettings();
    bool historyHolds(Job *job);
    // The history backlog: a job joins it when its record could not be written (the first of an
    // episode mails the administrators; past HISTORY_BACKLOG_LIMIT jobs the daemon drains) and
    // leaves it once written (the last one resumes the daemon).
    void historyWaits(Job *job, int err);
    void historyWritten(const string &id);
    void countSteps(Job *job, int delta);

    string host_;
    string spool_;
    string history_path_;
    JobQueue *job_queue_;
    ClusterLedger *ledger_ = nullptr;
    CommitGroup *commits_;
    std::atomic<int> schedd_state_{0};

    std::shared_mutex tree_lock_;  // globalScheddTreeLock
    // Keyed by views of the records' own ids (a record outlives its entry): a copy of each id in
    // its key was a tenth of a queued job's memory here.
    std::map<std::string_view, ScheddJob *, std::less<>> jobs_;
    // The steps by id, each with its record (which names the step): one index, not two.
    std::map<std::string_view, ScheddStep *, std::less<>> step_records_;
    std::map<int, int> step_counts_;
    std::mutex count_lock_;

    // Job numbers are reserved in the job queue file a block at a time; the numbers given out and
    // not yet used are kept per user, the oldest dropped past a cap.
    static const int kNumberBlock = 1000;
    static const size_t kOpenPerUser = 64;
    std::mutex numbers_lock_;
    std::unique_lock<std::mutex> lockNumbers();
    int next_number_ = 0, block_end_ = -1;  // the reserved block: next_number_ .. block_end_
    std::map<int, int> open_numbers_;       // job number -> uid it was given to
    std::map<int, std::deque<int>> open_by_uid_;

    std::atomic<int> acct_flags_{0};
    std::mutex history_lock_;
    // During a pass of endFinishedJobs, the jobs the history holds, read once (on the first look)
    // and kept up to date by every append: a restart that finds many jobs marked reads the file
    // once, not once per job.
    std::mutex holds_m_;
    StartedSchedulerTypes started_types_;
    // The hold on the queue to the central manager: an arming number the bound's waiter checks.
    std::mutex nq_hold_m_;
    std::condition_variable nq_hold_cv_;
    bool nq_held_ = false;
    unsigned long nq_hold_arming_ = 0;
    unsigned long nq_hold_id_ = 0;
    void armNegotiatorHoldBound(unsigned long arming);
    void releaseHold(unsigned long hold, const char *cause);  // hold 0: whichever is held
    bool holds_pass_ = false;
    std::unique_ptr<std::set<std::pair<std::string, int>>> holds_index_;
    std::mutex history_send_lock_;  // one 49 at a time
    // A hand-over's prefix that its requester has and the file could not drop yet (history_lock_).
    long long history_owed_ = 0;
    string history_owed_path_;
    // With history_lock_: the owed prefix dropped; false while it cannot be.
    bool settleHistoryOwed();

    std::shared_ptr<HistoryWriter> job_history_;
    // Jobs waiting for the ending worker, and whether it runs.
    std::mutex ending_m_;
    std::vector<ScheddJob *> ending_;
    bool ender_running_ = false;
    void endQueuedJobs();
    // Keys of jobs with spool files besides their executables.
    std::mutex spool_extra_m_;
    std::unordered_set<int> spool_extra_;
    std::mutex backlog_m_;
    std::set<std::string> history_backlog_;
    bool backlog_drained_ = false;
    std::atomic<int> admin_reason_{0};       // 0 none, 1 drain, 2 flush (the administrator's)
    std::atomic<bool> fs_drained_{false};    // the file-system watch's drain
    std::atomic<bool> flushed_idle_{false};  // the flush found the daemon idle
    std::atomic<bool> drain_report_{false};  // a history drain the central manager is not told of yet

    std::mutex timer_m_;
    std::condition_variable timer_cv_;
    bool timer_stop_;
    bool timer_wake_;
    int context_interval_ms_;
    long long compress_interval_ms_;
    int compress_threshold_;
    std::chrono::steady_clock::time_point next_compress_;
    bool timer_running_;
    bool ckpt_timer_running_ = false;  // the checkpoint clean-up timer's thread has not ended
    std::mutex ckpt_cleanup_lock_;     // orders additions to the list with its moving aside
    void startCkptCleanupTimer();
    void ckptCleanupTimerBody();
    void ckptCleanupRun();
    void ckptCleanupCopyList(const string &list,
                             const string &moved);  // the context timer's thread has not ended

    std::atomic<bool> shutting_down_{false};
    // The shutdown's wait for the central manager runs on a framework thread of its own (nobody
    // joins it): main and the destructor wait for its end flag, the process ends only after it.
    std::mutex shutdown_m_;
    std::condition_variable shutdown_cv_;
    bool shutdown_running_ = false;
    void shutdownRest();
    void waitShutdownRest();

    std::mutex workers_m_;
    std::condition_variable workers_cv_;
    int workers_ = 0;
    bool workers_closed_ = false;

    struct SessionWatch;
    SessionWatch &sessionWatch();
    void tellSession(ScheddStep *ss, bool no_allocate);
    void watchSessions();
    void checkSession(const std::string &job_id, const string &host, int port, int submitted);
    std::mutex watch_m_;  // guards the watch's creation
    std::shared_ptr<SessionWatch> watch_;

    std::mutex trackers_m_;  // guards the pool's creation
    std::shared_ptr<TrackerPool> trackers_;

    std::mutex mail_m_;  // guards the two below
    std::deque<std::unique_ptr<Mailer>> mail_;
    bool mailing_ = false;  // a mail worker runs
};

#endif
