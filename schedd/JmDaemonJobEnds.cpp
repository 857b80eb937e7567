// The end of a job: its one history record, then out of the job queue and the registry, for
// several jobs together; the backlog of jobs whose record could not be written yet.

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CommitGroup.h"
#include "CrashPoint.h"
#include "JmDaemon.h"
#include "JmJob.h"
#include "ScheddJob.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/Catalog.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "store/HistoryReader.h"
#include "store/HistoryWriter.h"
#include "store/JobQueue.h"

namespace {

const long long DEFAULT_HISTORY_BACKLOG_LIMIT = 100;

long long historyBacklogLimit() {
    char *v = param("HISTORY_BACKLOG_LIMIT");
    if (!v) return DEFAULT_HISTORY_BACKLOG_LIMIT;
    char *end = nullptr;
    long long n = strtoll(v, &end, 10);
    bool ok = end != v && *end == 0 && n >= 0;
    free(v);
    return ok ? n : DEFAULT_HISTORY_BACKLOG_LIMIT;
}

string catalogText(int number, const char *deflt, ...) {
    va_list ap;
    va_start(ap, deflt);
    string text = vcatalogText(20, number, deflt, ap);
    va_end(ap);
    return text;
}

}  // namespace

bool JmDaemon::historyHolds(Job *job) {
    std::lock_guard<std::mutex> g(holds_m_);
    std::pair<std::string, int> key(job->schedd_host.c_str(), job->job_no);
    if (holds_pass_ && holds_index_) return holds_index_->count(key) != 0;
    if (holds_pass_) holds_index_ = std::make_unique<std::set<std::pair<std::string, int>>>();
    bool found = false;
    HistoryReader r(jobHistoryPath().c_str());
    if (!r.valid()) return false;
    std::string rec;
    while (r.next(rec) == 1) {
        Element *e = HistoryReader::decode(rec);
        if (!e) continue;
        Job *h = dynamic_cast<Job *>(e);
        if (h && holds_index_) holds_index_->emplace(h->schedd_host.c_str(), h->job_no);
        bool same = h && h->schedd_host == job->schedd_host && h->job_no == job->job_no;
        zv_release_element(e);
        if (same) found = true;
        if (found && !holds_index_) break;
    }
    return found;
}

int JmDaemon::terminateJob(ScheddJob *record) {
    std::vector<std::pair<ScheddJob *, int>> left;
    terminateJobs({record}, &left);
    return left.empty() ? 0 : left.front().second;
}

