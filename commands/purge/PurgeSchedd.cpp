/*
 * Purges the job steps that one scheduling host, named with -h, has placed on the cluster's nodes,
 * prints what was removed and exits. The purge thread asks the central manager for machines and
 * jobs, rebuilds the jobs from the machines' step lists if none come back, and enters them in two
 * trees guarded by treeLock_. Purge requests then go to the nodes. A node's report or the time-out
 * thread marks a Status removed, and the last one of a step sets off mail, file cleanup and a
 * notice to the manager. Steps and job holders live by counted references, held separately by the
 * trees, the machine lists and the work in progress. initialize, config and startThreads run in
 * that order, since each uses what the earlier ones set.
 */
#include "purge/PurgeSchedd.h"

#include <getopt.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "mail/LocalMailer.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/job/StepList.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "model/request/QueryParms.h"
#include "purge/PurgeTransactions.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"
#include "util/zvversion.h"

PurgeSchedd *PurgeSchedd::thePurgeSchedd = nullptr;

namespace {

// The machine and job queries together: a loaded manager answers them in seconds.
const int kQueryBoundSeconds = 60;

// Forced removals run on at most this many threads, however many steps wait.
const int kForcedWorkers = 4;

// The text ends in its own newline, so callers use formats without one or strip it first.
string dateLine(long long t) {
    time_t tt = static_cast<time_t>(t);
    char buf[64];
    struct tm tmv;
    localtime_r(&tt, &tmv);
    strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y\n", &tmv);
    return string(buf);
}

// Takes printf-style arguments after the default text and hands them on as a va_list, so they must
// match the conversions in that text.
string catText(int set, int number, const char *deflt, ...) {
    va_list ap;
    va_start(ap, deflt);
    string s = vcatalogText(set, number, deflt, ap);
    va_end(ap);
    return s;
}

// Ignores case but wants the whole name: "NODE1" matches "node1", while "node1" does not match
// "node1.site".
bool isTargetHost(const string &name, const string &target) {
    return strcasecmp(name.c_str(), target.c_str()) == 0;
}

}  // namespace

// ---------------------------------------------------------------- countdown

void PurgeCountdown::release() {
    // Notifies with the mutex still held: a waiter cannot return, and delete the countdown as
    // removeStep does, before the notify call is over. The test is <= 0, so a release beyond the
    // count does no harm.
    std::lock_guard<std::mutex> g(m_);
    if (--left_ <= 0) cv_.notify_all();
}

void PurgeCountdown::wait() {
    // What is waited for runs on queue threads that need the run lock.
    bool had = Thread::hasControl();
    if (had) Thread::loseControl();
    {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return left_ <= 0; });
    }
    // Control is regained only after the inner block has let go of m_. Taking it while holding m_
    // could deadlock with a thread that has control and is calling release.
    if (had) Thread::gainControl();
}

// Returns true if the count reached zero in time and false if the bound passed first. After false,
// the releases still outstanding may come later, so the countdown must stay alive.
bool PurgeCountdown::waitFor(int seconds) {
    bool had = Thread::hasControl();
    if (had) Thread::loseControl();
    bool done;
    {
        std::unique_lock<std::mutex> g(m_);
        done = cv_.wait_for(g, std::chrono::seconds(seconds), [&] { return left_ <= 0; });
    }
    if (had) Thread::gainControl();
    return done;
}

// ---------------------------------------------------------------- records

PurgeStep::PurgeStep() {}

// Gives back the holder reference that insertStep took. The job id is copied first because this
// release can delete the holder, which in turn releases the job.
PurgeStep::~PurgeStep() {
    if (jobHolder) {
        PurgeJob *h = jobHolder;
        jobHolder = nullptr;
        string jid = h->job ? h->job->id() : string();
        int n = h->rel_ref("PurgeStep::~PurgeStep");
        if (n == 0)
            dprintfx(D_LOCKING, 0, "%s: Job %s, jobRef count decremented to %d. Job deleted.\n",
                     "PurgeStep::~PurgeStep", jid.c_str(), n);
        else
            dprintfx(D_LOCKING, 0, "%s: Job %s, jobRef count decremented to %d.\n", "PurgeStep::~PurgeStep",
                     jid.c_str(), n);
    }
}

// Sets the Status to the new code and, for the two codes that mean work is open on the node, lists
// the step with that machine. REMOVED only sets the state, any other code changes nothing, and the
// result is the state the Status ends up with.
int PurgeStep::enqueueStep(Status *st, int code) {
    if (!st) return 0;
    if (code == Status::PENDING || code == Status::REMOVE_QUEUED) {
        st->state_code = code;
        if (PurgeMachine *m = dynamic_cast<PurgeMachine *>(Machine::get_machine(st->machine_name.c_str())))
            m->enqueueStep(this);
    } else if (code == Status::REMOVED) {
        st->state_code = code;
    }
    return st->state_code;
}

// Takes the step off its machine's list and leaves the Status IDLE, whatever it was before.
void PurgeStep::dequeueStep(Status *st) {
    if (!st) return;
    if (PurgeMachine *m = dynamic_cast<PurgeMachine *>(Machine::find_machine(st->machine_name.c_str())))
        m->dequeueStep(this);
    st->state_code = Status::IDLE;
}

