// The registry of the daemon's jobs and steps, the steps' counts by state, and the spool files
// of a job that leaves it.

#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "JmDaemon.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "store/SpoolFile.h"

namespace {
// The view borrows the characters of id and copies nothing, so it holds only while that string
// lives unchanged.
std::string_view idView(const string &id) { return std::string_view(id.c_str(), id.length()); }
}  // namespace

// Adds delta to the count of each step's present state; the callers hold the tree lock
// exclusively. A job with two steps in one state and one in another gives +2 and +1 on insertion,
// and deletion takes off whatever the states are by then. That balances because requeueStep moves
// a registered step's count along with its state.
void JmDaemon::countSteps(Job *job, int delta) {
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) step_counts_[s->state_code] += delta;
}

// Registers a job with all its steps or not at all: null comes back when the job's id is taken,
// when two of its steps share an id, or when a step id is registered already. A returned record
// carries a reference for the caller to release.
ScheddJob *JmDaemon::insertJob(Job *job, bool from_queue) {
    // One record per owner for all his jobs.
    job->shareCredentials();
    std::unique_lock<std::shared_mutex> g(tree_lock_);
    const string &id = job->id();
    if (jobs_.count(idView(id))) return nullptr;
    std::set<std::string> ids;
    UiLink<Step> *cur = nullptr;
    // The step ids are checked before the first record is made, so a refusal leaves nothing to
    // undo.
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
        std::string sid = s->id().c_str();
        if (!ids.insert(sid).second || step_records_.count(std::string_view(sid))) return nullptr;
    }
    ScheddJob *r = new ScheddJob(job);
    r->arriving = !from_queue;
    // This reference is the registry's, given back by deleteJob; the one taken before the return
    // is the caller's.
    r->get_ref(from_queue ? "doScanQueueJob" : "insertJob");
    jobs_.emplace(idView(r->id()), r);
    cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
        ScheddStep *ss = new ScheddStep(s, r);
        ss->get_stepRef("insertJob");
        step_records_.emplace(idView(ss->id()), ss);
    }
    countSteps(job, 1);
    r->get_ref("insertJob");
    return r;
}

ScheddJob *JmDaemon::findJob(const string &id) {
    std::shared_lock<std::shared_mutex> g(tree_lock_);
    auto it = jobs_.find(idView(id));
    if (it == jobs_.end()) return nullptr;
    // Taken while the share is held: deleteJob needs the lock exclusively to remove the record, so
    // it cannot drop the registry's reference in between.
    it->second->get_ref("findJob");
    return it->second;
}

// A step is handed out only with a reference on its job's record, which the caller must release.
// On null, record is null as well and nothing is owed.
Step *JmDaemon::findStep(const string &id, ScheddJob *&record) {
    record = nullptr;
    std::shared_lock<std::shared_mutex> g(tree_lock_);
    auto it = step_records_.find(idView(id));
    if (it == step_records_.end()) return nullptr;
    Step *s = it->second->step();
    if (!s->job()) return nullptr;
    auto jt = jobs_.find(idView(s->job()->id()));
    if (jt == jobs_.end()) return nullptr;
    record = jt->second;
    record->get_ref("findStep");
    return s;
}

ScheddStep *JmDaemon::findScheddStep(const string &id, const char *caller) {
    std::shared_lock<std::shared_mutex> g(tree_lock_);
    auto it = step_records_.find(idView(id));
    if (it == step_records_.end()) return nullptr;
    it->second->get_stepRef(caller);
    return it->second;
}

// Sets the state and moves the step from one count to the other under one exclusive lock, so
// stepCount cannot see it missing or counted twice.
void JmDaemon::requeueStep(ScheddStep *ss, int state) {
    Step *s = ss->step();
    std::unique_lock<std::shared_mutex> g(tree_lock_);
    // A step that left the registry is counted no more.
    auto it = step_records_.find(idView(ss->id()));
    bool counted = it != step_records_.end() && it->second == ss;
    int before = s->state_code;
    if (counted) step_counts_[s->state_code]--;
    s->state(state);
    if (counted) step_counts_[s->state_code]++;
    // The totals move only on a real change: completing a step that is already completed takes one
    // off its count and puts it back, and completedTotal stays.
    if (counted && s->state_code != before) switch (state) {
            case Step::STATE_COMPLETED:
                completedTotal++;
                break;
            case Step::STATE_REMOVED:
                removedTotal++;
                break;
            case Step::STATE_VACATED:
            case Step::STATE_VACATE_PENDING:
                vacatedTotal++;
                break;
            case Step::STATE_REJECT_PENDING:
                rejectedTotal++;
                break;
            default:
                break;
        }
}

