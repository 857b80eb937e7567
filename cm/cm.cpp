/*
 * Runs the central negotiator process: it takes numbered commands on its ports while one thread
 * repeats dispatching cycles through the installed scheduler. The constructor registers the
 * allocators before initialize, config and startThreads can run, so shared model code builds this
 * process's own step, job and machine types. Small locks guard the record trees, the step and job
 * trees and the machine table, while the methods that move steps between queues rely on "Update
 * Queues". When a job queue daemon returns, schedd_reset marks its steps and asks for its list,
 * and verify_steps ends those still marked; schedd_down requeues its waiting steps.
 */
#include "cm.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "API_scheduler.h"
#include "ClassRec.h"
#include "GroupRec.h"
#include "QueueFault.h"
#include "Rebalance.h"
#include "UserRec.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ContextVariables.h"
#include "config/Expr.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/LogSwitchInbound.h"
#include "fwork/MachineQueueSet.h"
#include "fwork/SemaphoreConfig.h"
#include "gang/Gang.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "log/zvexcept.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "machine/cmCpuManager.h"
#include "machine/cmMcm.h"
#include "machine/cmMcmManager.h"
#include "model/core/Element.h"
#include "model/job/AdapterReq.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/ClusterResources.h"
#include "model/machine/Machine.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvResource.h"
#include "sched/AssignedQueue.h"
#include "sched/Hard.h"
#include "sched/HoldandDefer.h"
#include "sched/JobStartPreemptCollection.h"
#include "sched/RejectQueue.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "thread/Timer.h"
#include "thread/ZvClock.h"
#include "trans/CMnotifyTxOut.h"
#include "trans/CannotSendGangSchedulingMatrixIn.h"
#include "trans/CmCkptUpdateInboundTransaction.h"
#include "trans/JobCompletedCommand.h"
#include "trans/JobNewCommand.h"
#include "trans/JobNotRunCommand.h"
#include "trans/JobPreemptedInboundTransaction.h"
#include "trans/JobRejectedCommand.h"
#include "trans/JobRemovedCommand.h"
#include "trans/JobStartedCommand.h"
#include "trans/JobStartingInboundTransaction.h"
#include "trans/JobUpdateCommand.h"
#include "trans/JobVacatedCommand.h"
#include "trans/MoveJobInboundTransaction.h"
#include "trans/QueryJobs.h"
#include "trans/QueryMatrixInboundTransaction.h"
#include "trans/RemoveDuplicateRemoteJobOutboundTransaction.h"
#include "trans/RequestMatrixInboundTransaction.h"
#include "trans/ReservationSyncInboundTransaction.h"
#include "trans/ScheddInfoInboundTransaction.h"
#include "trans/ScheddResetCommand.h"
#include "trans/ScheddShutdownCommand.h"
#include "trans/SendAllJobsCommand.h"
#include "trans/SendAllReservationsOutboundTransaction.h"
#include "trans/StepLimitInboundTransaction.h"
// The machines' side: execute-node reports, machine loss and the machine and cluster queries.
#include "fwork/ProtocolResetCommand.h"
#include "machine/MonitorMachines.h"
#include "machine/ShowThreadCount.h"
#include "machine/WallClockQueue.h"
#include "reservation/ReservationQueues.h"
#include "reservation/StepBinding.h"
#include "trans/ChangeReservationInboundTransaction.h"
#include "trans/CleanMachCommand.h"
#include "trans/DaemonInfoInboundTransaction.h"
#include "trans/GetActiveScheddsInboundTransaction.h"
#include "trans/JobBindInboundTransaction.h"
#include "trans/ModifyJobInboundTransaction.h"
#include "trans/QueryClasses.h"
#include "trans/QueryClusters.h"
#include "trans/QueryMachines.h"
#include "trans/QueryReservations.h"
#include "trans/ReservationCommands.h"
#include "trans/RunSchedulerInboundTransaction.h"
#include "trans/SendAllAdaptersInboundTransaction.h"
#include "trans/StartdInfoInboundTransaction.h"
#include "trans/StartdShutdownCommand.h"
// The job control commands.
#include "trans/HoldCommand.h"
#include "trans/OrderJobCommand.h"
#include "trans/OrderUserCommand.h"
#include "trans/PreemptJobInboundTransaction.h"
#include "trans/PrioCommand.h"
#include "trans/RemoveCommand.h"
#include "trans/StartCommand.h"

cm *cm::thecm = nullptr;

