/*
 * Carries a process from start-up to shutdown: main blocks the handled signals, runs the start-up
 * hooks in order and, for a daemon, waits for shutdown() before it stops the listeners. One signal
 * thread takes the handled signals and gives each to the process object if that registered for it,
 * else to Thread's handlers, else to a default. The listeners share one command table and belong
 * to the object from a successful start until stopListeners. Changes of the effective user id
 * affect the whole process, so one lock is held from setEuid to unsetEuid.
 */
#include "fwork/NetProcess.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "config/ConfigHold.h"
#include "config/HostsFile.h"
#include "fwork/CommandTable.h"
#include "fwork/MachineQueueSet.h"
#include "fwork/Process.h"
#include "fwork/TransListener.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "security/AuthSettings.h"
#include "thread/Thread.h"

NetProcess *NetProcess::theNetProcess = nullptr;

namespace {
// Set by the first startSignalThread and cleared only when the thread cannot be started, so that a
// later call can try again.
std::atomic<bool> g_signal_thread{false};
// Stays locked between two calls, setEuid and unsetEuid, rather than for one scope.
std::mutex g_euid_lock;
// Guards theNetProcess for the signal thread, which may be running before a process object is made
// and after it is gone (a program that makes several in turn).
std::mutex g_process_lock;
// The set that is blocked, waited for and open to registration. SIGPIPE is absent because
// registerSignal treats it separately.
const int HANDLED[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGCHLD, SIGTSTP, SIGCONT};

int queueToDaemon(ZvMachine *m, const char *program, int port, OutboundTransAction *t, int type, int lane) {
    return MachineQueueSet::theSet().queueTransaction(m, program, port, t, static_cast<SocketType>(type),
                                                      lane);
}

// A listener binds this machine's own address when the hosts file gives it one.
const char *bindAddress(const char *given, std::string &keep) {
    // An explicit address wins. Otherwise the result may point into keep, which must outlive its
    // use; null means neither source gave an address.
    if (given) return given;
    keep = HostsFile::localAddress();
    return keep.empty() ? nullptr : keep.c_str();
}
}  // namespace

NetProcess::NetProcess(int kind) : kind_(kind), shutdown_(false) {
    {
        std::lock_guard<std::mutex> g(g_process_lock);
        // The object made last is the one that gets the signals.
        theNetProcess = this;
    }
    // Names and peers come from the hosts file first; machines queue through the framework.
    if (Machine::resolveHost == &Machine::get_host_entry) Machine::resolveHost = &HostsFile::resolve;
    // Only an empty hook is filled, so a queue function installed earlier stays.
    if (!ZvMachine::queueFcn) ZvMachine::queueFcn = &queueToDaemon;
}

NetProcess::~NetProcess() {
    stopListeners();
    std::lock_guard<std::mutex> g(g_process_lock);
    // Compared first: if A and then B were made, ending A leaves B in force.
    if (theNetProcess == this) theNetProcess = nullptr;
}

void NetProcess::handledSignals(sigset_t *set) {
    sigemptyset(set);
    for (int s : HANDLED) sigaddset(set, s);
}

int NetProcess::startSignalThread() {
    // Test and set in one step: two callers cannot both start a thread, and the second gets 0.
    if (g_signal_thread.exchange(true)) return 0;
    sigset_t set;
    handledSignals(&set);
    // Threads started from here on inherit the mask; the signal thread takes them all.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (Thread::start(Thread::default_attrs, &NetProcess::signalBody, nullptr, 0, "SignalThread") < 0) {
        g_signal_thread = false;
        return -1;
    }
    return 0;
}

