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

Step *allocStep() { return new cmStep(); }
Job *allocJob() { return new cmJob(); }
ZvMachine *alloccmMachine() { return new cmMachine(); }

#define CM_FATAL(...) queueFault("cm/cm", __LINE__, string::format(__VA_ARGS__))

// The numbers the negotiator takes, and the class names of those not handled yet.
struct Entry {
    int number;
    const char *name;
    CommandTable::Driver driver;
};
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
    if (thecm == this) thecm = nullptr;
}

void cm::setScheduler(Scheduler *s) {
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
    return 0;
}

int cm::netprocessStreamPort() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c ? c->negotiator_port : 9614;
}

const char *cm::netprocessUnixPath() {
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

int cm::startThreads() {
    if (startStreamConnectionThread() < 0) {
        dprintfx(D_ALWAYS, 0, "%s: cannot listen on the negotiator port %d\n", myName(),
                 netprocessStreamPort());
        return -1;
    }
    ZvCluster *c = ZvConfig::this_cluster;
    int collector = c ? c->collector_port : 9612;
    if (collector > 0 && collector != netprocessStreamPort()) startStreamConnectionThread(collector);
    if (netprocessUnixPath()) startUnixConnectionThread();
    ZvMachine *local = Machine::get_machine(ZvConfig::localHostName().c_str());
    if (local) local->queueStreamMaster(new CMnotifyTxOut());
    if (dprintf_flag_is_set(D_ACCOUNT)) (new ShowThreadCount())->update_interval(300000);
    machine_settings();
    int rc = Thread::start(Thread::default_attrs, &cm::negotiateThread, this, 1, "negotiateThread");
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

void cm::shutdown() {
    ZvNetProcess::shutdown();
    stopListeners();
    // Threads still running write nothing more into a log that is being left.
    Printer::disablePrint();
    fflush(nullptr);
    // Other threads still run: the process ends here, without running static destructors under them.
    _exit(0);
}

// ---------------------------------------------------------------- negotiation loop

void cm::tapNegotiatorThread() {
    if (!cycle_requested.exchange(0)) return;
    dprintfx(D_NEGOTIATE, 0, "cm::tapNegotiatorThread requests NEGOTIATOR CYCLE\n");
    if (max_cycle_delay >= 1) {
        negotiation_event.guard().p();
        if (!negotiation_event.posted()) negotiation_event.do_post(1);
        negotiation_event.guard().v();
    }
}

void cm::negotiateThread(void *process) { static_cast<cm *>(process)->startNegotiations(); }

void cm::startNegotiations() {
    for (;;) negotiationTurn();
}

bool cm::dispatchTimerArmed() const { return dispatch_timer.state() == Timer::TIMER_ARMED; }

void cm::negotiationTurn() {
    Timer &timer = dispatch_timer;
    if (max_cycle_delay <= 0) {
        negotiation_event.wait();
        negotiation_event.rearm();
    }
    Thread::nextTurn();  // each cycle reads the configuration in force as it starts
    dprintfx(D_NEGOTIATE, 0, "Dispatching.\n");
    long long S = ZvClock::seconds();
    if (S - last_orphan_check >= max_cycle_delay) {
        last_orphan_check = S;
        check_orphan();
    }
    scheduler->do_dispatching();
    int I = max_cycle_delay;
    if (I <= 0) return;
    long long E = ZvClock::seconds();
    long long R = I - (E - S);
    int M = min_cycle_delay;
    auto waitFor = [&](long long secs) -> int {  // 0 timed out, 1 interrupted, -1 not armed
        dprintfx(D_NEGOTIATE, 0, "Enabling dispatching timer for %d seconds.\n", static_cast<int>(secs));
        int armed = timer.enable(static_cast<int>(std::min<long long>(secs, 0x7fffffff / 1000) * 1000));
        if (armed == 0 || armed == -1) return -1;
        int code = negotiation_event.wait();
        timer.cancel();
        negotiation_event.rearm();
        dprintfx(D_NEGOTIATE, 0, "Dispatching event wait %s.\n", code == 0 ? "timed out" : "was interrupted");
        return code == 0 ? 0 : 1;
    };
    if (R > M) {
        int w = waitFor(R);
        if (w <= 0) return;
    }
    for (;;) {
        if (immediate_count.load() > 0) return;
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
    Rec *&r = tree[name.c_str()];
    if (!r) r = new Rec(name);
    return r;
}

UserRec *cm::getUser(const string &name) { return getOrMake(records_lock, users, name, __func__); }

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
        r->resolveStartClass(classes);
        ClassRec::resolvePreemptClass({r}, classes);
    }
    return r;
}

void cm::set_rescan_on(cmStep *s, cmStep *exclude) {
    if (!s)
        CM_FATAL("Invalid entry to set_rescan_on (%p %p %p).", static_cast<void *>(s),
                 static_cast<void *>(exclude), static_cast<void *>(nullptr));
    if (s == exclude) return;
    s->contextLock();
    if (s->state_code == Step::STATE_IDLE) {
        dprintfx(D_NEGOTIATE, 0, "Rescan needed for step %s\n", s->id().c_str());
        s->step_stamp = stampNow();
        if (s->class_rec) s->class_rec->scan = true;
    }
    s->contextUnLock();
}

int cm::addToMachineTable(cmMachine *m) {
    std::lock_guard<std::mutex> g(machine_number_lock);
    machine_table.push_back(m);
    return machine_count++;
}

void cm::clearMachineSlot(int index, cmMachine *m) {
    std::lock_guard<std::mutex> g(machine_number_lock);
    if (index >= 0 && index < machine_count && machine_table[static_cast<size_t>(index)] == m)
        machine_table[static_cast<size_t>(index)] = nullptr;
}

cmMachine *cm::machineAt(int index) {
    std::lock_guard<std::mutex> g(machine_number_lock);
    return index >= 0 && index < machine_count ? machine_table[index] : nullptr;
}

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

void cm::add_step_queue(cmStep *s) {
    if (!s->schedd_machine->schedd_steps.insert(s).second)
        CM_FATAL("Step %s already in schedd queue.", s->id().c_str());
    bool dump = dprintf_flag_is_set(D_QUEUE);
    if (dump) {
        dprintfx(D_QUEUE, 0, "Adding new step %s to system\n", s->id().c_str());
        dprintfx(D_QUEUE, 0, "Queues before adding new step\n");
        show_queues(s);
    }
    LockOrder::acquire(LockOrder::STEP, __func__);
    s->contextLock();
    s->get_ref(nullptr);
    s->user_rec->total_steps++;
    s->group_rec->total_steps++;
    s->class_rec->total_steps++;
    // Counted active in its job on arrival; one that arrives finished is counted out at once, and
    // the steps after it are judged as they are filed.
    if (s->cm_job) {
        if (completedState(s->state_code))
            s->cm_job->job_completed();
        else
            s->cm_flags |= cmStep::ACTIVE_IN_JOB;
    }
    add_to_user(s);
    enqueue_step(s);
    s->contextUnLock();
    LockOrder::release(LockOrder::STEP);
    if (dump) {
        dprintfx(D_QUEUE, 0, "Queues after adding new step\n");
        show_queues(s);
    }
    s->rel_ref(nullptr);
}

void cm::update_step_queue(cmStep *s, cmStep *reported) {
    LockOrder::Mark order_mark(LockOrder::STEP, __func__);
    s->contextLock();
    if (s->step_flags & Step::SCHEDD_DOWN) {
        if (s->state_code == Step::STATE_IDLE)
            CM_FATAL("Step %s schedd is down but step is IDLE.", s->id().c_str());
        if (s->state_code == Step::STATE_NOTQUEUED) {
            // Its job queue daemon is back: the step is admitted again.
            dequeue_step(s);
            notQueuedOut(s);
            dprintfx(D_FULLDEBUG, 0, "Moving step %s to queued queue.\n", s->id().c_str());
            s->step_flags &= ~Step::SCHEDD_DOWN;
            add_to_user(s);
            enqueue_step(s);
            requestCycle();
        }
        s->step_flags &= ~Step::SCHEDD_DOWN;
    }
    s->cm_flags &= ~cmStep::VERIFY;
    if (s->state_code == Step::STATE_REMOVE_PENDING) {
        s->contextUnLock();
        return;
    }
    int rep = reported->state_code;
    switch (rep) {
        case 15:
            rep = Step::STATE_IDLE;
            break;
        case Step::STATE_REMOVE_PENDING:
            rep = Step::STATE_REMOVED;
            break;
        case Step::STATE_REJECT_PENDING:
        case Step::STATE_COMPLETE_PENDING:
            rep = Step::STATE_RUNNING;
            break;
        case Step::STATE_PENDING:
            rep = Step::STATE_STARTING;
            break;
        default:
            break;
    }
    int mine = s->state_code;
    if (mine == rep) {
        s->contextUnLock();
        return;
    }
    enum { NOTHING, DIFFERS, CHANGE } act = NOTHING;
    bool repIdle = rep == Step::STATE_IDLE, repStarting = rep == Step::STATE_STARTING;
    if (mine == Step::STATE_IDLE || mine == Step::STATE_COMPLETED || mine == Step::STATE_REMOVED ||
        mine == Step::STATE_CANCELED || mine == Step::STATE_NOTRUN)
        act = DIFFERS;
    else if (mine == Step::STATE_PENDING)
        act = repIdle ? NOTHING : CHANGE;
    else if (mine == Step::STATE_STARTING)
        act = repIdle ? DIFFERS : CHANGE;
    else if (mine == Step::STATE_RUNNING)
        act = repIdle || repStarting ? DIFFERS : CHANGE;
    else if (mine == Step::STATE_HOLD || mine == Step::STATE_DEFERRED || mine == Step::STATE_NOTQUEUED)
        act = repIdle ? NOTHING : DIFFERS;
    // Only states the queues take are applied.
    if (act == CHANGE &&
        (cmStep::receivedState(rep) != rep || rep == Step::STATE_TERMINATED || rep == Step::STATE_HOLD ||
         rep == Step::STATE_DEFERRED || rep == Step::STATE_NOTQUEUED))
        act = DIFFERS;
    if (act == DIFFERS) {
        dprintfx(D_ALWAYS, 0, "Central Manager status (%d) for step %s differs from Schedd status (%d)\n",
                 mine, s->id().c_str(), reported->state_code);
    } else if (act == CHANGE) {
        if (rep == Step::STATE_COMPLETED) s->completion_code = reported->completion_code;
        dprintfx(D_FULLDEBUG, 0, "Changing status of step %s from %d to %d.\n", s->id().c_str(), mine, rep);
        dequeue_step(s);
        s->changeState(rep);
        scheduler->manage_wallclockqueue(s);
        enqueue_step(s);
        requestCycle();
    }
    s->contextUnLock();
}

void cm::terminate_step(cmStep *s) {
    dprintfx(D_FULLDEBUG, 0, "Terminating step %s.\n", s->id().c_str());
    if (s->removing_counted) {
        raiseRunning(s, -1);
        s->removing_counted = false;
    }
    s->user_rec->total_steps--;
    s->group_rec->total_steps--;
    s->class_rec->total_steps--;
    // Out of its user's and group's queues; a counted step's place may go to a set-aside one.
    if (s->cm_flags & cmStep::QUEUED_STEP) {
        queuedOut(s);
        unqueue_step(s);
    } else {
        notQueuedOut(s);
    }
    if (s->cm_job && (s->cm_flags & cmStep::ACTIVE_IN_JOB)) {
        s->cm_flags &= ~cmStep::ACTIVE_IN_JOB;
        s->cm_job->job_completed();
    }
    job_keys.returnJobKey(s);
    s->job_key = -1;
    s->purgeTransActions();
    machinesForget(s);
    if (s->schedd_machine && !s->schedd_machine->schedd_steps.erase(s))
        CM_FATAL("Step %s not in schedd queue.", s->id().c_str());
    dropImmediate(s);
    forget_step_reservation(s);
    cmJob *job = s->cm_job;
    {
        std::lock_guard<std::mutex> g(trees_lock);
        LockOrder::Mark order_mark(LockOrder::TREES, __func__);
        global_steppath.erase(s->id().c_str());
    }
    s->rel_ref(nullptr);  // the step tree's; the job's list still holds the step
    if (job) job->job_terminated();
}

// ---------------------------------------------------------------- jobs from job queue daemons

int cm::receive_steps(ZvStream &s, cmMachine *from, std::vector<cmJob *> &list) {
    s.decode();
    for (;;) {
        Element *e = nullptr;
        if (!Element::route_decode(s, e)) {
            dprintfx(D_ALWAYS, 0, "Cannot receive Job from schedd\n");
            return 0;
        }
        if (e->type() == ZV_INT_TYPE) {
            zv_release_element(e);
            return 1;
        }
        cmJob *j = e->sub_type() == ZV_JOB_TYPE ? dynamic_cast<cmJob *>(e) : nullptr;
        if (!j) {
            dprintfx(D_ALWAYS, 0,
                     "Encountered unrecognized element type attempting to receive Job from schedd\n");
            zv_release_element(e);
            return 0;
        }
        j->get_ref(nullptr);       // the received list's
        j->steps->releaseSteps();  // never as the peer's owns word says
        dprintfx(D_FULLDEBUG, 0, "Received Job %s from schedd\n", j->id().c_str());
        // A job is taken only from the job queue daemon its id names.
        cmMachine *owner = cmMachine::find(j->scheddHost().c_str());
        if (owner != from) {
            dprintfx(D_ALWAYS, 0, "Job %s refused: it does not belong to the schedd on %s.\n",
                     j->id().c_str(), from ? from->name().c_str() : "");
            j->rel_ref(nullptr);
            continue;
        }
        j->received_new = findJob(j->id()) == nullptr;
        dprintfx(D_FULLDEBUG, 0,
                 j->received_new ? "Job %s is to be put in jobpath Btree\n"
                                 : "Job %s already in jobpath Btree, duplicate job ignored\n",
                 j->id().c_str());
        if (j->received_new) backlevelPreemption(j, from);
        list.push_back(j);
    }
}

bool cm::takeArrivals(std::vector<cmJob *> &list, cmMachine *from) {
    {
        std::lock_guard<std::mutex> g(arrivals_lock);
        arrivals.push_back(Arrival{std::move(list), from});
        arrivals_kept.store(true);
    }
    list.clear();
    const char *who = "cm::takeArrivals";
    LockOrder::acquire(LockOrder::QUEUES, who);
    if (queues_lock.internal()->try_p()) {
        dprintfx(D_LOCKING, 0, " LOCK: Update Queues lock was acquired for %s\n", who);
        fileArrivals();
        unlockQueues(who);
        return false;
    }
    LockOrder::release(LockOrder::QUEUES);
    // The holder, or the next one, files them; a cycle is asked for in any case.
    requestCycle();
    return true;
}

void cm::settleArrivals(const char *who) {
    if (!arrivals_kept.load()) return;
    lockQueues(who);
    unlockQueues(who);
}

void cm::fileArrivals() {
    std::vector<Arrival> taken;
    {
        std::lock_guard<std::mutex> g(arrivals_lock);
        taken.swap(arrivals);
        arrivals_kept.store(false);
    }
    for (Arrival &a : taken) {
        bool up;
        {
            LockOrder::Mark order_mark(LockOrder::MACHINE, __func__);
            a.from->contextLock();
            up = a.from->scheddUp();
            a.from->contextUnLock();
        }
        if (up) {
            process_received_steps(a.jobs, a.from);
            continue;
        }
        for (cmJob *j : a.jobs) {
            dprintfx(D_FULLDEBUG, 0, "receive_steps:Deleting cm job %s because schedd is down\n",
                     j->id().c_str());
            j->rel_ref(nullptr);
        }
    }
}

// A backfill negotiator preempts only steps of job queue daemons that can report a preemption:
// an older daemon's steps run unpreemptable unless preemption is turned off entirely.
void cm::backlevelPreemption(cmJob *j, cmMachine *from) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!from || !c || c->scheduler_type != 1 || c->preempt_support_type == 1) return;
    int version = from->getLastKnownVersion();
    if (version < 0 || version >= 90) return;
    string text;
    dprintfToBuf(
        text, D_NLS | D_ALWAYS | D_NOHEADER, 30, 30,
        "%1$s: 2544-880 Jobs have been received from machine %2$s which is using a backlevel protocol "
        "(%3$d). All job steps received from the machine will be marked non-preemptable.\n",
        dprintf_command(), from->name().c_str(), version);
    dprintfx(D_ALWAYS, 0, "%s\n", text.c_str());
    UiLink<Step> *cur = nullptr;
    for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur)) st->preemptable = 0;
    if (!from->backlevel_mailed) {
        from->backlevel_mailed = true;
        ZvNetProcess::sendMailToAdmin(text);
    }
}

