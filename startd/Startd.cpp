/*
 * Runs the execute node's daemon: it takes up the steps an earlier process left, serves inbound
 * transactions and reports the node to the central manager. config() cleans the execute directory
 * and leaves the files of surviving steps in rebuildAtStart, which startThreads() consumes before
 * it starts to listen. From then on the context timer drives updateContext(), where pollCount
 * decides which passes send a report. init_params() merges the configuration into the machine
 * record, and do_reconfig() repeats it. shutdown() sets shuttingDown under shutdownLock, after
 * which timers, reports and rereads stay off.
 */
#include "startd/Startd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "config/ContextVariables.h"
#include "config/Expr.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/CMtimeoutOutboundTransaction.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/GangMatrixIn.h"
#include "fwork/LogSwitchInbound.h"
#include "fwork/MachineQueue.h"
#include "fwork/MachineQueueSet.h"
#include "fwork/NotBuiltDriver.h"
#include "fwork/Process.h"
#include "fwork/ProtocolResetCommand.h"
#include "fwork/RestartStatus.h"
#include "fwork/SemaphoreConfig.h"
#include "fwork/StartdSockets.h"
#include "fwork/TransActionCounter.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/answer/StartdPerfData.h"
#include "model/core/Element.h"
#include "model/core/spec_numbers.h"
#include "model/job/Status.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "startd/StartdCpuManager.h"
#include "startd/StartdMachine.h"
#include "startd/StartdMcmManager.h"
#include "startd/step/ExecuteDirectory.h"
#include "startd/step/Gee.h"
#include "startd/step/StartdStep.h"
#include "startd/trans/AcctEventCommand.h"
#include "startd/trans/AvailableStarterInboundTransaction.h"
#include "startd/trans/CMnotifyCommand.h"
#include "startd/trans/CompleteJobInboundCommand.h"
#include "startd/trans/DrainClassInboundTransaction.h"
#include "startd/trans/DrainInboundTransaction.h"
#include "startd/trans/ExtendWallClockLimitsInboundTransaction.h"
#include "startd/trans/FlushInboundTransaction.h"
#include "startd/trans/InitiateExecInboundCommand.h"
#include "startd/trans/JobPreemptCommand.h"
#include "startd/trans/JobResumeCommand.h"
#include "startd/trans/JobStartInboundTransaction.h"
#include "startd/trans/KillJobCommand.h"
#include "startd/trans/PassOpenSocketCommand.h"
#include "startd/trans/PurgeJobInboundTransaction.h"
#include "startd/trans/QueryJobInboundTransaction.h"
#include "startd/trans/RequestMatrixOutboundTransaction.h"
#include "startd/trans/RequestUpdateInboundTransaction.h"
#include "startd/trans/ResumeClassInboundTransaction.h"
#include "startd/trans/ResumeInboundTransaction.h"
#include "startd/trans/RgmStatCommand.h"
#include "startd/trans/RmStartdFilesInboundTransaction.h"
#include "startd/trans/SendAllAdaptersOutboundTransaction.h"
#include "startd/trans/SendContextOutboundTransaction.h"
#include "startd/trans/SendGangSchedulingMatrixIn.h"
#include "startd/trans/SendJobStepInboundTransaction.h"
#include "startd/trans/StartdCkpt.h"
#include "startd/trans/StartdShutdownOutboundTransaction.h"
#include "startd/trans/StarterNoticeInboundTransaction.h"
#include "startd/trans/StatusUpdateInboundTransaction.h"
#include "startd/trans/StepLimitCommand.h"
#include "startd/trans/SuspendInboundTransaction.h"
#include "startd/trans/VacateJobCommand.h"
#include "startd/trans/VerifyActiveInboundTransaction.h"
#include "startd/trans/VerifyJobCommand.h"
#include "startd/trans/XEventCommand.h"
#include "starter/StepContainer.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvError.h"
#include "thread/ControlMutex.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"
#include "util/SimpleVector.h"
#include "util/zvversion.h"

extern char **environ;

Startd *Startd::theStartd = nullptr;
const char *const Startd::DefaultPath = "PATH=/bin:/usr/bin:/usr/ucb:/etc:/usr/etc";

namespace {

const char *const STARTD_NAME = "Zelva_startd";

// The daemon's inbound transactions, in the order they are registered.
struct Entry {
    int number;
    const char *name;
    CommandTable::Driver driver = &NotBuiltDriver<-1>::run;
};
// The number is what an inbound transaction is looked up by, so it must stay unique in this table.
// Two numbers may share a driver, as 111 and 112 do.
const Entry TABLE[] = {
    {28, "XEvent", &CommandDriver<XEventCommand>::run},
    {3, "JobStart", &CommandDriver<JobStartInboundTransaction>::run},
    {64, "InitiateExec", &CommandDriver<InitiateExecInboundCommand>::run},
    {55, "VerifyJob", &CommandDriver<VerifyJobCommand>::run},
    {56, "VacateJob", &CommandDriver<VacateJobCommand>::run},
    {53, "KillJob", &CommandDriver<KillJobCommand>::run},
    {45, "DrainStartd", &CommandDriver<DrainInboundTransaction>::run},
    {85, "DrainClass", &CommandDriver<DrainClassInboundTransaction>::run},
    {47, "FlushStartd", &CommandDriver<FlushInboundTransaction>::run},
    {48, "SuspendStartd", &CommandDriver<SuspendInboundTransaction>::run},
    {46, "ResumeStartd", &CommandDriver<ResumeInboundTransaction>::run},
    {86, "ResumeClass", &CommandDriver<ResumeClassInboundTransaction>::run},
    {76, "PassOpenSocketStartd", &CommandDriver<PassOpenSocketCommand>::run},
    {130, "SpawnParallelTaskManager", &CommandDriver<SpawnParallelTaskManagerInboundTransaction>::run},
    {61, "AcctEventStartd", &CommandDriver<AcctEventCommand>::run},
    {67, "CMnotifyStartd", &CommandDriver<CMnotifyCommand>::run},
    {82, "DaemonInfoCmd", &CommandDriver<DaemonInfoCommand>::run},
    {88, "SendJobStepCmd", &CommandDriver<SendJobStepInboundTransaction>::run},
    {129, "AvailableStarterCmd", &CommandDriver<AvailableStarterInboundTransaction>::run},
    {63, "JobStatus", &CommandDriver<StatusUpdateInboundTransaction>::run},
    {89, "CompleteJob", &CommandDriver<CompleteJobInboundCommand>::run},
    {90, "StepLimitCmd", &CommandDriver<StepLimitCommand>::run},
    {80, "SendContextCmd", &CommandDriver<RequestUpdateInboundTransaction>::run},
    {50, "VerifyStartdCmd", &CommandDriver<VerifyActiveInboundTransaction>::run},
    {16, "PurgeJobCmd", &CommandDriver<PurgeJobInboundTransaction>::run},
    {17, "RmStartdFilesTx", &CommandDriver<RmStartdFilesInboundTransaction>::run},
    {106, "CancelGangSchedulingMatrixCmd", &CommandDriver<CancelGangSchedulingMatrixIn>::run},
    {104, "DeliverGangSchedulingMatrixCmd", &CommandDriver<DeliverGangSchedulingMatrixIn>::run},
    {105, "DeliverGangSchedulingMatrixListCmd", &CommandDriver<DeliverGangSchedulingMatrixListIn>::run},
    {92, "SwitchTableFailureCmd", &CommandDriver<SwitchTableFailureInboundTransaction>::run},
    {95, "JobPreempt", &CommandDriver<JobPreemptCommand>::run},
    {96, "JobResume", &CommandDriver<JobResumeCommand>::run},
    {93, "CkptUpdate", &CommandDriver<StartdCkptUpdateInboundTransaction>::run},
    {94, "CkptOrder", &CommandDriver<StartdCkptOrderInboundTransaction>::run},
    {97, "QueryRgmStatCmd", &CommandDriver<RgmStatCommand>::run},
    {109, "SendGangSchedulingMatrixCmd", &CommandDriver<SendGangSchedulingMatrixIn>::run},
    {31, "queryJobs", &CommandDriver<QueryJobInboundTransaction>::run},
    {116, "MasterTaskStartedCmd", &CommandDriver<MasterTaskStartedInboundTransaction>::run},
    {117, "UserTasksTerminatedTx", &CommandDriver<UserTasksTerminatedInboundTransaction>::run},
    {35, "ExtendWallClockLimits", &CommandDriver<ExtendWallClockLimitsInboundTransaction>::run},
    {71, "ProtocolReset", &CommandDriver<LocalProtocolResetCommand>::run},
    {111, "ControlLogging", &CommandDriver<LogSwitchInbound>::run},
    {112, "ControlSavelogs", &CommandDriver<LogSwitchInbound>::run},
};

// The starter log takes a starter's own log in: appended, then removed. One merge at a time.
ControlMutex g_starter_log;
// A source that is missing or is a symbolic link is left alone. A short or failed write stops the
// copy and keeps the source file, so no log is removed after an incomplete append.
void mergeLogInto(const string &from, const string &into) {
    std::lock_guard<ControlMutex> g(g_starter_log);
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return;
    int out = open(into.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out >= 0) {
        char buf[65536];
        ssize_t n;
        bool ok = true;
        while (ok && (n = read(in, buf, sizeof buf)) > 0) ok = write(out, buf, static_cast<size_t>(n)) == n;
        close(out);
        if (ok) unlink(from.c_str());
    }
    close(in);
}

// A thrown configuration error ends the daemon.
[[noreturn]] void configFailed(ZvError *e) {
    // The error was thrown by pointer, so it is explained and deleted here. Since this function
    // does not return, the catch blocks that call it need no return value of their own.
    e->explain(1);
    delete e;
    Startd::quickExit(1);
}

// Milliseconds of a setting in seconds, clamped to what a timer takes.
int toMs(long long seconds) {
    // 300 seconds give 300000. The largest setting converted exactly is 2147483 seconds; from
    // 2147484 on the result is 0x7fffffff.
    long long ms = seconds * 1000;
    if (seconds > 0x7fffffffLL / 1000) ms = 0x7fffffffLL;
    return static_cast<int>(ms);
}

}  // namespace