namespace {

// The base classes create objects through these hooks, so what they build is already of the
// negotiator's derived type. The dynamic_cast to cmMachine in classCapacity and jobsMissing
// depends on it: a machine made any other way casts to null and is left out of the counts.
Step *allocStep() { return new cmStep(); }
Job *allocJob() { return new cmJob(); }
ZvMachine *alloccmMachine() { return new cmMachine(); }

// A macro rather than a function, so that __LINE__ is the line of the failing check and not one
// fixed place.
#define CM_FATAL(...) queueFault("cm/cm", __LINE__, string::format(__VA_ARGS__))

// The numbers the negotiator takes, and the class names of those not handled yet.
struct Entry {
    int number;
    const char *name;
    CommandTable::Driver driver;
};
// The number is what tells entries apart. Names may repeat with different drivers (19 and 23 are
// both ScheddInfo), and one driver may serve two numbers (31 and 147 both run QueryJobs, 111 and
// 112 both run LogSwitchInbound).
const Entry kTable[] = {
    {7, "JobNew", &CommandDriver<JobNewCommand>::run},
    {8, "JobRemoved", &CommandDriver<JobRemovedCommand>::run},
    {9, "JobStarted", &CommandDriver<JobStartedCommand>::run},
    {10, "JobCompleted", &CommandDriver<JobCompletedCommand>::run},
    {11, "JobRejected", &CommandDriver<JobRejectedCommand>::run},
    {12, "JobVacated", &CommandDriver<JobVacatedCommand>::run},
    {13, "JobUpdate", &CommandDriver<JobUpdateCommand>::run},
    {14, "GetActiveScheddsCmd", &CommandDriver<GetActiveScheddsInboundTransaction>::run},
    {18, "QueryClusters", &CommandDriver<QueryClusters>::run},
    {19, "ScheddInfo", &CommandDriver<ScheddInfoInboundTransaction>::run},
    {20, "StartdInfo", &CommandDriver<StartdInfoInboundTransaction>::run},
    {21, "CleanMachCmd", &CommandDriver<CleanMachCommand>::run},
    {22, "ScheddReset", &CommandDriver<ScheddResetCommand>::run},
    {23, "ScheddInfo", &CommandDriver<ScheddInfoCommand>::run},
    {24, "ScheddShutdown", &CommandDriver<ScheddShutdownCommand>::run},
    {27, "StartdShutdown", &CommandDriver<StartdShutdownCommand>::run},
    {31, "QueryJobs", &CommandDriver<QueryJobs>::run},
    {32, "QueryMachines", &CommandDriver<QueryMachines>::run},
    {35, "ModifyJob", &CommandDriver<ModifyJobInboundTransaction>::run},
    {38, "Prio", &CommandDriver<PrioCommand>::run},
    {39, "Remove", &CommandDriver<RemoveCommand>::run},
    {40, "Hold", &CommandDriver<HoldCommand>::run},
    {41, "OrderUser", &CommandDriver<OrderUserCommand>::run},
    {42, "OrderJob", &CommandDriver<OrderJobCommand>::run},
    {71, "ProtocolReset", &CommandDriver<LocalProtocolResetCommand>::run},
    {82, "DaemonInfo", &CommandDriver<DaemonInfoInboundTransaction>::run},
    {84, "Start", &CommandDriver<StartCommand>::run},
    {90, "StepLimitCmd", &CommandDriver<StepLimitInboundTransaction>::run},
    {93, "CkptUpdate", &CommandDriver<CmCkptUpdateInboundTransaction>::run},
    {95, "PreemptJob", &CommandDriver<PreemptJobInboundTransaction>::run},
    {98, "PreemptedJob", &CommandDriver<JobPreemptedInboundTransaction>::run},
    {99, "ResumedJob", &CommandDriver<JobResumedInboundTransaction>::run},
    {100, "QueryMatrix", &CommandDriver<QueryMatrixInboundTransaction>::run},
    {107, "CannotSendGangSchedulingMatrixCmd", &CommandDriver<CannotSendGangSchedulingMatrixIn>::run},
    {108, "RequestMatrixCmd", &CommandDriver<RequestMatrixInboundTransaction>::run},
    {111, "ControlLogging", &CommandDriver<LogSwitchInbound>::run},
    {112, "ControlSavelogs", &CommandDriver<LogSwitchInbound>::run},
    {114, "StartingJob", &CommandDriver<JobStartingInboundTransaction>::run},
    {119, "QueryClasses", &CommandDriver<QueryClassesInboundTransaction>::run},
    {120, "SendAllAdapters", &CommandDriver<SendAllAdaptersInboundTransaction>::run},
    {123, "MakeReservation", &CommandDriver<MakeReservationInboundTransaction>::run},
    {124, "ChangeReservation", &CommandDriver<ChangeReservationInboundTransaction>::run},
    {125, "RemoveReservation", &CommandDriver<RemoveReservationInboundTransaction>::run},
    {126, "JobBind", &CommandDriver<JobBindInboundTransaction>::run},
    {127, "QueryReservations", &CommandDriver<QueryReservationsInboundTransaction>::run},
    {132, "ReservationSync", &CommandDriver<ReservationSyncInboundTransaction>::run},
    {134, "RunScheduler", &CommandDriver<RunSchedulerInboundTransaction>::run},
    {143, "MoveJob", &CommandDriver<MoveJobInboundTransaction>::run},
    {147, "QueryJobSchedd", &CommandDriver<QueryJobs>::run},
};

}  // namespace

bool cm::PrioOrder::operator()(const cmStep *a, const cmStep *b) const { return StepPrioOrder()(a, b); }

// start_time is the origin of the grace period in jobsMissing. dispatch_timer is bound to
// negotiation_event, so a timer expiry and a tap wake the same wait, and the wait's return code
// tells them apart.
cm::cm()
    : ZvNetProcess(1),
      start_time(ZvClock::seconds()),
      queues_lock(1, 0),
      deferred(new DeferredQueue()),
      inactive(new InactiveQueue()),
      reject_queue(new RejectQueue()),
      assigned_queue(new AssignedQueue()),
      dispatch_timer(&negotiation_event) {
    thecm = this;
    // The planners' what-if clock and requirement parts are touched only under "Update Queues".
    if (LockOrder::checking())
        ResourceAmountTime::touchCheck = [](const char *who) {
            if (!LockOrder::holds(LockOrder::QUEUES)) LockOrder::unheld("the what-if spaces", who);
        };
    server_path = new ServerPath();
    wallclock_hard = new WallClockQueue(WallClockQueue::HARD);
    wallclock_soft = new WallClockQueue(WallClockQueue::SOFT);
    monitor_timer = new MonitorMachines();
    rebalance = new Rebalance();
    Step::registerAlloc(&allocStep);
    Job::registerAlloc(&allocJob);
    CpuManager::registerAlloc(&cmCpuManager::allocCpuMgr);
    McmManager::registerAlloc(&cmMcmManager::allocMcmMgr);
    ZvMcm::registerAlloc(&cmMcm::allocMcm);
    // A re-read of the configuration keeps the floating resources' use.
    ClusterResources::keep_use_across_generations = true;
    Machine::_allocFcn = &alloccmMachine;
}