void cm::process_received_steps(std::vector<cmJob *> &list, cmMachine *from) {
    for (cmJob *j : list) {
        string jid = j->id();
        std::vector<cmStep *> steps;
        UiLink<Step> *cur = nullptr;
        bool bad = false;
        for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur)) {
            cmStep *s = dynamic_cast<cmStep *>(st);
            string sid = st->id();
            if (!s || strncmp(sid.c_str(), jid.c_str(), jid.length()) != 0 ||
                sid.c_str()[jid.length()] != '.') {
                dprintfx(D_ALWAYS, 0, "Job %s refused: step %s is not one of its steps.\n", jid.c_str(),
                         sid.c_str());
                bad = true;
                break;
            }
            if (cmStep::receivedState(s->state_code) < 0) {
                dprintfx(D_ALWAYS, 0, "Job %s refused: step %s arrived in unknown state %d.\n", jid.c_str(),
                         sid.c_str(), s->state_code);
                bad = true;
                break;
            }
            // The machine-mode tests of every scheduler read the step; the job says what it is.
            if (j->isInteractive())
                s->step_flags |= Step::INTERACTIVE;
            else
                s->step_flags &= ~Step::INTERACTIVE;
            steps.push_back(s);
        }
        // Filed in step-number order: the admission keeps each user's steps in that order, and a
        // step filed before an earlier one of its job moves every later one again (0, 1, 10, 100,
        // ... in text order). Ids of the same number stay next to each other for the check below.
        const size_t skip = jid.length() + 1;
        auto number = [skip](cmStep *s) {
            const string sid = s->id();
            return static_cast<size_t>(sid.length()) > skip ? std::strtoll(sid.c_str() + skip, nullptr, 10)
                                                            : 0LL;
        };
        std::vector<std::pair<long long, cmStep *>> keyed;
        keyed.reserve(steps.size());
        for (cmStep *s : steps) keyed.emplace_back(bad ? 0 : number(s), s);
        std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
            if (a.first != b.first) return a.first < b.first;
            return strcmp(a.second->id().c_str(), b.second->id().c_str()) < 0;
        });
        for (size_t i = 0; i < keyed.size(); i++) steps[i] = keyed[i].second;
        // One id twice would file two steps under one name: the job is refused whole.
        for (size_t i = 1; !bad && i < steps.size(); i++)
            if (steps[i - 1]->id() == steps[i]->id()) {
                dprintfx(D_ALWAYS, 0, "Job %s refused: step %s is in it twice.\n", jid.c_str(),
                         steps[i]->id().c_str());
                bad = true;
            }
        cmJob *known = bad || j->received_new ? nullptr : findJob(jid);
        // A job of another cluster sent again by the daemon that holds it (its restart sends all
        // its jobs) is the same job, not a duplicate: only one from another daemon is.
        bool again = known && from && known->scheddHost() == from->name();
        if (!bad && known) {
            if (j->isRemote() && !again) {
                dprintfx(D_ALWAYS, 0, "Duplicate job %s is a remote job and will be discarded\n",
                         jid.c_str());
                // The daemon that announced the copy holds it (the id may name another host).
                string host = from ? from->name() : j->scheddHost();
                cmMachine *sub = from ? from : cmMachine::find(host.c_str());
                if (sub) {
                    sub->queueTransaction("schedd", 0, new RemoveDuplicateRemoteJobOutboundTransaction(jid),
                                          SOCKET_STREAM);
                    dprintfx(D_MUSTER, 0,
                             "Sending RemoveDuplicateRemoteJobOutboundTransaction for job %s to schedd on "
                             "machine %s\n",
                             jid.c_str(), sub->name().c_str());
                } else {
                    dprintfx(D_ALWAYS, 0, "(DEVODA) %s: Could not obtain machine object for host %s.\n",
                             "void cm::process_received_steps(Vector<cmJob*>*)", host.c_str());
                }
            }
            // A copy from another cluster says nothing of the job known here: it stays as it is.
            if (!j->isRemote() || again)
                for (cmStep *r : steps) {
                    cmStep *mine = findStep(r->id());
                    if (mine && mine->cm_job == known) update_step_queue(mine, r);
                }
            dprintfx(D_FULLDEBUG, 0,
                     " Deleting duplicate job %s and its job steps in cm::process_received_steps.\n",
                     jid.c_str());
            j->rel_ref(nullptr);
            continue;
        }
        if (!bad) {
            std::lock_guard<std::mutex> g(trees_lock);
            LockOrder::Mark order_mark(LockOrder::TREES, __func__);
            if (!jobpath.emplace(jid.c_str(), j).second) {
                dprintfx(
                    D_FULLDEBUG, 0,
                    "Job %s is a duplicate after all, its already in jobpath Btree. Duplicate job ignored.\n",
                    jid.c_str());
                dprintfx(D_FULLDEBUG, 0,
                         "Deleting duplicate job %s and its job steps in cm::process_received_steps.\n",
                         jid.c_str());
                j->rel_ref(nullptr);
                continue;
            }
            for (cmStep *st : steps)
                if (global_steppath.count(st->id().c_str())) {
                    // Never fatal: a daemon's mistake must not end the negotiator.
                    dprintfx(D_ALWAYS, 0, "Job %s refused: step %s is known under another job.\n",
                             jid.c_str(), st->id().c_str());
                    jobpath.erase(jid.c_str());
                    bad = true;
                    break;
                }
        }
        if (bad) {
            dprintfx(D_ALWAYS, 0, "Job %s from %s refused.\n", jid.c_str(), from->name().c_str());
            j->rel_ref(nullptr);
            continue;
        }
        std::vector<cmStep *> entered;
        // Counted before any is filed: a step discarded on filing must not end the job while
        // others are still to come. The job is held as well, for the same reason.
        j->get_ref(nullptr);
        for (cmStep *s : steps)
            if (s->state_code != Step::STATE_TERMINATED) j->job_new();
        for (cmStep *s : steps) {
            if (s->state_code == Step::STATE_TERMINATED) {
                dprintfx(D_ALWAYS, 0, "Step %s arrived terminated; it is not entered.\n", s->id().c_str());
                continue;
            }
            s->initialize(j, from);
            s->step_cnt = ++step_counter;
            s->get_ref(nullptr);  // the step tree's
            {
                std::lock_guard<std::mutex> g(trees_lock);
                LockOrder::Mark order_mark(LockOrder::TREES, __func__);
                if (!global_steppath.emplace(s->id().c_str(), s).second)
                    CM_FATAL("Step %s already in step queue, but its job object is not found.",
                             s->id().c_str());
            }
            job_keys.recordJobKey(s);
            s->get_ref(nullptr);  // entered's, until the job's steps are checked
            add_step_queue(s);
            requestCycle();
            if (s->state_code == Step::STATE_TERMINATED) {
                s->rel_ref(nullptr);
                continue;
            }
            dprintfx(D_FULLDEBUG, 0, "Step %s filed %s (%s).\n", s->id().c_str(),
                     Step::stateName(s->state_code), queueOf(s).c_str());
            entered.push_back(s);
        }
        check_new_steps(entered);
        for (cmStep *s : entered) s->rel_ref(nullptr);
        if (j->known_steps == 0) {
            std::lock_guard<std::mutex> g(trees_lock);
            LockOrder::Mark order_mark(LockOrder::TREES, __func__);
            // Its last step may have left already, taking the job out with it.
            auto it = jobpath.find(jid.c_str());
            if (it != jobpath.end() && it->second == j) {
                jobpath.erase(it);
                j->rel_ref(nullptr);
            }
        }
        j->rel_ref(nullptr);
    }
    list.clear();
}