// The three locks start at 1, which is free; compare the semaphore in shutdown(), which starts at
// 0 and so is held from the beginning.
Startd::Startd(int kind) : ZvNetProcess(kind), countLock(1, 0), shutdownLock(1, 0), badAdaptersLock(1, 0) {
    theStartd = this;
}

Startd::~Startd() {
    // The timers stop first: their actions reach the daemon through theStartd and use its members,
    // so none may still be running when those go.
    cancelAllTimers();
    if (theStartd == this) theStartd = nullptr;
}

void Startd::quickExit(int status) {
    // _exit runs no destructors or exit handlers and flushes no stdio buffers, so buffered output
    // is written out here. Threads that are still running are cut off wherever they are.
    fflush(nullptr);
    _exit(status);
}

const char *Startd::myName() { return STARTD_NAME; }

void Startd::usage() {
    dprintfx(D_NLS | D_ALWAYS | D_NLS, 0, 28, 41, "%1$s: Usage: %2$s [-f] [-v] [-d] [-c <directory>]\n",
             dprintf_command(), programName_.c_str());
    quickExit(1);
}

int Startd::initialize(int argc, char **argv) {
    programPath_ = argc > 0 && argv[0] ? argv[0] : STARTD_NAME;
    const char *slash = strrchr(programPath_.c_str(), '/');
    programName_ = slash ? slash + 1 : programPath_.c_str();
    dprintf_set_command(programName_.c_str());
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // Words that do not start with a dash are ignored. Flags cannot be combined: "-fd" is
        // longer than two characters and ends in usage(), which does not return.
        if (a[0] != '-') continue;
        if (strlen(a) > 2) usage();
        switch (a[1]) {
            case 'C':
                // The master's core-dump directory for this daemon; its starters get it too.
                if (i + 1 < argc) coreDumpDir = argv[++i];
                break;
            case 'c':
                if (i + 1 < argc) comm_dir_ = argv[++i];
                break;
            case 'd':
                drainAtStart = true;
                break;
            case 'f':
                foreground_ = true;
                break;
            case 'i':
                // The flag's value is stepped over and not used; without this the loop would read
                // it as an argument of its own.
                i++;
                break;
            case 'v':
                zv_print_version(programName_.c_str());
                fflush(stdout);
                quickExit(0);
            default:
                usage();
        }
    }
    initCommandTable();
    return 0;
}

void Startd::initCommandTable() {
    CommandTable &t = commandTable();
    // Cleared first, so that a second call rebuilds the table instead of adding every entry again.
    t.clear();
    for (const Entry &e : TABLE) t.registerCommand(e.number, e.name, e.driver);
}

// The order counts. The process becomes a subreaper before any starter can be started, and the
// allocation hooks are set before the base class reads the configuration, since init_params()
// finds its machine by a cast to StartdMachine. The execute directory is cleaned only afterwards,
// because its path comes from that configuration. Any ZvError thrown on the way ends the process
// with status 1.
int Startd::config() {
    // A starter that dies leaves its step's task to this daemon, which learns how it ended.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    Process::reapAdopted(true);
    // Every machine and step the library builds from here on is the daemon's own kind.
    Machine::_allocFcn = &StartdMachine::createStartdMachine;
    CpuManager::registerAlloc(&StartdCpuManager::allocCpuMgr);
    McmManager::registerAlloc(&StartdMcmManager::allocMcmMgr);
    Step::registerAlloc(&StartdStep::createStartdStep);
    try {
        if (ZvNetProcess::config() < 0) quickExit(1);
    } catch (ZvError *e) {
        configFailed(e);
    }
    dprintfc(D_ALWAYS, "************************************************\n");
    dprintfc(D_ALWAYS, "**          ZELVA_STARTD STARTING UP          **\n");
    dprintfc(D_ALWAYS, "************************************************\n");
    dprintfc(D_ALWAYS, "\n");
    cleanup_execute_dir();
    init_environ();
    // A core dump lands in the working directory.
    if (!coreDumpDir.empty() && chdir(coreDumpDir.c_str()) != 0)
        dprintfc(D_ALWAYS, "%s: cannot change to the core dump directory %s, errno = %d\n", myName(),
                 coreDumpDir.c_str(), errno);
    return 0;
}

