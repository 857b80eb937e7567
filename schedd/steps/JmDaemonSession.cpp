// Interactive sessions: the notices of their steps' states (29), and the watch that completes the
// job of a session that stopped answering. The watch is one timed list for every interactive job,
// served by one thread that hands each due check to a worker.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "JmDaemon.h"
#include "QelEventOutboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "fwork/MachineQueueSet.h"
#include "log/Catalog.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "stream/FileDesc.h"
#include "thread/Thread.h"
#include "util/zvtime.h"

namespace {

// Queues state notices to interactive sessions and probes those sessions by connecting to their
// port, completing a job whose session can't be reached. startHeartbeat files a job in the shared
// SessionWatch and starts the watch thread if none runs. watchSessions then picks the earliest due
// entry, marks it as being checked and gives it to a worker running checkSession, which sets the
// next due time or drops the entry. The map and its flags are shared under one mutex, which is
// released while a worker is started or a connection is tried.
const int DEFAULT_HEARTBEAT_INTERVAL = 60;  // seconds

// Accepts only a whole decimal number from 1 to 86400: "90" gives 90, while "90s", "0", an empty
// value or 86401 gives the default of 60. The string from param belongs to the caller, so it is
// freed once parsed.
int heartbeatInterval() {
    char *v = param("HEARTBEAT_INTERVAL");
    if (!v) return DEFAULT_HEARTBEAT_INTERVAL;
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    bool ok = end != v && *end == 0 && n > 0 && n <= 86400;
    free(v);
    return ok ? static_cast<int>(n) : DEFAULT_HEARTBEAT_INTERVAL;
}

using Clock = std::chrono::steady_clock;

}  // namespace

// Every watched job by id: its session, its next check and its beat count.
struct JmDaemon::SessionWatch {
    struct Entry {
        string host;
        int port = -1;
        int submitted = 0;
        // Starts at 1 and grows by one per finished check, so it reads 15 after the 14th check.
        int beats = 1;
        int interval_s = DEFAULT_HEARTBEAT_INTERVAL;
        // time_point::max() marks a job that was let go: the scan for the earliest check never
        // picks it, and a check under way erases it at its end.
        Clock::time_point due;
        // Set while a worker has the entry, so that the same job is not checked twice at once.
        bool checking = false;
    };
    // Guards everything below it. The condition variable serves the watch thread, the retry delays
    // and stopHeartbeat's wait alike, hence notify_all.
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, Entry> jobs;
    bool stopping = false;
    bool running = false;  // the watch thread runs
};

void JmDaemon::tellAPI(ScheddStep *ss) { tellSession(ss, false); }

void JmDaemon::tellISS(ScheddStep *ss) { tellSession(ss, true); }

// Does nothing for a step that isn't interactive. The state name is used only in the tellAPI log
// lines.
void JmDaemon::tellSession(ScheddStep *ss, bool no_allocate) {
    if (!ss || !ss->step() || !ss->interactive()) return;
    Job *job = ss->job();
    const char *state = Step::stateName(ss->step()->state_code);
    string host = job ? job->submit_host : string();
    ZvMachine *m = host.length() > 0 ? Machine::find_machine(host.c_str()) : nullptr;
    if (!m) {
        ScheddJob *r = ss->jobRecord();
        // The exchange lets a job record log its unknown host once; a step without a record logs
        // it every time.
        if (!r || !r->sessionUnknownLogged.exchange(true)) {
            if (no_allocate)
                dprintfx(D_ALWAYS, 0, "tellISS: Unable to queue APINotifyOutboundTx to %s.\n", host.c_str());
            else
                dprintfx(D_ALWAYS, 0, "tellAPI: Unable to send state %s to %s.\n", state, host.c_str());
        }
        return;
    }
    QelEventOutboundTransaction *t =
        no_allocate ? new APINotifyOutboundTransaction(ss) : new QelEventOutboundTransaction(ss);
    if (!no_allocate) t->routeCodes(2, 8);
    // A machine is found only for a non-empty host, which comes from the job, so job is not null
    // here.
    t->session(m, job->session_port);
    m->queueTransaction("API", job->session_port, t, SOCKET_STREAM);
    if (no_allocate)
        dprintfx(D_SCHEDD, 0, "tellISS: Sending APINotifyOutboundTx to %s.\n", host.c_str());
    else
        dprintfx(D_SCHEDD, 0, "tellAPI: Sent state %s to %s.\n", state, host.c_str());
}

JmDaemon::SessionWatch &JmDaemon::sessionWatch() {
    // This lock covers only the creation of the watch; its contents have their own mutex.
    std::lock_guard<std::mutex> g(watch_m_);
    if (!watch_) watch_ = std::make_shared<SessionWatch>();
    return *watch_;
}

