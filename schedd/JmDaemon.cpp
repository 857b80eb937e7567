// The job queue daemon's start and end: its commands, configuration and re-reads, the job queue
// file's load, the timers, the machine record for the central manager, the job numbers, the
// history's hand-over (49), the workers and the shutdown.
#include "JmDaemon.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "AcctUpdateInboundTransaction.h"
#include "CMnotifyInboundTransaction.h"
#include "CommitGroup.h"
#include "CompleteJobInboundTransaction.h"
#include "ControlAccountingCommand.h"
#include "ControlInboundTransaction.h"
#include "ControlReservationAccountingCommand.h"
#include "CrashPoint.h"
#include "EnableNegotiatorQueueInboundTransaction.h"
#include "GetHistoryInboundTransaction.h"
#include "GetJobidInboundTransaction.h"
#include "JmJob.h"
#include "JobArrivedInboundTransaction.h"
#include "JobCheckInboundTransaction.h"
#include "JobFlagsInboundTransaction.h"
#include "JobModifyInboundTransaction.h"
#include "JobNotrunInboundTransaction.h"
#include "JobPreemptInboundTransaction.h"
#include "JobPrioInboundTransaction.h"
#include "JobRemoveInboundTransaction.h"
#include "JobResumeInboundTransaction.h"
#include "JobStartInboundTransaction.h"
#include "JobTerminateInboundTransaction.h"
#include "MachineFailureInboundTransaction.h"
#include "QueryInboundTransaction.h"
#include "QueryMClusterCmdInboundTransaction.h"
#include "RemoteCmdInboundTransaction.h"
#include "RemoteJobTransactions.h"
#include "RemoteMail.h"
#include "ReservationRequests.h"
#include "ResetCMOutboundTransaction.h"
#include "ScheddCkpt.h"
#include "ScheddJob.h"
#include "ScheddMachine.h"
#include "ScheddOrderInboundTransaction.h"
#include "ScheddRemoteCmdInboundTransaction.h"
#include "ScheddReservations.h"
#include "ScheddShutdownOutboundTransaction.h"
#include "ScheddSslService.h"
#include "ScheddStep.h"
#include "SendAllJobsInboundTransaction.h"
#include "SendAllReservationsInboundTransaction.h"
#include "SendCredentialsInboundTransaction.h"
#include "SendExecutableInboundTransaction.h"
#include "SendJobObjectInboundTransaction.h"
#include "SendJobStepInboundTransaction.h"
#include "SendZvMachineOutboundTransaction.h"
#include "StatusUpdateInboundTransaction.h"
#include "SubmitAnswers.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/CMtimeoutOutboundTransaction.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/LogSwitchInbound.h"
#include "fwork/NotBuiltDriver.h"
#include "fwork/StartedSchedulerTypes.h"
#include "log/dprintf.h"
#include "mail/ClusterMailer.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Node.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "move/CopyOutputFilesInboundTx.h"
#include "move/MoveJobInboundTransaction.h"
#include "move/RemoveDuplicateRemoteJobInboundTransaction.h"
#include "move/RemoveMovedJobInboundTransaction.h"
#include "proxy/GetDceProcess.h"
#include "security/AdminAccount.h"
#include "store/ClusterLedger.h"
#include "store/GroupSync.h"
#include "store/HistoryWriter.h"
#include "store/JobQueue.h"
#include "store/SpoolFile.h"
#include "stream/ZvError.h"
#include "stream/ZvStream.h"
#include "thread/Event.h"
#include "thread/Thread.h"

JmDaemon *JmDaemon::theJmDaemon = nullptr;

namespace {

const char *const kStars = "************************************************\n";

// The jobs a scan of the job queue file hands over, in the order read.
std::vector<Job *> *g_scanned = nullptr;

int jobFromSpool(Job *job) {
    if (g_scanned) g_scanned->push_back(job);
    return 1;
}

// "job<key>.<rest>": the key, or -1 for another name.
int spoolKey(const char *name) {
    if (strncmp(name, "job", 3) != 0 || !isdigit((unsigned char)name[3])) return -1;
    char *end = nullptr;
    long k = strtol(name + 3, &end, 10);
    if (!end || *end != '.' || k < 0 || k > INT32_MAX) return -1;
    const char *rest = end + 1;
    if (strncmp(rest, "ickpt.", 6) && strncmp(rest, "ckpt.", 5) && strcmp(rest, "jcf")) return -1;
    return (int)k;
}

// "jobNNNNNN.ickpt.N" with N below the job's count: an executable its end removes by index.
bool plainExecutable(const char *name, int executables) {
    const char *dot = strchr(name, '.');
    if (!dot || strncmp(dot + 1, "ickpt.", 6) != 0) return false;
    const char *n = dot + 7;
    if (!*n) return false;
    for (const char *p = n; *p; p++)
        if (!isdigit((unsigned char)*p)) return false;
    return atol(n) < executables;
}

}  // namespace

JmDaemon::JmDaemon(int kind)
    : ZvNetProcess(kind),
      job_queue_(nullptr),
      commits_(nullptr),
      job_history_(nullptr),
      timer_stop_(false),
      timer_wake_(false),
      context_interval_ms_(120000),
      compress_interval_ms_(43200000LL),
      compress_threshold_(75),
      timer_running_(false) {
    theJmDaemon = this;
    // Every job the library makes from here on, those read from the job queue file included, is ours.
    Job::registerAlloc(&JmJob::createJmJob);
    // And every machine: a purge finds the steps dispatched to it there.
    Machine::_allocFcn = &ScheddMachine::allocate;
    // A step's credential proxy is a zvuserproxy of the job's owner.
    Credential::registerProxyStarter(&GetDceProcess::startForDaemon);
}

