/*
 * Answers a job query with the matching jobs, one after another, closed by an ending integer.
 * do_command decodes the parameters, checks that the sender's uid and user name belong together,
 * and picks one of three ways to collect job records: all, by identifier, or by user, class and
 * reservation. Each way hands its referenced records to writeJobs, which encodes, sends and
 * releases them. While a job is encoded, enableRoute decides which steps go along and routeValue
 * which values are replaced, so selectedStepIds and the query flags must be settled before
 * writeJobs runs.
 */
#include "QueryInboundTransaction.h"

#include <pwd.h>

#include <algorithm>

#include "ConfigGap.h"
#include "JmDaemon.h"
#include "JobArrivedOutboundTransaction.h"
#include "JobStepsLock.h"
#include "ScheddJob.h"
#include "log/dprintf.h"
#include "model/core/Context.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/request/QueryParms.h"
#include "stream/MemoryEncoder.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

namespace {

// Exact comparison; an empty list matches nothing, so a query by user that names no users selects
// no job.
bool listed(const Vector<string> &v, const string &s) {
    for (int i = 0; i < v.size(); i++)
        if (v[i] == s) return true;
    return false;
}

// A step that is no JobStep, or has no step variables, counts as having an empty class name.
string stepClass(Step *s) {
    JobStep *js = dynamic_cast<JobStep *>(s);
    return js && js->stepVars() ? js->stepVars()->class_name : string();
}

}  // namespace

void QueryInboundTransaction::set_thread_control() { Thread::loseControl(); }

QueryInboundTransaction::~QueryInboundTransaction() {
    if (queryParms) zv_release_element(queryParms);
}

// Answers with the integer 1 and an end of record, not with the ending integer that closes a list
// of jobs.
int QueryInboundTransaction::validateFailure() {
    dprintfx(D_FULLDEBUG, 0, "QUERY: Validation check failed, returning ack. \n");
    int one = 1;
    stream_->encode();
    stream_->route(one);
    stream_->endofrecord(true);
    status_ = 1;
    return 1;
}

// Answers 1 to send an element, 0 to leave it out. Queries for everything, by job identifier or by
// user alone send chosen jobs whole. With a class or reservation filter, or step identifiers, only
// steps in selectedStepIds go: if a job has step 0 in class a and step 1 in class b, a query for
// class a sends the job with step 0 only.
int QueryInboundTransaction::enableRoute(Element *e) {
    unsigned int f = queryParms ? queryParms->query_flags : 0;
    if (f & (QueryParms::QUERY_ALL | QueryParms::QUERY_JOBID)) return 1;
    bool step_filter = f & (QueryParms::QUERY_CLASS | QueryParms::QUERY_RESERVATIONID);
    if ((f & QueryParms::QUERY_USER) && !step_filter) return 1;
    if (step_filter || (f & QueryParms::QUERY_STEPID)) {
        Step *s = e && e->sub_type() == ZV_STEP_TYPE ? dynamic_cast<Step *>(e) : nullptr;
        // Elements other than steps pass, the job itself among them; otherwise the selected steps
        // would have nothing to travel in.
        if (!s) return 1;
        std::string id = s->id().c_str();
        return std::find(selectedStepIds.begin(), selectedStepIds.end(), id) != selectedStepIds.end() ? 1 : 0;
    }
    dprintfx(D_ALWAYS, 0, "QUERY_ENABLE_ROUTE: Unknown query command type.\n");
    return 1;
}

// Takes over e: the caller must go on with the returned element, because a withheld value is
// deallocated and a new string array takes its place.
Element *QueryInboundTransaction::routeValue(Context *, int spec, Element *e) {
    if (!filtersValue(spec) || !stream_) return e;
    // A matching owner name counts only on an authenticated stream. encoding_owner_ is the owner
    // of the job that writeJobs is encoding at the moment.
    bool may = stream_->isZelvaneAdministrator() || stream_->uid() == 0 ||
               (stream_->authenticated() && encoding_owner_ == stream_->userName().c_str());
    if (may) return e;
    e->deallocate();
    return Element::allocate_array(Vector<string>(0, 5));
}