void JmDaemon::startHeartbeat(ScheddJob *record) {
    Job *job = record ? record->job() : nullptr;
    if (!record) {
        dprintfx(D_ALWAYS, 0,
                 "heartbeatAPI: NULL ScheddJob received as input. Heartbeating will not take place.\n");
        return;
    }
    if (!job) {
        dprintfx(D_ALWAYS, 0,
                 "heartbeatAPI: Unable to obtain job from ScheddJob. Heartbeating will not take place.\n");
        return;
    }
    if (!job->isInteractive()) return;
    if (!Machine::find_machine(job->submit_host.c_str())) {
        dprintfx(
            D_ALWAYS, 0,
            "heartbeatAPI: Unable to obtain machine for %s. Heartbeating will not take place for job %s.\n",
            job->submit_host.c_str(), record->id().c_str());
        return;
    }
    SessionWatch &w = sessionWatch();
    bool start = false;
    {
        std::lock_guard<std::mutex> g(w.m);
        if (w.stopping) return;
        SessionWatch::Entry e;
        e.host = job->submit_host;
        e.port = job->session_port;
        e.submitted = job->submit_time;
        e.interval_s = heartbeatInterval();
        e.due = Clock::now() + std::chrono::seconds(e.interval_s);
        // Filing an id again replaces its entry, so its beat count restarts at 1.
        w.jobs[record->id().c_str()] = e;
        // Set under the lock, before the thread exists, so two jobs arriving together can't start
        // two watch threads.
        if (!w.running) start = w.running = true;
        w.cv.notify_all();
    }
    // If the thread can't start, the entry stays and running is cleared, so the next
    // startHeartbeat tries again and serves both jobs.
    if (start && !startWorker([this] { watchSessions(); }, "HeartbeatTimer")) {
        std::lock_guard<std::mutex> g(w.m);
        w.running = false;
    }
}

// With wait, returns once no check of the job is under way or the watch is stopping; without it,
// returns at once. The watch thread isn't woken: at worst it wakes at the old due time, scans
// again and sleeps.
void JmDaemon::stopHeartbeat(const string &job_id, bool wait) {
    SessionWatch &w = sessionWatch();
    std::unique_lock<std::mutex> lk(w.m);
    auto it = w.jobs.find(job_id.c_str());
    if (it == w.jobs.end()) return;
    // A check under way finishes first: nothing checks once the job is let go.
    it->second.due = Clock::time_point::max();
    if (!wait) {
        // A check under way drops the entry when it ends.
        if (!it->second.checking) w.jobs.erase(it);
        return;
    }
    w.cv.wait(lk, [&] {
        // Looked up afresh at each wake, because the lock is released while waiting and the check
        // may have erased the entry.
        auto at = w.jobs.find(job_id.c_str());
        return at == w.jobs.end() || !at->second.checking || w.stopping;
    });
    w.jobs.erase(job_id.c_str());
}

void JmDaemon::stopHeartbeats() {
    std::shared_ptr<SessionWatch> w;
    {
        std::lock_guard<std::mutex> g(watch_m_);
        // Copied rather than fetched through sessionWatch(), which would create a watch just to
        // stop it.
        w = watch_;
    }
    if (!w) return;
    std::lock_guard<std::mutex> g(w->m);
    w->stopping = true;
    w->cv.notify_all();
}

void JmDaemon::watchSessions() {
    SessionWatch &w = sessionWatch();
    std::unique_lock<std::mutex> lk(w.m);
    while (!w.stopping) {
        Clock::time_point next = Clock::time_point::max();
        std::string due_id;
        for (auto &e : w.jobs) {
            if (e.second.checking) continue;
            if (e.second.due < next) {
                next = e.second.due;
                due_id = e.first;
            }
        }
        // Nothing due yet: sleep until the earliest due time, or until notified if no entry has
        // one. Either way the list is scanned again, since entries may have changed meanwhile.
        if (due_id.empty() || next > Clock::now()) {
            if (next == Clock::time_point::max())
                w.cv.wait(lk);
            else
                w.cv.wait_until(lk, next);
            continue;
        }
        SessionWatch::Entry &e = w.jobs[due_id];
        e.checking = true;
        // The worker gets its own copy, as the entry may be erased once the lock is released.
        SessionWatch::Entry copy = e;
        lk.unlock();
        bool started =
            startWorker([this, due_id, copy] { checkSession(due_id, copy.host, copy.port, copy.submitted); },
                        "HeartbeatTimer::connectToAPI");
        lk.lock();
        auto it = w.jobs.find(due_id);
        if (it == w.jobs.end()) continue;
        // No worker will clear the mark, and a marked entry is skipped by the scan, so it is
        // cleared here and the check put off by one interval.
        if (!started) {
            it->second.checking = false;
            it->second.due = Clock::now() + std::chrono::seconds(it->second.interval_s);
        }
    }
    w.running = false;
}