JmDaemon::~JmDaemon() {
    waitShutdownRest();
    {
        std::lock_guard<std::mutex> g(timer_m_);
        timer_stop_ = true;
    }
    timer_cv_.notify_all();
    {
        std::unique_lock<std::mutex> lk(timer_m_);
        timer_cv_.wait(lk, [this] { return !timer_running_ && !ckpt_timer_running_; });
    }
    std::vector<ScheddJob *> records;
    {
        std::unique_lock<std::shared_mutex> g(tree_lock_);
        for (auto &j : jobs_) records.push_back(j.second);
        for (auto &e : step_records_) e.second->rel_stepRef("JmDaemon::~JmDaemon");
        jobs_.clear();
        step_records_.clear();
    }
    for (ScheddJob *r : records) r->rel_ref("JmDaemon::~JmDaemon");
    job_history_.reset();
    delete commits_;
    delete job_queue_;
    delete ledger_;
    if (theJmDaemon == this) theJmDaemon = nullptr;
}

int JmDaemon::main(int argc, char **argv) {
    int r = ZvNetProcess::main(argc, argv);
    // The shutdown's own thread ends the loop as its last step: the process goes after it.
    waitShutdownRest();
    // No worker, nor the timer, may still reach the job queue file when it goes.
    stopTrackers();
    stopHeartbeats();
    joinWorkers();
    {
        std::lock_guard<std::mutex> g(timer_m_);
        timer_stop_ = true;
    }
    timer_cv_.notify_all();
    {
        bool had = Thread::hasControl();
        if (had) Thread::loseControl();
        std::unique_lock<std::mutex> lk(timer_m_);
        timer_cv_.wait(lk, [this] { return !timer_running_ && !ckpt_timer_running_; });
        lk.unlock();
        if (had) Thread::gainControl();
    }
    // Every change is in the file already: closing it is all that is left.
    delete job_queue_;
    job_queue_ = nullptr;
    dprintfx(D_ALWAYS, 0, "Shutdown completed. Exiting now.\n");
    return r;
}

int JmDaemon::netprocessStreamPort() {
    const ZvCluster *c = ZvConfig::this_cluster;
    return c ? c->schedd_stream_port : 9605;
}

int JmDaemon::statusPort() {
    const ZvCluster *c = ZvConfig::this_cluster;
    return c ? c->schedd_status_port : 9606;
}