// Dequeuing first keeps a step from being listed twice on one machine: PENDING to PENDING passes
// through IDLE and ends with one entry. The caller needs its own reference on the step, because
// the machine's may be the one dropped here.
int PurgeStep::requeueStep(Status *st, int code) {
    dequeueStep(st);
    return enqueueStep(st, code);
}

void PurgeMachine::enqueueStep(PurgeStep *s) {
    // The list owns this reference; the matching release is in dequeueStep.
    int n = s->get_ref(nullptr);
    dprintfx(D_LOCKING, 0, "%s: Step %s reference count incremented to %d\n", "PurgeMachine::enqueueStep",
             s->id().c_str(), n);
    std::lock_guard<std::mutex> g(purge_lock_);
    purging_.push_back(s);
}

void PurgeMachine::dequeueStep(PurgeStep *s) {
    std::unique_lock<std::mutex> g(purge_lock_);
    auto it = std::find(purging_.begin(), purging_.end(), s);
    // A step that was never listed is no error, which lets requeueStep run on a Status that is
    // being queued for the first time.
    if (it == purging_.end()) return;
    purging_.erase(it);
    // The release below may destroy the step, so the list is unlocked and the id copied before it.
    g.unlock();
    string id = s->id();
    int n = s->rel_ref(nullptr);
    dprintfx(D_LOCKING, 0, "%s: Step %s reference count decremented to %d\n", "PurgeMachine::dequeueStep",
             id.c_str(), n);
}

// Collects the steps this machine's run classes list for the host, with the host cut off: for
// "hosta", "hosta.12.3" yields "12.3". The dot in the prefix keeps "node1" from matching
// "node10.4.0". The comparison heeds case, so the host must be spelled as in the ids.
void PurgeMachine::getTargetStepIds(const string &host, std::vector<string> &ids) {
    ZvRunpolicy *p = currentRunpolicy();
    if (!p) return;
    string prefix = host + ".";
    for (int i = 0; i < p->runclassCount(); i++) {
        ZvRunclass *c = p->runclass(i);
        if (!c) continue;
        const Vector<string> &list = c->stepIds();
        for (int k = 0; k < list.size(); k++) {
            const string &id = list[k];
            if (id.length() > prefix.length() && strncmp(id.c_str(), prefix.c_str(), prefix.length()) == 0)
                ids.push_back(string(id.c_str() + prefix.length()));
        }
    }
}

// stepCount is fixed here and later decides when the whole job is gone, so steps must be in the
// job before its holder is made.
PurgeJob::PurgeJob(Job *j) : job(j), stepCount(j && j->steps ? j->stepCount() : 0) {}

PurgeJob::~PurgeJob() {
    // The session of an interactive job waits on nobody now: its queue has nothing to deliver.
    if (job) job->rel_ref(nullptr);
}

// The holder has its own counter, separate from that of the Job it wraps.
int PurgeJob::get_ref(const char *) {
    std::lock_guard<std::mutex> g(ref_lock_);
    return ++refs_;
}

// The count is changed under the lock, but the delete waits until the guard is gone, because the
// mutex is a member of the object being deleted. The result comes from the local copy for the same
// reason. A count below zero means one release too many and aborts the process.
int PurgeJob::rel_ref(const char *) {
    int n;
    {
        std::lock_guard<std::mutex> g(ref_lock_);
        n = --refs_;
    }
    if (n < 0) abort();
    if (n == 0) delete this;
    return n;
}

int PurgeJob::display_ref() {
    std::lock_guard<std::mutex> g(ref_lock_);
    return refs_;
}

// ---------------------------------------------------------------- process

Step *PurgeSchedd::createPurgeStep() { return new PurgeStep(); }
// Machines made through this hook are PurgeMachine objects, which the dynamic_casts in PurgeStep
// and reconstructJobs rely on. A machine of another type is passed over there.
ZvMachine *PurgeSchedd::allocateMachine() { return new PurgeMachine(); }

PurgeSchedd::PurgeSchedd() : ZvNetProcess(3) {
    thePurgeSchedd = this;
    Machine::_allocFcn = &PurgeSchedd::allocateMachine;
}

PurgeSchedd::~PurgeSchedd() {
    if (thePurgeSchedd == this) thePurgeSchedd = nullptr;
}

void PurgeSchedd::usage() {
    dprintfx(
        0x83, 0, 8, 17,
        "%1$s: Usage: [-?] [-H] [-v] [-h <hostname>]\n\t        \n\t-H means \"display usage\"\n\t        "
        "\t-v "
        "means \"display command version\"\n\t        \t-h means \"purge jobs scheduled by <hostname>\"\n",
        myName());
}