cm::~cm() {
    delete scheduler;
    // Only the object that thecm points to clears it; destroying another cm leaves the current one
    // reachable.
    if (thecm == this) thecm = nullptr;
}

// Takes ownership of s: the previous scheduler is deleted here and the last one in the destructor.
// negotiationTurn calls the scheduler without a null test, so one has to be set before
// startThreads starts the negotiation thread.
void cm::setScheduler(Scheduler *s) {
    // The start/preempt collection calls back into the backfill scheduler: never the deleted one.
    JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
    col->lock("setScheduler");
    // The comparison needs the old pointer, so it comes before the delete, and the collection's
    // lock keeps its users from seeing the switch half done. If the new scheduler is not a Hard,
    // the cast gives null and the collection is left with no scheduler.
    if (col->scheduler == scheduler) col->scheduler = dynamic_cast<Hard *>(s);
    col->unlock("setScheduler");
    delete scheduler;
    scheduler = s;
}

// ---------------------------------------------------------------- process hooks

int cm::initialize(int argc, char **argv) {
    int r = ZvNetProcess::initialize(argc, argv);
    if (r < 0) return r;
    CommandTable &t = commandTable();
    for (const Entry &e : kTable) t.registerCommand(e.number, e.name, e.driver);
    return 0;
}

int cm::config() {
    int r = ZvNetProcess::config();
    if (r < 0) return r;
    dprintfx(D_ALWAYS, 0, "*************************************************\n");
    dprintfx(D_ALWAYS, 0, "***       ZELVA_NEGOTIATOR STARTING UP        ***\n");
    dprintfx(D_ALWAYS, 0, "*************************************************\n");
    dprintfx(D_ALWAYS, 0, "\n");
    // The line was written before the log was open.
    if (!scheduler_line.empty()) dprintfx(D_ALWAYS, 0, "%s", scheduler_line.c_str());
    // The favoured users this negotiator's host stored: read once, before any step arrives.
    if (!favored_read) {
        // Set before the load, so a later config call does not read the stored list again and
        // bring back a favour that was withdrawn while the negotiator ran.
        favored_read = true;
        ZvMachineConfig *mc = ZvConfig::localMachine();
        favored_users.setDirectory(mc ? mc->spool_dir : string());
        for (const std::string &n : favored_users.load())
            getUser(string(n.c_str()))->user_flags |= UserRec::USER_ORDERED;
    }
    return 0;
}

int cm::netprocessStreamPort() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c ? c->negotiator_port : 9614;
}

const char *cm::netprocessUnixPath() {
    // Built on first need and then kept. While the communication directory is still unknown
    // nothing is stored, so a later call can succeed; until then the null result makes
    // startThreads leave out the local socket.
    if (unix_path.empty() && !commDirectory().empty())
        unix_path = commDirectory() + "/zelva_negotiator_stream";
    return unix_path.empty() ? nullptr : unix_path.c_str();
}

int cm::set_sigs() {
    registerSignal(SIGINT);
    registerSignal(SIGTERM);
    registerSignal(SIGHUP);
    // SIGPIPE is blocked in every thread: a peer that went away shows as a failed write.
    return 0;
}

// The negotiator's own port is the one listener whose failure stops the start. The negotiation
// thread comes last, after the listeners and machine_settings, because its first cycle may begin
// as soon as it exists.
int cm::startThreads() {
    if (startStreamConnectionThread() < 0) {
        dprintfx(D_ALWAYS, 0, "%s: cannot listen on the negotiator port %d\n", myName(),
                 netprocessStreamPort());
        return -1;
    }
    ZvCluster *c = ZvConfig::this_cluster;
    int collector = c ? c->collector_port : 9612;
    // A port of zero or less turns this listener off, and one equal to the negotiator's port is
    // already being listened on. With no cluster configured the fallbacks are 9614 and 9612, so
    // both are opened.
    if (collector > 0 && collector != netprocessStreamPort()) startStreamConnectionThread(collector);
    if (netprocessUnixPath()) startUnixConnectionThread();
    ZvMachine *local = Machine::get_machine(ZvConfig::localHostName().c_str());
    if (local) local->queueStreamMaster(new CMnotifyTxOut());
    if (dprintf_flag_is_set(D_ACCOUNT)) (new ShowThreadCount())->update_interval(300000);
    machine_settings();
    int rc = Thread::start(Thread::default_attrs, &cm::negotiateThread, this, 1, "negotiateThread");
    // A failed start returns a negated error number, hence strerror(-rc). The code -99 skips that
    // text and gets only the shorter line below.
    if (rc < 0) {
        if (rc != -99)
            dprintfx(D_ALWAYS, 0, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n",
                     "static int Thread::start(ThreadAttrs&, void (*)(void*), void*, int, char*)",
                     Thread::active_thread_count(), strerror(-rc));
        dprintfx(D_ALWAYS, 0, "Cannot start new negotiation thread. rc = %d.\n", rc);
        // A negotiator that cannot negotiate must not look like a clean end to its master.
        fflush(nullptr);
        _exit(1);
    }
    return 0;
}

