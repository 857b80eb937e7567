#include "starter/Starter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/CommandDriver.h"
#include "fwork/MachineQueue.h"
#include "fwork/StartdSockets.h"
#include "fwork/TransListener.h"
#include "log/dprintf.h"
#include "mail/LocalMailer.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "starter/ParallelMgr.h"
#include "starter/SerialMgr.h"
#include "starter/StarterStep.h"
#include "starter/StatusMgr.h"
#include "starter/trans/AvailableStarterOutboundTransaction.h"
#include "starter/trans/CkptOrderInboundTransaction.h"
#include "starter/trans/CkptUpdateInboundTransaction.h"
#include "starter/trans/JobLimitInboundTransaction.h"
#include "starter/trans/JobStepInboundTransaction.h"
#include "starter/trans/OrderInboundTransaction.h"
#include "starter/trans/PingInboundTransaction.h"
#include "starter/trans/QueryJobInboundTransaction.h"
#include "starter/trans/SendJobInboundTransaction.h"
#include "starter/trans/SendJobStepOutboundTransaction.h"
#include "starter/trans/StartupFailureInboundTransaction.h"
#include "starter/trans/TaskInstancePidsUpdateInboundTransAction.h"
#include "stream/NetRecordStream.h"
#include "thread/Thread.h"
#include "util/zvversion.h"

Starter *Starter::theStarter = nullptr;
std::atomic<int> Starter::signal_ring[Starter::SIGNAL_RING];
std::atomic<unsigned> Starter::signal_head{0};
std::atomic<unsigned> Starter::signal_tail{0};
int Starter::signal_pipe[2] = {-1, -1};
std::atomic<bool> Starter::announcing_{false};
std::atomic<bool> Starter::sigterm_seen_{false};
const char *Starter::step_id = "<Uninitialized Job>";