void Startd::checkProgram(const char *kind, const char *what, const string &path, const char *aborting) {
    // An unset program is no error: the node then simply has no prolog or epilog to check.
    if (path.empty() || access(path.c_str(), X_OK) == 0) return;
    // Kept at once, as the calls that follow may change errno before it is printed.
    int err = errno;
    // Below a count of 2 the error is thrown, and config() or reconfig() ends the daemon with it.
    // From 2 on the daemon lives on: it drains the node and mails a notice instead.
    if (ZvConfig::global_config_count < 2)
        throw new ZvError(D_ALWAYS, 1, nullptr, "Access error for %s program, %s. errno = %d: %s, %s\n", what,
                          path.c_str(), err, strerror(err), aborting);
    dprintfc(D_ALWAYS, "Access error for %s program, %s. errno = %d: %s, draining node.\n", what,
             path.c_str(), err, strerror(err));
    // The drain gets a thread of its own, so init_params() goes on with the rest of the
    // configuration meanwhile. If no thread can be had, the daemon ends rather than keep taking
    // work with a program it cannot run.
    int rc = Thread::start(Thread::default_attrs, &Startd::drainThread, nullptr, 0, "Startd::drainStartd");
    if (rc < 0) {
        dprintfc(D_ALWAYS, "Can't start new thread to drain startd. rc = %d\n", rc);
        quickExit(1);
    }
    PrologErrorMail(kind, path);
}

void Startd::drainThread(void *) { drainStartd(); }

// An empty reason clears an earlier refusal. The text and its change bit are set under one write
// lock, so they cannot be seen apart by anyone who takes the lock.
void Startd::noteRefusal(const string &why) {
    if (!machine_) return;
    machine_->writeLock(__PRETTY_FUNCTION__);
    machine_->set_startd_refusal(why);
    // An update carries the cleared reason too.
    machine_->setChangebit(ZV_MACHINE_STARTD_REFUSAL);
    machine_->unlock(__PRETTY_FUNCTION__);
}

// Takes the central manager's answer about its scheduler and preemption types and has three
// outcomes. If they match the types in force, a refusal is lifted and a report forced. If they
// match only the configured types, which wait for a restart, the process exits to be restarted.
// Otherwise the node goes into refusal: it records the reason and updateContext() sends no more
// machine reports until a later answer matches.
void Startd::cmTypesAnswered(int cmSched, int cmPreempt) {
    const char *fn = "virtual void SendAllAdaptersOutboundTransaction::do_command()";
    // The preemption types count only under the backfill scheduler.
    auto same = [](int s1, int p1, int s2, int p2) { return s1 == s2 && (s1 != BACKFILL || p1 == p2); };
    if (same(cmSched, cmPreempt, types_.scheduler(), types_.preemption())) {
        // The exchange gives the change from refusing to accepting to one caller alone, so the
        // message and the forced update come once even when answers arrive together.
        if (refusedCm_.exchange(false)) {
            dprintfc(
                D_ALWAYS,
                "%s: The central manager's scheduler type, %s, now matches the local one; the node reports "
                "to it again.\n",
                fn, enum_to_string(static_cast<Sched_Type>(cmSched)));
            noteRefusal(string());
            if (machine_) machine_->initState();
            forceUpdate();
        }
        return;
    }
    if (types_.pending() &&
        same(cmSched, cmPreempt, types_.configuredScheduler(), types_.configuredPreemption())) {
        // The central manager runs what the configuration names now: the node takes it up by its
        // own restart. Its starters go on; the next process takes their steps up again.
        dprintfc(D_ALWAYS,
                 "%s: The central manager runs the %s scheduler that the configuration names; %s restarts to "
                 "take it up.\n",
                 fn, enum_to_string(static_cast<Sched_Type>(cmSched)), myName());
        // quickExit() goes past shutdown(), so no SIGTERM is sent to the starters.
        quickExit(ZV_EXIT_RESTART_FOR_CONFIG);
    }
    // Already refusing: the reason was logged and recorded by the first mismatch, and each further
    // answer would only repeat it.
    if (refusedCm_.exchange(true)) return;
    // Refused, not ended: a node that ends here is started again by its master and refuses again,
    // until the master's budget is gone and the machine with it.
    string why;
    if (cmSched != types_.scheduler())
        why = string::format("Central Manager scheduler type, %s, does not match local scheduler type, %s.",
                             enum_to_string(static_cast<Sched_Type>(cmSched)),
                             enum_to_string(static_cast<Sched_Type>(types_.scheduler())));
    else
        why = string::format(
            "Central Manager preempt support type, %s, does not match local preempt support type, %s.",
            preemptSupportName(cmPreempt), preemptSupportName(types_.preemption()));
    dprintfc(D_ALWAYS, "%s: %s\n", fn, why.c_str());
    // The reason goes with the record that every asking carries: the central manager shows it.
    noteRefusal(why);
    dprintfc(
        D_ALWAYS,
        "%s: The node refuses the central manager and shows as Down there; it asks again at every update "
        "interval and takes up the configured scheduler at its next start.\n",
        fn);
    if (machine_) machine_->initState();
    // No semaphore is handed over, as nobody waits for this notice; shutdown() passes one because
    // it must not exit before the notice has gone.
    if (!shuttingDown) queueCollector(new StartdShutdownOutboundTransaction(nullptr));
}