void cm::handleSigint() {
    dprintfx(D_ALWAYS, 0, "Killed by SIGINT\n");
    shutdown();
}

void cm::handleSigterm() {
    dprintfx(D_ALWAYS, 0, "Killed by SIGTERM\n");
    shutdown();
}

// The order matters: new connections stop first, then logging, then the buffers are written out,
// and only then does the process end. Nothing after a call to this runs.
void cm::shutdown() {
    ZvNetProcess::shutdown();
    stopListeners();
    // Threads still running write nothing more into a log that is being left.
    Printer::disablePrint();
    // _exit does not flush stdio buffers, so without this the last log lines, such as the one
    // naming the signal, could be lost.
    fflush(nullptr);
    // Other threads still run: the process ends here, without running static destructors under them.
    _exit(0);
}

// ---------------------------------------------------------------- negotiation loop

void cm::tapNegotiatorThread() {
    // The exchange reads and clears the request in one step. Several requests made before this
    // call therefore cause one cycle, and a request made after it is kept for the next tap.
    if (!cycle_requested.exchange(0)) return;
    dprintfx(D_NEGOTIATE, 0, "cm::tapNegotiatorThread requests NEGOTIATOR CYCLE\n");
    if (max_cycle_delay >= 1) {
        // The guard makes the test and the post one action. An event already posted is left alone,
        // since one wake-up is enough for the waiting thread to start a cycle.
        negotiation_event.guard().p();
        if (!negotiation_event.posted()) negotiation_event.do_post(1);
        negotiation_event.guard().v();
    }
}

// Thread::start takes a plain function and a void pointer, so this static method turns the pointer
// back into the object.
void cm::negotiateThread(void *process) { static_cast<cm *>(process)->startNegotiations(); }

void cm::startNegotiations() {
    for (;;) negotiationTurn();
}

bool cm::dispatchTimerArmed() const { return dispatch_timer.state() == Timer::TIMER_ARMED; }

// One cycle and the rest after it. The rest aims at max_cycle_delay seconds from the start of one
// cycle to the start of the next, lets a tap cut it short, and keeps min_cycle_delay seconds
// between the end of a cycle and the next start unless immediate work is waiting. With a maximum
// of zero or less there is no timer: the turn begins by waiting for the event.
void cm::negotiationTurn() {
    Timer &timer = dispatch_timer;
    if (max_cycle_delay <= 0) {
        negotiation_event.wait();
        negotiation_event.rearm();
    }
    Thread::nextTurn();  // each cycle reads the configuration in force as it starts
    dprintfx(D_NEGOTIATE, 0, "Dispatching.\n");
    long long S = ZvClock::seconds();
    // Orphans are looked for at most once per max_cycle_delay seconds, however often taps start
    // cycles. With a delay of 60 and cycles starting at 0, 20 and 65 seconds after the last check,
    // only the one at 65 checks again.
    if (S - last_orphan_check >= max_cycle_delay) {
        last_orphan_check = S;
        check_orphan();
    }
    scheduler->do_dispatching();
    int I = max_cycle_delay;
    if (I <= 0) return;
    long long E = ZvClock::seconds();
    // What is left of the maximum after the cycle's own run time: with a maximum of 60 and a cycle
    // that took 10 seconds, R is 50.
    long long R = I - (E - S);
    int M = min_cycle_delay;
    auto waitFor = [&](long long secs) -> int {  // 0 timed out, 1 interrupted, -1 not armed
        dprintfx(D_NEGOTIATE, 0, "Enabling dispatching timer for %d seconds.\n", static_cast<int>(secs));
        // The timer takes milliseconds in an int. The cap is 2147483 seconds, which gives
        // 2147483000 and still fits; a longer delay would overflow in the multiplication.
        int armed = timer.enable(static_cast<int>(std::min<long long>(secs, 0x7fffffff / 1000) * 1000));
        if (armed == 0 || armed == -1) return -1;
        int code = negotiation_event.wait();
        // The timer is stopped before the event is made ready again. In the other order, an expiry
        // falling between the two calls would post the fresh event and end the next wait at once.
        timer.cancel();
        negotiation_event.rearm();
        dprintfx(D_NEGOTIATE, 0, "Dispatching event wait %s.\n", code == 0 ? "timed out" : "was interrupted");
        return code == 0 ? 0 : 1;
    };
    // With a maximum of 60 and a minimum of 5, a 10 second cycle waits here for up to 50 seconds.
    // A 58 second cycle leaves R at 2, skips this wait and rests for the minimum below, so its
    // next start comes about 63 seconds after its own.
    if (R > M) {
        int w = waitFor(R);
        // A full wait has covered the minimum too, because R was greater than M. Only an
        // interrupted wait goes on to the loop.
        if (w <= 0) return;
    }
    for (;;) {
        if (immediate_count.load() > 0) return;
        // The rest is measured from E, the end of dispatching, and worked out anew after each
        // interruption. With a minimum of 5 and a tap 2 seconds after the cycle, W is 3; another
        // tap a second later leaves 2. Repeated taps so neither shorten the minimum nor extend it.
        long long W = M - (ZvClock::seconds() - E);
        if (W <= 0) return;
        int w = waitFor(W);
        if (w <= 0) return;
    }
}

// ---------------------------------------------------------------- records