namespace {

string step_id_storage;

// What the crash handler needs, ready before any crash.
char crash_log[4096];
char crash_dir[4096];

void append_text(int fd, const char *t) {
    size_t n = strlen(t);
    while (n > 0) {
        ssize_t w = write(fd, t, n);
        if (w <= 0) return;
        t += w;
        n -= static_cast<size_t>(w);
    }
}

void coredump_handler(int sig) {
    int fd = crash_log[0] ? open(crash_log, O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
    if (fd >= 0) {
        char num[8];
        int v = sig % 10000, i = 0;
        char rev[8];
        do {
            rev[i++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && i < 4);
        for (int k = 0; k < i; k++) num[k] = rev[i - 1 - k];
        num[i] = 0;
        append_text(fd, "SIGNAL ");
        append_text(fd, num);
        append_text(fd, " .. performing coredump to /tmp.\n");
    }
    if (setreuid(0, 0) != 0) {
    }
    struct rlimit64 unlimited = {0x7FFFFFFFFFFFFFFFULL, 0x7FFFFFFFFFFFFFFFULL};
    setrlimit64(RLIMIT_CORE, &unlimited);
    if (chdir("/tmp") != 0 && fd >= 0) append_text(fd, "Unable to chdir to /tmp.\n");
    signal(sig, SIG_DFL);
    if ((!crash_dir[0] || chdir(crash_dir) != 0) && fd >= 0)
        append_text(fd, "Unable to chdir to coredir, defaulting to /tmp.\n");
    if (fd >= 0) close(fd);
    kill(getpid(), sig);
}

}  // namespace

Starter::Starter() : ZvSingleNetProcess(2) { theStarter = this; }

Starter::~Starter() {
    delete job_mgr_;
    job_mgr_ = nullptr;
    if (job_) zv_release_element(job_);
    for (TransListener *l : {startd_listener_, child_listener_}) {
        if (!l) continue;
        if (l->fd() >= 0) dispatcher().unregisterFd(l->fd());
        l->stop();
        delete l;
    }
    startd_listener_ = child_listener_ = nullptr;
    if (orphan_timer_) dispatcher().cancelTimer(orphan_timer_);
    orphan_timer_ = 0;
    if (theStarter == this) theStarter = nullptr;
}

int Starter::initialize(int argc, char **argv) {
    const char *full = argc > 0 && argv[0] ? argv[0] : "Zelva_starter";
    const char *slash = strrchr(full, '/');
    program_name_ = slash ? slash + 1 : full;
    foreground_ = true;
    setsid();
    umask(0);

    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-') continue;
        if (strlen(a) > 2) usage();
        char c = a[1];
        if (c == 'C' || c == 'c' || c == 'p' || c == 's') {
            if (i + 1 >= argc) break;
            const char *v = argv[++i];
            if (c == 'C')
                config_dir_ = v;
            else if (c == 'c') {
                comm_arg_ = v;
                has_c_ = true;
            } else if (c == 'p')
                protocol_version_ = v;
            else
                step_id_ = v;
        } else if (c == 'r') {
            recovery_ = 1;
        } else if (c == 'v') {
            zv_print_version(program_name_.c_str());
            ::exit(1);
        } else {
            usage();
        }
    }

    CommandTable &t = commandTable();
    t.registerCommand(75, "Ping", &CommandDriver<PingInboundTransaction>::run);
    t.registerCommand(88, "SendJob", &CommandDriver<SendJobInboundTransaction>::run);
    t.registerCommand(78, "JobLimit", &CommandDriver<JobLimitInboundTransaction>::run);
    t.registerCommand(128, "JobStepCmd", &CommandDriver<JobStepInboundTransaction>::run);
    t.registerCommand(87, "StarterFailure", &CommandDriver<StartupFailureInboundTransaction>::run);
    t.registerCommand(64, "InitiateExecutable", &CommandDriver<InitiateExecInboundTransaction>::run);
    t.registerCommand(31, "QueryJob", &CommandDriver<QueryJobInboundTransaction>::run);
    t.registerCommand(89, "CompleteJob", &CommandDriver<CompleteJobInboundTransaction>::run);
    t.registerCommand(94, "CkptOrder", &CommandDriver<CkptOrderInboundTransaction>::run);
    t.registerCommand(93, "CkptUpdate", &CommandDriver<StarterCkptUpdateInboundTransaction>::run);
    t.registerCommand(95, "JobPreempt", &CommandDriver<PreemptInboundTransaction>::run);
    t.registerCommand(96, "JobResume", &CommandDriver<UnpreemptInboundTransaction>::run);
    t.registerCommand(122, "TaskInstancePidsUpdateCmd",
                      &CommandDriver<TaskInstancePidsUpdateInboundTransAction>::run);
    return 0;
}

void Starter::usage() {
    dprintfc(D_ALWAYS | D_NOHEADER, "Usage: %s [-p int] [-v] [-c <directory>]\n", program_name_.c_str());
    ::exit(5);
}

int Starter::config() {
    Step::registerAlloc(&StarterStep::createStarterStep);
    // What a task leaves behind, even outside its process group, comes back to the starter.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (ZvSingleNetProcess::config() < 0) return -1;

    setCoreDumpHandlers();
    config_stamp_ = configStamp();

    if (protocol_version_.empty()) {
        dprintfc(D_ALWAYS, "Startd protocol version was not passed. Exiting\n");
        ::exit(2);
    }
    dprintfc(D_STARTER, "Startd protocol version \"%s\" passed.\n", protocol_version_.c_str());
    if (!protocol_version_.isint()) {
        dprintfc(D_ALWAYS, "Non-numeric startd protocol version\"%s\" was passed. Exiting\n",
                 protocol_version_.c_str());
        ::exit(3);
    }
    if (atoi(protocol_version_.c_str()) != PROTOCOL_VERSION) {
        dprintfc(D_ALWAYS,
                 "Startd protocol version \"%s\" does not match starter protocol version \"%d\". Exiting\n",
                 protocol_version_.c_str(), static_cast<int>(PROTOCOL_VERSION));
        ::exit(4);
    }
    if (has_c_ && !comm_arg_.empty()) {
        dprintfc(D_STARTER, "Startd communication directory \"%s\" passed.\n", comm_arg_.c_str());
        if (comm_arg_ != commDirectory()) {
            reportCommDirError();
            dprintfc(D_ALWAYS, "Starter exiting\n");
            ::exit(9);
        }
    }
    afs_SetPag();
    if (step_id_.empty()) enableOrphanTimer();
    dprintfc(D_ALWAYS, "%s ********** STARTER starting up ***********\n", step_id);
    return 0;
}

void Starter::setCoreDumpHandlers() {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    string dir = !config_dir_.empty() ? config_dir_ : mc ? mc->coreDir("STARTER") : string("/tmp");
    snprintf(crash_dir, sizeof crash_dir, "%s", dir.c_str());
    snprintf(crash_log, sizeof crash_log, "%s", form_logfilename().c_str());
    for (int sig : {SIGSEGV, SIGABRT, SIGILL}) signal(sig, coredump_handler);
}

long long Starter::configStamp() const {
    long long stamp = 0;
    const char *path = getenv("ZELVA_CONFIG");
    struct stat st;
    if (path && stat(path, &st) == 0)
        stamp = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    const ZvCluster *c = ZvConfig::this_cluster;
    if (c && !c->admin_file.empty()) {
        string admin = c->admin_file;
        if (admin[0] != '/' && path) {
            string cfg(path);
            int slash = cfg.rfind('/');
            admin = (slash >= 0 ? cfg.substr(0, slash + 1) : string()) + admin;
        }
        if (stat(admin.c_str(), &st) == 0)
            stamp ^= static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return stamp;
}

void Starter::reconfigIfChanged() {
    if (configStamp() == config_stamp_) return;
    reconfig();
    config_stamp_ = configStamp();
    dprintfc(D_ALWAYS, "%s ***STARTER reconfig due to config files modification****\n", step_id);
}

void Starter::reportCommDirError() {
    dprintfc(D_STARTER, "Reporting communication directory inconsistency to administrators.\n");
    ZvMachineConfig *mc = ZvConfig::localMachine();
    string host = mc ? mc->name : string();
    string to;
    if (const ZvCluster *c = ZvConfig::this_cluster)
        for (int i = 0; i < c->admin_list.size(); i++) to += const_cast<ZvCluster *>(c)->admin_list[i] + " ";
    LocalMailer m;
    m.initialize(to, string(), string("Zelvane Problem\n"));
    // Each line goes to the mail and to the log alike.
    string l1 = string::format(
        "The communication directory, \"%s\",  in use by startd on \"%s\", is inconsistent with the "
        "communication directory, \"%s\", specified by the \"COMM\" keyword in the configuration file.\n",
        comm_arg_.c_str(), host.c_str(), commDirectory().c_str());
    string l2 = string::format("Starter processes cannot run on %s with this inconsistency.\n", host.c_str());
    string l3 = string::format(
        "Either the \"COMM\" keyword in the configuration file must be changed, or Zelvane must be "
        "recycled on %s\n",
        host.c_str());
    for (const string *l : {&l1, &l2, &l3}) {
        m.append_line("%s", l->c_str());
        dprintfc(D_ALWAYS, "%s", l->c_str());
    }
    m.send();
}

string Starter::form_logfilename() {
    if (log_file_name_.empty()) {
        log_file_name_ = ZvSingleNetProcess::form_logfilename();
        if (!log_file_name_.empty()) log_file_name_ += string::format(".%d", static_cast<int>(getpid()));
    }
    return log_file_name_;
}

int Starter::init_log() {
    // Nothing the starter or its libraries print goes to the execute-node daemon's descriptors.
    int fd = open("/dev/null", O_RDWR);
    if (fd >= 0 && fd != 2) {
        dup2(fd, 2);
        close(fd);
    }
    return ZvSingleNetProcess::init_log();
}

int Starter::set_sigs() {
    registerSignal(SIGPIPE);
    // The library's signal thread takes the signals; the dispatcher runs them in their order.
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        dispatcher().registerFd(signal_pipe[0], POLLIN, [this](int fd, short) {
            char buf[64];
            while (read(fd, buf, sizeof buf) > 0) {
            }
            for (int sig; (sig = takeSignal()) > 0;) dispatchSignal(sig);
        });
        for (int sig : {SIGCONT, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGUSR1, SIGUSR2})
            Thread::register_signal_handler(sig, &Starter::signalArrived);
    }
    dispatcher().takeChildren();
    return 0;
}

// On the signal thread. The starter's children are forked by the main thread at any moment and
// run their set-up before their program: a lock or an allocation of this thread's at that moment
// would stay held in the child. So this takes no lock and allocates nothing.
void Starter::signalArrived(int sig) {
    if (sig == SIGTERM) {
        sigterm_seen_.store(true);
        if (announcing_.load() && theStarter) {
            // Only system calls: the strings are the starter's, fixed before the announcement.
            unlink(theStarter->log_file_name_.c_str());
            unlink(theStarter->startd_sun_path_.c_str());
            _exit(0);
        }
    }
    unsigned h = signal_head.load();
    if (h - signal_tail.load() < SIGNAL_RING) {
        signal_ring[h % SIGNAL_RING].store(sig);
        signal_head.store(h + 1);
    }
    char c = 1;
    (void)!write(signal_pipe[1], &c, 1);  // a full pipe is a wake-up already pending
}

int Starter::takeSignal() {
    unsigned t = signal_tail.load();
    if (t == signal_head.load()) return 0;
    int sig = signal_ring[t % SIGNAL_RING].load();
    signal_tail.store(t + 1);
    return sig;
}

string Starter::startdSocketPath() { return commDirectory() + "/" + StartdUnixStreamFileName; }

int Starter::startThreads() {
    startd_sun_path_ = commDirectory() + string::format("/.%d_startd_sun", static_cast<int>(getpid()));
    startd_listener_ = new TransListener(TransListener::UNIX_STREAM, commandTable());
    startd_listener_->listenerData = this;
    if (startd_listener_->openUnix(startd_sun_path_) < 0 || dispatcher().addListener(startd_listener_) < 0) {
        dprintfc(D_ALWAYS, "%s: Cannot establish unix domain listen socket for path, %s. errno=%d [%s]\n",
                 myName(), startd_sun_path_.c_str(), errno, strerror(errno));
    }

    if (!step_id_.empty()) {
        job_ = Job::allocate();
        auto *t = new SendJobStepOutboundTransaction(job_, step_id_);
        t->routeCodes(5, 4);
        if (enqueueToStartd(t)) {
            dprintfc(D_ALWAYS, "Cannot receive job data from Startd. Exiting\n");
            exit(7);
        }
        processJob();
    } else {
        announceAvailable();
    }
    dispatcher().run();
    return 0;
}

void Starter::announceAvailable() {
    announcing_.store(true);
    if (sigterm_seen_.load()) handleSigterm();
    auto *t = new AvailableStarterOutboundTransaction();
    t->get_ref(nullptr);
    int failed = enqueueToStartd(t);
    announcing_.store(false);
    bool refused = t->refused();
    t->rel_ref(nullptr);
    if (failed) {
        dprintfc(D_ALWAYS, "Cannot send starter available to Startd. Exiting\n");
        exit(8);
    }
    if (refused) {
        // Spawned by a daemon that is gone: the one running now will never hand it a step.
        dprintfc(D_ALWAYS, "The Startd does not know this starter. Exiting\n");
        removeOwnLog();
        exit(0);
    }
}

int Starter::enqueueToStartd(OutboundTransAction *t) {
    transmit_status_ = TRANSMIT_OK;
    t->get_ref(nullptr);
    dprintfc(D_LOCKING, "%s: Transaction reference count incremented to %d\n", __PRETTY_FUNCTION__,
             t->display_ref());
    auto localQueue = [this]() -> MachineQueue * {
        if (!local_disabled_) return queueToPath(startdSocketPath());
        ZvMachineConfig *mc = ZvConfig::localMachine();
        const ZvCluster *c = ZvConfig::this_cluster;
        return queueTo(mc ? mc->name : string("localhost"), c ? c->startd_stream_port : 9611);
    };
    localQueue()->enQueue(t, nullptr);
    if (transmit_status_ == TRANSMIT_UNIX_FAILED) {
        disableLocalStartdQueue();
        transmit_status_ = TRANSMIT_OK;
        localQueue()->enQueue(t, nullptr);
    }
    dprintfc(D_LOCKING, "%s: Transaction reference count decremented to %d\n", __PRETTY_FUNCTION__,
             t->display_ref() - 1);
    t->rel_ref(nullptr);
    return transmit_status_ == TRANSMIT_FAILED ? 1 : 0;
}

void Starter::assignJob(Job *job) {
    if (!job) {
        dprintfc(D_ALWAYS, "The job is not valid. Exiting\n");
        exit(7);
    }
    if (job_) zv_release_element(job_);
    job_ = job;
    UiLink<Step> *cur = nullptr;
    Step *s = job_->getFirstStep(cur);
    step_id_ = s ? s->id() : string();
    // A step that cannot be checkpointed finds CHECKPOINT empty in every child.
    StepVars *sv = s ? static_cast<JobStep *>(s)->stepVars() : nullptr;
    if (sv && sv->checkpoint == StepVars::CHECKPOINT_NO) putenv(const_cast<char *>("CHECKPOINT="));
    if (step_id_.empty()) {
        dprintfc(D_ALWAYS, "Step id of received Job is not valid. Exiting\n");
        exit(6);
    }
    reconfigIfChanged();
    if (orphan_timer_) dispatcher().cancelTimer(orphan_timer_);
    orphan_timer_ = 0;
    processJob();
}

void Starter::processJob() {
    UiLink<Step> *cur = nullptr;
    Step *s = job_ ? job_->getFirstStep(cur) : nullptr;
    if (s) {
        step_id_storage = s->id();
        step_id = step_id_storage.c_str();
    }
    // The job a recovery starter gets is rebuilt from the status file, without nodes: it only ends
    // what the step left and reports its end, so it is served whatever it holds.
    if (!s || (!recovery_ && (!s->nodes || s->nodes->count() == 0))) {
        dprintfc(D_ALWAYS, "Incomplete job data received from Startd. Exiting\n");
        exit(7);
    }
    if (!recovery_ && s->mode() != Step::SERIAL && s->mode() != Step::PARALLEL) return;
    // A recovery starter only ends what the step left, which is the same for both kinds.
    if (s->mode() == Step::PARALLEL && !recovery_)
        job_mgr_ = new ParallelMgr(job_);
    else
        job_mgr_ = new SerialMgr(job_);
    job_ = nullptr;  // the job manager's from now on
    if (recovery_)
        job_mgr_->jobRecovery();
    else
        job_mgr_->runJob();
}

void Starter::enableOrphanTimer() {
    if (orphan_timer_) dispatcher().cancelTimer(orphan_timer_);
    const ZvCluster *c = ZvConfig::this_cluster;
    long long ms = (c ? c->polling_frequency : 5) * 1000LL;
    if (ms <= 0) {
        dprintfc(D_ALWAYS, "The \"%s\" value (%d) is not valid. Using default %d milliseconds.\n",
                 "POLLING_FEQUENCY", 0, 5000);
        ms = 5000;
    }
    orphan_timer_ = dispatcher().addTimer(ms, [this] {
        orphan_timer_ = 0;
        check_orphan();
    });
}

void Starter::check_orphan() {
    // The execute-node daemon is gone once another process has taken us in: process 1, or a
    // subreaper above it (a session manager, a supervisor) that never hands us a step.
    pid_t parent = getppid();
    if (parent == 1 || (parent_pid_ > 1 && parent != parent_pid_)) {
        if (job_ || job_mgr_) return;
        dprintfx(D_ALWAYS | D_NLS, 0, 28, 78, "%1$s: 2539-452 %2$s is orphaned! Exiting...\n",
                 dprintf_command(), program_name_.c_str());
        removeOwnLog();
        exit(0);
    }
    if (job_ || job_mgr_) return;
    reconfigIfChanged();
    enableOrphanTimer();
}

void Starter::removeOwnLog() {
    if (!log_file_name_.empty()) unlink(log_file_name_.c_str());
}

void Starter::exit(int status) {
    if (startd_listener_) {
        startd_listener_->stop();
        unlink(startd_sun_path_.c_str());
    }
    if (child_listener_) {
        child_listener_->stop();
        unlink(child_sun_path_.c_str());
    }
    if (pos_fd_ >= 0) {
        dispatcher().unregisterFd(pos_fd_);
        close(pos_fd_);
        pos_fd_ = -1;
        unlink(pos_sun_path_.c_str());
    }
    shutdown();
    dprintfc(D_ALWAYS, "%s ********** STARTER exiting ***************\n", step_id);
    ::exit(status);
}

void Starter::handleSigint() {
    if (job_mgr_) return job_mgr_->removeOrder();
    dprintfc(D_ALWAYS, "STARTER received SIGINT before Job Manager is created.Exiting\n");
    exit(0);
}

void Starter::handleSigquit() {
    if (job_mgr_) return job_mgr_->killOrder();
    dprintfc(D_ALWAYS, "STARTER received SIGQUIT before Job Manager is created.Exiting\n");
    exit(0);
}

void Starter::handleSigterm() {
    if (job_mgr_) return job_mgr_->vacateOrder();
    removeOwnLog();
    exit(0);
}

void Starter::handleSighup() {
    if (!step_id_.empty() || job_ || job_mgr_) {
        if (job_mgr_) job_mgr_->rejectOrder();
        return;
    }
    reconfig();
    enableOrphanTimer();
    dprintfc(D_ALWAYS, "%s ********** STARTER reconfig ***********\n", step_id);
}

void Starter::handleSigtstp() {
    if (job_mgr_) return job_mgr_->vacateOrder();
    endWithoutJob("vacate");
}

// A step vacated or flushed before its starter holds its job: nothing of it runs here, and a
// starter that stayed would keep the step vacating on the node for good.
void Starter::endWithoutJob(const char *order) {
    dprintfc(D_ALWAYS, "STARTER received a %s order before it holds its job. Exiting\n", order);
    exit(0);
}

void Starter::handleSigusr1() {
    if (job_mgr_) job_mgr_->suspendOrder();
}

void Starter::handleSigusr2() {
    if (job_mgr_) return job_mgr_->flushOrder();
    endWithoutJob("flush");
}

void Starter::handleSigcont() {
    if (job_mgr_) job_mgr_->resumeOrder();
}

void Starter::jobLimitExceeded(int kind) {
    if (!job_mgr_) return;
    if (kind == 0 || kind == 2 || kind == 4)
        job_mgr_->hardLimitExceeded(kind);
    else if (kind == 1 || kind == 3 || kind == 5)
        job_mgr_->softLimitExceeded(kind);
}

int Starter::childListenSocket(const string &step, uid_t uid, gid_t gid, string &err) {
    string path = commDirectory() + "/." + step + "_child_sun";
    auto *l = new TransListener(TransListener::UNIX_STREAM, commandTable());
    l->listenerData = this;
    // Only the owner's children may reach it.
    if (l->openUnix(path) < 0 || chown(path.c_str(), uid, gid) != 0 || chmod(path.c_str(), 0600) != 0 ||
        dispatcher().addListener(l) < 0) {
        err = string::format("%s: Cannot establish unix domain listen socket for path, %s. errno=%d [%s]\n",
                             myName(), path.c_str(), errno, strerror(errno));
        delete l;
        return 1;
    }
    child_listener_ = l;
    child_sun_path_ = path;
    return 0;
}

int Starter::enableBaseUnixSocket(string &err) {
    if (pos_fd_ >= 0) return 0;
    pos_sun_path_ = commDirectory() + string::format("/.%d_pos_sun", static_cast<int>(getpid()));
    struct sockaddr_un sa {};
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    bool ok = fd >= 0 && pos_sun_path_.length() < static_cast<int>(sizeof sa.sun_path);
    if (ok) {
        sa.sun_family = AF_UNIX;
        memcpy(sa.sun_path, pos_sun_path_.c_str(), static_cast<size_t>(pos_sun_path_.length()) + 1);
        unlink(pos_sun_path_.c_str());
        ok = bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0 &&
             chmod(pos_sun_path_.c_str(), 0600) == 0 && ::listen(fd, 16) == 0;
    }
    if (!ok || dispatcher().registerFd(fd, POLLIN, [this](int, short) { startBaseUnixConnection(); }) != 0) {
        int e = errno;
        if (fd >= 0) close(fd);
        err = string::format("%s: Cannot establish unix domain listen socket for path, %s. errno=%d [%s]\n",
                             myName(), pos_sun_path_.c_str(), e, strerror(e));
        return 1;
    }
    pos_fd_ = fd;
    return 0;
}

void Starter::startBaseUnixConnection() {
    int c = accept4(pos_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return;
        dprintfc(D_ALWAYS, "%s Accept on unix domain socket for path, %s, failed. errno=%d [%s]\n", step_id,
                 pos_sun_path_.c_str(), errno, strerror(errno));
        dispatcher().unregisterFd(pos_fd_);
        close(pos_fd_);
        pos_fd_ = -1;
        string err;
        if (enableBaseUnixSocket(err))
            dprintfc(D_ALWAYS, "%s Unable to reestablished a unix domain socket for path, %s.\n", step_id,
                     pos_sun_path_.c_str());
        return;
    }
    // Only the execute-node daemon of this machine (root) hands connections over.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0) {
        dprintfc(D_ALWAYS, "%s Connection on unix domain socket for path, %s, refused: uid %d is not root.\n",
                 step_id, pos_sun_path_.c_str(), static_cast<int>(cred.uid));
        close(c);
        return;
    }
    struct timeval tv = {NetRecordStream::timeout_interval > 0 ? NetRecordStream::timeout_interval : 30, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int command = 0;
    ssize_t n = recv(c, &command, sizeof command, MSG_WAITALL);
    if (n != static_cast<ssize_t>(sizeof command))
        dprintfc(D_ALWAYS, "%s Unable to read command from unix domain socket for path, %s.\n", step_id,
                 pos_sun_path_.c_str());
    else if (command == 76 || command == 130)
        receiveOpenSocket(c, command);
    else
        dprintfc(D_ALWAYS, "%s Invalid command (%d) read from unix domain socket for path, %s.\n", step_id,
                 command, pos_sun_path_.c_str());
    close(c);
}

void Starter::receiveOpenSocket(int fd, int command) {
    dprintfc(D_ALWAYS,
             command == 130 ? "%s Received SpawnParallelTaskManagerCmd command.\n"
                            : "%s Received PassOpenSocket command.\n",
             step_id);
    char data[32];
    memset(data, 'a', sizeof data);
    struct iovec iov = {data, sizeof data};
    union {
        struct cmsghdr align;
        char buf[CMSG_SPACE(sizeof(int))];
    } control{};
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof control.buf;
    ssize_t n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) {
        dprintfc(D_ALWAYS, "%s receiveOpenSocket: Can't receive open fd. errno = %d [%s]\n", step_id, errno,
                 strerror(errno));
        return;
    }
    int passed = -1;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int)))
            memcpy(&passed, CMSG_DATA(c), sizeof passed);
    if (n < 2 || data[0] != 0 || data[1] != 0 || passed < 0) {
        dprintfc(D_ALWAYS, "%s receiveOpenSocket: error receiveing fd. Check data is invalid.\n", step_id);
        if (passed >= 0) close(passed);
        return;
    }
    dprintfc(D_FULLDEBUG, "%s receiveOpenSocket: Received fd %d\n", step_id, passed);
    if (job_mgr_)
        job_mgr_->runSlaveTask(passed, command);
    else
        close(passed);
}
