#include "fwork/ZvNetProcess.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "config/ConfigFile.h"
#include "config/ConfigGeneration.h"
#include "config/MachineSpeed.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/AcctFlags.h"
#include "fwork/MachineQueue.h"
#include "fwork/MachineQueueSet.h"
#include "fwork/SemaphoreConfig.h"
#include "fwork/TransListener.h"
#include "log/dprintf.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvMachine.h"
#include "security/AdminAccount.h"
#include "util/zvfile.h"
#include "util/zvversion.h"

ZvNetProcess *ZvNetProcess::theZvNetProcess = nullptr;

// Every machine record the configuration in force names, and the adapters it names of each (all
// of the machine's when it names none), belong to it again; the others stay not current.
void ZvNetProcess::renewMachineRecords() {
    const ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return;
    for (int i = 0; i < c->machine_list.size(); i++) {
        ZvMachine *m = Machine::get_machine(c->machine_list[i].c_str());
        if (!m) continue;
        m->reInit();
        m->config_generation(ZvConfig::global_config_count);
        ZvMachineConfig *mc = ZvConfig::machine(c->machine_list[i].c_str());
        const SimpleVector<ZvAdapter *> &adapters = m->adapters();
        for (int k = 0; k < adapters.size(); k++) {
            ZvAdapter *a = adapters[k];
            bool named = !mc || mc->adapter_stanzas.size() == 0;
            for (int j = 0; !named && j < mc->adapter_stanzas.size(); j++)
                named = mc->adapter_stanzas[j] == a->adapterName();
            if (named) a->makeCurrent();
        }
    }
}

namespace {

// The configured accounting, taken at every reading of the configuration.
void applyAcctSettings() {
    if (const ZvCluster *c = ZvConfig::this_cluster)
        AcctFlags::assign(c->acct_flags, ACCT_JOB | ACCT_DETAIL | ACCT_VALIDATE | ACCT_RESERVATION);
}

}  // namespace

struct ZvNetProcess::Queues {
    std::mutex m;
    std::map<std::string, MachineQueue *> byDest;
    std::set<std::string> watched;
};

ZvNetProcess::ZvNetProcess(int kind)
    : NetProcess(kind),
      config_(nullptr),
      reconfig_count_(0),
      parent_pid_(getppid()),
      foreground_(false),
      queues_(new Queues) {
    theZvNetProcess = this;
}

const string &ZvNetProcess::getProcessUidName() {
    if (!uid_name_known_) {
        uid_name_known_ = true;
        if (struct passwd *pw = getpwuid(getuid())) uid_name_ = pw->pw_name;
    }
    return uid_name_;
}

ZvNetProcess::~ZvNetProcess() {
    stopListeners();
    for (auto &q : queues_->byDest) q.second->rel_ref(nullptr);
    delete queues_;
    if (config_) config_->rel_ref(nullptr);
    if (theZvNetProcess == this) theZvNetProcess = nullptr;
}

int ZvNetProcess::init_params() {
    if (!ZvConfig::current() && ZvConfig::load() < 0) {
        dprintfx(D_ALWAYS, 0, "%s: cannot read the configuration file %s\n", myName(),
                 ZvConfig::configPath().c_str());
        return -1;
    }
    if (!config_) {
        config_ = allocateConfig();
        if (config_) config_->get_ref(nullptr);
    }
    applyQueueSettings();
    applyAcctSettings();
    if (usesAdminAccount()) AdminAccount::load();
    return 0;
}

void ZvNetProcess::applyQueueSettings() {
    const ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return;
    long long base = c->outbound_retry_base > 0 ? c->outbound_retry_base : 1;
    long long cap = c->outbound_retry_cap >= base ? c->outbound_retry_cap : base;
    const long long most = 24LL * 3600;  // a day: beyond it an order might as well be given up
    MachineQueue::retry_base_ms = static_cast<int>((base < most ? base : most) * 1000);
    MachineQueue::retry_max_ms = static_cast<int>((cap < most ? cap : most) * 1000);
}

int ZvNetProcess::initialize(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!strcmp(a, "-f")) {
            foreground_ = true;
        } else if (!strcmp(a, "-v")) {
            // The master's version report runs every daemon so: the line, and no daemon started.
            const char *slash = argv[0] ? strrchr(argv[0], '/') : nullptr;
            zv_print_version(slash ? slash + 1 : argv[0] ? argv[0] : myName());
            fflush(nullptr);
            _exit(0);
        } else if (!strcmp(a, "-c") || !strcmp(a, "-C")) {
            if (i + 1 >= argc || !argv[i + 1][0]) {
                dprintfx(D_ALWAYS, 0, "%s: option %s needs a directory\n", myName(), a);
                return -1;
            }
            if (a[1] == 'c')
                comm_dir_ = argv[++i];
            else
                config_dir_ = argv[++i];
        }
    }
    return NetProcess::initialize(argc, argv);
}