void JmDaemon::checkSession(const std::string &job_id, const string &host, int port, int submitted) {
    SessionWatch &watch = sessionWatch();
    // A job that has ended meanwhile is watched no more.
    if (ScheddJob *r = findJob(string(job_id.c_str()))) {
        // Only the job's existence matters here, so the reference that came with the lookup is
        // given back at once.
        r->rel_ref("HeartbeatTimer::IntervalAction");
    } else {
        std::lock_guard<std::mutex> g(watch.m);
        watch.jobs.erase(job_id);
        watch.cv.notify_all();
        return;
    }
    bool there = false;
    int delay_ms = 1000;
    // Up to three attempts, with 1 second before the second and 2 seconds before the third.
    for (int attempt = 0; attempt < 3 && !there; attempt++) {
        if (attempt > 0) {
            dprintfx(D_ALWAYS | D_NLS, 0, 28, 21, "%1$s: Delaying %2$d seconds and retrying ...\n", myName(),
                     delay_ms / 1000);
            SessionWatch &w = sessionWatch();
            std::unique_lock<std::mutex> lk(w.m);
            // Only stopping cuts the delay short; other notifications leave it running. The entry
            // then stays marked as checked, which is why stopHeartbeat's wait also ends on
            // stopping.
            if (w.cv.wait_for(lk, std::chrono::milliseconds(delay_ms), [&] { return w.stopping; })) return;
            delay_ms *= 2;
        }
        // Being able to connect is the whole test: nothing is sent and the connection is closed at
        // once.
        FileDesc *fd = MachineQueue::connectTo(MachineQueue::INET_QUEUE, host, port, SOCKET_STREAM, 10, "");
        if (fd) {
            there = true;
            delete fd;
        }
    }
    if (!there) {
        char buf[NLS_TIME_BUFSIZE];
        NLS_Time_r(buf, submitted);
        string when(buf);
        while (when.length() > 0 && when[when.length() - 1] == '\n') when = when.substr(0, when.length() - 1);
        dprintfx(D_ALWAYS, 0,
                 "HEARTBEAT: API Process not responding. Job %s submission time %s is being removed.\n",
                 job_id.c_str(), when.c_str());
    }
    SessionWatch &w = sessionWatch();
    {
        std::lock_guard<std::mutex> g(w.m);
        auto it = w.jobs.find(job_id);
        if (it != w.jobs.end()) {
            SessionWatch::Entry &e = it->second;
            // Cleared before completeJobCommand below, which stops the watch of this job: a stop
            // that waits for the check to end would otherwise wait for this very thread.
            e.checking = false;
            e.beats++;
            // Sessions that last are checked less often. With the default, checks come every 60
            // seconds until the 14th has ended, then every 120, from the 29th every 300 and from
            // the 41st every 600.
            if (e.beats == 15) {
                e.interval_s = 120;
                dprintfx(D_FULLDEBUG, 0, "HeartbeatTimer: Updating heartbeat interval to 2 minutes.\n");
            } else if (e.beats == 30) {
                e.interval_s = 300;
                dprintfx(D_FULLDEBUG, 0, "HeartbeatTimer: Updating heartbeat interval to 5 minutes.\n");
            } else if (e.beats == 42) {
                e.interval_s = 600;
                dprintfx(D_FULLDEBUG, 0,
                         "HeartbeatTimer: Setting heartbeat interval to maximum of 10 minutes.\n");
            }
            if (e.due != Clock::time_point::max())
                e.due = Clock::now() + std::chrono::seconds(e.interval_s);
            else
                w.jobs.erase(it);  // let go while it was checked
        }
        // Wakes the watch thread, which may be sleeping without a time limit while this was its
        // only entry, and any stopHeartbeat waiting for this check.
        w.cv.notify_all();
    }
    if (there) return;
    // The job is completed as if its session had asked (the watch is stopped there).
    string id(job_id.c_str());
    // If this fails, an entry still in the list keeps its new due time, so a later check tries
    // again.
    int rc = completeJobCommand(id, submitted);
    if (rc < 0)
        dprintfx(D_ALWAYS, 0, "HEARTBEAT: Cannot force completion of job %s.  rc = %d\n", job_id.c_str(), rc);
    else
        dprintfx(D_SCHEDD, 0, "HEARTBEAT: Forced completion of job %s.\n", job_id.c_str());
}

void JmDaemon::dropSession(ScheddJob *record) {
    Job *job = record ? record->job() : nullptr;
    if (!job || !job->isInteractive()) return;
    // Doesn't wait for a check under way, which can last through several connection attempts and
    // their delays.
    stopHeartbeat(record->id(), false);
    if (job->submit_host.length() > 0 && job->session_port > 0)
        MachineQueueSet::theSet().retire(job->submit_host, job->session_port, SOCKET_STREAM);
}