void JmDaemon::terminateJobs(const std::vector<ScheddJob *> &records,
                             std::vector<std::pair<ScheddJob *, int>> *left) {
    struct Ending {
        ScheddJob *r = nullptr;
        std::unique_lock<std::mutex> lk;
        bool append = false;
        std::shared_ptr<HistoryWriter::Batch> batch;
        int err = 0;
        int rc = 0;
    };
    auto leave = [left](ScheddJob *r, int code) {
        if (left) left->emplace_back(r, code);
    };
    bool history = false;
    {
        std::lock_guard<std::mutex> hg(history_lock_);
        history = job_history_ != nullptr && jobAccounting();
    }
    std::vector<Ending> group;
    group.reserve(records.size());
    // The group's locks are held together: every group takes them in one order (of the records'
    // addresses), and a job handed over twice is taken once.
    std::set<ScheddJob *> ordered(records.begin(), records.end());
    for (ScheddJob *record : ordered) {
        // Output files that go home first: the copy's own end comes back here.
        if (!record->ending && outputBeforeEnd(record)) continue;
        std::unique_lock<std::mutex> lk(record->lock());
        if (record->ending) continue;
        Job *job = record->job();
        Ending e;
        e.r = record;
        e.lk = std::move(lk);
        if (history) {
            // The mark is stored before the record is appended: a job found marked after a stop is
            // appended only when the history does not hold it yet, so it is written exactly once.
            bool marked = (job->cluster_file_flags & JmJob::HISTORY_PENDING) != 0;
            // Marked by this run's final store (or just below): no record of it can be in the history.
            bool fresh = marked && record->historyUnwritten;
            if (!marked) {
                job->cluster_file_flags |= JmJob::HISTORY_PENDING;
                if (commits_->run([job](JobQueue &q) { return q.update(*job); }) != 0) {
                    job->cluster_file_flags &= ~JmJob::HISTORY_PENDING;
                    dprintfx(D_ALWAYS, 0, "terminateJob: Cannot update job %s in the job queue, errno = %d\n",
                             job->id().c_str(), errno);
                    leave(record, -1);
                    continue;
                }
            }
            bool waiting = false;
            {
                std::lock_guard<std::mutex> bg(backlog_m_);
                waiting = history_backlog_.count(job->id().c_str()) != 0;
            }
            // A record that failed was cut off again: only a mark left by a stop needs the look.
            e.append = !(marked && !fresh && !waiting && historyHolds(job));
        }
        group.push_back(std::move(e));
    }
    // The records of the whole group are written, then synced once.
    int appended = 0;
    std::shared_ptr<HistoryWriter> h;
    {
        std::lock_guard<std::mutex> g(history_lock_);
        bool on = job_history_ && jobAccounting();
        int open_err = 0;
        if (on && !job_history_->isOpen()) {
            const ZvCluster *c = ZvConfig::this_cluster;
            int mode = c && !c->history_permission.empty()
                           ? ZvCluster::CheckSetHistoryPermission(c->history_permission)
                           : 0660;
            if (job_history_->open(mode > 0 ? mode : 0660) < 0) open_err = errno ? errno : EIO;
        }
        if (on) h = job_history_;
        for (Ending &e : group) {
            if (!e.append || !on) continue;
            if (open_err) {
                e.err = open_err;
                continue;
            }
            e.batch = h->write(e.r->job());
            if (!e.batch) e.err = errno ? errno : EIO;
        }
    }
    for (Ending &e : group) {
        if (!e.batch) continue;
        if (h->sync(e.batch) != 0) {
            e.err = errno ? errno : EIO;
        } else {
            appended++;
            std::lock_guard<std::mutex> g(holds_m_);
            if (holds_index_) holds_index_->emplace(e.r->job()->schedd_host.c_str(), e.r->job()->job_no);
        }
    }
    // In the history, still in the queue: a restart only removes them.
    if (appended) crashpoint::at("history_synced");
    if (appended >= 2) crashpoint::at("history_group_synced");
    std::vector<Job *> gone;
    for (Ending &e : group) {
        Job *job = e.r->job();
        if (e.err) {
            dprintfx(D_ALWAYS, 0, "terminateJob: Cannot write job %s to the history file %s, errno = %d\n",
                     job->id().c_str(), jobHistoryPath().c_str(), e.err);
            // Durable first: the job keeps its queue records and spool until its record is.
            historyWaits(job, e.err);
            leave(e.r, 1);
            e.rc = 1;
            continue;
        }
        if (history) e.r->historyUnwritten = false;
        clearEndedSpool(job);
        gone.push_back(job);
    }
    // Nobody is told of the removals themselves: they ride on disk with the next durable commit,
    // and a restart that still finds a job marked and in the history only removes it.
    std::vector<int> removed(gone.size(), 0);
    int crc = gone.empty()
                  ? 0
                  : commits_->run(
                        [&gone, &removed](JobQueue &q) {
                            for (size_t i = 0; i < gone.size(); i++)
                                removed[i] = q.terminate(*gone[i]) == 0 || errno == ENOENT ? 0 : errno;
                            return 0;
                        },
                        false);
    int commit_err = errno;
    size_t at = 0;
    for (Ending &e : group) {
        if (e.rc) continue;
        Job *job = e.r->job();
        int err = crc != 0 ? commit_err : removed[at];
        at++;
        if (err) {
            dprintfx(D_ALWAYS, 0, "terminateJob: Cannot remove job %s from the job queue, errno = %d\n",
                     job->id().c_str(), err);
            leave(e.r, -1);
            continue;
        }
        e.r->ending = true;
        settleTakenIn(job);
        dprintfx(D_SCHEDD, 0, "terminateJob: Job %s has ended.\n", job->id().c_str());
        historyWritten(job->id());
        deleteJob(e.r);
    }
}