ZvConfig *ZvNetProcess::allocateConfig() { return new ZvConfig(); }

int ZvNetProcess::config() {
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    cfg.p();
    int r = init_params();
    TransListener::applySettings();
    cfg.v();
    if (r < 0) return r;
    MachineQueueSet::theSet().setSynchronous(singleThreaded());
    if (init_queues() < 0) return -1;
    r = init_log();
    if (r < 0) return r;
    // The reader told its findings before the log was open: the log gets them too. A re-read
    // tells them into the open log as it reads; a program without a log file of its own told
    // them where its log still goes.
    cfg.pr();
    ConfigGeneration *g = form_logfilename().empty() ? nullptr : ZvConfig::current();
    if (g) g->files().printFindings();
    cfg.v();
    return r;
}

void ZvNetProcess::check_orphan() {
    if (shuttingDown() || parent_pid_ <= 1 || getppid() == parent_pid_) return;
    dprintfx(D_ALWAYS, 0, "%s has been orphaned! Shutting down.\n", myName());
    shutdown();
}

int ZvNetProcess::set_sigs() {
    registerSignal(SIGHUP);
    registerSignal(SIGINT);
    registerSignal(SIGTERM);
    registerSignal(SIGPIPE);
    return 0;
}

int ZvNetProcess::startThreads() {
    int bad = 0;
    if (netprocessStreamPort() > 0 && startStreamConnectionThread() < 0) bad++;
    if (netprocessDgramPort() > 0 && startDgramConnectionThread() < 0) bad++;
    const char *u = netprocessUnixPath();
    if (u && *u && startUnixConnectionThread() < 0) bad++;
    const char *ud = netprocessUnixDgramPath();
    if (ud && *ud && startUnixDgramConnectThread() < 0) bad++;
    return bad ? -1 : 0;
}

string ZvNetProcess::form_logfilename() {
    const char *kw = myLogKeyword();
    ZvMachineConfig *mc = ZvConfig::localMachine();
    if (!kw || !mc) return string();
    return mc->log(kw).file;
}

unsigned long long ZvNetProcess::get_debugflags() {
    const char *kw = myLogKeyword();
    ZvMachineConfig *mc = ZvConfig::localMachine();
    if (!kw || !mc) return NetProcess::get_debugflags();
    return mc->log(kw).flags | D_ALWAYS;
}

long long ZvNetProcess::get_max_log_size() {
    const char *kw = myLogKeyword();
    ZvMachineConfig *mc = ZvConfig::localMachine();
    return kw && mc ? mc->log(kw).max_size : 0;
}

int ZvNetProcess::get_trunc_on_open() {
    const char *kw = myLogKeyword();
    ZvMachineConfig *mc = ZvConfig::localMachine();
    return kw && mc ? mc->log(kw).trunc_on_open : 0;
}

const string &ZvNetProcess::commDirectory() {
    if (comm_dir_.empty()) {
        ZvMachineConfig *mc = ZvConfig::localMachine();
        if (mc) comm_dir_ = mc->comm;
    }
    return comm_dir_;
}

void ZvNetProcess::handleSighup() { reconfig(); }

void ZvNetProcess::handleSigint() { shutdown(); }

void ZvNetProcess::handleSigterm() { shutdown(); }

int ZvNetProcess::reconfig() {
    static const char fn[] = "virtual int ZvNetProcess::reconfig()";
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    // A handler holds the lock shared while it runs: traded for the write hold, taken back after.
    int traded = cfg.takeWrite(fn);
    int r = ZvConfig::current() ? ZvConfig::reread() : ZvConfig::load();
    if (r < 0)
        dprintfx(D_ALWAYS, 0, "%s: the configuration could not be read again; the old one stays\n", myName());
    if (r >= 0) {
        applyQueueSettings();
        applyAcctSettings();
        if (usesAdminAccount()) AdminAccount::load();
        init_queues();  // the ports may have changed
        renewMachineRecords();
    }
    reconfig_count_++;
    TransListener::applySettings();
    do_reconfig();
    cfg.releaseWrite(fn);
    cfg.retakeShared(traded, fn);
    return r < 0 ? -1 : 0;
}

MachineQueue *ZvNetProcess::queueFor(int kind, const string &dest, int port) {
    std::string key = std::to_string(kind) + ":" + dest.c_str() + ":" + std::to_string(port);
    std::lock_guard<std::mutex> g(queues_->m);
    MachineQueue *&q = queues_->byDest[key];
    if (!q) {
        q = new MachineQueue(static_cast<MachineQueue::Kind>(kind), SOCKET_STREAM, dest, port);
        q->setSynchronous(singleThreaded());
    }
    return q;
}

