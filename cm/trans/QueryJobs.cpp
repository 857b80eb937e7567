/*
 * Reads a job query, picks steps and sends the jobs they belong to, closing with an ending. A
 * QUERY_ALL request walks the steps and encodes each job here; others gather a Selection, by name
 * or by filter, and hand it to route_joblist. The object also filters its own answer:
 * specificationVector gives the attributes, enableRoute the steps, and routeValue the rejection
 * texts that check_step stored beforehand. Step references are held until the ending has been
 * sent.
 */
#include "QueryJobs.h"

#include <algorithm>

#include "ClassRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/core/spec_numbers.h"
#include "model/machine/ZvMachine.h"
#include "model/request/QueryParms.h"
#include "sched/RejectedStepMach.h"
#include "stream/MemoryEncoder.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"
#include "thread/Thread.h"

namespace {
bool onList(const std::vector<string> &list, const string &v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}
std::vector<string> copyList(const Vector<string> &v) {
    std::vector<string> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i]);
    return out;
}
}  // namespace

// Built on the first call and kept. C++ runs the initialiser of a local static once even when
// several threads arrive together, so the reference can be shared with no lock.
const Vector<int> &QueryJobs::coreAttributes() {
    static const Vector<int> core = [] {
        Vector<int> v;
        for (int n : {ZV_JOB_NAME,        ZV_JOB_NUMBER,     ZV_JOB_SCHEDD_HOST,
                      ZV_JOB_SUBMIT_HOST, ZV_JOB_QUEUE_DATE, ZV_JOB_OWNER_CREDENTIAL,
                      ZV_JOB_STEPS,       ZV_CRED_USER_NAME, ZV_CRED_GROUP_NAME,
                      ZV_CRED_UID,        ZV_CRED_GID,       ZV_STEP_ID,
                      ZV_STEP_NAME,       ZV_STEP_NUMBER,    ZV_STEP_STATE,
                      ZV_STEP_FLAGS,      ZV_STEP_STEP_VARS, ZV_SV_CLASS,
                      ZV_STEP_USER_PRIO,  ZV_STEP_SYSPRIO,   ZV_STEP_Q_SYSPRIO,
                      ZV_STEP_MACHINES,   ZV_STATUS_MACHINE, ZV_STATUS_STATE,
                      ZV_STEP_MESSAGE})
            v.insert(n);
        return v;
    }();
    return core;
}

void QueryJobs::set_thread_control() { Thread::loseControl(); }

const Vector<int> *QueryJobs::specificationVector() { return wanted_.size() ? &wanted_ : nullptr; }

// Jobs and other elements pass. A step passes only when it is in route_steps, so a job with steps
// 0, 1 and 2, of which only 1 is there, goes out with that one step.
int QueryJobs::enableRoute(Element *e) {
    if (all_) return 1;
    if (e->sub_type() != ZV_STEP_TYPE) return 1;
    return route_steps.count(e) ? 1 : 0;
}

int QueryJobs::validateFailure() {
    dprintfx(D_ALWAYS, 0, "Validation check failed for Query, returning null step\n");
    stream_->encode();
    send_ending_integer();
    return status_;
}

// Returns 1 for any step: it refuses none and is called for what it records. For an analysis
// request it refreshes the CLASS_MAXJOBS flag and copies the rejections, both under the step's
// lock, so that routeValue can later work from the copy.
int QueryJobs::check_step(cmStep *s) {
    job_seen = 1;
    if (analysis_) {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
        // A negative max_jobs means no limit. With max_jobs 5, five running steps set the flag and
        // four clear it; the clearing is needed because the flag stays on the step between
        // queries.
        ClassRec *c = s->class_rec;
        if (c && c->max_jobs >= 0 && c->steps_running.real() >= c->max_jobs)
            s->step_flags |= Step::CLASS_MAXJOBS;
        else
            s->step_flags &= ~Step::CLASS_MAXJOBS;
        Vector<string> refused;
        for (RejectedStepMach *r : s->rejected_machines)
            if (r && r->machine) refused.insert(r->machine->name() + "\t" + r->reason);
        if (refused.size())
            rejections_[static_cast<Context *>(s)] = refused;
        else
            rejections_.erase(static_cast<Context *>(s));
        s->contextUnLock();
    }
    return 1;
}

// Takes over e: the value read from the step is freed and replaced by the stored copy, or by null
// when check_step kept none, as for a request without analysis.
Element *QueryJobs::routeValue(Context *owner, int spec, Element *e) {
    if (!filtersValue(spec)) return e;
    if (e) e->deallocate();
    auto it = rejections_.find(owner);
    return it == rejections_.end() ? nullptr : Element::allocate_array(it->second);
}