// Consumes one reference on each record in the list, whether or not its job is sent, and leaves
// the list empty. Jobs still marked arriving are left out.
void QueryInboundTransaction::writeJobs(std::vector<ScheddJob *> &list) {
    stream_->encode();
    unsigned int saved = stream_->routeFlag();
    stream_->setRouteFlag(0x2100001f);
    MemoryEncoder copy(*stream_);
    bool writing = true;
    for (ScheddJob *r : list) {
        // Each job is encoded under its steps' locks and written once they are let go: a client
        // that stops reading holds up only its own answer. After a failed write nothing more is
        // written, but every record is released.
        if (writing && !r->arriving) {
            {
                JobStepsLock steps(r->job());
                // Set before the job is routed, as routeValue compares it with the sender's name
                // during the encoding.
                encoding_owner_ = r->job()->owner().c_str();
                RouteFilterScope scope(copy, this);
                Element *e = r->job();
                copy.route(e);
            }
            ConfigGap gap;
            // A false answer from writeTo ends the writing only if the stream itself has failed;
            // otherwise the next job is still tried.
            if (!copy.writeTo(*stream_) && stream_->failed()) writing = false;
        }
        r->rel_ref("QueryInboundTransaction::writeJobs");
    }
    // The same stream carries the ending integer next, under the flag it had before.
    stream_->setRouteFlag(saved);
    list.clear();
}

void QueryInboundTransaction::queryAllCmd() {
    std::vector<ScheddJob *> list = JmDaemon::theJmDaemon->allJobs();
    writeJobs(list);
}

void QueryInboundTransaction::queryCmd() {
    unsigned int f = queryParms->query_flags;
    std::vector<ScheddJob *> list;
    // Each record from allJobs comes with a reference, which either passes to writeJobs with the
    // list or is dropped in the else branch below.
    for (ScheddJob *r : JmDaemon::theJmDaemon->allJobs()) {
        Job *job = r->job();
        bool chosen = true;
        if ((f & QueryParms::QUERY_USER) && !listed(queryParms->users, job->owner())) chosen = false;
        if (chosen && (f & (QueryParms::QUERY_CLASS | QueryParms::QUERY_RESERVATIONID))) {
            bool any = false;
            UiLink<Step> *cur = nullptr;
            for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
                // One and the same step must meet both filters. Asked for class a and reservation
                // r1, a job with one step in class a without a reservation and another in class b
                // under r1 is not chosen.
                bool pass = (!(f & QueryParms::QUERY_CLASS) || listed(queryParms->classes, stepClass(s))) &&
                            (!(f & QueryParms::QUERY_RESERVATIONID) ||
                             listed(queryParms->reservations, s->reservation_id));
                if (pass) {
                    selectedStepIds.push_back(s->id().c_str());
                    any = true;
                }
            }
            // A job with no passing step, or with no steps, is dropped even if its owner matched.
            chosen = any;
        }
        if (chosen)
            list.push_back(r);
        else
            r->rel_ref("void JmDaemon::queryCmd(ZvStream&, QueryInboundTransaction*)");
    }
    writeJobs(list);
}

// One request may name both jobs and steps: the jobs go out whole first, then the jobs that hold
// the named steps, cut down to those steps. Identifiers that are not found are passed over without
// an error to the client.
void QueryInboundTransaction::queryIdCmd() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    Vector<string> jobs = queryParms->jobs;
    if (queryParms->query_flags & QueryParms::QUERY_JOBID) {
        dprintfx(D_SCHEDD, 0, "QUERY: Starting QUERY_JOBID.\n");
        std::vector<ScheddJob *> list;
        for (int i = 0; i < jobs.size(); i++) {
            dprintfx(D_SCHEDD, 0, "QUERY: Looking for jobid %s.\n", jobs[i].c_str());
            if (ScheddJob *r = d->findJob(jobs[i])) {
                dprintfx(D_SCHEDD, 0, "QUERY: Found job %s.\n", jobs[i].c_str());
                list.push_back(r);
            }
        }
        writeJobs(list);
    }
    for (int i = 0; i < queryParms->steps.size(); i++)
        selectedStepIds.push_back(queryParms->steps[i].c_str());
    if (queryParms->query_flags & QueryParms::QUERY_STEPID) {
        // Cleared only after the whole jobs were written: while it is set, enableRoute lets all
        // steps through and the step selection would have no effect.
        queryParms->query_flags &= ~QueryParms::QUERY_JOBID;
        dprintfx(D_SCHEDD, 0, "QUERY: Starting QUERY_STEPID.\n");
        std::vector<std::string> collected;
        for (int i = 0; i < queryParms->steps.size(); i++) {
            std::string sid = queryParms->steps[i].c_str();
            // The job identifier is all that precedes the last dot: node1.12.0 gives node1.12. An
            // identifier without a dot names no job and is skipped.
            size_t dot = sid.rfind('.');
            if (dot == std::string::npos) continue;
            std::string jid = sid.substr(0, dot);
            // Leaves out jobs named in the job list and those already collected, so three steps of
            // one job send that job once.
            if (listed(jobs, string(jid.c_str())) ||
                std::find(collected.begin(), collected.end(), jid) != collected.end())
                continue;
            collected.push_back(jid);
        }
        std::vector<ScheddJob *> list;
        for (const std::string &jid : collected) {
            dprintfx(D_SCHEDD, 0, "QUERY: Looking for stepid %s.\n", jid.c_str());
            if (ScheddJob *r = d->findJob(string(jid.c_str()))) {
                dprintfx(D_SCHEDD, 0, "QUERY: Found job %s.\n", jid.c_str());
                list.push_back(r);
            }
        }
        writeJobs(list);
    }
}