// Reads the options and sets up printing. Messages go to stderr by default; help and version text
// switch the default printer to stdout first. The switch cases have no break after shutdownNow
// because it ends the process.
int PurgeSchedd::initialize(int argc, char **argv) {
    // The command's lines are the user's to read: no time stamps.
    err_ = new ZvPrinter(new PrinterToStderr, D_ALWAYS | D_NOHEADER);
    err_->catalog("zelva.cat", "zvpurgeschedd");
    err_->get_ref();
    out_ = new ZvPrinter(new PrinterToStdout, D_ALWAYS | D_NOHEADER);
    out_->catalog("zelva.cat", "zvpurgeschedd");
    out_->get_ref();
    Printer::setDefPrinter(err_);
    dprintf_set_command("zvpurgeschedd");
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "h:v?H")) != -1) {
        switch (c) {
            case 'h':
                target_ = optarg;
                break;
            case '?':
            case 'H':
                Printer::setDefPrinter(out_);
                usage();
                shutdownNow(0);
            case 'v':
                Printer::setDefPrinter(out_);
                zv_print_version("zvpurgeschedd");
                shutdownNow(0);
            default:
                usage();
                shutdownNow(1);
        }
    }
    if (target_.empty()) {
        dprintfx(0x83, 0, 8, 15, "%1$s: 2512-189 No schedd host was specified.\n", myName());
        usage();
        shutdownNow(1);
    }
    CommandTable &t = commandTable();
    // Incoming command 63 is routed to StatusUpdateInboundTransaction; it has to be registered
    // before startThreads opens the listener.
    t.registerCommand(63, "JobStatus", &CommandDriver<StatusUpdateInboundTransaction>::run);
    return 0;
}

int PurgeSchedd::config() {
    // Registered ahead of the configuration and the queries so that steps built through Step's
    // allocator are PurgeStep objects. insertJob leaves out any step that is not.
    Step::registerAlloc(&PurgeSchedd::createPurgeStep);
    if (ZvNetProcess::config() < 0 || !ZvConfig::this_cluster) {
        dprintfx(0x83, 0, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", myName());
        shutdownNow(1);
    }
    ZvCluster *cl = ZvConfig::this_cluster;
    if (cl->admin_list.size() == 0 || cl->admin_list[0].empty()) {
        dprintfx(
            0x83, 0, 1, 8,
            "%1$s: 2512-007 ZELVA_ADMIN not specified in configuration file!\nNo administrator commands are "
            "permitted.\n",
            myName());
        shutdownNow(16);
    }
    struct passwd *pw = getpwuid(getuid());
    // A user id without a password entry gives an empty name, which is refused outright and not
    // compared with the list.
    string me = pw ? pw->pw_name : "";
    bool admin = false;
    for (int i = 0; i < cl->admin_list.size() && !admin; i++) admin = !me.empty() && cl->admin_list[i] == me;
    if (!admin) {
        dprintfx(0x83, 0, 1, 18,
                 "%1$s: 2512-025 Only the Zelvane administrator is permitted to issue this command.\n",
                 myName());
        shutdownNow(16);
    }
    // The nodes report to this machine by its configured name: elsewhere nothing would reach us.
    string here = ZvConfig::localHostName();
    bool configured = false;
    for (int i = 0; i < cl->machine_list.size() && !configured; i++)
        configured = isTargetHost(cl->machine_list[i], here);
    if (!configured) {
        dprintfx(D_ALWAYS, 0, "%s: this machine (%s) is not a machine of the Zelvane configuration.\n",
                 myName(), ZvConfig::localHostName().c_str());
        shutdownNow(1);
    }
    // The target takes the spelling of the configuration, because the later search for step ids by
    // prefix heeds case. A name not in the list stays as it was typed.
    for (int i = 0; i < cl->machine_list.size(); i++)
        if (isTargetHost(cl->machine_list[i], target_)) {
            target_ = cl->machine_list[i];
            break;
        }
    // An unset, zero or negative limit becomes 600 seconds.
    timeout_ = cl->purgeschedd_timeout > 0 ? cl->purgeschedd_timeout : 600;
    return 0;
}

// Opens the listener before the purge thread starts, since port_ is passed along with each purge
// request. The time-out thread comes second, and failure of any of the three ends the command with
// status 1.
int PurgeSchedd::startThreads() {
    port_ = startStreamConnectionThread(0);
    if (port_ <= 0) {
        dprintfx(D_ALWAYS, 0, "%s: cannot open a listener for the nodes' reports.\n", myName());
        shutdownNow(1);
    }
    Thread::synchronize();
    int rc = Thread::start([this] { purgeJobs(); }, "purgeJobsThread");
    if (rc < 0) {
        dprintfx(D_ALWAYS, 0, "purgeJobs: Cannot start thread to purge jobs from schedd(%s), rc = %d\n",
                 target_.c_str(), rc);
        shutdownNow(1);
    }
    dprintfx(D_FULLDEBUG, 0, "purgeJobs: Thread TI-%d successfully started to purge jobs from schedd(%s).\n",
             rc, target_.c_str());
    rc = Thread::start([this] { timeoutBody(); }, "purgeJobsTimeoutThread");
    if (rc < 0) {
        dprintfx(D_ALWAYS, 0, "purgeJobs: Cannot start timeout thread, rc = %d\n", rc);
        shutdownNow(1);
    }
    dprintfx(D_FULLDEBUG, 0, "purgeJobs: Thread TI-%d successfully started to time command.\n", rc);
    return 0;
}

// Does not return, which is why callers have no return after it. It takes treeLock_ exclusively,
// so a caller that holds that lock would block itself.
void PurgeSchedd::shutdownNow(int status) {
    dprintfx(D_FULLDEBUG, 0, "%s shutting down now.\n", myName());
    {
        std::unique_lock<std::shared_mutex> g(treeLock_);
        if (!jobs_.empty())
            dprintfx(D_FULLDEBUG, 0, "%s: exiting down with %d jobs still on the queue.\n", myName(),
                     static_cast<int>(jobs_.size()));
    }
    dprintfx(D_FULLDEBUG, 0, "Shutdown completed. Exiting now.\n");
    // _exit does not flush stdio buffers, so without this, printed report lines could be lost.
    fflush(nullptr);
    // Queue threads, listener and workers are cut short with the process: the report is out.
    _exit(status);
}

// ---------------------------------------------------------------- registry

PurgeStep *PurgeSchedd::doFindStep(const string &id) {
    // The caller must hold treeLock_. The reference is taken under that lock because deleteJob
    // removes the entry under it before releasing the step, so a step found here is still alive.
    // The caller owes one release.
    auto it = steps_.find(std::string(id.c_str()));
    if (it == steps_.end()) return nullptr;
    it->second->get_ref(nullptr);
    return it->second;
}

// Follows the same rule as doFindStep: call it under treeLock_ and release the holder it returns.
PurgeJob *PurgeSchedd::doFindJob(const string &id) {
    auto it = jobs_.find(std::string(id.c_str()));
    if (it == jobs_.end()) return nullptr;
    it->second->get_ref(nullptr);
    return it->second;
}

PurgeStep *PurgeSchedd::findStep(const string &id, const char *name) {
    std::shared_lock<std::shared_mutex> g(treeLock_);
    PurgeStep *s = doFindStep(id);
    if (s)
        dprintfx(D_LOCKING, 0, "%s: Step %s reference count incremented to %d\n", name, id.c_str(),
                 s->display_ref());
    return s;
}

// Returns the steps in the tree at this moment, each with a reference the caller must release.
// Steps entered later are not included.
std::vector<PurgeStep *> PurgeSchedd::allSteps(const char *name) {
    std::vector<PurgeStep *> out;
    std::shared_lock<std::shared_mutex> g(treeLock_);
    for (auto &e : steps_) {
        int n = e.second->get_ref(nullptr);
        dprintfx(D_LOCKING, 0, "%s: Step %s reference count incremented to %d\n", name, e.first.c_str(), n);
        out.push_back(e.second);
    }
    return out;
}

PurgeJob *PurgeSchedd::findJob(const string &id) {
    std::unique_lock<std::shared_mutex> g(treeLock_);
    return doFindJob(id);
}

// Takes over the caller's reference on the job. A new job passes it to its PurgeJob holder, whose
// destructor gives it back; a duplicate releases it at once and keeps the first job.
void PurgeSchedd::insertJob(Job *job) {
    string id = job->id();
    if (PurgeJob *dup = findJob(id)) {
        dprintfx(D_FULLDEBUG, 0, "insertJob: ATTENTION Job %s is a duplicate.\n", id.c_str());
        dup->rel_ref("insertJob");
        job->rel_ref(nullptr);
        return;
    }
    // The steps live by their references from here on: the job's list releases them.
    if (job->steps) job->steps->releaseSteps();
    PurgeJob *h = new PurgeJob(job);
    {
        std::unique_lock<std::shared_mutex> g(treeLock_);
        // This reference belongs to the jobs_ tree and is dropped at the end of deleteJob.
        h->get_ref("PurgeSchedd::getJob");
        jobs_[std::string(id.c_str())] = h;
    }
    UiLink<Step> *cur = nullptr;
    // The steps are gathered before any is entered: if they all arrive already removed, the last
    // insertStep deletes the job, and its list must not be under a cursor then.
    std::vector<PurgeStep *> steps;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur))
        if (PurgeStep *ps = dynamic_cast<PurgeStep *>(s)) steps.push_back(ps);
    for (PurgeStep *s : steps) insertStep(s);
}