// Runs again at every reread, so each setting must replace or merge what is there. It throws a
// ZvError when the configuration cannot be read or when the starter, the release directory or,
// early on, the prolog or epilog is unusable; the caller has to catch it.
int Startd::init_params() {
    if (ZvNetProcess::init_params() < 0)
        throw new ZvError(D_ALWAYS, 1, nullptr, "Cannot read the configuration, aborting\n");
    types_.keep(myName());
    const ZvCluster *c = ZvConfig::this_cluster;
    switchTableErrorAction = c ? c->action_on_switch_table_error : string();
    dprintfc(D_STARTD, "ACTION_ON_SWITCH_TABLE_ERROR = %s\n", switchTableErrorAction.c_str());
    if (c) {
        streamPort_ = c->startd_stream_port;
        dgramPort_ = c->startd_dgram_port;
    }
    machineFactor = getMachineFactor();
    // Looked up once and kept for the life of the daemon. The cast gives null if the record was
    // built as another kind of machine, which is why the users of machine_ test it.
    if (!machine_) {
        ZvMachine *m = Machine::get_machine(ZvConfig::localHostName().c_str());
        machine_ = dynamic_cast<StartdMachine *>(m);
        if (!machine_)
            dprintfc(D_ALWAYS, "%s: no machine record of its own for %s\n", myName(),
                     ZvConfig::localHostName().c_str());
    }
    ZvMachineConfig *mc = ZvConfig::localMachine();
    static std::once_flag containers;
    // Logged once per process: later rereads come through here again but skip the report.
    std::call_once(containers, [mc] {
        dprintfc(D_ALWAYS, "Step containers on this node: %s; STEP_CONTAINER = %s.\n",
                 StepContainer::nodeReport().c_str(), mc ? mc->step_container.c_str() : "auto");
    });
    string starter = mc ? mc->starter : string();
    {
        // The lock covers just the assignment; starterProgram() may be copying the string in
        // another thread.
        std::lock_guard<std::mutex> g(starterPathLock_);
        starterPath_ = starter;
    }
    if (starter.empty())
        throw new ZvError(D_ALWAYS, 1, nullptr, "No Starter executable specified in config file, aborting\n");
    if (!mc || mc->release_dir.empty())
        throw new ZvError(D_ALWAYS, 1, nullptr, "RELEASEDIR not specified in config file, aborting\n");
    checkProgram("job_prolog", "prolog", mc->job_prolog, "aborting.");
    checkProgram("job_epilog", "epilog", mc->job_epilog, "aborting");
    init_execute();
    terminatedDir = mc->execute_dir + "/terminated";
    int pre = mc->prestarted_starters;
    // The default is put in before the cap: -2 becomes 1, and with a maximum of 0 starters that 1
    // becomes 0. A negative maximum sets no cap.
    if (pre < 0) {
        dprintfc(D_ALWAYS, "Prestarted_starters value can't be negative( %d). The default(1) is used.\n",
                 pre);
        pre = 1;
    }
    if (mc->max_starters >= 0 && pre > mc->max_starters) {
        dprintfc(D_ALWAYS,
                 "Prestarted_starters value( %d) can't be more the Max_starters( %d). Prestarted_starters "
                 "are set to "
                 "Max_starters( %d).\n",
                 pre, mc->max_starters, mc->max_starters);
        pre = mc->max_starters;
    }
    prestartedStarters = pre;
    if (machine_) {
        // The run policy in force is the configured one; the starters in use carry over.
        machine_->writeLock(__PRETTY_FUNCTION__);
        // The new policy is built from the configuration alone and then given the running state of
        // the old one. The write lock is held until the policy, features, CPUs and adapters are
        // all in place, so a reader holding the lock sees either the old set or the new one.
        ZvRunpolicy *old = machine_->currentRunpolicy();
        ZvRunpolicy *rp = new ZvRunpolicy();
        rp->max_starters(mc->max_starters);
        rp->prestarted(prestartedStarters);
        rp->start_expr(mc->start_text);
        rp->suspend_expr(mc->suspend_text);
        rp->continue_expr(mc->continue_text);
        rp->vacate_expr(mc->vacate_text);
        rp->kill_expr(mc->kill_text);
        for (const RunClassConfig &c : mc->run_classes) {
            ZvRunclass *rc = new ZvRunclass(c.name, c.count);
            ZvRunclass *was = old ? old->get_runclass(c.name) : nullptr;
            if (was) {
                // A drained class stays drained across a reconfiguration.
                if (was->drained()) rc->flags(rc->flags() | ZvRunclass::DRAINED);
                // The steps already running in the class keep their places. Without this a reread
                // would show the class as empty and let in more steps than it allows.
                rc->inUse(was->inUse());
                rc->stepIds() = was->stepIds();
            }
            rp->add_runclass(rc);
        }
        // Classes of steps still here that the configuration no longer lists stay until they leave.
        for (int i = 0; old && i < old->runclassCount(); i++) {
            ZvRunclass *was = old->runclass(i);
            // Skips classes with no steps and those already merged above. A class that is no
            // longer listed but has two steps here is added with a count of 0 and 2 in use: it can
            // be counted down as they leave, but offers no place.
            if (!was || was->inUse() == 0 || rp->get_runclass(was->name())) continue;
            ZvRunclass *rc = new ZvRunclass(was->name(), 0);
            rc->flags(ZvRunclass::UNLISTED);
            rc->inUse(was->inUse());
            rc->stepIds() = was->stepIds();
            rp->add_runclass(rc);
        }
        // On the very first pass there is no old policy and the count starts from 0.
        rp->startersInUse(old ? old->startersInUse() : 0);
        machine_->setCurrentRunpolicy(rp);
        // Merged: the policy replaced goes, and with it every policy before it (each re-read
        // would keep one more linked otherwise).
        rp->previous(nullptr);
        // The configured features travel in the reports: requirements are matched on them.
        Vector<string> features(0, 5);
        for (int i = 0; i < mc->features.size(); i++) features.insert(mc->features[i]);
        Element *fe = Element::allocate_array(features);
        machine_->set_feature_list(fe);
        fe->deallocate();
        // Requirements on Arch and OpSys are matched on these.
        machine_->setPlatform();
        // The CPUs, modules and adapters the node offers, and how it binds tasks to CPUs.
        machine_->numaRoot = mc->numa_node_root;
        machine_->evaluateCPU();
        machine_->evaluateMCM();
        machine_->setRSetSupport(mc->rset_support);
        machine_->setAdapters(mc->adapter_stanzas);
        machine_->unlock(__PRETTY_FUNCTION__);
        machine_->initState();
        machine_->reset();
    }
    return 0;
}

// Builds a new environment array whose search path also covers /etc and /usr/etc, for this process
// and the children that inherit it. "PATH=/bin" becomes "PATH=/bin:/etc:/usr/etc"; with no such
// entry DefaultPath is added.
void Startd::init_environ() {
    std::vector<char *> env;
    bool path = false;
    for (char **e = environ; e && *e; e++) {
        if (strncmp(*e, "PATH", 4) == 0) {
            path = true;
            string s = string::format("%s:/etc:/usr/etc", *e);
            env.push_back(strdup(s.c_str()));
        } else {
            env.push_back(*e);
        }
    }
    if (!path) env.push_back(const_cast<char *>(DefaultPath));
    // calloc leaves the slots behind the copied entries null, and the first of them ends the
    // array, as readers of environ expect.
    char **fresh = static_cast<char **>(calloc(env.size() + 26, sizeof(char *)));
    // Without memory the old environment simply stays in force.
    if (!fresh) return;
    for (size_t i = 0; i < env.size(); i++) fresh[i] = env[i];
    // The old array and the entries it shares with the new one stay: other code may hold them.
    environ = fresh;
    dprintfc(D_FULLDEBUG, "New environment\n");
    for (char **e = environ; *e; e++) dprintfc(D_FULLDEBUG, "%s\n", *e);
}

// The handleSig... methods below say what each of these four does: two end the process at once,
// SIGTERM shuts down in order and SIGHUP rereads the configuration.
int Startd::set_sigs() {
    registerSignal(SIGINT);
    registerSignal(SIGHUP);
    registerSignal(SIGTERM);
    registerSignal(SIGQUIT);
    if (Thread::origin_thread) Thread::origin_thread->take_signal(SIGPIPE);
    return 0;
}