void JmDaemon::registerCommands(CommandTable &t) {
    struct Entry {
        int number;
        const char *name;
        CommandTable::Driver driver;
    };
    CommandTable::Driver later = &NotBuiltDriver<-1>::run;
    const Entry entries[] = {
        {2, "MachineFailure", &CommandDriver<MachineFailureInboundTransaction>::run},
        {3, "JobStart", &CommandDriver<JobStartInboundTransaction>::run},
        {4, "JobFlags", &CommandDriver<JobFlagsInboundTransaction>::run},
        {5, "JobPrio", &CommandDriver<JobPrioInboundTransaction>::run},
        {6, "JobRemove", &CommandDriver<JobRemoveInboundTransaction>::run},
        {25, "SendAllJobs", &CommandDriver<SendAllJobsInboundTransaction>::run},
        {30, "GetJobid", &CommandDriver<GetJobidInboundTransaction>::run},
        {31, "Query", &CommandDriver<QueryInboundTransaction>::run},
        {34, "JobArrived", &CommandDriver<JobArrivedInboundTransaction>::run},
        {35, "JobModify", &CommandDriver<JobModifyInboundTransaction>::run},
        {45, "DrainSchedd", &CommandDriver<ScheddOrderInboundTransaction>::run},
        {46, "ResumeSchedd", &CommandDriver<ScheddOrderInboundTransaction>::run},
        {47, "FlushSchedd", &CommandDriver<ScheddOrderInboundTransaction>::run},
        {49, "GetHistory", &CommandDriver<GetHistoryInboundTransaction>::run},
        {58, "CopyOutputFilesCmd", &CommandDriver<CopyOutputFilesInboundTx>::run},
        {59, "SendExecutable", &CommandDriver<SendExecutableInboundTransaction>::run},
        {60, "AcctUpdate", &CommandDriver<AcctUpdateInboundTransaction>::run},
        {63, "JobStatus", &CommandDriver<StatusUpdateInboundTransaction>::run},
        {65, "JobNotRun", &CommandDriver<JobNotrunInboundTransaction>::run},
        {67, "CM_Notify", &CommandDriver<CMnotifyInboundTransaction>::run},
        {71, "Purge", &CommandDriver<ControlInboundTransaction>::run},
        {72, "JobCheck", &CommandDriver<JobCheckInboundTransaction>::run},
        {81, "SendCredentials", &CommandDriver<SendCredentialsInboundTransaction>::run},
        {82, "DaemonInfo", &CommandDriver<DaemonInfoInboundTransaction>::run},
        {88, "SendJobStep", &CommandDriver<SendJobStepInboundTransaction>::run},
        {89, "CompleteJob", &CommandDriver<CompleteJobInboundTransaction>::run},
        {93, "CkptUpdate", &CommandDriver<ScheddCkptUpdateInboundTransaction>::run},
        {94, "CkptOrder", &CommandDriver<ScheddCkptOrderInboundTransaction>::run},
        {95, "JobPreempt", &CommandDriver<JobPreemptInboundTransaction>::run},
        {96, "JobResume", &CommandDriver<JobResumeInboundTransaction>::run},
        {111, "ControlLogging", &CommandDriver<LogSwitchInbound>::run},
        {112, "ControlSavelogs", &CommandDriver<LogSwitchInbound>::run},
        {113, "ControlAccounting", &CommandDriver<ControlAccountingCommand>::run},
        {115, "SendJobObject", &CommandDriver<SendJobObjectInboundTransaction>::run},
        {118, "EnableNegotiatorQueue", &CommandDriver<EnableNegotiatorQueueInboundTransaction>::run},
        {123, "MakeReservationCmd", &CommandDriver<MakeReservationInboundTransaction>::run},
        {124, "ChangeReservationCmd", &CommandDriver<ChangeReservationInboundTransaction>::run},
        {125, "RemoveReservationCmd", &CommandDriver<RemoveReservationInboundTransaction>::run},
        {126, "JobBindCmd", &CommandDriver<JobBindInboundTransaction>::run},
        {131, "SendAllReservationsCmd", &CommandDriver<SendAllReservationsInboundTransaction>::run},
        {133, "JobTerminate", &CommandDriver<JobTerminateInboundTransaction>::run},
        {135, "RemoteCmd", &CommandDriver<RemoteCmdInboundTransaction>::run},
        {136, "RemoteReturnCmd", &CommandDriver<RemoteReturnInboundTransaction>::run},
        {137, "RemoteJobCmd", &CommandDriver<RemoteJobInboundTransaction>::run},
        {138, "ForwardRemoteJobCmd", &CommandDriver<ForwardRemoteJobInboundTransaction>::run},
        {139, "RemoteMailCmd", &CommandDriver<RemoteMailInboundTransaction>::run},
        {141, "QueryMClusterCmd", &CommandDriver<QueryMClusterCmdInboundTransaction>::run},
        {142, "ScheddRemoteCmd", &CommandDriver<ScheddRemoteCmdInboundTransaction>::run},
        {143, "MoveJobCmd", &CommandDriver<MoveJobInboundTransaction>::run},
        {144, "RemoveMovedJobCmd", &CommandDriver<RemoveMovedJobInboundTransaction>::run},
        {145, "ControlReservationAccounting", &CommandDriver<ControlReservationAccountingCommand>::run},
        {146, "RemoteCkptUpdate", later},
        {148, "RemoveDuplicateRemoteJobCmd", &CommandDriver<RemoveDuplicateRemoteJobInboundTransaction>::run},
        {149, "ForwardMailCmd", &CommandDriver<ForwardMailInboundTransaction>::run},
    };
    for (const Entry &e : entries) t.registerCommand(e.number, e.name, e.driver);
    // Between clusters over TLS only; a cluster's own answers come on its plain port too.
    for (int n : {58, 137, 139, 142}) t.setPorts(n, CommandTable::SECURE_ONLY);
    t.setPorts(136, CommandTable::PLAIN_AND_SECURE);
}

int JmDaemon::initialize(int argc, char **argv) {
    if (ZvNetProcess::initialize(argc, argv) < 0) return -1;
    registerCommands(commandTable());
    // A mail for another cluster's user travels through that cluster.
    ClusterMailer::setRelay(&clusterMailRelay);
    return 0;
}

int JmDaemon::set_sigs() {
    registerSignal(SIGQUIT);
    registerSignal(SIGINT);
    registerSignal(SIGTERM);
    registerSignal(SIGHUP);
    registerSignal(SIGPIPE);
    return 0;
}

int JmDaemon::config() {
    if (ZvNetProcess::config() < 0) return -1;
    started_types_.keep(myName());
    host_ = ZvConfig::localHostName();
    ZvMachineConfig *mc = ZvConfig::localMachine();
    if (mc) {
        if (!mc->name.empty()) host_ = mc->name;
        spool_ = mc->spool_dir;
    }
    if (spool_.empty()) {
        dprintfx(D_ALWAYS, 0, "%s: no SPOOL directory is configured.\n", myName());
        return -1;
    }
    // The spool directory holds users' executables: only this daemon enters it.
    if (mkdir(spool_.c_str(), 0700) != 0 && errno != EEXIST) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot create the spool directory %s, errno = %d\n", myName(),
                 spool_.c_str(), errno);
        return -1;
    }
    if (createJobQueue() < 0) return -1;
    // Without its ledger the daemon still runs its own cluster's jobs; none leaves or moves.
    openLedger();
    // Without a reservation queue the daemon still runs; make requests are answered -9.
    ScheddReservations::the().open(spool_);
    applyHistorySettings();
    if (readJobQueue() < 0) return -1;
    dprintfx(D_ALWAYS, 0, "%s", kStars);
    dprintfx(D_ALWAYS, 0, "**          ZELVA_SCHEDD STARTING UP          **\n");
    dprintfx(D_ALWAYS, 0, "%s", kStars);
    dprintfx(D_ALWAYS, 0, "\n");
    return 0;
}