// Enters a step unless its id is known, and ties it to its job's holder, so the holder must
// already be in jobs_.
void PurgeSchedd::insertStep(PurgeStep *step) {
    string id = step->id();
    if (PurgeStep *dup = findStep(id, "insertStep")) {
        dprintfx(D_FULLDEBUG, 0, "insertStep: ATTENTION Step %s is a duplicate.\n", id.c_str());
        dup->rel_ref(nullptr);
        return;
    }
    int n;
    {
        std::unique_lock<std::shared_mutex> g(treeLock_);
        steps_[std::string(id.c_str())] = step;
        // The tree's own reference, released by deleteJob. The count is kept in n because
        // enqueueStep below may let go of the step, after which only the copies are fit to log.
        n = step->get_ref(nullptr);
        Job *j = step->job();
        step->jobHolder = j ? doFindJob(j->id()) : nullptr;
    }
    enqueueStep(step);
    dprintfx(D_LOCKING, 0, "insertStep: Step %s reference count incremented to %d.\n", id.c_str(), n);
}

// Only steps in the removed state count. With stepCount 3, the first two raise removedCount to 1
// and 2 and nothing more happens; the third makes it 3 and takes the job out of the trees. A step
// must therefore come through here only once in that state.
void PurgeSchedd::enqueueStep(PurgeStep *step) {
    if (step->state_code != Step::STATE_REMOVED || !step->jobHolder) return;
    PurgeJob *h = step->jobHolder;
    if (++h->removedCount == h->stepCount) deleteJob(h->job);
}

// Records the old state, sets the new one and lets enqueueStep count it. When this was the job's
// last step the trees drop their references, so the caller must hold one of its own.
void PurgeSchedd::requeueStep(PurgeStep *step, int state) {
    dprintfx(D_FULLDEBUG, 0, "%s state change %s(old)->%s(cur)->%s(new)\n", step->id().c_str(),
             Step::stateName(step->prev_state), Step::stateName(step->state_code), Step::stateName(state));
    step->prev_state = step->state_code;
    step->state_code = state;
    enqueueStep(step);
}