// Every exit sends the ending integer, so a refused or unknown query reaches the client as a list
// without jobs.
int QueryInboundTransaction::do_command() {
    stream_->decode();
    Element *e = nullptr;
    bool ok = Element::route_decode(*stream_, e) && e;
    if (ok) {
        queryParms = dynamic_cast<QueryParms *>(e);
        if (!queryParms) {
            // Not stored in queryParms, so the destructor would not release it.
            zv_release_element(e);
            ok = false;
        }
    }
    stream_->skiprecord();
    const string &user = stream_->userName();
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "QUERY: Cannot receive command parameters.\n");
        status_ = 0;
        stream_->encode();
        JobArrivedOutboundTransaction::sendEndingInteger(*stream_);
        dprintfx(D_SCHEDD, 0, "QUERY: Completed request from user %s.\n", user.c_str());
        return 1;
    }
    int uid = stream_->uid();
    struct passwd pw, *res = nullptr;
    char buf[4096];
    // getpwuid_r returns 0 with a null result when the uid has no account, hence both tests. The
    // name in the result points into buf, which must last until the comparison below.
    if (getpwuid_r((uid_t)uid, &pw, buf, sizeof buf, &res) != 0 || !res) {
        dprintfx(D_ALWAYS, 0, "QUERY: Invalid userid %d specified for zvq.\n", uid);
        stream_->encode();
        JobArrivedOutboundTransaction::sendEndingInteger(*stream_);
        return 1;
    }
    if (user != res->pw_name) {
        dprintfx(D_ALWAYS, 0, "QUERY: Sender %s doesn't match userid %s for id %d.\n", user.c_str(),
                 res->pw_name, uid);
        stream_->encode();
        JobArrivedOutboundTransaction::sendEndingInteger(*stream_);
        return 1;
    }
    unsigned int f = queryParms->query_flags;
    // The order gives precedence: a request for everything overrides the rest, and identifiers
    // override the user, class and reservation filters, which are then not applied to the choice
    // of jobs.
    if (f & QueryParms::QUERY_ALL) {
        dprintfx(D_SCHEDD, 0, "QUERY: Starting QUERY_ALL from user %d (%s).\n", uid, user.c_str());
        queryAllCmd();
    } else if (f & (QueryParms::QUERY_JOBID | QueryParms::QUERY_STEPID)) {
        dprintfx(D_SCHEDD, 0, "QUERY: Starting QUERY_ID from user %d (%s).\n", uid, user.c_str());
        queryIdCmd();
    } else if (f & (QueryParms::QUERY_USER | QueryParms::QUERY_CLASS | QueryParms::QUERY_RESERVATIONID)) {
        dprintfx(D_SCHEDD, 0, "QUERY: Starting QUERY from user %d (%s).\n", uid, user.c_str());
        queryCmd();
    } else {
        dprintfx(D_ALWAYS, 0, "QUERY: Unknown query command type.\n");
    }
    stream_->encode();
    JobArrivedOutboundTransaction::sendEndingInteger(*stream_);
    dprintfx(D_SCHEDD, 0, "QUERY: Completed request from user %s.\n", user.c_str());
    return 1;
}