int JmDaemon::createJobQueue() {
    string path = spool_ + "/job_queue";
    mode_t old = umask(0);
    try {
        job_queue_ = new JobQueue(path.c_str(), O_RDWR | O_CREAT, 0660);
    } catch (ZvError *e) {
        umask(old);
        dprintfx(D_ALWAYS, 0, "%s: Cannot create job queue. %s\n", "int JmDaemon::createJobQueue()",
                 JobQueue::err.c_str());
        delete e;
        return -1;
    }
    umask(old);
    commits_ = new CommitGroup(job_queue_);
#ifdef ZV_CRASH_POINTS
    // Between the file syncs of submissions in flight together and their one directory sync.
    GroupSync::setBeforeSync([](unsigned long long covered) {
        if (covered >= 2) crashpoint::at("spool_group_sync");
    });
#endif
    return 0;
}

int JmDaemon::storeJob(Job &job, bool durable) {
    return commits_->run([&job](JobQueue &q) { return q.store(job, 1); }, durable);
}

int JmDaemon::updateJob(Job &job) {
    return commits_->run([&job](JobQueue &q) { return q.update(job); });
}

int JmDaemon::readJobQueue() {
    std::vector<Job *> scanned;
    g_scanned = &scanned;
    int n = job_queue_->scan(&jobFromSpool);
    g_scanned = nullptr;
    if (n < 0) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot read the job queue: %s\n", myName(), JobQueue::err.c_str());
        return -1;
    }
    for (Job *job : scanned) {
        // Its submitter never had the final answer: the job was never accepted. A job stored
        // beside the sync of its executables never had it either when they are short (a crash of
        // the host before their sync ended); once ending, its end removes them itself.
        bool cut = (job->cluster_file_flags & JmJob::FILES_BESIDE) &&
                   !(job->cluster_file_flags & JmJob::HISTORY_PENDING) && !executablesWhole(job);
        if ((job->cluster_file_flags & JmJob::ARRIVING) || cut) {
            dprintfx(D_ALWAYS, 0, "doScanQueueJob: Job %s never finished arriving%s; it is removed.\n",
                     job->id().c_str(), cut ? " (its executables are not whole)" : "");
            clearSpoolDirectory(job);
            if (job_queue_->terminate(*job) != 0)
                dprintfx(D_ALWAYS, 0, "doScanQueueJob: Cannot remove job %s from the job queue, errno = %d\n",
                         job->id().c_str(), errno);
            job->rel_ref(nullptr);
            continue;
        }
        ScheddJob *r = insertJob(job, true);
        if (!r) {
            dprintfx(D_ALWAYS, 0, "doScanQueueJob: Job %s is stored twice; the second is ignored.\n",
                     job->id().c_str());
        } else {
            UiLink<Step> *cur = nullptr;
            for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur))
                dprintfx(D_ALWAYS, 0, "doScanQueueJob: Step %s is marked %s.\n", s->id().c_str(),
                         Step::stateName(s->state_code));
            // A job bound for another cluster is not this cluster's to schedule.
            if (job->cluster_file_flags & JmJob::OUTBOUND) r->arriving = true;
            r->rel_ref("void JmDaemon::doScanQueueJob(Job*)");
        }
        job->rel_ref(nullptr);
    }
    dprintfx(D_FULLDEBUG, 0, "%s: Job Queue scanned -- Data size = %d, File size = %d\n",
             "void JmDaemon::readJobQueue()", job_queue_->dataSize(), job_queue_->fileSize());
    removeStraySpoolFiles();
    recoverSteps();
    endFinishedJobs();
    // A session's job read back is watched as at its arrival: a session gone meanwhile ends it.
    for (ScheddJob *r : allJobs()) {
        if (!r->ending && r->job() && r->job()->isInteractive()) startHeartbeat(r);
        r->rel_ref("readJobQueue");
    }
    return 0;
}

bool JmDaemon::executablesWhole(Job *job) {
    return job->eachTask([&](Task &t) {
        TaskVars *tv = t.taskVars();
        if (!tv || tv->executable_index < 0 || tv->executable_index >= job->executables) return true;
        struct stat st;
        string path = SpoolFile::executable(spool_.c_str(), job->jobqueue_key, tv->executable_index);
        return stat(path.c_str(), &st) == 0 && st.st_size == tv->execSize;
    });
}

void JmDaemon::removeStraySpoolFiles() {
    std::map<int, int> keys;  // key -> the job's executables
    {
        std::shared_lock<std::shared_mutex> g(tree_lock_);
        for (auto &j : jobs_) keys[j.second->job()->jobqueue_key] = j.second->job()->executables;
    }
    DIR *d = opendir(spool_.c_str());
    if (!d) return;
    std::vector<std::string> stray;
    std::unordered_set<int> extra;
    while (struct dirent *e = readdir(d)) {
        int key = spoolKey(e->d_name);
        if (key < 0) continue;
        if (!keys.count(key))
            stray.push_back(e->d_name);
        else if (!plainExecutable(e->d_name, keys[key]))
            extra.insert(key);
    }
    {
        // Jobs that keep more than their executables: their end looks for every file.
        std::lock_guard<std::mutex> g(spool_extra_m_);
        spool_extra_.insert(extra.begin(), extra.end());
    }
    closedir(d);
    for (const std::string &name : stray) {
        string path = spool_ + "/" + name.c_str();
        if (unlink(path.c_str()) == 0)
            dprintfx(D_ALWAYS, 0, "%s: Removed spool file %s of no job.\n", myName(), path.c_str());
    }
}