void cm::check_new_steps(const std::vector<cmStep *> &steps) {
    if (!scheduler || scheduler->kind() == Scheduler::EXTERNAL) return;
    for (cmStep *s : steps) {
        int st = s->state_code;
        if (st != Step::STATE_IDLE && st != Step::STATE_HOLD && st != Step::STATE_NOTQUEUED) continue;
        dprintfx(D_FULLDEBUG, 0,
                 "Checking Step %s for scheduler-specific limitations in cm::check_new_steps\n",
                 s->id().c_str());
        string reasons, text;
        int count = 0;
        s->negotiator_messages = "";
        auto fail = [&](const char *plain, int number, const char *fmt) {
            count++;
            reasons += plain;
            string m;
            dprintfToBuf(m, D_NLS | D_ALWAYS, 30, number, fmt, dprintf_command());
            text += m;
        };
        if (scheduler->kind() == Scheduler::GANG || scheduler->kind() == Scheduler::BACKFILL) {
            // Both plan by end times: a step without a hard limit never ends for them.
            StepVars *sv = s->stepVars();
            if (!sv || sv->wallClockLimit == -1)
                fail("Wall_clock_limit not specified, but is required when using Backfill scheduler.\n", 2,
                     "%s: 2544-851 Wall_clock_limit not specified, but is required when using this "
                     "scheduler.\n");
        }
        if (scheduler->kind() == Scheduler::HOLD_AND_DEFER) {
            UiLink<Node> *nc = nullptr;
            Node *first = s->getFirstNode(nc);
            if (s->nodes && s->nodes->count() > 1)
                fail("The default scheduler does not support multiple tasks per node.\n", 3,
                     "%s: 2544-852 The default scheduler does not support multiple tasks per node.\n");
            if (first) {
                UiLink<Task> *tc = nullptr;
                for (Task *t = first->tasks->first(tc); t; t = first->tasks->next(tc))
                    if (!t->isMaster() && t->numTasks() > 1) {
                        fail(
                            "The default scheduler does not support multiple tasks per node.\n", 3,
                            "%s: 2544-852 The default scheduler does not support multiple tasks per node.\n");
                        break;
                    }
            }
            // Read without making the list: most steps name no adapter.
            int adapters = s->adapter_requirements.count();
            if (adapters > 1)
                fail("The default scheduler does not support multiple adapter requirements.\n", 4,
                     "%s: 2544-853 The default scheduler does not support multiple adapter requirements.\n");
            if (!s->task_geometry.empty())
                fail("The default scheduler does not support task geometry function.\n", 21,
                     "%s: 2544-871 The default scheduler does not support task geometry function.\n");
            if (s->cm_job && s->cm_job->isInteractive())
                fail("The default scheduler does not support interactive jobsteps.\n", 5,
                     "%s: 2544-854 The default scheduler does not support interactive jobsteps.\n");
            StepVars *sv = s->stepVars();
            if (sv && sv->blocking != 0)
                fail("The default scheduler does not support the blocking function.\n", 22,
                     "%s: 2544-872 The default scheduler does not support the blocking function.\n");
            if (adapters == 1) {
                UiLink<AdapterReq> *ac = nullptr;
                AdapterReq *a = s->adapter_requirements->first(ac);
                if (a && a->subsystem == 1 && a->instances > 1)
                    fail(
                        "The default scheduler does not support adapter requests for more than one "
                        "instance.\n",
                        28,
                        "%s: 2544-878 The default scheduler does not support adapter requests for more than "
                        "one "
                        "instance.\n");
            }
            if (sv && sv->restart_on_same_nodes())
                fail(
                    "The default scheduler does not support the restart on same node option.\n", 26,
                    "%s: 2544-876 The default scheduler does not support the restart on same node option.\n");
        }
        if (count == 0) {
            if ((s->step_flags & Step::IMMEDIATE) &&
                std::find(immediate_steps_list.begin(), immediate_steps_list.end(), s) ==
                    immediate_steps_list.end()) {
                s->get_ref(nullptr);  // the list's
                immediate_steps_list.push_back(s);
                immediateChanged();
                dprintfx(D_FULLDEBUG, 0, "Added Step %s to immediate_steps_list\n", s->id().c_str());
            }
            continue;
        }
        dprintfx(D_ALWAYS, 0, "Step %s cannot be scheduled because of the following reasons: %s\n",
                 s->id().c_str(), reasons.c_str());
        s->negotiator_messages += text;
        s->schedd_machine->queueTransaction(
            "schedd", 0, new JobNotRunCommand(s->id(), s->negotiator_messages), SOCKET_STREAM);
        dprintfx(D_ALWAYS, 0, "Sent JobNotRunCommand to schedd on %s for step %s that cannot be scheduled.\n",
                 s->schedd_machine->name().c_str(), s->id().c_str());
        dequeue_step(s);
        s->changeState(Step::STATE_NOTRUN);
        enqueue_step(s);  // the completed entry takes it out of the queued count
    }
}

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
                for (int i = 0; i < t->resource_names.size() && i < t->resource_amounts.size(); i++)
                    if (strcasecmp(t->resource_names[i].c_str(), f.name.c_str()) == 0 &&
                        t->resource_amounts[i] > 0) {
                        long long v = static_cast<long long>(t->resource_amounts[i]) * t->num_tasks;
                        v *= std::max(1, n->minInstances);
                        need = v < 0 || need + v < need ? 0x7fffffffffffffffLL : need + v;
                    }
            }
        }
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