// Brings the node into service, and the order is the point. Old steps are rebuilt and finished
// ones reported before the sockets listen, so no order can arrive for a step that is not yet in
// the table. The timers start before listening too, the prestarted starters after it. The rebuilt
// steps are checked last, with the ids noted before new ones could join them.
int Startd::startThreads() {
    // The steps of the last run are taken up before any order can arrive.
    std::vector<string> rebuild;
    // The swap empties the member, so the list that cleanup_execute_dir() gathered is worked
    // through once.
    rebuild.swap(rebuildAtStart);
    std::vector<StartdStep::TakeOverPing> pings;
    for (const string &f : rebuild) starterTable.reconstruct_step(f, pings);
    // The waits come after all steps have been started on their rebuild, so one slow starter does
    // not hold back the rebuild of the next step.
    for (StartdStep::TakeOverPing &p : pings) p.wait();
    std::vector<string> rebuilt = starterTable.stepIds();
    check_terminated_dir(true);
    // Containers whose starter died with a daemon before this one and whose step is gone.
    string exec = executeDir();
    // A step still counts as held if it is in the starter table or has a status file in the
    // execute or the terminated directory; its container is then left alone. getEntry() hands out
    // a reference, which must be given back before returning.
    auto held = [&](const std::string &step) {
        if (StartdStep *s = starterTable.getEntry(string(step.c_str()))) {
            s->relRef(__PRETTY_FUNCTION__);
            return true;
        }
        for (const string &d : {exec, terminatedDir})
            if (access((std::string(d.c_str()) + "/" + StatusFile::PREFIX + "." + step).c_str(), F_OK) == 0)
                return true;
        return false;
    };
    ZvMachineConfig *mc = ZvConfig::localMachine();
    string me = mc ? mc->name : ZvConfig::localHostName();
    for (auto &r : StepContainer::removeLeftovers(me.c_str(), held))
        dprintfc(D_ALWAYS,
                 "Removed the empty step container %s of step %s, which this node no longer holds.\n",
                 r.first.c_str(), r.second.c_str());
    sendAllAdapters();
    init_wakeup_timers();
    // With the count at 0 the first pass of the context timer sends a report right away instead of
    // waiting for a full round of polls.
    pollCount = 0;
    if (!shuttingDown) contextTimer.wakeup();
    // Timer and queue threads run already: the process ends without tearing them down.
    if (startStreamConnectionThread() < 0 || startUnixConnectionThread() < 0 ||
        startUnixDgramConnectThread() < 0) {
        dprintfc(D_ALWAYS, "%s: cannot listen on its port or sockets; exiting\n", myName());
        quickExit(1);
    }
    starterTable.startPrestartersThread();
    // Under the gang scheduler the node switches its steps by the central manager's matrices,
    // which it asks for at once rather than wait for the next push.
    const ZvCluster *cl = ZvConfig::this_cluster;
    if (cl && cl->schedulerType() == GANG) {
        gangExecutor = Gee::get();
        queueNegotiator(new RequestMatrixOutboundTransaction(3));
    }
    Thread::synchronize();
    starterTable.checkRebuilt(rebuilt);
    // -d: drained once the daemon serves, so the drain's own report is not lost.
    if (drainAtStart) drainStartd();
    return 0;
}

int Startd::netprocessStreamPort() { return streamPort_; }

int Startd::netprocessDgramPort() { return dgramPort_; }

const string &Startd::commDirectory() { return ZvNetProcess::commDirectory(); }

// Returns a copy made under the lock, because a reread may replace the path while a starter is
// being launched.
string Startd::starterProgram() const {
    std::lock_guard<std::mutex> g(starterPathLock_);
    return starterPath_;
}

const char *Startd::netprocessUnixPath() {
    // Built on the first call and then kept. The pointer handed out belongs to the member string,
    // so it stays good as long as that string is not changed.
    if (unixStreamPath.empty()) unixStreamPath = commDirectory() + "/" + StartdUnixStreamFileName;
    return unixStreamPath.c_str();
}

const char *Startd::netprocessUnixDgramPath() {
    if (unixDgramPath.empty()) unixDgramPath = commDirectory() + "/" + StartdUnixDgramFileName;
    return unixDgramPath.c_str();
}

// Sets the intervals from the configuration, at the start and after every reread. A polling
// interval of 0 or less becomes 5 seconds, an accounting interval of 0 or less 300 seconds. The
// values are worked out and logged first; only setting the timers needs shutdownLock.
void Startd::init_wakeup_timers() {
    if (shuttingDown) return;
    const ZvCluster *c = ZvConfig::this_cluster;
    long long poll = c ? c->polling_frequency : 0;
    int pollMs = toMs(poll);
    if (poll <= 0) {
        dprintfc(D_ALWAYS, "Invalid \"%s\": %d. Using default.\n", "POLLING_FEQUENCY",
                 static_cast<int>(poll));
        pollMs = 5000;
    }
    dprintfc(D_ALWAYS, "Set %s to %d\n", "POLLING_FREQENCY", pollMs / 1000);
    int ppu = c ? c->polls_per_update : 0;
    if (ppu <= 0)
        dprintfc(D_ALWAYS, "Invalid \"POLLS_PER_UPDATE\". Using default.\n");
    else
        pollsPerUpdate = ppu;
    dprintfc(D_ALWAYS, "Set %s to %d\n", "POLLS_PER_UPDATE", pollsPerUpdate.load());
    long long acct = c ? c->job_acct_q_policy : 0;
    int acctMs = toMs(acct);
    if (acct <= 0) {
        dprintfc(D_ALWAYS, "Invalid \"%s\": %d. Using default.\n", "JOB_ACCT_Q_POLICY",
                 static_cast<int>(acct));
        acctMs = 300000;
    }
    dprintfc(D_ALWAYS, "Set %s to %d\n", "JOB_ACCT_Q_POLICY", acctMs / 1000);
    long long limit = c ? c->job_limit_policy : 0;
    long long limitMs = toMs(limit);
    if (limit <= 0) {
        // 0, the default, asks for POLLING_FREQUENCY*POLLS_PER_UPDATE; only a negative value is a mistake.
        if (limit < 0)
            dprintfc(D_ALWAYS, "Invalid \"%s\": %d. Using default.\n", "JOB_LIMIT_POLICY",
                     static_cast<int>(limit));
        // 5 s between polls and 10 polls per update give 5000 * 10 = 50000 ms. The product is
        // formed in 64 bits and then capped, so large settings cannot wrap round to a negative
        // interval.
        limitMs = static_cast<long long>(pollMs) * pollsPerUpdate;
        if (limitMs > 0x7fffffffLL) limitMs = 0x7fffffffLL;
    }
    dprintfc(D_ALWAYS, "Set %s to %d\n", "JOB_LIMIT_POLICY", static_cast<int>(limitMs / 1000));
    dprintfc(D_LOCKING, "LOCK: (%s) Attempting to lock %s for write.  Current state is %s, %d shared locks\n",
             __PRETTY_FUNCTION__, "shutdown_lock", shutdownLock.state(), shutdownLock.sharedLocks());
    shutdownLock.p();
    dprintfc(D_LOCKING, "%s : Got %s write lock.  state = %s, %d shared locks\n", __PRETTY_FUNCTION__,
             "shutdown_lock", shutdownLock.state(), shutdownLock.sharedLocks());
    // shutdown() sets the flag while holding this lock. Testing it here under the same lock keeps
    // a late reread from starting timers again after shutdown() has cancelled them.
    if (!shuttingDown) {
        contextTimer.update_interval(pollMs);
        // The accounting pass runs only with detailed accounting; the limit pass at the shorter
        // of the two intervals, accounting on or off.
        acctTimer.update_interval(c && (c->acct_flags & ACCT_DETAIL) ? acctMs : 0);
        // With a limit interval of 50000 ms and an accounting interval of 300000 ms the pass runs
        // every 50 seconds.
        limitTimer.update_interval(static_cast<int>(limitMs < acctMs ? limitMs : acctMs));
        // Once an hour.
        terminatedJobTimer.update_interval(3600000);
    }
    dprintfc(D_LOCKING, "LOCK: (%s) Releasing lock on %s.  state = %s, %d shared locks\n",
             __PRETTY_FUNCTION__, "shutdown_lock", shutdownLock.state(), shutdownLock.sharedLocks());
    shutdownLock.v();
}

// All four timers are stopped before the first wait, so none starts a new round while another is
// being waited for. On return no timer action is running.
void Startd::cancelAllTimers() {
    contextTimer.update_interval(0);
    acctTimer.update_interval(0);
    limitTimer.update_interval(0);
    terminatedJobTimer.update_interval(0);
    contextTimer.wait_till_inactive();
    acctTimer.wait_till_inactive();
    limitTimer.wait_till_inactive();
    terminatedJobTimer.wait_till_inactive();
}