// Takes the job and its steps out of both trees in one locked pass. A second call for the same id
// finds no entry and returns.
void PurgeSchedd::deleteJob(Job *job) {
    string id = job->id();
    std::vector<PurgeStep *> released;
    PurgeJob *h = nullptr;
    {
        std::unique_lock<std::shared_mutex> g(treeLock_);
        auto it = jobs_.find(std::string(id.c_str()));
        if (it == jobs_.end()) return;
        h = it->second;
        jobs_.erase(it);
        UiLink<Step> *cur = nullptr;
        for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
            auto si = steps_.find(std::string(s->id().c_str()));
            // The pointer is compared as well as the id, so a step of another job entered under
            // the same id stays in the tree.
            if (si != steps_.end() && si->second == s) {
                released.push_back(si->second);
                steps_.erase(si);
            }
        }
    }
    // Released outside the lock: a step's end releases its job holder, which may end the job.
    for (PurgeStep *s : released) s->rel_ref(nullptr);
    h->rel_ref("deleteJob");
}

// ---------------------------------------------------------------- the purge

void PurgeSchedd::timeoutBody() {
    // Sleeps in slices of at most one second and checks the clock again after each, so the default
    // limit of 600 takes about 600 short sleeps.
    long long until = ZvClock::seconds() + timeout_;
    while (ZvClock::seconds() < until) {
        long long left = until - ZvClock::seconds();
        usleep(static_cast<useconds_t>((left > 1 ? 1 : left) * 1000000));
    }
    dprintfx(D_FULLDEBUG, 0, "purgeJobs: the nodes had %d seconds; the open ones are closed now.\n",
             timeout_);
    forceAllSteps();
}

// Runs the whole purge on its own thread and ends the process itself: status 0 after the report or
// when there is nothing to purge, 1 when the manager does not answer or has not fenced the target.
void PurgeSchedd::purgeJobs() {
    PurgeCountdown queries(2);
    QueryParms *mq = QueryParms::allocate();
    mq->get_ref(nullptr);
    mq->cmd_number = 32;
    mq->query_flags = QueryParms::QUERY_ALL;
    QueryParms *jq = QueryParms::allocate();
    jq->get_ref(nullptr);
    jq->cmd_number = 31;
    jq->query_flags = QueryParms::QUERY_HOST;
    // The job query is limited to the target host, while the machine query asks for all machines,
    // whose step lists reconstructJobs may need.
    jq->hosts.insert(target_);
    std::vector<Element *> machineAnswer, jobAnswer;
    bool machinesRead = false, jobsRead = false;
    queueNegotiator(new QueryOutboundTx(32, mq, &queries, &machineAnswer, &machinesRead));
    queueNegotiator(new QueryOutboundTx(31, jq, &queries, &jobAnswer, &jobsRead));
    // The queries' own tries, each bounded by the stream's time-out, add up to many minutes
    // against a manager that takes connections and never answers: the two get one bound.
    if (!queries.waitFor(kQueryBoundSeconds)) {
        // The queries may still be under way on their queue threads: this frame stays until exit.
        dprintfx(D_ALWAYS, 0,
                 "%s: The central manager %s did not answer within %d seconds; nothing was purged.\n",
                 myName(), centralManager().c_str(), kQueryBoundSeconds);
        shutdownNow(1);
    }

    std::vector<ZvMachine *> machines;
    for (Element *e : machineAnswer) machines.push_back(static_cast<ZvMachine *>(e));
    std::vector<Job *> jobs;
    for (Element *e : jobAnswer) jobs.push_back(static_cast<Job *>(e));
    // The flags tell a failed query from an empty answer. No jobs is a valid answer and leads to
    // reconstruction, whereas an unread answer must stop the command.
    bool asked = machinesRead && jobsRead;
    if (!asked) {
        dprintfx(D_ALWAYS, 0, "%s: The central manager did not answer; nothing was purged.\n", myName());
        shutdownNow(1);
    }

    for (ZvMachine *m : machines) {
        if (!isTargetHost(m->name(), target_)) continue;
        // The fence is checked before any job is entered or any node contacted, so refusing here
        // leaves the nodes untouched.
        if (!m->schedd_fenced()) {
            dprintfx(0x83, 0, 8, 18, "Central Manager has not fenced off the target schedd (%1$s).\n",
                     target_.c_str());
            dprintfx(0x83, 0, 8, 19,
                     "Specify schedd_fenced = true in the admin file for the target schedd (%1$s).\n",
                     target_.c_str());
            dprintfx(0x83, 0, 8, 20, "Reconfig the central manager and then retry this command.\n");
            shutdownNow(1);
        }
        break;
    }
    if (jobs.empty()) reconstructJobs(machines, jobs);
    if (jobs.empty()) {
        dprintfx(0x83, 0, 8, 21, "No jobs were found that were scheduled from %1$s.\n", target_.c_str());
        shutdownNow(0);
    }
    for (Job *j : jobs) insertJob(j);
    // These references last until the report is printed. By then the trees may have dropped their
    // own, because deleteJob runs as soon as a job's last step is removed.
    std::vector<PurgeStep *> list = allSteps("purgeJobs");
    if (!list.empty()) {
        // Must exist before the first step is queued, because stepReported does nothing while the
        // pointer is null and the count would then never reach zero. It expects one release for
        // each step in the list.
        stepsBarrier_ = new PurgeCountdown(static_cast<int>(list.size()));
        for (PurgeStep *s : list) {
            // queueStepPurge ends in removeStep, which may unlock and relock this context, so it
            // has to be locked on entry.
            s->contextLock();
            queueStepPurge(s);
            s->contextUnLock();
        }
        stepsBarrier_->wait();
        Printer::setDefPrinter(out_);
        if (list.size() == 1)
            dprintfx(0x83, 0, 8, 22, "\nThe following job step, which was scheduled from %1$s, was purged:\n",
                     target_.c_str());
        else
            dprintfx(0x83, 0, 8, 23,
                     "\nThe following %1$d job steps, which were scheduled from %2$s, were purged:\n",
                     static_cast<int>(list.size()), target_.c_str());
        for (PurgeStep *s : list) {
            string id = s->id();
            if (s->machines.count() == 0) {
                printf("\t%s\n", id.c_str());
            } else {
                // printf and the printer both write to stdout; flushing between them keeps the
                // lines in order.
                fflush(stdout);
                dprintfx(0x83, 0, 8, 24, "\t%1$s was running on the following nodes:\n", id.c_str());
                UiLink<Status> *cur = nullptr;
                for (Status *st = s->machines->next(cur); st; st = s->machines->next(cur)) {
                    // Still set when a node was closed by the time-out and did not report:
                    // queueStepPurge sets the flag and only jobStatusCommand clears it.
                    if (st->purge_not_confirmed)
                        dprintfx(0x83, 0, 8, 25, "\t\t%s - PURGE NOT CONFIRMED\n", st->machine_name.c_str());
                    else {
                        fflush(stdout);
                        printf("\t\t%s\n", st->machine_name.c_str());
                    }
                }
            }
            fflush(stdout);
            s->rel_ref(nullptr);
        }
    }
    for (ZvMachine *m : machines) zv_release_element(m);
    shutdownNow(0);
}