// Looks name up in one of the record trees, making the record on first use.
template <class Rec>
static Rec *getOrMake(std::mutex &lock, std::map<std::string, Rec *> &tree, const string &name,
                      const char *where) {
    std::lock_guard<std::mutex> g(lock);
    LockOrder::Mark order_mark(LockOrder::CLASSPATH, where);
    // The reference is to the tree's own slot: a missing name gets a null slot here and the next
    // line fills it. Lookup and insertion share one hold of the lock, so two threads asking for a
    // new name get the same record.
    Rec *&r = tree[name.c_str()];
    if (!r) r = new Rec(name);
    return r;
}

UserRec *cm::getUser(const string &name) { return getOrMake(records_lock, users, name, __func__); }

// Looks with find and not with [], so asking about an unknown user returns null and leaves no
// empty record in the tree.
UserRec *cm::findUser(const string &name) {
    std::lock_guard<std::mutex> g(records_lock);
    LockOrder::Mark order_mark(LockOrder::CLASSPATH, __func__);
    auto it = users.find(name.c_str());
    return it == users.end() ? nullptr : it->second;
}

GroupRec *cm::getGroup(const string &name) { return getOrMake(records_lock, groups, name, __func__); }

ClassRec *cm::getClass(const string &name) {
    std::lock_guard<std::mutex> g(records_lock);
    LockOrder::Mark order_mark(LockOrder::CLASSPATH, __func__);
    ClassRec *&r = classes[name.c_str()];
    if (!r) {
        r = new ClassRec(name);
        // This is why classes do not go through getOrMake: a new class also has to be linked to
        // others by its start and preempt rules. It happens under the lock that made the record,
        // so no other caller of getClass gets one half linked. The record is already in the tree
        // by then, since r is its slot.
        r->resolveStartClass(classes);
        ClassRec::resolvePreemptClass({r}, classes);
    }
    return r;
}

void cm::set_rescan_on(cmStep *s, cmStep *exclude) {
    if (!s)
        CM_FATAL("Invalid entry to set_rescan_on (%p %p %p).", static_cast<void *>(s),
                 static_cast<void *>(exclude), static_cast<void *>(nullptr));
    // Tested before the lock is taken, so a caller may pass the step it is working on as exclude
    // without this method touching that step's lock.
    if (s == exclude) return;
    s->contextLock();
    // Only an idle step can gain from another scan. The new stamp marks the step itself and the
    // scan flag marks its class; a step without a class record gets the stamp alone.
    if (s->state_code == Step::STATE_IDLE) {
        dprintfx(D_NEGOTIATE, 0, "Rescan needed for step %s\n", s->id().c_str());
        s->step_stamp = stampNow();
        if (s->class_rec) s->class_rec->scan = true;
    }
    s->contextUnLock();
}

// Returns the index the machine was stored at. The count and the table grow together under the
// lock, so with three slots in use the new machine gets index 3 and the count becomes 4.
int cm::addToMachineTable(cmMachine *m) {
    std::lock_guard<std::mutex> g(machine_number_lock);
    machine_table.push_back(m);
    return machine_count++;
}

// The slot is emptied and not erased, because erasing would shift the index of every later
// machine. Comparing with m keeps an outdated index from clearing another machine's slot. Emptied
// slots still count in machineCount, so a loop up to that number must accept null from machineAt.
void cm::clearMachineSlot(int index, cmMachine *m) {
    std::lock_guard<std::mutex> g(machine_number_lock);
    if (index >= 0 && index < machine_count && machine_table[static_cast<size_t>(index)] == m)
        machine_table[static_cast<size_t>(index)] = nullptr;
}

cmMachine *cm::machineAt(int index) {
    std::lock_guard<std::mutex> g(machine_number_lock);
    return index >= 0 && index < machine_count ? machine_table[index] : nullptr;
}

// Compares the object and not just the id, so another step object with the same id is turned away.
// The duplicate test comes before get_ref, which keeps it to one reference for one entry in the
// list.
void cm::scheddDownMet(cmStep *s) {
    // Only a step of the queues is set aside.
    if (findStep(s->id()) != s) return;
    if (std::find(schedd_down_met.begin(), schedd_down_met.end(), s) != schedd_down_met.end()) return;
    s->get_ref(nullptr);
    schedd_down_met.push_back(s);
}

int cm::machineCount() {
    std::lock_guard<std::mutex> g(machine_number_lock);
    return machine_count;
}

// ---------------------------------------------------------------- trees

cmStep *cm::findStep(const string &id) {
    // The lock covers the lookup alone and no reference is taken, so keeping the step alive while
    // the pointer is used is up to the caller.
    std::lock_guard<std::mutex> g(trees_lock);
    LockOrder::Mark order_mark(LockOrder::TREES, __func__);
    auto it = global_steppath.find(id.c_str());
    return it == global_steppath.end() ? nullptr : it->second;
}

cmJob *cm::findJob(const string &id) {
    std::lock_guard<std::mutex> g(trees_lock);
    LockOrder::Mark order_mark(LockOrder::TREES, __func__);
    auto it = jobpath.find(id.c_str());
    return it == jobpath.end() ? nullptr : it->second;
}

size_t cm::stepCount() {
    std::lock_guard<std::mutex> g(trees_lock);
    LockOrder::Mark order_mark(LockOrder::TREES, __func__);
    return global_steppath.size();
}

size_t cm::jobCount() {
    std::lock_guard<std::mutex> g(trees_lock);
    LockOrder::Mark order_mark(LockOrder::TREES, __func__);
    return jobpath.size();
}

// ---------------------------------------------------------------- jobs from job queue daemons