int JmDaemon::startThreads() {
    if (startStreamConnectionThread() < 0) return -1;
    if (startStreamConnectionThread(statusPort()) < 0) return -1;
    // A gateway machine serves the other clusters on its secure port.
    if (ScheddSslService::the().start(host_) < 0) return -1;
    // Jobs bound for another cluster that the next daemon did not yet hold go out again.
    resendOutboundJobs();
    init_wakeup_timers();
    {
        std::lock_guard<std::mutex> g(timer_m_);
        timer_running_ = true;
    }
    if (Thread::start([this] { contextTimerBody(); }, "contextTimer") < 0) {
        std::lock_guard<std::mutex> g(timer_m_);
        timer_running_ = false;
        return -1;
    }
    startCkptCleanupTimer();
    recoverMoves();
    // The central manager hears that this daemon is (back) up and asks for its jobs.
    return queueNegotiator(new ResetCMOutboundTransaction()) ? 0 : -1;
}

void JmDaemon::init_wakeup_timers() {
    const ZvCluster *c = ZvConfig::this_cluster;
    int interval = c ? c->schedd_interval : 0;
    std::lock_guard<std::mutex> g(timer_m_);
    if (interval > 0) {
        context_interval_ms_ = interval > INT32_MAX / 1000 ? INT32_MAX : interval * 1000;
        dprintfx(D_ALWAYS, 0, "init_wakeup_timers: Set SCHEDD_INTERVAL to %d.\n", interval);
    } else {
        context_interval_ms_ = 120000;
        dprintfx(D_ALWAYS, 0, "init_wakeup_timers: Using default SCHEDD_INTERVAL %d.\n", 120);
    }
    // The first compression check comes one whole interval later.
    compress_threshold_ = 50;
    compress_interval_ms_ = 43200000LL;
    next_compress_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(compress_interval_ms_);
    timer_wake_ = true;
    timer_cv_.notify_all();
}

void JmDaemon::compressJobQueue() {
    if (!job_queue_) return;
    int before = job_queue_->efficiency();
    int waste = 100 - before;
    int size = job_queue_->fileSize();
    long long now = compress_interval_ms_, next = now;
    if (waste > compress_threshold_ && size > 20000) {
        dprintfx(D_FULLDEBUG, 0,
                 "%s: JobQueue efficiency, %d, is less than %d -- compression being performed\n", myName(),
                 before, 100 - compress_threshold_);
        if (job_queue_->compress() != 0)
            dprintfx(D_ALWAYS, 0, "%s: Cannot compress the job queue: %s\n", myName(), JobQueue::err.c_str());
        dprintfx(D_FULLDEBUG, 0, "%s: JobQueue reduced from %d bytes to %d\n", myName(), size,
                 job_queue_->fileSize());
        if (before < (100 - compress_threshold_) / 2) next = std::max(3600000LL, now * 2 / 3);
    } else if (waste < compress_threshold_ / 2) {
        next = std::min(2147483647LL, now * 3 / 2);
    }
    if (next == now) return;
    dprintfx(D_FULLDEBUG, 0, "%s: JobQueue compression interval being %s from %lld to %lld\n", myName(),
             next < now ? "reduced" : "increased", now, next);
    compress_interval_ms_ = next;
}

void JmDaemon::contextTimerBody() {
    std::unique_lock<std::mutex> lk(timer_m_);
    auto next_context = std::chrono::steady_clock::now();
    while (!timer_stop_) {
        auto until = std::min(next_context, next_compress_);
        timer_cv_.wait_until(lk, until, [this] { return timer_stop_ || timer_wake_; });
        if (timer_stop_) break;
        bool compress_due = std::chrono::steady_clock::now() >= next_compress_;
        bool context_due = timer_wake_ || std::chrono::steady_clock::now() >= next_context;
        timer_wake_ = false;
        if (compress_due)
            next_compress_ =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(compress_interval_ms_);
        if (context_due)
            next_context = std::chrono::steady_clock::now() + std::chrono::milliseconds(context_interval_ms_);
        lk.unlock();
        Thread::nextTurn();  // each tick reads the configuration in force
        if (compress_due) compressJobQueue();
        if (!context_due) {
            lk.lock();
            continue;
        }
        check_orphan();
        if (!shutting_down_) updateCentralManager();
        // Jobs whose end could not be completed before are tried again.
        if (!shutting_down_) endFinishedJobs();
        {
            std::lock_guard<std::mutex> g(history_lock_);
            settleHistoryOwed();
        }
        ScheddReservations::the().settleHistoryOwed();
        lk.lock();
    }
    timer_running_ = false;
    timer_cv_.notify_all();
}

void JmDaemon::updateCentralManager() {
    refreshState();
    ZvMachine *self = Machine::get_machine(host_.c_str());
    if (!self) return;
    int total = 0, held = 0, running = 0;
    {
        std::shared_lock<std::shared_mutex> g(tree_lock_);
        for (int state = 0; state <= Step::STATE_RESUME_PENDING; state++) {
            auto it = step_counts_.find(state);
            self->scheddCount(state, it == step_counts_.end() ? 0 : it->second);
        }
        auto r = step_counts_.find(Step::STATE_RUNNING);
        running = r == step_counts_.end() ? 0 : r->second;
        total = (int)step_records_.size();
        // Held steps waiting to run (each is in its state's count as well).
        for (auto &e : step_records_) {
            Step *s = e.second->step();
            int st = s->state_code;
            bool waiting = st == Step::STATE_IDLE || st == Step::STATE_PENDING ||
                           st == Step::STATE_STARTING || st == Step::STATE_RUNNING ||
                           st == Step::STATE_REMOVE_PENDING || st == Step::STATE_UNEXPANDED;
            if (waiting && (s->flags() & (Step::USER_HOLD | Step::SYSTEM_HOLD))) held++;
        }
    }
    self->scheddHeld(held);
    self->scheddRunning(running);
    self->schedd_state(scheddState());
    self->scheddTotalJobs(total);
    displayScheddStepTree("updateZvMachine");
    queueCollector(new SendZvMachineOutboundTransaction(self));
}