// Rebuilds jobs and steps from the step ids the machines list, used when the manager returns no
// jobs. If two nodes both list "12.3", the result is one job 12 with one step 3 carrying two
// Status entries.
void PurgeSchedd::reconstructJobs(std::vector<ZvMachine *> &machines, std::vector<Job *> &jobs) {
    for (ZvMachine *zm : machines) {
        PurgeMachine *m = dynamic_cast<PurgeMachine *>(zm);
        if (!m) continue;
        std::vector<string> ids;
        m->getTargetStepIds(target_, ids);
        for (const string &id : ids) {
            const char *dot = strchr(id.c_str(), '.');
            if (!dot) continue;
            // atoi stops at the dot, so "12.3" gives job 12 here and step 3 from the text after
            // the dot.
            int jobno = atoi(id.c_str());
            int stepno = atoi(dot + 1);
            Job *job = nullptr;
            for (Job *j : jobs)
                if (j->job_no == jobno) job = j;
            if (!job) {
                job = Job::allocate();
                // insertJob takes over this reference.
                job->get_ref(nullptr);
                job->job_no = jobno;
                job->schedd_host = target_;
                job->steps->owner(job);
                job->steps->releaseSteps();
                jobs.push_back(job);
            }
            PurgeStep *step = nullptr;
            UiLink<Step> *cur = nullptr;
            for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur))
                if (s->step_no == stepno) step = dynamic_cast<PurgeStep *>(s);
            if (!step) {
                step = new PurgeStep();
                step->step_no = stepno;
                // Makes notifyUser skip the step: only its numbers and nodes are known, not whom
                // to write to.
                step->reconstructed = 1;
                job->addStep(step);
                step->_id =
                    target_ + "." + std::to_string(jobno).c_str() + "." + std::to_string(stepno).c_str();
            }
            // One Status for each machine, even if several of its run classes list the same step.
            if (!step->getStatus(m->name())) {
                Status *st = Status::allocate();
                st->machine_name = m->name();
                st->state_code = Status::PENDING;
                st->dispatch_time = 0;
                st->purge_not_confirmed = 0;
                step->machines->append(st);
            }
        }
    }
}

// Closes the target's own Status at once without sending anything, and asks the other nodes to
// purge. For a step on the target and on node B, the first is REMOVED and B is PENDING, so the
// closing removeStep returns early and B's report or the time-out finishes the step.
void PurgeSchedd::queueStepPurge(PurgeStep *step) {
    string id = step->id();
    UiLink<Status> *cur = nullptr;
    for (Status *st = step->machines->next(cur); st; st = step->machines->next(cur)) {
        if (isTargetHost(st->machine_name, target_)) {
            dprintfx(0x83, 0, 8, 27, "Job step %1$s is declared to be removed from %2$s.\n", id.c_str(),
                     st->machine_name.c_str());
            step->requeueStep(st, Status::REMOVED);
            continue;
        }
        // The Status is open and marked unconfirmed before the request is queued, so a quick
        // report finds it in place and its clearing of the flag is not overwritten.
        step->requeueStep(st, Status::PENDING);
        st->purge_not_confirmed = 1;
        ZvMachine *m = Machine::get_machine(st->machine_name.c_str());
        OutboundTransAction *t = new PurgeJobOutboundTransaction(id, st->machine_name, port_);
        if (!m || !m->queueTransaction("startd", 0, t, SOCKET_STREAM)) {
            dprintfx(D_ALWAYS, 0, "Cannot queue the purge of step %s for %s.\n", id.c_str(),
                     st->machine_name.c_str());
            // The transaction is deleted here only if there was no machine to hand it to.
            if (!m) delete t;
        }
    }
    // Finishes at once a step that ran only on the target or has no machines at all.
    removeStep(step);
}