MachineQueue *ZvNetProcess::queueTo(const string &host, int port) {
    return queueFor(MachineQueue::INET_QUEUE, host, port);
}

MachineQueue *ZvNetProcess::queueToPath(const string &path) {
    return queueFor(MachineQueue::UNIX_QUEUE, path, 0);
}

MachineQueue *ZvNetProcess::localQueue() { return queueFor(MachineQueue::LOCAL_QUEUE, string(), 0); }

string ZvNetProcess::centralManager() {
    {
        std::lock_guard<std::mutex> g(queues_->m);
        if (!cm_name_.empty()) return cm_name_;
    }
    const ZvCluster *c = ZvConfig::this_cluster;
    if (c && c->central_managers.size() > 0) return c->central_managers[0];
    return string();
}

int ZvNetProcess::cmTimeout() {
    const ZvCluster *c = ZvConfig::this_cluster;
    long long beat = c && c->cm_heartbeat > 0 ? c->cm_heartbeat : 300;
    long long n = c && c->cm_timeout > 0 ? c->cm_timeout : 6;
    long long t = beat * n;
    return t > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(t);
}

MachineQueue *ZvNetProcess::cmQueue(const char *program) {
    string cm = centralManager();
    if (cm.empty()) return nullptr;
    MachineQueue *q = MachineQueueSet::theSet().queue(cm, MachineQueueSet::portOf(program));
    if (!q) return nullptr;
    std::lock_guard<std::mutex> g(queues_->m);
    std::string key = std::string(program) + ":" + cm.c_str();
    if (queues_->watched.insert(key).second) {
        // Once per outage, when the central manager has been silent past its time-out.
        auto reported = std::make_shared<std::atomic<bool>>(false);
        // The queue may outlive this object: the hook asks for the process in force.
        q->setOutageHook([cm, reported](int seconds) {
            ZvNetProcess *p = theZvNetProcess;
            if (seconds == 0) *reported = false;
            if (!p || seconds <= p->cmTimeout() || reported->exchange(true)) return;
            p->cmRecovery(cm, seconds);
        });
    }
    return q;
}

int ZvNetProcess::queueNegotiator(OutboundTransAction *t) {
    MachineQueue *q = cmQueue("negotiator");
    string cm = centralManager();
    ZvMachine *m = q ? Machine::get_machine(cm.c_str()) : nullptr;
    return MachineQueueSet::theSet().queueTransaction(m, "negotiator", 0, t, SOCKET_STREAM);
}

int ZvNetProcess::queueCollector(OutboundTransAction *t) {
    MachineQueue *q = cmQueue("collector");
    string cm = centralManager();
    ZvMachine *m = q ? Machine::get_machine(cm.c_str()) : nullptr;
    return MachineQueueSet::theSet().queueTransaction(m, "collector", 0, t, SOCKET_STREAM);
}

void ZvNetProcess::cmChange(const string &name) {
    string old = centralManager();
    if (name.empty() || name == old) return;
    {
        std::lock_guard<std::mutex> g(queues_->m);
        cm_name_ = name;
    }
    dprintfx(D_ALWAYS, 0, "%s: the central manager is now %s (was %s)\n", myName(), name.c_str(),
             old.empty() ? "none" : old.c_str());
    if (old.empty()) return;
    for (const char *program : {"negotiator", "collector"}) {
        MachineQueue *from = MachineQueueSet::theSet().queue(old, MachineQueueSet::portOf(program));
        MachineQueue *to = cmQueue(program);
        if (from && to) from->moveOrdersTo(*to, Machine::get_machine(name.c_str()));
    }
}

int ZvNetProcess::init_queues() {
    const ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return 0;
    for (int i = 0; i < c->machine_list.size(); i++) {
        ZvMachine *m = Machine::get_machine(c->machine_list[i].c_str());
        if (m) MachineQueueSet::theSet().fill(m);
    }
    return 0;
}

double ZvNetProcess::getMachineSpeed() { return ::getMachineSpeed(); }

float ZvNetProcess::getMachineFactor() { return ::getMachineFactor(); }

int ZvNetProcess::init_execute() {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    const char *dir = mc ? mc->execute_dir.c_str() : "";
    if (!*dir) {
        dprintfx(D_ALWAYS, 0, "%s: EXECUTE not specified in config file.\n", myName());
        return -1;
    }
    int err = makeDirectory(dir, 0755);
    if (err) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot set up execute dir, %s, errno = %d.\n", myName(), dir, err);
        return -1;
    }
    return 0;
}