void JmDaemon::cmRecovery(string name, int seconds) {
    dprintfx(D_ALWAYS, 0, "%s: the central manager %s has not answered for %d seconds.\n", myName(),
             name.c_str(), seconds);
    ZvMachine *self = Machine::find_machine(host_.c_str());
    if (!self || !self->queueStreamMaster(new CMtimeoutOutboundTransaction(name)))
        dprintfx(D_ALWAYS, 0, "%s: Cannot tell the master that the central manager %s timed out.\n", myName(),
                 name.c_str());
}

void JmDaemon::do_reconfig() {
    ZvNetProcess::do_reconfig();
    started_types_.keep(myName());
    applyHistorySettings();
    dprintfx(D_SCHEDD, 0, "%s: Job accounting is %s; the job history file is %s.\n", myName(),
             jobAccounting() ? "on" : "off", jobHistoryPath().empty() ? "(none)" : jobHistoryPath().c_str());
}

void JmDaemon::applyHistorySettings() {
    const ZvCluster *c = ZvConfig::this_cluster;
    ZvMachineConfig *mc = ZvConfig::localMachine();
    applyReservationHistory(mc ? mc->reservation_history : string());
    string path = mc ? mc->job_history : string();
    int mode = c && !c->history_permission.empty()
                   ? ZvCluster::CheckSetHistoryPermission(c->history_permission)
                   : 0660;
    if (mode <= 0) mode = 0660;
    std::lock_guard<std::mutex> g(history_lock_);
    // Both under the history lock: a job that ends now is written by the old rules or the new.
    acct_flags_ = c ? c->acct_flags : 0;
    if (job_history_ && path == history_path_) return;
    std::shared_ptr<HistoryWriter> old = std::move(job_history_);
    job_history_.reset();
    if (!path.empty()) {
        job_history_ = std::make_shared<HistoryWriter>(path.c_str(), HistoryWriter::RECORDS);
        if (job_history_->open(mode) < 0)
            dprintfx(D_ALWAYS, 0, "%s: Cannot open the job history file %s, errno = %d\n", myName(),
                     path.c_str(), errno);
        // The administrative account reads the history (zvsummary) as the file's owner; its group
        // may be one every user shares.
        else if (AdminAccount::found() && geteuid() == 0 &&
                 fchown(job_history_->fd(), TorvaneUid, (gid_t)-1) != 0)
            dprintfx(D_ALWAYS, 0, "%s: Cannot give the job history file %s to %s, errno = %d\n", myName(),
                     path.c_str(), TorvaneUidName.c_str(), errno);
    }
    if (old)
        dprintfx(D_ALWAYS, 0, "%s: The job history file is now %s.\n", myName(),
                 path.empty() ? "(none)" : path.c_str());
    history_path_ = path;
    old.reset();
}

void JmDaemon::applyReservationHistory(const string &path) {
    HistoryWriter *h = nullptr;
    if (!path.empty()) {
        h = new HistoryWriter(path.c_str(), HistoryWriter::TEXT);
        if (h->open(0660) < 0) {
            dprintfx(D_ALWAYS, 0, "%s: Cannot open the reservation history file %s, errno = %d\n", myName(),
                     path.c_str(), errno);
            delete h;
            h = nullptr;
        }
    }
    ScheddReservations::the().setHistoryFile(h);
}

string JmDaemon::jobHistoryPath() {
    std::lock_guard<std::mutex> g(history_lock_);
    return history_path_;
}

void JmDaemon::handleSighup() {
    dprintfx(D_SCHEDD, 0, "SIGHUP occurred. Rereading configuration files.\n");
    reconfig();
    ScheddSslService::the().readKeys();
    if (param_has_value_ic("print_btree_info_schedd", "true")) {
        ZvMachineConfig *mc = ZvConfig::localMachine();
        if (mc && !mc->log_dir.empty()) ScheddReservations::the().dump(mc->log_dir + "/SCHEDD.ZvReservation");
    }
    print_Step();
    init_wakeup_timers();
}

void JmDaemon::print_Step() {
    if (!param_has_value_ic("print_btree_info_schedd", "true")) return;
    ZvMachineConfig *mc = ZvConfig::localMachine();
    if (!mc || mc->log_dir.empty()) return;
    std::shared_lock<std::shared_mutex> g(tree_lock_);
    if (step_records_.empty()) return;
    // The dump goes beside the logs, never through a link planted there.
    string path = mc->log_dir + "/SCHEDD.ZvStep";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return;
    }
    for (auto &e : step_records_) {
        string text;
        e.second->step()->to_string(text);
        fprintf(f, "%s\n", text.c_str());
    }
    fclose(f);
}