string cm::neverFits(cmStep *s) {
    std::map<std::string, ClassCapacity> known;
    return neverFits(s, known);
}

cm::ClassCapacity cm::classCapacity(const string &cls) {
    // Every machine the negotiator knows, in any state, with the class's initiators its
    // configuration gives or its node last reported, within its starters.
    ClassCapacity out;
    SimpleVector<ZvMachine *> all;
    Machine::machineList(all);
    for (int i = 0; i < all.size(); i++) {
        cmMachine *m = dynamic_cast<cmMachine *>(all[i]);
        if (!m) continue;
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
        if (RunClassRec *r = m->find_runclass(cls.c_str())) n = std::max<long long>(n, r->max_count);
        if (starters < 0 && m->max_starters > 0) starters = m->max_starters;
        m->machineUnlock("cm::neverFits");
        if (n <= 0) continue;
        out.machines++;
        out.slots += starters >= 0 ? std::min(n, starters) : n;
    }
    return out;
}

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
    long long need_machines = 0, need_inits = 0;
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) {
        need_machines += n->minInstances;
        need_inits += static_cast<long long>(n->minInstances) * n->initiatorCount(0);
    }
    // Packing and blocking put several instances on one machine: only the initiators bound them.
    StepVars *sv = s->stepVars();
    bool by_machines = (!sv || sv->blocking == 0) && s->task_geometry.empty();
    if ((!by_machines || need_machines <= machines) && need_inits <= slots) return string();
    string m;
    dprintfToBuf(m, D_NLS | D_ALWAYS, 30, 31,
                 "%1$s: 2544-881 Step %2$s can never run: it needs %3$lld machines and %4$lld initiators "
                 "of class %5$s, and the configuration has %6$lld machines with %7$lld initiators of that "
                 "class.\n",
                 dprintf_command(), s->id().c_str(), need_machines, need_inits, cls.c_str(), machines, slots);
    return m;
}