// One pass of the machine poll: measure the load, evaluate the steps, then report if the count
// says so. With 3 polls per update the count goes 0, 1, 2, 0 and the passes that find 0 report,
// which is every third one.
void Startd::updateContext() {
    if (shuttingDown) return;
    if (machine_) machine_->evaluateLoad(executeDir());
    starterTable.evaluate_situation();
    dprintfc(D_FULLDEBUG, "Exiting evaluate_situation\n");
    // The count moves on before the report is made: a report asked for meanwhile (the count set
    // back to 0 by a change of state) is made by the next pass, which the asker has woken.
    int n = pollCount.load();
    int next;
    // The exchange fails if forceUpdate() has set the count to 0 in between; n is then reloaded as
    // 0 and this very pass reports. A plain store would overwrite that 0 and lose the request.
    do {
        next = n + 1 >= pollsPerUpdate ? 0 : n + 1;
    } while (!pollCount.compare_exchange_weak(n, next));
    if (n != 0) return;
    // A node that refuses the central manager, or waits for it to run the scheduler its
    // configuration now names, asks for its types again at every update.
    if (refusedCm_ || types_.pending()) askCmAgain();
    // Waiting for a new scheduler does not stop the reports; only a refusal does.
    if (!refusedCm_) update_central_manager();
}

void Startd::cleanup_execute_dir() {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    // Emptied first so that the list holds this scan's steps alone. A directory that cannot be
    // cleaned ends the daemon.
    rebuildAtStart.clear();
    if (ExecuteDirectory(mc ? mc->execute_dir : string()).cleanup(&rebuildAtStart) < 0) quickExit(1);
}

// Works through the records of finished steps. Only at the start does it pass a list for the fresh
// ones; with a null pointer they are left out and just the stale ones are handled.
void Startd::check_terminated_dir(bool atStart) {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    std::vector<string> stale, fresh;
    if (ExecuteDirectory(mc ? mc->execute_dir : string())
            .checkTerminated(&stale, atStart ? &fresh : nullptr) < 0) {
        dprintfc(D_ALWAYS, "Cannot open terminated dir, %s, errno = %d. Exiting.\n", terminatedDir.c_str(),
                 errno);
        quickExit(1);
    }
    for (const string &p : stale) reconstruct_terminated_step(p);
    // A record stays until the job queue daemon has the end; the report of the last run may have
    // died with it, and nothing else would send it before the hourly pass.
    for (const string &p : fresh) {
        dprintfc(D_ALWAYS, "JOB_STATUS: Reporting the end kept in %s again.\n", p.c_str());
        // The second argument keeps a fresh record that cannot be read, where failedRecovery()
        // would otherwise be called and its files deleted.
        reconstruct_terminated_step(p, true);
    }
}

// Rebuilds a finished step from its file just long enough to report its end, and returns 1 if that
// was done. A record that is unreadable or not in a terminated state gives 0 and, unless
// keepUnread is set, is given up together with its status files.
int Startd::reconstruct_terminated_step(const string &path, bool keepUnread) {
    const char *fn = "int Startd::reconstruct_terminated_step(char*)";
    StartdStep *step = new StartdStep(StartdStep::STEP_FLAG_TERMINATED_RECORD);
    int ok = step->reconstruct(path, terminatedDir);
    // Without a job the object was never completed, so it is deleted directly; past this point it
    // is let go through its reference count.
    if (!step->job()) {
        delete step;
        return 0;
    }
    int answer = 0;
    if (ok == 1 && step->isTerminated()) {
        // The step's starter is gone. Clearing the pid keeps the status handling from taking a
        // number that may by now belong to another process for that starter.
        step->starterPid = 0;
        step->statusLockP(fn);
        step->processStatus();
        step->statusLockV(fn);
        answer = 1;
    } else if (!keepUnread) {
        string id = step->id();
        step->failedRecovery();
        delete_status_files(id);
    }
    step->detachFiles();
    step->relRef(fn);
    return answer;
}

// Takes ownership of the id string: the caller must have allocated it with new and must not use it
// again. It is deleted even when there is no daemon to ask.
void Startd::removeJob(void *stepId) {
    string *id = static_cast<string *>(stepId);
    if (theStartd) theStartd->starterTable.terminate_job(0, *id);
    delete id;
}

string Startd::executeDir() const {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    return mc ? mc->execute_dir : string();
}

void Startd::handleIOerror(const char *where) {
    dprintfc(D_ALWAYS, "%s: cannot write in the execute directory %s (%s), draining the node\n", myName(),
             executeDir().c_str(), where);
    // The mail goes out for the first failure only, while every failure starts the drain again.
    if (!ioErrorHandled) {
        ioErrorHandled = 1;
        ioErrorMail();
    }
    int rc = Thread::start(Thread::default_attrs, &Startd::drainThread, nullptr, 0, "Startd::drainStartd");
    if (rc < 0) {
        dprintfc(D_ALWAYS, "Can't start new thread to drain startd. rc = %d\n", rc);
        quickExit(1);
    }
}

void Startd::incrJobCount(int stateCode) {
    // Counted in this order: started, completed, removed, vacated, rejected, suspended.
    const int codes[6] = {Status::PENDING, Status::COMPLETED, Status::REMOVED,
                          Status::VACATED, Status::REJECTED,  Status::SUSPENDED};
    int i = -1;
    for (int k = 0; k < 6; k++)
        if (codes[k] == stateCode) i = k;
    // States outside the six are not counted. VACATED, for example, is found at index 3 and raises
    // the fourth counter; the search needs no lock, since the codes are constant.
    if (i < 0) return;
    countLock.p();
    jobCounts[i]++;
    countLock.v();
}

// Answers a request for performance figures with a plain list of numbers. Nothing in the list
// names them, so their order is all that tells them apart: adding or moving a count here shifts
// the meaning of those behind it. The return value is 1 only if both the data and the end of the
// record were sent.
int Startd::performanceDataRequest(ZvStream &s) {
    StartdPerfData *pd = StartdPerfData::allocate();
    TransActionCounter total;
    SimpleVector<ZvMachine *> ms;
    Machine::machineList(ms);
    for (int i = 0; i < ms.size(); i++)
        if (TransActionCounter *c = ms[i]->transactionCounter()) c->accumData(total);
    // The starter table's four counts first, then the job counts, then the transaction counts.
    starterTable.setCurrentJobCounts(*pd);
    // Taken shared: several requests may read the counts at once, but incrJobCount() has to wait.
    countLock.pr();
    for (int v : jobCounts) pd->counts.insert(v);
    countLock.v();
    for (int type : {TransActionCounter::TOTAL_CONNECTIONS, TransActionCounter::FAILED_CONNECTIONS,
                     TransActionCounter::TOTAL_OUT, TransActionCounter::FAILED_OUT,
                     TransActionCounter::TOTAL_IN, TransActionCounter::FAILED_IN})
        pd->counts.insert(total.getCount(type));
    s.encode();
    int r = Element::route_encode(s, pd) && s.endofrecord(true) ? 1 : 0;
    zv_release_element(pd);
    return r;
}

void Startd::earlyReport() {
    // Unlike forceUpdate(), this leaves pollCount alone: the pass runs early, but it reports only
    // if the count stands at 0.
    if (!shuttingDown) contextTimer.wakeup();
}