int JmDaemon::historyBacklog() {
    std::lock_guard<std::mutex> g(backlog_m_);
    return static_cast<int>(history_backlog_.size());
}

void JmDaemon::historyWaits(Job *job, int err) {
    bool first = false, drain = false;
    size_t count = 0;
    {
        std::lock_guard<std::mutex> g(backlog_m_);
        first = history_backlog_.empty();
        history_backlog_.insert(job->id().c_str());
        count = history_backlog_.size();
        long long limit = historyBacklogLimit();
        if (!backlog_drained_ && limit > 0 && static_cast<long long>(count) > limit) {
            backlog_drained_ = true;
            drain = true;
        }
    }
    if (first) {
        dprintfx(D_ALWAYS, 0, "%s: Job %s waits in the job queue until its history record is written.\n",
                 myName(), job->id().c_str());
        // Once per episode: the jobs after it wait the same way and are written with it.
        string text = catalogText(51, "%s: Error appending job %s to the history file, errno = %d.\n",
                                  myName(), job->id().c_str(), err);
        text += string::format(
            "%s: Ended jobs stay in the job queue until their history records are written; the "
            "daemon tries again every interval and on reconfiguration, and drains past %lld waiting.\n",
            myName(), historyBacklogLimit());
        text += catalogText(53, "%s: Re-enable with: zvctl -h %s reconfig or zvctl -h %s recycle.\n",
                            myName(), host_.c_str(), host_.c_str());
        sendMailToAdmin(catalogText(50, "%s: Problem with history file.", myName()), text);
    }
    if (drain) refreshState();
    if (drain) {
        dprintfx(D_ALWAYS, 0, "%s: %d jobs wait for their history records; the daemon is drained.\n",
                 myName(), static_cast<int>(count));
        // The central manager hears of the drain at once, as of a drain by command (by whoever
        // called, once the job's lock is let go): it stops sending work here before the next
        // timed report.
        drain_report_ = true;
    }
}

void JmDaemon::reportHistoryDrain() {
    if (drain_report_.exchange(false)) updateCentralManager();
}

void JmDaemon::historyWritten(const string &id) {
    bool last = false, resume = false;
    {
        std::lock_guard<std::mutex> g(backlog_m_);
        if (!history_backlog_.erase(id.c_str())) return;
        last = history_backlog_.empty();
        if (last && backlog_drained_) {
            backlog_drained_ = false;
            resume = true;
        }
    }
    // An administrator's drain or flush outlives the backlog.
    if (resume) resume = refreshState();
    if (last) dprintfx(D_ALWAYS, 0, "%s: Every waiting job is written to the history file.\n", myName());
    if (resume) {
        dprintfx(D_ALWAYS, 0, "%s: The history backlog is written; the daemon takes jobs again.\n", myName());
        updateCentralManager();
    }
}

int JmDaemon::endFinishedJobs() {
    int left = 0;
    {
        std::lock_guard<std::mutex> g(holds_m_);
        holds_pass_ = true;
    }
    // Together: one history sync and one queue commit for every job that ended before a stop.
    std::vector<ScheddJob *> all = allJobs(), ended;
    for (ScheddJob *r : all)
        if (!r->ending && jobEnded(r->job())) ended.push_back(r);
    std::vector<std::pair<ScheddJob *, int>> not_ended;
    if (!ended.empty()) terminateJobs(ended, &not_ended);
    left = static_cast<int>(not_ended.size());
    for (ScheddJob *r : all) r->rel_ref("endFinishedJobs");
    {
        std::lock_guard<std::mutex> g(holds_m_);
        holds_pass_ = false;
        holds_index_.reset();
    }
    reportHistoryDrain();
    return left;
}