int QueryJobs::do_command() {
    // Only the low 24 bits name the command: 0x31000093 masks to 0x93, which is 147.
    bool schedd_form = (stream_->routeFlag() & 0xffffff) == 147;
    dprintfx(D_FULLDEBUG, 0, schedd_form ? "Got QueryJobScheddCmd\n" : "Got Query jobs command\n");
    status_ = 1;
    parms_ = readRequest<QueryParms>("QueryJobs");
    // The request is read to its end: the answer must be all the sender reads back.
    stream_->skiprecord();
    if (!parms_) {
        dprintfx(D_ALWAYS, 0, "Error found processing Query command\n");
        stream_->encode();
        send_ending_integer();
        return 1;
    }
    dprintfx(D_FULLDEBUG, 0, "Query requested by %s from %s\n", requestUser().c_str(),
             machine_ ? machine_->name().c_str() : "");
    // Just started, with jobs still to come back: an empty or short list would be told as the truth.
    std::vector<std::string> missing;
    if (readiness(missing) == cm::JOBS_STARTING) {
        dprintfx(D_ALWAYS, 0,
                 "Job query answered not ready: the job queue daemon on %s has not sent its jobs yet.\n",
                 missing.front().c_str());
        zv_release_element(parms_);
        parms_ = nullptr;
        send_query_ending();
        return 1;
    }
    unsigned int flags = parms_->query_flags;
    userlist = copyList(parms_->users);
    hostlist = copyList(parms_->hosts);
    steplist = copyList(parms_->steps);
    joblist = copyList(parms_->jobs);
    classlist = copyList(parms_->classes);
    reservationlist = copyList(parms_->reservations);
    request_kind = static_cast<int>(flags);
    host_filter = 0;
    analysis_ = (parms_->analysis & 1) != 0;
    all_ = (flags & QueryParms::QUERY_ALL) != 0;
    // The filter, widened by the core every answer carries; an empty filter sends everything.
    if (parms_->data_filter.size()) {
        for (int i = 0; i < parms_->data_filter.size(); i++) wanted_.insert(parms_->data_filter[i]);
        const Vector<int> &core = coreAttributes();
        for (int i = 0; i < core.size(); i++)
            if (!wanted_.find(core[i])) wanted_.insert(core[i]);
    }
    // A job answered before the query is listed by it.
    cm::thecm->settleArrivals("QueryJobs::do_command");
    if (!all_) {
        Selection sel;
        // Named jobs or steps win over the filters: the host, user, class and reservation bits are
        // then not tested here, and both scans add to one selection.
        if (!joblist.empty() || !steplist.empty()) {
            if (!joblist.empty()) scan_cmdjoblist(sel);
            if (!steplist.empty()) scan_cmdsteplist(sel);
        } else {
            std::vector<cmStep *> steps = cm::thecm->stepRefs();
            for (cmStep *s : steps) {
                cmJob *j = s->cm_job;
                // The filters narrow one another: with users a and b and class x, a step of a in
                // class y is dropped. A step without a job fails the host and user tests; with
                // none of the four bits set, every step passes.
                bool pass = true;
                if ((flags & QueryParms::QUERY_HOST) && !(j && onList(hostlist, j->scheddHost())))
                    pass = false;
                if (pass && (flags & QueryParms::QUERY_USER) && !(j && onList(userlist, j->owner())))
                    pass = false;
                if (pass && (flags & QueryParms::QUERY_CLASS) &&
                    !(s->class_rec && onList(classlist, s->class_rec->name())))
                    pass = false;
                if (pass && (flags & QueryParms::QUERY_RESERVATIONID) &&
                    !onList(reservationlist, s->reservation_id))
                    pass = false;
                if (pass && check_step(s)) {
                    // A reference of its own, since the loop below gives back the one from
                    // stepRefs for every step; release_refs drops this one after the sending.
                    s->get_ref(nullptr);
                    sel.push_back(s);
                }
            }
            for (cmStep *s : steps) s->rel_ref(nullptr);
        }
        stream_->encode();
        route_joblist(sel);
        send_query_ending();
        release_refs(sel);
    } else {
        std::vector<cmStep *> steps = cm::thecm->stepRefs();
        stream_->encode();
        unsigned int word = schedd_form ? 0x31000093 : 0x3100001f;
        MemoryEncoder enc(*stream_);
        RouteFilterScope scope(enc, this);
        cmJob *last = nullptr;
        for (cmStep *s : steps) {
            // Only the previous job is remembered, so this needs a job's steps side by side in
            // stepRefs: A, A, B sends A and B once each, where A, B, A would send A twice.
            if (s->cm_job == last) continue;
            last = s->cm_job;
            if (!last || !check_step(s)) continue;
            int r = send_job(enc, last, word);
            if (r == 0) {
                dprintfx(D_ALWAYS, 0, "Cannot send job %s\n", last->id().c_str());
                stream_->setRouteFlag(0);
                status_ = 0;
                break;
            }
        }
        stream_->setRouteFlag(0);
        send_query_ending();
        for (cmStep *s : steps) s->rel_ref(nullptr);
    }
    zv_release_element(parms_);
    parms_ = nullptr;
    return status_;
}