// Moves the log of an ended starter into the common one. For pid 4711 it takes base.4711.old first
// and then base.4711, so the older lines come first in the merged file. Without a configured log
// or a valid pid there is nothing to do.
void Startd::clean_starter_log(int pid) {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    string base = mc ? mc->log("STARTER").file : string();
    if (base.empty() || pid <= 0) return;
    for (const char *suffix : {".old", ""}) {
        string path = string::format("%s.%d%s", base.c_str(), pid, suffix);
        // The current log gets ten tries with 100 ms between them, at most 0.9 s of waiting, as it
        // may appear late. The .old file exists only after a rollover, so one look is enough.
        int tries = *suffix ? 1 : 10;
        bool found = false;
        for (int i = 0; i < tries && !found; i++) {
            if (i > 0) ZvClock::sleep_ms(100);
            found = access(path.c_str(), F_OK) == 0;
            if (!found)
                dprintfc(D_FULLDEBUG, "Log file %s does not exist, cannot merge with %s. Retry count = %d\n",
                         path.c_str(), base.c_str(), i + 1);
        }
        if (!found) continue;
        dprintfc(D_FULLDEBUG, "Initiating merge of starter log %s with %s.\n", path.c_str(), base.c_str());
        mergeLogInto(path, base);
    }
}

void Startd::cleanup_dir(const string &path, int uid) {
    dprintfc(D_ALWAYS, "Cleanup_dir: Job %s Removing directory.\n", path.c_str());
    (void)uid;
    // Always as the directory's owner, with no link followed.
    ExecuteDirectory::cleanupPath(path, true);
}

// Returns false if the text does not parse or cannot be evaluated for this machine and step, and
// value is then left untouched, so the caller's preset stays. The parsed expression is freed on
// both paths.
bool Startd::evaluateMachineBool(const string &text, StartdMachine *m, StartdStep *step, int &value) {
    Expr *e = scan(text.c_str());
    if (!e) return false;
    int v = 0;
    int rc = evaluate_bool(e, &v, m, step);
    free_expr(e);
    if (rc != EXPR_OK) return false;
    value = v;
    return true;
}

namespace {
// One value per thread: what one thread sets cannot be seen by another, and a thread that has set
// nothing reads -1.
thread_local int t_cfgErrno = -1;
}  // namespace

void Startd::cfgErrno(int e) {
    dprintfc(D_FULLDEBUG, "setting cfgErrno() to %d\n", e);
    t_cfgErrno = e;
}

int Startd::cfgErrno() { return t_cfgErrno; }

void Startd::delete_status_files(const string &stepId) {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    ExecuteDirectory(mc ? mc->execute_dir : string()).deleteStatusFiles(stepId);
}

void Startd::update_central_manager() {
    if (!machine_ || shuttingDown) return;
    // Memory and configuration figures are brought up to date before the transaction is made, so
    // the report does not carry those of an earlier round.
    machine_->memoryRealVirtual();
    machine_->evaluateConfig();
    queueCollector(new SendContextOutboundTransaction(machine_));
}

// Takes over the caller's reference on the matrix. It is released here if there is no gang
// executor or the matrix has no schedule for this node; otherwise it goes on to the executor, and
// the caller must not release it in either case.
void Startd::newGangSchedulingMatrix(GangSchedulingMatrix *m) {
    const char *fn = "virtual void Startd::newGangSchedulingMatrix(GangSchedulingMatrix*)";
    if (!m) return;
    Gee *g = gangExecutor.load();
    if (!g) {
        dprintfc(D_ALWAYS, "%s: Gang Scheduling Matrix received by Startd but no GEE is present\n", fn);
        m->rel_ref(nullptr);
        return;
    }
    if (m->nodeCount() == 0 || !machine_ || !m->getNodeSchedule(machine_->name())) {
        dprintfc(D_ALWAYS, "%s: Gang Scheduling Matrix %d names no node or not this one; dropped\n", fn,
                 m->identifier());
        m->rel_ref(nullptr);
        return;
    }
    // The negotiator stamps a matrix with its clock: the slices line up only on synchronised clocks.
    long long skew = static_cast<long long>(m->deliveryStamp()) - ZvClock::seconds();
    // One second of difference is let pass. A matrix stamped 1000 that arrives at 1003 gives -3
    // and is logged, but it is still used. A stamp of 0 is not checked.
    if (m->deliveryStamp() > 0 && (skew > 1 || skew < -1))
        dprintfc(D_ALWAYS, "%s: matrix stamped %lld s off this node's clock; its slices will not line up\n",
                 fn, skew);
    m->localNode(machine_->name());
    dprintfc(D_FULLDEBUG, "%s: Gang Scheduling Matrix received by Startd\n", fn);
    g->newGangSchedulingMatrix(m);
}

void Startd::cancelGangSchedulingMatrix(long commit) {
    const char *fn = "virtual void Startd::cancelGangSchedulingMatrix(time_t)";
    Gee *g = gangExecutor.load();
    if (!g) {
        dprintfc(D_ALWAYS,
                 "%s: Cancel Gang Scheduling Matrix command received by Startd but no GEE is present\n", fn);
        return;
    }
    time_t t = static_cast<time_t>(commit);
    char buf[64] = "";
    struct tm tmv;
    // If the time cannot be converted the buffer stays an empty string; the cancellation itself
    // does not depend on it.
    if (localtime_r(&t, &tmv)) asctime_r(&tmv, buf);
    dprintfc(D_FULLDEBUG, "%s: Cancel Gang Scheduling Matrix command received by Startd for: %s\n", fn, buf);
    g->cancelGangSchedulingMatrix(commit);
}

void Startd::sendAllAdapters() {
    if (!machine_ || shuttingDown) return;
    queueCollector(new SendAllAdaptersOutboundTransaction(machine_));
}

void Startd::askCmAgain() {
    // The exchange stands last, so the flag is not taken when there is no machine or the daemon is
    // shutting down. Once taken, it keeps further passes from queuing a second question while the
    // first is still open.
    if (!machine_ || shuttingDown || askingCm_.exchange(true)) return;
    SendAllAdaptersOutboundTransaction *t = new SendAllAdaptersOutboundTransaction(machine_);
    t->endsAsking();
    queueCollector(t);
}

void Startd::xEvent() {
    // The time is noted before the timer is woken, so the pass that follows already sees the
    // user's activity.
    if (machine_) machine_->lastUserActivity = static_cast<int>(time(nullptr));
    if (!shuttingDown) contextTimer.wakeup();
}

void Startd::forceUpdate() {
    // Set before the wakeup: the pass that is woken must find 0, or it would poll without
    // reporting.
    pollCount = 0;
    if (!shuttingDown) contextTimer.wakeup();
}

void Startd::check_orphan() {
    // The master is gone once another process has taken us in: process 1, or a subreaper above it.
    pid_t parent = getppid();
    // If parent_pid_ is 500, a parent of 500 means all is well, while 1 or 812 means the master is
    // gone. If the recorded pid is 1 or less there is nothing to compare with, and only process 1
    // as parent counts as orphaned.
    if (shuttingDown || (parent != 1 && (parent_pid_ <= 1 || parent == parent_pid_))) return;
    dprintfc(D_ALWAYS, "%s has been orphaned! startd will shutdown.\n", myName());
    // Nobody is left to restart this node: its steps go back to be run elsewhere first.
    orphaned = true;
    // The steps are vacated before the shutdown starts, since that kills the starters. The
    // orphaned flag is set even earlier because shutdown() reads it to decide whether to wait for
    // the steps' reports.
    starterTable.vacateAll();
    sigShutdown();
}