void NetProcess::signalBody(void *) {
    sigset_t set;
    handledSignals(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (;;) {
        // The wait ends after one second without a signal, so ended children are looked for even
        // when no SIGCHLD arrives.
        struct timespec tick = {1, 0};
        siginfo_t info;
        int sig = sigtimedwait(&set, &info, &tick);
        Thread::nextTurn();  // each signal is a piece of work of its own
        if (sig < 0) {
            // A child-status signal taken by a thread that does not block it is lost: look anyway.
            Process::handle(SIGCHLD);
            continue;
        }
        NetProcess *p = nullptr;
        bool mine = false;
        {
            std::lock_guard<std::mutex> g(g_process_lock);
            p = theNetProcess;
            if (p) {
                // Lock order here is g_process_lock, then the object's m_; taking them the other
                // way round elsewhere could deadlock.
                std::lock_guard<std::mutex> r(p->m_);
                mine = std::find(p->registered_.begin(), p->registered_.end(), sig) != p->registered_.end();
            }
        }
        if (mine) {
            // Runs with both locks released, since a handler may call shutdown() or
            // registerSignal(), which lock m_ themselves.
            p->dispatchSignal(sig);
        } else if (Thread::deliver_signal(sig)) {
        } else if (sig == SIGCHLD) {
            Process::handle(sig);
        } else if (sig == SIGCONT || sig == SIGTSTP) {
        } else {
            // What the signal would have done without the signal thread.
            dprintfx(D_ALWAYS, 0, "Signal %d received; ending.\n", sig);
            // Ends at once, without exit handlers or static destructors; SIGTERM (15) gives status
            // 143.
            _exit(128 + sig);
        }
    }
}

int NetProcess::registerSignal(int sig) {
    if (sig == SIGPIPE) return Thread::origin_thread ? Thread::origin_thread->take_signal(SIGPIPE) : -1;
    if (std::find(std::begin(HANDLED), std::end(HANDLED), sig) == std::end(HANDLED)) return -1;
    std::lock_guard<std::mutex> g(m_);
    // A repeated registration adds nothing and still answers 0.
    if (std::find(registered_.begin(), registered_.end(), sig) == registered_.end())
        registered_.push_back(sig);
    return 0;
}

void NetProcess::dispatchSignal(int sig) {
    switch (sig) {
        case SIGHUP:
            handleSighup();
            break;
        case SIGINT:
            handleSigint();
            break;
        case SIGTERM:
            handleSigterm();
            break;
        case SIGQUIT:
            handleSigquit();
            break;
        case SIGTSTP:
            handleSigtstp();
            break;
        case SIGUSR1:
            handleSigusr1();
            break;
        case SIGUSR2:
            handleSigusr2();
            break;
        case SIGCONT:
            handleSigcont();
            break;
        case SIGCHLD:
            // Registering for SIGCHLD does not replace the child handling; it goes the same way as
            // when unregistered.
            Process::handle(sig);
            break;
        default:
            break;
    }
}

int NetProcess::initialize(int, char **) { return 0; }

void NetProcess::exit(int code) { ::exit(code); }

unsigned long long NetProcess::get_debugflags() { return dprintf_get_flags(); }

int NetProcess::init_log() {
    unsigned long long flags = get_debugflags();
    dprintf_set_flags(flags);
    string file = form_logfilename();
    // An empty name means no log file is wanted, which counts as success.
    if (file.empty()) return 0;
    if (!Printer::openLogFile(file.c_str(), flags, get_max_log_size(), get_trunc_on_open() != 0)) return -1;
    return 0;
}

int NetProcess::main(int argc, char **argv) {
    // Comes before the hooks so that threads they start inherit the blocked mask; a thread without
    // it could take a signal itself.
    startSignalThread();
    if (Thread::origin_thread) Thread::origin_thread->take_signal(SIGPIPE);
    if (initialize(argc, argv) < 0) return 1;
    if (config() < 0) return 1;
    AuthSettings::warnIfDisabled();
    if (set_sigs() < 0) return 1;
    // From here on a daemon's threads read the configuration only under a hold or its lock.
    if (isDaemon()) ConfigHold::arm();
    {
        ConfigHold hold;
        if (startThreads() < 0) return 1;
    }
    // Other programs are done once startThreads returns; their listeners are stopped by the
    // destructor.
    if (!isDaemon()) return 0;
    waitForShutdown();
    Thread::nextTurn();  // the end, and the process object's teardown after it, read the configuration
    stopListeners();
    return 0;
}

void NetProcess::shutdown() {
    std::lock_guard<std::mutex> g(m_);
    shutdown_ = true;
    cv_.notify_all();
}

bool NetProcess::shuttingDown() {
    std::lock_guard<std::mutex> g(m_);
    return shutdown_;
}

void NetProcess::waitForShutdown() {
    Thread::loseControl();
    std::unique_lock<std::mutex> lk(m_);
    // The flag is tested before sleeping, so a shutdown() that came earlier, even during start-up,
    // ends the wait at once.
    cv_.wait(lk, [this] { return shutdown_; });
}

CommandTable &NetProcess::commandTable() { return CommandTable::theTable(); }

int NetProcess::addListener(TransListener *l) {
    // Set before start, because requests may be served as soon as the listener runs.
    l->listenerData = listenerData;
    if (l->start() < 0) {
        delete l;
        return -1;
    }
    std::lock_guard<std::mutex> g(m_);
    listeners_.push_back(l);
    return 0;
}

int NetProcess::startListener(TransListener *l, int opened) {
    // The hook sees the result of each open, failures included, before the listener is deleted or
    // started.
    handleOpenReturn(opened);
    if (opened < 0) {
        delete l;
        return -1;
    }
    return addListener(l) < 0 ? -1 : opened;
}

int NetProcess::startStreamConnectionThread() {
    int port = netprocessStreamPort();
    // Without a positive port no listener is made and handleOpenReturn is not called.
    return port > 0 ? startStreamConnectionThread(port) : -1;
}

int NetProcess::startStreamConnectionThread(int port, const char *bind_address) {
    TransListener *l = new TransListener(TransListener::TCP_STREAM, commandTable());
    // Declared here so that the address text lives until openInet returns.
    std::string keep;
    return startListener(l, l->openInet(port, bindAddress(bind_address, keep)));
}

int NetProcess::startDgramConnectionThread() {
    int port = netprocessDgramPort();
    return port > 0 ? startDgramConnectionThread(port) : -1;
}

int NetProcess::startDgramConnectionThread(int port, const char *bind_address) {
    TransListener *l = new TransListener(TransListener::UDP_DGRAM, commandTable());
    std::string keep;
    return startListener(l, l->openInet(port, bindAddress(bind_address, keep)));
}

int NetProcess::startUnixConnectionThread() {
    const char *p = netprocessUnixPath();
    return p && *p ? startUnixConnectionThread(string(p)) : -1;
}

int NetProcess::startUnixConnectionThread(const string &path) {
    TransListener *l = new TransListener(TransListener::UNIX_STREAM, commandTable());
    return startListener(l, l->openUnix(path));
}

int NetProcess::startUnixDgramConnectThread() {
    const char *p = netprocessUnixDgramPath();
    return p && *p ? startUnixDgramConnectThread(string(p)) : -1;
}

int NetProcess::startUnixDgramConnectThread(const string &path) {
    TransListener *l = new TransListener(TransListener::UNIX_DGRAM, commandTable());
    return startListener(l, l->openUnix(path));
}

void NetProcess::stopListeners() {
    std::vector<TransListener *> ls;
    {
        std::lock_guard<std::mutex> g(m_);
        // The list is emptied under the lock but stopped outside it, so a thread needing m_ can
        // finish meanwhile. A second call, as from the destructor after main, finds nothing to do.
        ls.swap(listeners_);
    }
    for (TransListener *l : ls) {
        l->stop();
        delete l;
    }
}

namespace {
// True while this thread owns g_euid_lock; a second setEuid then skips the lock, which would
// otherwise block on itself.
thread_local bool t_euid_held = false;
}

// Calls are not counted: after two successful calls one unsetEuid returns to root and frees the
// lock. After -1 the lock is no longer held, so unsetEuid must not follow.
int NetProcess::setEuid(uid_t uid) {
    if (!t_euid_held) g_euid_lock.lock();
    t_euid_held = true;
    if (seteuid(uid) != 0) {
        t_euid_held = false;
        seteuid(0);
        g_euid_lock.unlock();
        return -1;
    }
    return 0;
}

int NetProcess::unsetEuid() {
    // Ownership is per thread: a call from a thread that holds no change answers -1 and touches
    // nothing.
    if (!t_euid_held) return -1;
    int r = seteuid(0);
    t_euid_held = false;
    g_euid_lock.unlock();
    return r == 0 ? 0 : -1;
}