namespace {

// A shared hold of the tree lock with its lines. Its value is 0 while a writer holds it, else 1:
// a share that is not had at once waits on a writer.
class TreeShare {
public:
    TreeShare(std::shared_mutex &m, const char *label) : m_(m), label_(label) {
        bool now = m_.try_lock_shared();
        // Logged between the try and the wait, so a thread stuck behind a writer has this line,
        // with value 0, as its latest.
        dprintfx(D_LOCKING, 0, "%s: Attempting to get share of globalScheddTreeLock, value = %d\n", label_,
                 now ? 1 : 0);
        if (!now) m_.lock_shared();
        dprintfx(D_LOCKING, 0, "%s: Got share of globalScheddTreeLock lock, value = %d\n", label_, 1);
    }
    ~TreeShare() {
        dprintfx(D_LOCKING, 0, "%s: Releasing globalScheddTreeLock, value = %d\n", label_, 1);
        m_.unlock_shared();
    }
    TreeShare(const TreeShare &) = delete;
    TreeShare &operator=(const TreeShare &) = delete;

private:
    std::shared_mutex &m_;
    const char *label_;
};

}  // namespace

void JmDaemon::displayScheddStepTree(const char *label) {
    TreeShare g(tree_lock_, label);
    if (step_records_.empty()) return;
    dprintfx(D_JOB, 0, "%s: Display ScheddStepTree: \n", label);
    for (auto &e : step_records_)
        dprintfx(D_JOB, 0, "Step id: %s, State: %s \n", e.second->id().c_str(),
                 Step::stateName(e.second->step()->state_code));
}

void JmDaemon::displayScheddJobTree(const char *label) {
    TreeShare g(tree_lock_, label);
    if (jobs_.empty()) return;
    dprintfx(D_JOB, 0, "%s: Display ScheddJobTree: \n", label);
    for (auto &e : jobs_) dprintfx(D_JOB, 0, "Job id: %s \n", e.second->id().c_str());
}

// A snapshot: each record carries a reference for the caller to release, and jobs may leave the
// registry while the list is walked.
std::vector<ScheddJob *> JmDaemon::allJobs() {
    std::shared_lock<std::shared_mutex> g(tree_lock_);
    std::vector<ScheddJob *> out;
    for (auto &j : jobs_) {
        j.second->get_ref("allJobs");
        out.push_back(j.second);
    }
    return out;
}

void JmDaemon::deleteJob(ScheddJob *record) {
    ScheddJob *held = nullptr;
    std::vector<ScheddStep *> gone;
    {
        std::unique_lock<std::shared_mutex> g(tree_lock_);
        auto it = jobs_.find(idView(record->id()));
        // A record already gone, or whose id now belongs to another record, is left alone, so a
        // second call cannot release the registry's reference twice.
        if (it == jobs_.end() || it->second != record) return;
        jobs_.erase(it);
        Job *job = record->job();
        UiLink<Step> *cur = nullptr;
        for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
            auto st = step_records_.find(idView(s->id()));
            if (st != step_records_.end()) {
                gone.push_back(st->second);
                step_records_.erase(st);
            }
        }
        countSteps(job, -1);
        held = record;
    }
    // The tree lock is free from here, so leaving the machine queues and dropping a session hold
    // up no lookup. The registry's reference goes last because held is used until then.
    for (ScheddStep *ss : gone) {
        ss->leaveMachineQueues();
        ss->rel_stepRef("deleteJob");
    }
    if (held->job() && held->job()->isInteractive()) dropSession(held);
    held->rel_ref("deleteJob");
}

int JmDaemon::stepCount(int state) {
    std::shared_lock<std::shared_mutex> g(tree_lock_);
    // The index operator could insert a missing state, which a mere share of the lock does not
    // allow.
    auto it = step_counts_.find(state);
    return it == step_counts_.end() ? 0 : it->second;
}

int JmDaemon::jobCount() {
    std::shared_lock<std::shared_mutex> g(tree_lock_);
    return (int)jobs_.size();
}

void JmDaemon::noteSpoolExtra(int key) {
    std::lock_guard<std::mutex> g(spool_extra_m_);
    spool_extra_.insert(key);
}

void JmDaemon::clearEndedSpool(Job *job) {
    int key = job->jobqueue_key;
    bool extra;
    {
        std::lock_guard<std::mutex> g(spool_extra_m_);
        extra = spool_extra_.erase(key) != 0;
    }
    if (extra) {
        clearSpoolDirectory(job);
        return;
    }
    // A temporary name lives only while the arrival is under way and a checkpoint file or a
    // command file only where noted: for the rest no unlink is tried that would find nothing.
    for (int i = 0; i < job->executables; i++)
        SpoolFile::removeIfPresent(SpoolFile::executable(spool_.c_str(), key, i).c_str());
}

void JmDaemon::clearSpoolDirectory(Job *job) {
    int key = job->jobqueue_key;
    // One executable and 3 steps give 3 rounds of three names; with the command file, 10 removals
    // are tried.
    int count = job->executables > job->stepCount() ? job->executables : job->stepCount();
    for (int i = 0; i < count; i++) {
        SpoolFile::removeIfPresent(SpoolFile::checkpoint(spool_.c_str(), key, i).c_str());
        SpoolFile::removeIfPresent(SpoolFile::executable(spool_.c_str(), key, i).c_str());
        SpoolFile::removeIfPresent(SpoolFile::temporaryExecutable(spool_.c_str(), key, i).c_str());
    }
    SpoolFile::removeIfPresent(SpoolFile::jcf(spool_.c_str(), key).c_str());
}