// Finishes a step once its last Status is REMOVED, and returns without effect until then. The
// caller must hold the step's context lock and its own reference; the lock is given up during the
// wait and held again on return, so anything read from the step earlier may be out of date.
void PurgeSchedd::removeStep(PurgeStep *step) {
    UiLink<Status> *cur = nullptr;
    int n = 0;
    for (Status *st = step->machines->next(cur); st; st = step->machines->next(cur), n++)
        if (st->state_code != Status::REMOVED) return;
    // Stops a second caller that gets the lock while the first is waiting for the file cleanup, so
    // mail and notices are not repeated.
    if (step->state_code == Step::STATE_REMOVED) return;
    // Set before notifyUser because the mail prints it.
    step->completion_date = static_cast<int>(ZvClock::seconds());
    notifyUser(step, 1, Step::STATE_REMOVED);
    string id = step->id();
    PurgeCountdown *files = new PurgeCountdown(n);
    std::vector<string> nodes;
    cur = nullptr;
    for (Status *st = step->machines->next(cur); st; st = step->machines->next(cur))
        nodes.push_back(st->machine_name);
    // Held across the wait: the job (and with it this step) may leave the tree when it is removed.
    step->get_ref(nullptr);
    requeueStep(step, Step::STATE_REMOVED);
    // Unlocked so that other threads can work on the step while this one waits for the nodes. The
    // id and node names were copied beforehand and are all the loop below uses.
    step->contextUnLock();
    for (const string &name : nodes) {
        if (isTargetHost(name, target_)) {
            // The target is not contacted, but it was counted in n, so its share is released here.
            files->release();
            continue;
        }
        ZvMachine *m = Machine::get_machine(name.c_str());
        OutboundTransAction *t = new RmStartdFilesOutboundTransaction(id, name, files);
        if (!m || !m->queueTransaction("startd", 0, t, SOCKET_STREAM)) {
            if (!m) delete t;
        }
    }
    // The manager is told of the removal only after the file countdown has run out.
    files->wait();
    delete files;
    queueNegotiator(new JobStatusOutboundTransaction(id, 0));
    step->contextLock();
    step->rel_ref(nullptr);
}

// Closes one Status, then lets removeStep decide whether it was the last one open.
void PurgeSchedd::handleRemovePending(PurgeStep *step, Status *st) {
    step->requeueStep(st, Status::REMOVED);
    removeStep(step);
}

void PurgeSchedd::jobStatusCommand(Status *st, PurgeStep *step) {
    // The earliest known start is kept, and it is filled in before handleRemovePending because the
    // mail sent from there prints it.
    if (step->dispatch_time == 0 && st->dispatch_time > 0) step->dispatch_time = st->dispatch_time;
    st->purge_not_confirmed = 0;
    handleRemovePending(step, st);
}

// Queues the work and adds a worker only if none is idle and fewer than four exist. The work runs
// on these threads because removing a step can block until its nodes have answered.
void PurgeSchedd::runForced(std::function<void()> work) {
    bool start = false;
    {
        std::lock_guard<std::mutex> g(forcedLock_);
        forced_.push_back(std::move(work));
        if (forcedIdle_ == 0 && forcedWorkers_ < kForcedWorkers) {
            // Counted under the lock before the thread starts, so that callers arriving together
            // cannot exceed the limit; a failed start takes it back.
            forcedWorkers_++;
            start = true;
        }
    }
    forcedCv_.notify_one();
    if (start && Thread::start([this] { forcedWorker(); }, "forceRemoveThread") < 0) {
        std::lock_guard<std::mutex> g(forcedLock_);
        forcedWorkers_--;
        dprintfx(D_ALWAYS, 0, "forceRemove: Cannot start thread to remove steps; %d workers run.\n",
                 forcedWorkers_);
    }
}

// Serves the queue until the process exits; the loop has no other end.
void PurgeSchedd::forcedWorker() {
    for (;;) {
        std::function<void()> work;
        {
            Thread::lockGivingUpControl(forcedLock_);
            // The mutex is already locked at this point, so the guard adopts it and does not lock
            // it a second time.
            std::unique_lock<std::mutex> g(forcedLock_, std::adopt_lock);
            forcedIdle_++;
            // forcedIdle_ changes only under the lock, around the wait, which lets runForced see
            // whether somebody is free. The predicate also covers work queued before this thread
            // began to wait.
            forcedCv_.wait(g, [&] { return !forced_.empty(); });
            forcedIdle_--;
            work = std::move(forced_.front());
            forced_.pop_front();
        }
        // Run outside the locked block, so one slow removal does not keep the other workers from
        // the queue.
        work();
    }
}