// What the step's tasks ask of a floating resource beyond the cluster's configured total: no
// release ever makes room for it.
static string floatingNeverFits(cmStep *s) {
    ZvCluster *cl = ZvConfig::this_cluster;
    if (!cl || !s->nodes) return string();
    string out;
    for (const FloatingResource &f : cl->floating_resources) {
        long long need = 0;
        UiLink<Node> *nc = nullptr;
        for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) {
            UiLink<Task> *tc = nullptr;
            for (Task *t = n->getFirstTask(tc); t; t = n->tasks->next(tc)) {
                if (t->num_tasks <= 0) continue;
                // Names and amounts are parallel arrays; the loop stops at the shorter one, so a
                // name without an amount is ignored.
                for (int i = 0; i < t->resource_names.size() && i < t->resource_amounts.size(); i++)
                    if (strcasecmp(t->resource_names[i].c_str(), f.name.c_str()) == 0 &&
                        t->resource_amounts[i] > 0) {
                        long long v = static_cast<long long>(t->resource_amounts[i]) * t->num_tasks;
                        // A node asking for no minimum number of instances still counts as one. A
                        // task asking for 2 units, with 3 tasks on a node of at least 4 instances,
                        // adds 2 * 3 * 4 = 24.
                        v *= std::max(1, n->minInstances);
                        need = v < 0 || need + v < need ? 0x7fffffffffffffffLL : need + v;
                    }
            }
        }
        // A need equal to the total still fits once everything is released. A need of 24 passes
        // with a total of 24 and is reported with a total of 20.
        if (need <= f.total) continue;
        string m;
        dprintfToBuf(m, D_NLS | D_ALWAYS, 30, 32,
                     "%1$s: 2544-881 Step %2$s can never run: it needs %3$lld of the floating resource %4$s, "
                     "and the configuration has %5$lld.\n",
                     dprintf_command(), s->id().c_str(), need, f.name.c_str(), f.total);
        out += m;
    }
    return out;
}

// For a single question: the capacity cache lives for this call only, so the machines are counted
// afresh.
string cm::neverFits(cmStep *s) {
    std::map<std::string, ClassCapacity> known;
    return neverFits(s, known);
}

// Sums up what the machines could offer a class when nothing else runs: how many machines have it,
// their initiators in all, and the most on one machine. any_class records whether any class at all
// is known, which lets neverFits tell "no machine has this class" from "no machine has reported
// yet".
cm::ClassCapacity cm::classCapacity(const string &cls) {
    // Every machine the negotiator knows, in any state, with the class's initiators its
    // configuration gives or its node last reported, within its starters.
    ClassCapacity out;
    SimpleVector<ZvMachine *> all;
    Machine::machineList(all);
    for (int i = 0; i < all.size(); i++) {
        cmMachine *m = dynamic_cast<cmMachine *>(all[i]);
        if (!m) continue;
        // A starters value of -1 means that no limit is known. The configured limit goes first,
        // and the reported one is used only if the configuration gave none.
        long long n = 0, starters = -1;
        ZvMachineConfig *mc = m->isCurrent() ? ZvConfig::machine(m->name().c_str()) : nullptr;
        // A machine without an execute-node daemon runs nothing, whatever classes it lists.
        if (mc && !mc->startd_runs_here) continue;
        if (mc) {
            for (const RunClassConfig &rc : mc->run_classes)
                if (rc.name == cls) n += rc.count;
            out.any_class = out.any_class || !mc->run_classes.empty();
            starters = mc->max_starters;
        }
        m->machineReadLock("cm::neverFits");
        out.any_class = out.any_class || !m->runclasspath.empty();
        // The larger of the configured and the reported count is taken, so that a step is not
        // refused on the lower of two figures. With 4 configured, 6 reported and 5 starters, the
        // machine offers min(6, 5) = 5.
        if (RunClassRec *r = m->find_runclass(cls.c_str())) n = std::max<long long>(n, r->max_count);
        if (starters < 0 && m->max_starters > 0) starters = m->max_starters;
        m->machineUnlock("cm::neverFits");
        if (n <= 0) continue;
        out.machines++;
        long long here = starters >= 0 ? std::min(n, starters) : n;
        out.slots += here;
        out.most = std::max(out.most, here);
    }
    return out;
}