void cm::refuse_never_fitting() {
    if (!scheduler || scheduler->kind() == Scheduler::EXTERNAL) return;
    std::vector<cmStep *> refused;
    // The machines are counted once per class for the pass, not once per waiting step (with lock
    // traces on, once per step, as the traces tell it).
    std::map<std::string, ClassCapacity> known;
    const bool traced = dprintf_flag_is_set(D_LOCKING);
    for (cmStep *s : globalwaitpath) {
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
        s->negotiator_messages += text;
        if (s->schedd_machine) {
            s->schedd_machine->queueTransaction(
                "schedd", 0, new JobNotRunCommand(s->id(), s->negotiator_messages), SOCKET_STREAM);
            dprintfx(D_ALWAYS, 0,
                     "Sent JobNotRunCommand to schedd on %s for step %s that cannot be scheduled.\n",
                     s->schedd_machine->name().c_str(), s->id().c_str());
        }
        dequeue_step(s);
        s->changeState(Step::STATE_NOTRUN);
        enqueue_step(s);
    }
}

// The caller holds "Update Queues" and the machine's lock.
void cm::schedd_reset(cmMachine *m) {
    m->time_stamp(static_cast<int>(ZvClock::seconds()));
    m->schedd_state(0);
    m->set_connected(1);
    if (!m->scheddUp()) dprintfx(D_ALWAYS, 0, "Schedd on machine %s is up\n", m->name().c_str());
    m->set(cmMachine::SCHEDD_UP, true);
    if (m->cm_flags & cmMachine::SENDALL_ACTIVE) {
        dprintfx(D_ALWAYS, 0,
                 "New Send All Command not queued for machine %s because one is already active.\n",
                 m->name().c_str());
    } else {
        m->set(cmMachine::SENDALL_ACTIVE, true);
        for (cmStep *s : m->schedd_steps) s->cm_flags |= cmStep::VERIFY;
        m->queueTransaction("schedd", 0, new SendAllJobsCommand(m), SOCKET_STREAM);
    }
    int version = m->getLastKnownVersion();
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
    for (cmStep *s : steps) {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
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
        dequeue_step(s);
        enqueue_step(s);
        s->contextUnLock();
    }
    if (dprintf_flag_is_set(D_QUEUE)) {
        dprintfx(D_QUEUE, 0, "User and group queues after remove from system queues\n");
        show_queues_usergroup();
    }
    m->machineLock(who);
}

void cm::verify_steps(cmMachine *m) {
    std::vector<cmStep *> gone;
    for (cmStep *s : m->schedd_steps)
        if (s->cm_flags & cmStep::VERIFY) gone.push_back(s);
    for (cmStep *s : gone) {
        dprintfx(D_ALWAYS, 0, "Step %s is no longer known to the schedd on %s; it is terminated.\n",
                 s->id().c_str(), m->name().c_str());
        s->cm_flags &= ~cmStep::VERIFY;
        dequeue_step(s);
        s->changeState(Step::STATE_TERMINATED);
        enqueue_step(s);
    }
}

void cm::increment_count(cmStep *s) { s->increment_count(); }

void cm::decrement_count(cmStep *s) { s->decrement_count(); }

void cm::update_serverpath(cmMachine *m) {
    m->machineLock(__func__);
    m->update_serverpath();
    m->machineUnlock(__func__);
}
