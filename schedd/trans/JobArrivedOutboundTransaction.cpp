#include "JobArrivedOutboundTransaction.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "ScheddJob.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "stream/ZvStream.h"

namespace {
// Jobs stored and answered but not yet handed to an announcement, and whether an announcement
// that has not yet taken its jobs is queued.
std::mutex waiting_lock;
std::vector<ScheddJob *> waiting;
bool taker_queued = false;
// Places in the order of announcements: the next one given, that of waiting's first job, the last
// one the manager acknowledged, and whether the last attempt reached it.
long long next_place = 0;
long long first_waiting = 1;
long long acknowledged = 0;
bool reached = true;
std::condition_variable taken;
}  // namespace

long long JobArrivedOutboundTransaction::announce(ScheddJob *record,
                                                  const std::function<bool(OutboundTransAction *)> &queue) {
    record->get_ref("JobArrivedOutboundTransaction::announce");
    long long place;
    {
        std::lock_guard<std::mutex> g(waiting_lock);
        waiting.push_back(record);
        place = ++next_place;
        if (taker_queued) return place;
        taker_queued = true;
    }
    if (!queue(new JobArrivedOutboundTransaction(queue))) {
        // No queue took it: the jobs wait for the next announcement.
        std::lock_guard<std::mutex> g(waiting_lock);
        taker_queued = false;
        reached = false;
        taken.notify_all();
    }
    return place;
}

bool JobArrivedOutboundTransaction::waitTaken(long long seq, int seconds) {
    std::unique_lock<std::mutex> g(waiting_lock);
    taken.wait_for(g, std::chrono::seconds(seconds), [&] { return acknowledged >= seq || !reached; });
    return acknowledged >= seq;
}

JobArrivedOutboundTransaction::JobArrivedOutboundTransaction(std::function<bool(OutboundTransAction *)> queue)
    : OutboundTransAction(7, SOCKET_STREAM), queue_(std::move(queue)), pooled_(true), tries_(0) {
    routeCodes(2, 3);
}

JobArrivedOutboundTransaction::JobArrivedOutboundTransaction(ScheddJob *record)
    : OutboundTransAction(7, SOCKET_STREAM), tries_(0) {
    routeCodes(2, 3);
    record->get_ref("JobArrivedOutboundTransaction::JobArrivedOutboundTransaction(int, ScheddJob*)");
    records_.push_back(record);
}

JobArrivedOutboundTransaction::~JobArrivedOutboundTransaction() {
    if (pooled_) {
        // Let go before it ran (its queue went away): the next announcement takes the waiting jobs.
        std::lock_guard<std::mutex> g(waiting_lock);
        taker_queued = false;
    }
    for (ScheddJob *r : records_)
        r->rel_ref("virtual JobArrivedOutboundTransaction::~JobArrivedOutboundTransaction()");
}

bool JobArrivedOutboundTransaction::sendEndingInteger(ZvStream &s) {
    Element *e = Element::allocate_int(9);
    bool ok = s.route(e);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "sendEndingInteger: Error routing ending integer.\n");
    } else if (!(ok = s.endofrecord(true))) {
        dprintfx(D_ALWAYS, 0, "sendEndingInteger: Error routing end of record.\n");
    }
    zv_release_element(e);
    return ok;
}

int JobArrivedOutboundTransaction::do_command() {
    if (pooled_) {
        // The first run takes the jobs waiting now; a retry sends the same ones again.
        pooled_ = false;
        bool more = false;
        {
            std::lock_guard<std::mutex> g(waiting_lock);
            size_t n = std::min(waiting.size(), MAX_JOBS);
            records_.assign(waiting.begin(), waiting.begin() + static_cast<long>(n));
            waiting.erase(waiting.begin(), waiting.begin() + static_cast<long>(n));
            first_waiting += static_cast<long long>(n);
            upto_ = first_waiting - 1;
            more = !waiting.empty();
            taker_queued = more;
        }
        // The rest go with an announcement of their own, queued behind this one.
        if (more && !queue_(new JobArrivedOutboundTransaction(queue_))) {
            std::lock_guard<std::mutex> g(waiting_lock);
            taker_queued = false;
        }
    }
    if (records_.empty()) return status_ = 1;
    stream_->encode();
    for (ScheddJob *record : records_) {
        Job *job = record->job();
        dprintfx(D_SCHEDD, 0, "JOB_NEW: Job %s.%d queued to CM.\n", job->schedd_host.c_str(), job->job_no);
        unsigned int saved = stream_->routeFlag();
        stream_->setRouteFlag(routeFlag());
        Element *e = job;
        bool ok = stream_->route(e);
        stream_->setRouteFlag(saved);
        if (!ok) {
            dprintfx(D_ALWAYS, 0, "JOB_NEW: Error sending job %s to CM.\n", record->id().c_str());
            settle(false);
            return status_ = 0;
        }
    }
    const string &id = records_.back()->id();
    if (!sendEndingInteger(*stream_)) {
        dprintfx(D_ALWAYS, 0, "JOB_NEW: Error sending ending integer for job %s to CM.\n", id.c_str());
        settle(false);
        return status_ = 0;
    }
    stream_->decode();
    int ack = 0;
    if (!stream_->route(ack)) {
        dprintfx(D_ALWAYS, 0,
                 "JOB_NEW: Cannot receive acknowledgement for job %s from central manager. Will retry.\n",
                 id.c_str());
        settle(false);
        return status_ = 0;
    }
    status_ = stream_->skiprecord() ? 1 : 0;
    if (status_ == 1) settle(true);
    return status_;
}

void JobArrivedOutboundTransaction::settle(bool acknowledged_now) {
    std::lock_guard<std::mutex> g(waiting_lock);
    reached = acknowledged_now;
    if (acknowledged_now && upto_ > acknowledged) acknowledged = upto_;
    taken.notify_all();
}

int JobArrivedOutboundTransaction::reInit(int) {
    // A job the central manager never heard of would never run: it is offered until taken.
    tries_++;
    return 1;
}