bool JmDaemon::startWorker(std::function<void()> body, const char *name) {
    {
        std::lock_guard<std::mutex> g(workers_m_);
        if (workers_closed_ || shuttingDown()) {
            dprintfx(D_FULLDEBUG, 0, "%s: not started, the daemon is stopping.\n", name);
            return false;
        }
        workers_++;
    }
    auto done = [this] {
        std::lock_guard<std::mutex> g(workers_m_);
        workers_--;
        workers_cv_.notify_all();
    };
    int rc = -1;
#ifdef ZV_CRASH_POINTS
    // Test builds: every start fails while the keyword says so.
    bool refuse = param_has_value_ic("SCHEDD_FAIL_WORKER_START", "true");
#else
    bool refuse = false;
#endif
    if (!refuse)
        rc = Thread::start(
            [body = std::move(body), done] {
                body();
                done();
            },
            name);
    if (rc < 0) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot start a worker thread, errno = %d.\n", name,
                 refuse ? EAGAIN : errno);
        done();
        return false;
    }
    return true;
}

void JmDaemon::joinWorkers() {
    bool had = Thread::hasControl();
    if (had) Thread::loseControl();
    {
        std::unique_lock<std::mutex> lk(workers_m_);
        workers_closed_ = true;
        workers_cv_.wait(lk, [this] { return workers_ == 0; });
    }
    if (had) Thread::gainControl();
}

void JmDaemon::shutdown() {
    // A second request while the first runs ends the process at once: every change is in the
    // job queue file already, and the wait for the central manager or for a worker is cut short.
    if (shutting_down_.exchange(true)) {
        dprintfx(D_ALWAYS, 0, "%s: a second request to stop during the shutdown: exiting now.\n", myName());
        _exit(0);
    }
    dprintfx(D_ALWAYS, 0, "%s: shutting down.\n", myName());
    wakeStoreRetry();
    {
        std::lock_guard<std::mutex> g(timer_m_);
        timer_stop_ = true;
    }
    timer_cv_.notify_all();
    // The rest waits on the central manager: off the signal thread, so that a second signal is
    // heard meanwhile.
    {
        std::lock_guard<std::mutex> g(shutdown_m_);
        shutdown_running_ = true;
    }
    if (Thread::start([this] { shutdownRest(); }, "JmDaemon::shutdown") < 0) shutdownRest();
}