// Returns the reason why the step cannot run even on an idle cluster, or an empty string if none
// is found. Floating resources are judged first because they depend on neither class nor machines.
// The capacity of a class is counted once and kept in known, so a caller with many steps should
// pass the same map.
string cm::neverFits(cmStep *s, std::map<std::string, ClassCapacity> &known) {
    string floating = floatingNeverFits(s);
    if (!floating.empty()) return floating;
    if (!s->class_rec || !s->nodes) return string();
    const string &cls = s->class_rec->name();
    auto it = known.find(cls.c_str());
    if (it == known.end()) it = known.emplace(cls.c_str(), classCapacity(cls)).first;
    const long long machines = it->second.machines, slots = it->second.slots;
    // Nothing is known of any machine's classes yet: no judgement.
    if (!it->second.any_class) return string();
    // Two nodes, each with at least 2 instances of 4 initiators, give need_machines 4, need_inits
    // 16 and widest 4.
    long long need_machines = 0, need_inits = 0, widest = 0;
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) {
        need_machines += n->minInstances;
        need_inits += static_cast<long long>(n->minInstances) * n->initiatorCount(0);
        widest = std::max<long long>(widest, n->initiatorCount(0));
    }
    // Packing and blocking put several instances on one machine: only the initiators bound them.
    // Each group of a task geometry takes a machine of its own.
    StepVars *sv = s->stepVars();
    bool by_machines = !sv || sv->blocking == 0;
    // Totals alone would miss this case: 4 machines with 2 initiators each have 8 in all, yet a
    // node that needs 4 on one machine fits on none of them.
    if (by_machines && widest > it->second.most) {
        string m;
        dprintfToBuf(m, D_NLS | D_ALWAYS, 30, 32,
                     "%1$s: 2544-882 Step %2$s can never run: one of its nodes needs %3$lld initiators of "
                     "class %4$s on one machine, and no machine of the configuration has more than %5$lld.\n",
                     dprintf_command(), s->id().c_str(), widest, cls.c_str(), it->second.most);
        return m;
    }
    if ((!by_machines || need_machines <= machines) && need_inits <= slots) return string();
    string m;
    if (!by_machines) {
        // Packed or blocked, the step is judged by initiators alone: its text names only them.
        string blocks =
            sv->blocking == 1 ? string("packed") : string::format("in blocks of %d", sv->blocking_factor);
        dprintfToBuf(m, D_NLS | D_ALWAYS, 30, 33,
                     "%1$s: 2544-881 Step %2$s can never run: it needs %3$lld initiators of class %4$s %5$s, "
                     "and the configuration has %6$lld initiators of that class.\n",
                     dprintf_command(), s->id().c_str(), need_inits, cls.c_str(), blocks.c_str(), slots);
        return m;
    }
    dprintfToBuf(m, D_NLS | D_ALWAYS, 30, 31,
                 "%1$s: 2544-881 Step %2$s can never run: it needs %3$lld machines and %4$lld initiators "
                 "of class %5$s, and the configuration has %6$lld machines with %7$lld initiators of that "
                 "class.\n",
                 dprintf_command(), s->id().c_str(), need_machines, need_inits, cls.c_str(), machines, slots);
    return m;
}

// Ends waiting steps that no release of resources could ever start, and tells their job queue
// daemon why. An external scheduler makes its own choice, so nothing is judged for it. The steps
// are collected first and moved afterwards, because dequeue_step would change globalwaitpath under
// the loop.
void cm::refuse_never_fitting() {
    if (!scheduler || scheduler->kind() == Scheduler::EXTERNAL) return;
    std::vector<cmStep *> refused;
    // The machines are counted once per class for the pass, not once per waiting step (with lock
    // traces on, once per step, as the traces tell it).
    std::map<std::string, ClassCapacity> known;
    const bool traced = dprintf_flag_is_set(D_LOCKING);
    for (cmStep *s : globalwaitpath) {
        // Each step is judged once. fit_checked is set even when the step fits, so later passes
        // cost little.
        if (s->fit_checked || s->state_code != Step::STATE_IDLE) continue;
        s->fit_checked = true;
        if (traced) known.clear();
        if (!neverFits(s, known).empty()) refused.push_back(s);
    }
    for (cmStep *s : refused) {
        if (traced) known.clear();
        string text = neverFits(s, known);
        dprintfx(D_ALWAYS, 0, "Step %s cannot be scheduled because of the following reasons: %s",
                 s->id().c_str(), text.c_str());
        // Added before the command is built, so the daemon receives this reason together with the
        // messages the step already carried.
        s->negotiator_messages += text;
        if (s->schedd_machine) {
            s->schedd_machine->queueTransaction(
                "schedd", 0, new JobNotRunCommand(s->id(), s->negotiator_messages), SOCKET_STREAM);
            dprintfx(D_ALWAYS, 0,
                     "Sent JobNotRunCommand to schedd on %s for step %s that cannot be scheduled.\n",
                     s->schedd_machine->name().c_str(), s->id().c_str());
        }
        // The step leaves the queues while its state is still idle and enters again as NOTRUN.
        // Changing the state first would have dequeue_step look at a state the step was not queued
        // under.
        dequeue_step(s);
        s->changeState(Step::STATE_NOTRUN);
        enqueue_step(s);
    }
}

// Lists the machines whose job queue daemon has not yet sent its jobs again. An empty list means
// JOBS_IN at any time; otherwise the answer is JOBS_STARTING during the first kJobsResentSeconds
// after the start and JOBS_MISSING from then on.
int cm::jobsMissing(std::vector<std::string> &which) {
    which.clear();
    SimpleVector<ZvMachine *> all;
    Machine::machineList(all);
    for (int i = 0; i < all.size(); i++) {
        cmMachine *m = dynamic_cast<cmMachine *>(all[i]);
        ZvMachineConfig *mc = m && m->isCurrent() ? ZvConfig::machine(m->name().c_str()) : nullptr;
        // A fenced daemon's jobs are never taken: none is waited for.
        if (!mc || !mc->schedd_runs_here || mc->schedd_fenced) continue;
        m->machineReadLock("cm::jobsMissing");
        bool in = m->has(cmMachine::JOBS_RESENT);
        m->machineUnlock("cm::jobsMissing");
        if (!in) which.push_back(m->name().c_str());
    }
    if (which.empty()) return JOBS_IN;
    return ZvClock::seconds() - start_time < kJobsResentSeconds ? JOBS_STARTING : JOBS_MISSING;
}