void Startd::cmRecovery(string name, int seconds) {
    // A silence of exactly the timeout is still accepted; only a longer one is reported.
    if (seconds <= cmTimeout()) return;
    dprintfc(D_ALWAYS, "cmRecovery: CM \"%s\" timed out after %d seconds.\n", name.c_str(), seconds);
    if (!machine_) {
        dprintfc(D_ALWAYS, "cmRecovery: Unable to queue CMtimeout to %s.\n",
                 ZvConfig::localHostName().c_str());
        return;
    }
    machine_->queueStreamMaster(new CMtimeoutOutboundTransaction(name));
}

void Startd::handleSigint() {
    dprintfc(D_STARTD, "Received SIGINT.\n");
    // Ends at once without shutdown(): the starters are not signalled and the central manager gets
    // no notice.
    quickExit(1);
}

void Startd::handleSigquit() {
    dprintfc(D_STARTD, "SIGQUIT occurred, shutting down startd.\n");
    quickExit(1);
}

void Startd::handleSigterm() {
    dprintfc(D_STARTD, "Received SIGTERM, killing child processes.\n");
    sigShutdown();
}

void Startd::handleSighup() {
    dprintfc(D_STARTD, "SIGHUP occurred.\n");
    if (shuttingDown) return;
    reconfig();
    // Tested again because a shutdown may have begun while the configuration was being read.
    if (!shuttingDown) forceUpdate();
}

int Startd::reconfig() {
    try {
        return ZvNetProcess::reconfig();
    } catch (ZvError *e) {
        configFailed(e);
    }
}

// The parameters come before the timers and the starter table, as both work from the new values.
// The change bits and the adapters follow so that the central manager hears of the new
// configuration.
void Startd::do_reconfig() {
    if (shuttingDown) return;
    dprintfc(D_STARTD, "Rereading configuration files.\n");
    init_params();
    init_wakeup_timers();
    if (machine_) {
        machine_->readLock(__PRETTY_FUNCTION__);
        machine_->setChangebits();
        machine_->unlock(__PRETTY_FUNCTION__);
    }
    starterTable.post(StarterTable::POST_RECONFIG);
    sendAllAdapters();
}

// The table is drained first, the machine's state worked out from it next, and the report forced
// last, so that the report already shows the node as drained.
void Startd::drainStartd() {
    Startd *s = theStartd;
    if (!s) return;
    s->starterTable.drain();
    if (s->machine_) s->machine_->initState();
    s->forceUpdate();
}

void Startd::sigShutdown() {
    // shutdown() waits for starters and timers, so it needs a thread of its own. check_orphan()
    // calls this from the context timer's action, and shutdown() waits for that same timer to
    // become inactive: run directly, it would wait for itself.
    int rc = Thread::start(Thread::default_attrs, &Startd::startShutdown, this, 0, "Startd::startShutdown");
    if (rc < 0) {
        dprintfc(D_ALWAYS, "Cannot start new shutdown thread. rc = %d\n", rc);
        quickExit(1);
    }
}

void Startd::startShutdown(void *startd) { static_cast<Startd *>(startd)->shutdown(); }

// Ends the daemon in order: stop the starters, tell the central manager, wait for both, stop the
// timers and exit. It does not return on the path that does the work. The flag goes up before the
// starters are signalled, so the timers' passes and rereads that start later find it set and do
// nothing.
void Startd::shutdown() {
    const char *fn = "Startd::shutdown";
    dprintfc(D_LOCKING, "%s: Attempting to get shutdown lock, value = %d\n", fn, shutdownLock.value());
    shutdownLock.p();
    dprintfc(D_LOCKING, "%s: Got shutdown lock, value = %d\n", fn, shutdownLock.value());
    // A second caller waits at the lock until the starters are gone, then finds the flag set and
    // leaves the rest to the first.
    if (shuttingDown) {
        dprintfc(D_LOCKING, "%s: Releasing shutdown lock, value = %d\n", fn, shutdownLock.value());
        shutdownLock.v();
        return;
    }
    dprintfc(D_ALWAYS, "%s shutting down now.\n", myName());
    shuttingDown = 1;
    starterTable.kill_starters(SIGTERM);
    // Held from the start; transaction 27 releases it once sent or given up. It outlives this
    // call: the process ends before it could be destroyed.
    static Semaphore *sync = nullptr;
    sync = new Semaphore(0, 0);
    dprintfc(D_LOCKING,
             "LOCK: (%s) Initialized lock shutdown_sync as held exclusive.  Current state is %s, %d shared "
             "locks\n",
             fn, sync->state(), sync->sharedLocks());
    // Reports still waiting for the central manager would hold the notice back for ever.
    if (MachineQueue *q = cmQueue("collector")) q->cancelAll();
    // Zero means that the notice was not queued. Nobody would then release the semaphore, so the
    // wait further down is skipped.
    int queued = queueCollector(new StartdShutdownOutboundTransaction(sync));
    starterTable.active_starters_wait();
    dprintfc(D_LOCKING, "%s: Releasing shutdown lock, value = %d\n", fn, shutdownLock.value());
    shutdownLock.v();
    // Only after the lock is free: init_wakeup_timers() may be waiting for it, and once it gets in
    // it finds the flag set and starts nothing.
    starterTable.cleanPrestarters();
    cancelAllTimers();
    if (queued) {
        dprintfc(D_LOCKING,
                 "LOCK: (%s) Attempting to lock %s for write.  Current state is %s, %d shared locks\n", fn,
                 "shutdown_sync", sync->state(), sync->sharedLocks());
        // Blocks until the notice has been sent or given up; leaving earlier would end the process
        // with the notice still in the queue.
        sync->p();
        dprintfc(D_LOCKING, "%s : Got %s write lock.  state = %s, %d shared locks\n", fn, "shutdown_sync",
                 sync->state(), sync->sharedLocks());
        dprintfc(D_LOCKING, "LOCK: (%s) Releasing lock on %s.  state = %s, %d shared locks\n", fn,
                 "shutdown_sync", sync->state(), sync->sharedLocks());
        sync->v();
    }
    if (orphaned) {
        dprintfc(D_ALWAYS, "%s: Waiting for the steps' reports to reach their job queue daemons.\n", fn);
        // Control is given up while the queues drain, so that the threads delivering the reports
        // can run, and taken back only if this thread had it. The wait ends after 60000 ms even if
        // reports are left.
        bool had = Thread::hasControl();
        if (had) Thread::loseControl();
        bool sent = MachineQueueSet::theSet().drainAll(60000);
        if (had) Thread::gainControl();
        if (!sent) dprintfc(D_ALWAYS, "%s: Reports still undelivered after 60 seconds are given up.\n", fn);
    }
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    dprintfc(D_LOCKING, "LOCK: %s: Attempting to lock Configuration for write, (Current state is %s)\n", fn,
             cfg.state());
    // Taken and not given back: the process ends with it, so no other thread can read or change
    // the configuration from here on.
    cfg.p();
    dprintfc(D_LOCKING, "%s: Got Configuration write lock, (Current state is %s)\n", fn, cfg.state());
    ZvNetProcess::shutdown();
    dprintfc(D_ALWAYS, "Shutdown completed. Exiting now.\n");
    // Printing is switched off after the last message, so threads still running add nothing while
    // the process exits.
    if (Printer::defPrinter()) Printer::disablePrint();
    quickExit(0);
}