void JmDaemon::shutdownRest() {
    // The order may outlive a wait that gave up on it: the event lives as long as the process.
    static Event sent;
    if (queueCollector(new ScheddShutdownOutboundTransaction(&sent))) {
        // Bounded: a central manager that cannot be reached gives the order up by itself.
        for (int i = 0; i < 600 && !sent.posted(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    dprintfx(D_RESERVATION, 0, "RES: %s: schedd shutting down with %d reservations on the queue.\n",
             "void JmDaemon::shutdown()", static_cast<int>(ScheddReservations::the().count()));
    ScheddReservations::the().close();
    ScheddSslService::the().stop();
    ZvNetProcess::shutdown();
    std::lock_guard<std::mutex> g(shutdown_m_);
    shutdown_running_ = false;
    shutdown_cv_.notify_all();
}

void JmDaemon::waitShutdownRest() {
    bool had = Thread::hasControl();
    if (had) Thread::loseControl();
    {
        std::unique_lock<std::mutex> g(shutdown_m_);
        shutdown_cv_.wait(g, [this] { return !shutdown_running_; });
    }
    if (had) Thread::gainControl();
}

namespace {

// For a lock held across a commit or a peer's answer: a thread waiting for it gives the run lock
// up meanwhile.
void lockYielding(std::mutex &m) {
    if (m.try_lock()) return;
    bool had = Thread::hasControl();
    if (had) Thread::loseControl();
    m.lock();
    if (had) Thread::gainControl();
}

}  // namespace

std::unique_lock<std::mutex> JmDaemon::lockNumbers() {
    lockYielding(numbers_lock_);
    return std::unique_lock<std::mutex>(numbers_lock_, std::adopt_lock);
}

int JmDaemon::createCluster(int uid) {
    if (!job_queue_) return -1;
    std::unique_lock<std::mutex> ng = lockNumbers();
    if (next_number_ > block_end_) {
        // The whole block is durable before its first number goes out: after a crash the next
        // numbers start past it, so none is given twice.
        int first = commits_->run([](JobQueue &q) { return q.getCluster(); });
        if (first < 0) return -1;
        long long end = (long long)first + kNumberBlock - 1;
        if (end > INT32_MAX) end = INT32_MAX;
        if (commits_->run([end](JobQueue &q) { return q.setCluster((int)end); }) != 0) return -1;
        next_number_ = first;
        block_end_ = (int)end;
    }
    int n = next_number_++;
    std::deque<int> &mine = open_by_uid_[uid];
    if (mine.size() >= kOpenPerUser) {
        // The oldest unused number is given up: a job that names it is refused as unissued.
        open_numbers_.erase(mine.front());
        mine.pop_front();
    }
    mine.push_back(n);
    open_numbers_[n] = uid;
    return n;
}

bool JmDaemon::claimJobNumber(int number, int uid) {
    std::unique_lock<std::mutex> g = lockNumbers();
    auto it = open_numbers_.find(number);
    if (it == open_numbers_.end() || it->second != uid) return false;
    open_numbers_.erase(it);
    auto u = open_by_uid_.find(uid);
    if (u != open_by_uid_.end()) {
        u->second.erase(std::remove(u->second.begin(), u->second.end(), number), u->second.end());
        if (u->second.empty()) open_by_uid_.erase(u);
    }
    return true;
}

size_t JmDaemon::openNumbers(int uid) {
    std::unique_lock<std::mutex> g = lockNumbers();
    auto u = open_by_uid_.find(uid);
    return u == open_by_uid_.end() ? 0 : u->second.size();
}

void JmDaemon::setAccounting(int bit, bool on) {
    if (on)
        acct_flags_ |= bit;
    else
        acct_flags_ &= ~bit;
}

namespace {

// Copies the first size bytes of from into to (both at their start).
bool copyBytes(int from, int to, long long size) {
    char buf[65536];
    long long done = 0;
    while (done < size) {
        size_t want = size - done < (long long)sizeof buf ? (size_t)(size - done) : sizeof buf;
        ssize_t r = pread(from, buf, want, done);
        if (r <= 0) return false;
        for (ssize_t w = 0; w < r;) {
            ssize_t k = write(to, buf + w, r - w);
            if (k <= 0) return false;
            w += k;
        }
        done += r;
    }
    return true;
}

}  // namespace

long long JmDaemon::historyToSend(HistorySnapshot &snap) {
    snap = HistorySnapshot();
    lockYielding(history_send_lock_);  // one hand-over at a time, until historySent
    // The history up to its length now is copied aside under its lock; the copy goes out after
    // the lock is let go, so that jobs ending meanwhile are not held up by the requester.
    std::lock_guard<std::mutex> g(history_lock_);
    if (!job_history_ || (!job_history_->isOpen() && job_history_->open(0660) < 0)) return -2;
    // What an earlier requester has is not handed over twice: while it cannot be dropped, there
    // is nothing to hand over.
    if (!settleHistoryOwed()) return -2;
    return copyHistoryAside(*job_history_, spool_, snap);
}

bool JmDaemon::settleHistoryOwed() {
    if (history_owed_ <= 0) return true;
    if (!job_history_ || history_owed_path_ != history_path_) {
        dprintfx(D_ALWAYS, 0, "GET_HISTORY: The history file changed to %s; %s is left as it is.\n",
                 history_path_.c_str(), history_owed_path_.c_str());
        history_owed_ = 0;
        return true;
    }
    if (dropHistoryPrefix(*job_history_, history_owed_) != 0) return false;
    dprintfx(D_ALWAYS, 0, "GET_HISTORY: The history file %s is emptied of what was handed over.\n",
             history_path_.c_str());
    history_owed_ = 0;
    return true;
}

long long JmDaemon::copyHistoryAside(HistoryWriter &h, const string &spool, HistorySnapshot &snap) {
    long long size = h.size();
    if (size < 0) return -2;
    if (size == 0) return -1;
    int src = open(h.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (src < 0) return -2;
    string tmpl = spool + "/history.send.XXXXXX";
    std::vector<char> name(tmpl.c_str(), tmpl.c_str() + tmpl.length() + 1);
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.data());
    bool ok = fd >= 0 && copyBytes(src, fd, size) && lseek(fd, 0, SEEK_SET) == 0;
    close(src);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "GET_HISTORY: Cannot copy the history file %s aside, errno = %d\n",
                 h.path().c_str(), errno);
        if (fd >= 0) close(fd);
        return -2;
    }
    snap.fd = fd;
    snap.size = size;
    snap.path = h.path();
    return size;
}

void JmDaemon::historySent(HistorySnapshot &snap, bool empty_it) {
    if (snap.fd >= 0) close(snap.fd);
    snap.fd = -1;
    if (empty_it && snap.size > 0) {
        std::lock_guard<std::mutex> g(history_lock_);
        // Only what was handed over goes: records appended since stay for the next requester.
        if (!job_history_ || snap.path != history_path_) {
            dprintfx(D_ALWAYS, 0, "GET_HISTORY: The history file changed to %s; %s is left as it is.\n",
                     history_path_.c_str(), snap.path.c_str());
        } else if (dropHistoryPrefix(*job_history_, snap.size) != 0) {
            // Tried again by the context timer and before the next hand-over.
            dprintfx(D_ALWAYS, 0,
                     "GET_HISTORY: Cannot empty the history file %s, errno = %d; it is tried again.\n",
                     history_path_.c_str(), errno);
            history_owed_ = snap.size;
            history_owed_path_ = history_path_;
        }
    }
    history_send_lock_.unlock();
}

int JmDaemon::dropHistoryPrefix(HistoryWriter &h, long long size) {
    long long now = h.size();
    if (now < 0) return -1;
    if (now <= size) return h.empty();
    // The records after the prefix go to a new file that replaces the old one whole.
    string path = h.path();
    string tmp = path + ".new";
    int src = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (src < 0) return -1;
    struct stat st {};
    fstat(src, &st);
    unlink(tmp.c_str());
    int dst = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    bool ok = dst >= 0;
    if (ok) {
        if (fchown(dst, st.st_uid, st.st_gid) != 0) {
        }
        char buf[65536];
        for (long long at = size; ok && at < now;) {
            size_t want = now - at < (long long)sizeof buf ? (size_t)(now - at) : sizeof buf;
            ssize_t r = pread(src, buf, want, at);
            ok = r > 0 && write(dst, buf, r) == r;
            at += r > 0 ? r : 0;
        }
        ok = ok && fsync(dst) == 0;
        close(dst);
    }
    close(src);
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return -1;
    }
    h.close();
    int mode = st.st_mode & 07777;
    return h.open(mode ? mode : 0660);
}