// The caller holds "Update Queues" and the machine's lock.
void cm::schedd_reset(cmMachine *m) {
    m->time_stamp(static_cast<int>(ZvClock::seconds()));
    m->schedd_state(0);
    m->set_connected(1);
    if (!m->scheddUp()) dprintfx(D_ALWAYS, 0, "Schedd on machine %s is up\n", m->name().c_str());
    m->set(cmMachine::SCHEDD_UP, true);
    // Orders that found it away wait out a back-off that grew meanwhile: they go now.
    MachineQueueSet::theSet().retryNow(m, "schedd");
    // One list at a time: while a request is active the steps are not marked again, as that would
    // put VERIFY back on steps that had already lost it.
    if (m->cm_flags & cmMachine::SENDALL_ACTIVE) {
        dprintfx(D_ALWAYS, 0,
                 "New Send All Command not queued for machine %s because one is already active.\n",
                 m->name().c_str());
    } else {
        m->set(cmMachine::SENDALL_ACTIVE, true);
        // The marks go on before the request is queued, so the answer cannot arrive ahead of them.
        // A step that still carries the mark when verify_steps runs is ended.
        for (cmStep *s : m->schedd_steps) s->cm_flags |= cmStep::VERIFY;
        m->queueTransaction("schedd", 0, new SendAllJobsCommand(m), SOCKET_STREAM);
    }
    int version = m->getLastKnownVersion();
    // An unknown version, given as a negative number, is not taken for an old one: 89 is skipped,
    // while 90 and -1 both get the reservations.
    if (version >= 0 && version < 90)
        dprintfx(D_ALWAYS, 0, "SendAllReservations will not be sent to backlevel Schedd on %s.\n",
                 m->name().c_str());
    else
        m->queueTransaction("schedd", 0, new SendAllReservationsOutboundTransaction(), SOCKET_STREAM);
}

// The caller holds "Update Queues" and the machine's lock; the machine's lock is given up while the
// daemon's steps move between queues (steps are locked under the queues, never under a machine)
// and held again on return.
void cm::schedd_down(cmMachine *m) {
    const char *who = "void cmMachine::schedd_down()";
    m->time_stamp(static_cast<int>(ZvClock::seconds()));
    m->set_connected(0);
    // A daemon already known to be down has had its steps moved, so a repeated report only renews
    // the time stamp and the connection mark.
    if (!m->scheddUp()) return;
    dprintfx(D_ALWAYS, 0, "Schedd on machine %s is down\n", m->name().c_str());
    m->set(cmMachine::SCHEDD_UP, false);
    m->schedd_state(7);
    if (dprintf_flag_is_set(D_QUEUE)) {
        dprintfx(D_QUEUE, 0, "User and group queues before remove from system queues\n");
        show_queues_usergroup();
    }
    m->machineUnlock(who);
    // The daemon's step set is guarded by "Update Queues", held throughout.
    std::vector<cmStep *> steps(m->schedd_steps.begin(), m->schedd_steps.end());
    // The loop runs over a copy, since taking a step out of the queues and putting it back may
    // change the daemon's own set.
    for (cmStep *s : steps) {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
        // Set on every step of the daemon, also on those that stay where they are, and before
        // enqueue_step, which needs it to set a waiting step aside.
        s->step_flags |= Step::SCHEDD_DOWN;
        int st = s->state_code;
        // Steps that hold machines stay where they are; counted waiting ones leave the waiting
        // trees (the idle entry sets them aside).
        if (!(s->cm_flags & cmStep::QUEUED_STEP) || st == Step::STATE_PENDING || st == Step::STATE_STARTING ||
            st == Step::STATE_RUNNING || st == Step::STATE_VACATE_PENDING) {
            s->contextUnLock();
            dprintfx(D_FULLDEBUG, 0, "Schedd is down for step %s, but no need to requeue step.\n",
                     s->id().c_str());
            continue;
        }
        dprintfx(D_FULLDEBUG, 0, "Moving step %s because schedd is down.\n", s->id().c_str());
        // The step's lock is held over both calls, so whoever locks the step next does not find it
        // between queues.
        dequeue_step(s);
        enqueue_step(s);
        s->contextUnLock();
    }
    if (dprintf_flag_is_set(D_QUEUE)) {
        dprintfx(D_QUEUE, 0, "User and group queues after remove from system queues\n");
        show_queues_usergroup();
    }
    // Taken again because the caller entered with this lock held and will release it itself.
    m->machineLock(who);
}

// Ends the steps that kept the VERIFY mark from schedd_reset: the daemon's list did not account
// for them. They are gathered first because requeueing may change schedd_steps during the walk.
void cm::verify_steps(cmMachine *m) {
    std::vector<cmStep *> gone;
    for (cmStep *s : m->schedd_steps)
        if (s->cm_flags & cmStep::VERIFY) gone.push_back(s);
    for (cmStep *s : gone) {
        dprintfx(D_ALWAYS, 0, "Step %s is no longer known to the schedd on %s; it is terminated.\n",
                 s->id().c_str(), m->name().c_str());
        // Cleared before the step is queued as terminated, so a second run does not pick it up
        // again.
        s->cm_flags &= ~cmStep::VERIFY;
        // An order under way to the daemon when it went (a removal it stored, then ended before
        // answering) is settled by its list.
        s->purgeTransActions(true);
        dequeue_step(s);
        s->changeState(Step::STATE_TERMINATED);
        enqueue_step(s);
    }
}

void cm::increment_count(cmStep *s) { s->increment_count(); }

void cm::decrement_count(cmStep *s) { s->decrement_count(); }

// Takes the machine's lock around the machine's own update, so that callers need not do it
// themselves.
void cm::update_serverpath(cmMachine *m) {
    m->machineLock(__func__);
    m->update_serverpath();
    m->machineUnlock(__func__);
}
