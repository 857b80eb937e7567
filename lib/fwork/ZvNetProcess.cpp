#include "fwork/ZvNetProcess.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <string>

#include "config/MachineSpeed.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/MachineQueue.h"
#include "fwork/SemaphoreConfig.h"
#include "log/dprintf.h"
#include "util/zvfile.h"

ZvNetProcess *ZvNetProcess::theZvNetProcess = nullptr;

struct ZvNetProcess::Queues {
    std::mutex m;
    std::map<std::string, MachineQueue *> byDest;
};

ZvNetProcess::ZvNetProcess(int kind)
    : NetProcess(kind), config_(nullptr), reconfig_count_(0), parent_pid_(getppid()), queues_(new Queues) {
    theZvNetProcess = this;
    struct passwd *pw = getpwuid(getuid());
    if (pw) uid_name_ = pw->pw_name;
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
        dprintfx(D_ALWAYS, 0, "%s: cannot read the configuration file %s\n", myName(), ZvConfig::configPath().c_str());
        return -1;
    }
    if (!config_) {
        config_ = allocateConfig();
        if (config_) config_->get_ref(nullptr);
    }
    return 0;
}

ZvConfig *ZvNetProcess::allocateConfig() { return new ZvConfig(); }

int ZvNetProcess::config() {
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    cfg.p();
    int r = init_params();
    cfg.v();
    if (r < 0) return r;
    if (init_queues() < 0) return -1;
    return init_log();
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
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    dprintfx(D_LOCKING, 0, "LOCK: (%s) Attempting to lock %s for write.  Current state is %s, %d shared locks\n",
             "virtual int ZvNetProcess::reconfig()", "Configuration", cfg.state(), cfg.sharedLocks());
    cfg.p();
    int r = ZvConfig::current() ? ZvConfig::reread() : ZvConfig::load();
    if (r < 0) dprintfx(D_ALWAYS, 0, "%s: the configuration could not be read again; the old one stays\n", myName());
    reconfig_count_++;
    do_reconfig();
    dprintfx(D_LOCKING, 0, "LOCK: (%s) Releasing lock on %s.  state = %s, %d shared locks\n",
             "virtual int ZvNetProcess::reconfig()", "Configuration", cfg.state(), cfg.sharedLocks());
    cfg.v();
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

MachineQueue *ZvNetProcess::queueTo(const string &host, int port) { return queueFor(MachineQueue::INET_QUEUE, host, port); }

MachineQueue *ZvNetProcess::queueToPath(const string &path) { return queueFor(MachineQueue::UNIX_QUEUE, path, 0); }

MachineQueue *ZvNetProcess::localQueue() { return queueFor(MachineQueue::LOCAL_QUEUE, string(), 0); }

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