void PurgeSchedd::forceRemove(PurgeStep *step, const string &machine) {
    step->contextLock();
    Status *st = step->getStatus(machine);
    bool done = !st || st->state_code == Status::REMOVED || st->state_code == Status::COMPLETED;
    step->contextUnLock();
    if (done) return;
    // Keeps the step alive until the queued work has run, and is released there. The machine name
    // is captured by copy for the same reason.
    step->get_ref(nullptr);
    runForced([this, step, machine] {
        step->contextLock();
        // Looked up again because the node may have reported between queuing and running.
        Status *st = step->getStatus(machine);
        if (st && st->state_code != Status::REMOVED) {
            if (step->dispatch_time == 0 && st->dispatch_time > 0) step->dispatch_time = st->dispatch_time;
            handleRemovePending(step, st);
        }
        step->contextUnLock();
        step->rel_ref(nullptr);
    });
}

// Queues one piece of work for each step in the tree; the reference from allSteps travels with it
// and is released at its end.
void PurgeSchedd::forceAllSteps() {
    for (PurgeStep *step : allSteps("purgeJobs")) {
        runForced([this, step] {
            if (step->state_code != Step::STATE_REMOVED) {
                step->contextLock();
                UiLink<Status> *cur = nullptr;
                // Collected first because removeStep can give up the context lock partway. With
                // three open entries, the first two calls only mark theirs and the third carries
                // out the removal.
                std::vector<Status *> open;
                for (Status *st = step->machines->next(cur); st; st = step->machines->next(cur))
                    if (st->state_code != Status::REMOVED) open.push_back(st);
                for (Status *st : open) handleRemovePending(step, st);
                step->contextUnLock();
            }
            step->rel_ref(nullptr);
        });
    }
}

// Releases one step's share of the barrier purgeJobs waits on; a call made before the barrier
// exists is ignored.
void PurgeSchedd::stepReported() {
    if (stepsBarrier_) stepsBarrier_->release();
}

// ---------------------------------------------------------------- mail

void PurgeSchedd::notifyUser(PurgeStep *step, int mailId, int state) {
    Job *job = step->job();
    if (!job || job->isInteractive() || step->reconstructed) return;
    sendMail(step, mailId, state);
}

// Sends mail only for mailId 1 and a notification setting of 0. Without a notify_user it goes to
// the job's owner at the submitting host.
void PurgeSchedd::sendMail(PurgeStep *step, int mailId, int state) {
    string id = step->id();
    dprintfx(D_FULLDEBUG, 0, "sendMail : Step %s with MailId %d, state %d, and completion code %#.8x\n",
             id.c_str(), mailId, state, step->completion_code);
    StepVars *v = step->stepVars();
    Job *job = step->job();
    if (!v || v->notification != 0 || !job || mailId != 1) return;
    LocalMailer m;
    if (v->notify_user.empty())
        m.initialize(job->owner(), job->submit_host, job->name);
    else
        m.initialize(v->notify_user, string(), job->name);
    Task *master = step->masterTask();
    TaskVars *tv = master ? master->taskVars() : nullptr;
    // A step without a master task gets the interactive heading and no executable lines.
    if (master) {
        m.append_line("%s", catText(20, 1, "\nZelvane Job Step: %s\n", id.c_str()).c_str());
        m.append_line("%s", catText(20, 10, "\tExecutable: %s\n", tv ? tv->executable.c_str() : "").c_str());
        m.append_line(
            "%s", catText(20, 11, "\tExecutable arguments: %s\n", tv ? tv->execArgs.c_str() : "").c_str());
    } else {
        m.append_line("%s", catText(20, 44, "\nInteractive Zelvane Job Step: %s\n", id.c_str()).c_str());
    }
    m.append_line(
        "%s",
        catText(20, 30, "This job step was dispatched to run %d time(s).\n", step->dispatch_count).c_str());
    m.append_line("%s", catText(20, 13, "Submitted at: %s", dateLine(job->submit_time).c_str()).c_str());
    if (step->dispatch_time != 0)
        m.append_line("%s", catText(20, 14, "Started at: %s", dateLine(step->dispatch_time).c_str()).c_str());
    string at = dateLine(step->completion_date);
    // dateLine's newline is cut off because the next text puts its own after the date.
    if (!at.empty() && at[at.length() - 1] == '\n') at = string(at.c_str(), at.length() - 1);
    m.append_line("%s", catText(20, 47, "The job step was canceled by %s at: %s\n",
                                "the Zelvane administrator", at.c_str())
                            .c_str());
    if (step->completion_date != 0) {
        if (step->state_code == Step::STATE_COMPLETED)
            m.append_line(
                "%s", catText(20, 15, "Completed at: %s", dateLine(step->completion_date).c_str()).c_str());
        else
            m.append_line("%s",
                          catText(20, 16, "Exited at: %s", dateLine(step->completion_date).c_str()).c_str());
        string label = catText(20, 17, "Real Time:");
        // Measured from submission, not from the start of the run, and held at zero if the clocks
        // disagree. For example, 93784 seconds prints as 1 day and 02:03:04.
        long long secs = static_cast<long long>(step->completion_date) - job->submit_time;
        if (secs < 0) secs = 0;
        m.append_line("%25s %3lld %02lld:%02lld:%02lld\n", label.c_str(), secs / 86400, (secs % 86400) / 3600,
                      (secs % 3600) / 60, secs % 60);
    }
    if (m.send() != 0)
        dprintfx(D_ALWAYS, 0, "sendMail: the mail about step %s could not be sent.\n", id.c_str());
}
