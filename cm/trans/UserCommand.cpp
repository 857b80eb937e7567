/*
 * Takes a request from its decoded parameter record to the closing piece of its answer. readParms
 * yields the record, the scan methods turn its name lists into a selection of referenced steps,
 * and then process_step_list acts on those steps or route_joblist sends their jobs. Steps are
 * checked again before they are changed, because a state can move between selection and action.
 * Refusal lines and counters gather in the object across scans. send_ending_integer and
 * send_query_ending both close the record, so whichever is used comes after everything else in the
 * answer.
 */
#include "UserCommand.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "StoreWait.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/core/Context.h"
#include "model/core/ContextLockGuard.h"
#include "model/core/Element.h"
#include "model/job/StepVars.h"
#include "model/request/CmdParms.h"
#include "model/request/QueryParms.h"
#include "stream/MemoryEncoder.h"
#include "stream/ZvStream.h"

UserCommand::~UserCommand() {}

// Ownership passes to the caller only on success; each failing path releases the element itself
// and returns null, so a caller has nothing to give back then.
CmdParms *UserCommand::readParms(const char *what) {
    stream_->decode();
    Element *e = nullptr;
    if (!Element::route_decode(*stream_, e) || !e) {
        dprintfx(D_ALWAYS, 0, "%s: the request from %s does not decode.\n", what, peerText().c_str());
        // A failed decode can still have set e, so it is released here rather than dropped.
        if (e) zv_release_element(e);
        return nullptr;
    }
    CmdParms *p = dynamic_cast<CmdParms *>(e);
    if (!p) {
        dprintfx(D_ALWAYS, 0, "%s: the request from %s is not a command record.\n", what, peerText().c_str());
        zv_release_element(e);
        return nullptr;
    }
    // Binding the sender comes last because it needs the record as a CmdParms; until it succeeds
    // no caller sees the record.
    if (!initialize_for_usercommand(p)) {
        dprintfx(D_ALWAYS, 0, "%s: the request from %s is refused.\n", what, peerText().c_str());
        zv_release_element(p);
        return nullptr;
    }
    return p;
}

// Called by readRequest when the record is a CmdParms but not the type asked for. It releases the
// record, so readRequest can return null without leaking it.
void UserCommand::refuseKind(const char *what, CmdParms *p) {
    dprintfx(D_ALWAYS, 0, "%s: the request from %s carries a record of another kind.\n", what,
             peerText().c_str());
    zv_release_element(p);
}

// findStepRef hands over a reference: an accepted step keeps it as its selection entry, a rejected
// one gives it back at once. An unknown id adds a refusal and the scan goes on with the next.
void UserCommand::scan_cmdsteplist(Selection &sel) {
    if (steplist.empty()) {
        dprintfx(D_ALWAYS, 0, "No steps in the steplist\n");
        return;
    }
    // A job answered before the request is found by it.
    cm::thecm->settleArrivals("UserCommand::scan_cmdsteplist");
    for (const string &id : steplist) {
        cmStep *s = cm::thecm->findStepRef(id);
        if (!s) {
            refuse("Step %s does not exist\n", id.c_str());
            continue;
        }
        if (check_step(s))
            sel.push_back(s);
        else
            s->rel_ref(nullptr);
    }
}

void UserCommand::scan_cmdjoblist(Selection &sel) {
    if (joblist.empty()) {
        dprintfx(D_ALWAYS, 0, "No jobs in the joblist\n");
        return;
    }
    // Steps of a named job that have ended, or are as asked already, are passed over; the job is
    // refused only when none of its steps takes the request.
    in_job_scan = true;
    cm::thecm->settleArrivals("UserCommand::scan_cmdjoblist");
    for (const string &id : joblist) {
        // job_seen is cleared for each id and read after the scan, where 0 means that the job was
        // not found. The sizes saved below isolate what this one job added, since sel and already
        // keep growing over the whole list.
        job_seen = 0;
        size_t before = sel.size();
        int already_before = already;
        cm::thecm->scan_steps(&sel, id, this);
        // For example, if a job's steps are all held already, sel does not grow but already goes
        // from 0 to 2: the job counts as satisfied and gets no refusal. Only when neither has
        // moved is the job refused, and then only for steps selected by name.
        if (!job_seen)
            refuse("Job %s does not exist\n", id.c_str());
        else if (sel.size() == before && already == already_before && selected_by == NAMED_STEPS)
            refuse("No step of job %s takes the request\n", id.c_str());
    }
    // Must be reset, or refuse_state would go on treating later checks as part of a job scan and
    // keep no lines for the answer.
    in_job_scan = false;
}

void UserCommand::scan_userlist(Selection &sel) {
    if (userlist.empty()) {
        dprintfx(D_ALWAYS, 0, "No users in the userlist\n");
        return;
    }
    // Through each named user's own per-class queues, which hold every step of the user.
    cm *c = cm::thecm;
    // The queue lock is held from the user lookup to the end of that user's scan, so the queues
    // being walked cannot change under it. Unknown users are passed over without a refusal.
    c->lockQueues("UserCommand::scan_userlist");
    for (const string &u : userlist)
        if (UserRec *r = c->findUser(u)) c->scan_steps(&sel, r, this);
    c->unlockQueues("UserCommand::scan_userlist");
}

namespace {
// The copy-with-references pattern of the user scan, for a name the step variables carry.
void scanByStepVar(UserCommand::Selection &sel, const std::vector<string> &names, const char *none,
                   string StepVars::*field) {
    // An empty first name counts as an empty list, matching the loop below, which stops at the
    // first empty name.
    if (names.empty() || names[0].empty()) {
        dprintfx(D_ALWAYS, 0, "%s", none);
        return;
    }
    cm::thecm->settleArrivals("UserCommand::scanByStepVar");
    // stepRefs takes a reference on each step, and the loop gives each one back at its end,
    // whether the step matched or not.
    std::vector<cmStep *> all = cm::thecm->stepRefs();
    for (cmStep *s : all) {
        StepVars *sv = s->stepVars();
        for (const string &n : names) {
            if (n.empty()) break;
            if (sv && sv->*field == n) {
                // The selection needs a reference of its own, because the one from stepRefs is
                // dropped below. Without it the entry could outlive its step.
                s->get_ref(nullptr);
                sel.push_back(s);
            }
        }
        s->rel_ref(nullptr);
    }
}
}  // namespace

void UserCommand::scan_grouplist(Selection &sel) {
    scanByStepVar(sel, grouplist, "No groups in the grouplist\n", &StepVars::zv_group);
}

void UserCommand::scan_classlist(Selection &sel) {
    scanByStepVar(sel, classlist, "No classes in the classlist\n", &StepVars::class_name);
}

// Names are read up to the first empty one. A host that cmMachine does not know is skipped
// silently, unlike an unknown step or job, which is refused.
void UserCommand::scan_hostlist(Selection &sel) {
    if (hostlist.empty() || hostlist[0].empty()) {
        dprintfx(D_ALWAYS, 0, "No hosts in the hostlist\n");
        return;
    }
    cm::thecm->settleArrivals("UserCommand::scan_hostlist");
    for (const string &h : hostlist) {
        if (h.empty()) break;
        cmMachine *m = cmMachine::find(h.c_str());
        if (!m) continue;
        cm::thecm->scan_steps(&sel, m, this);
    }
}

// Consumes the selection: each entry's reference is released, including those of steps passed
// over, and sel is emptied so that a later release_refs finds nothing to release twice.
void UserCommand::process_step_list(Selection &sel, const char *who) {
    StoreWait::Scope scope(store_wait);
    cm::thecm->lockQueues(who);
    for (cmStep *s : sel) {
        // check_step runs again under the queue lock, since the step may have ended or changed
        // after it was selected. processed counts only the steps that pass here.
        if (s->state_code != Step::STATE_TERMINATED && check_step(s)) {
            process_step(s);
            processed++;
        }
        s->rel_ref(nullptr);
    }
    cm::thecm->unlockQueues(who);
    sel.clear();
}

// Leaves the selection's references alone; the caller still has to release them after the jobs are
// written.
int UserCommand::route_joblist(Selection &sel) {
    std::vector<cmJob *> jobs;
    for (cmStep *s : sel) {
        // route_steps must be complete before the first job is encoded, as the filter set up below
        // works from this object. It is cleared on both ways out, so no step pointers stay behind
        // once the selection is released.
        route_steps.insert(s);
        if (s->cm_job && std::find(jobs.begin(), jobs.end(), s->cm_job) == jobs.end())
            jobs.push_back(s->cm_job);
    }
    stream_->encode();
    MemoryEncoder enc(*stream_);
    RouteFilterScope scope(enc, this);
    for (cmJob *j : jobs) {
        int r = send_job(enc, j, 0x3100001f);
        stream_->setRouteFlag(0);
        // Only 0 stops the sending. A result of -1 means the job had no steps left, and the loop
        // goes on to the next job.
        if (r == 0) {
            dprintfx(D_ALWAYS, 0, "Cannot send job %s\n", j->id().c_str());
            route_steps.clear();
            return 0;
        }
    }
    route_steps.clear();
    return 1;
}

int UserCommand::send_job(MemoryEncoder &enc, cmJob *j, unsigned int word) {
    // The route word goes onto the stream first, because the encoder is then given its settings
    // from that stream.
    stream_->setRouteFlag(word);
    enc.settingsFrom(*stream_);
    bool ok = false, empty;
    {
        // The queues' timers and reports change a step's state and flags under "Update Queues"
        // alone: the copy is taken under it too, into memory, never on the socket.
        const char *who = "UserCommand::send_job";
        cm::thecm->lockQueues(who);
        {
            // The job's lock is taken inside the queue lock and given back before it. Code that
            // needs both should keep this order, or two threads could block each other.
            ContextLockGuard hold(j, ContextLockGuard::READ);
            empty = j->stepCount() == 0;
            Element *e = j;
            if (!empty) ok = enc.route(e);
        }
        cm::thecm->unlockQueues(who);
    }
    if (empty) return -1;
    // Written with no lock held.
    return enc.writeTo(*stream_) && ok ? 1 : 0;
}

void UserCommand::send_ending_integer() {
    stream_->encode();
    Element *e = Element::allocate_int(senderIsAdministrator() ? 1 : 0);
    if (!stream_->route(e)) dprintfx(D_ALWAYS, 0, "Cannot send ending integer indicator\n");
    if (!stream_->endofrecord(true)) dprintfx(D_ALWAYS, 0, "Cannot send end of record\n");
    zv_release_element(e);
}

// Without a cm object there is nothing to ask, so the answer is JOBS_IN and missing stays as it
// was.
int UserCommand::readiness(std::vector<std::string> &missing) {
    return cm::thecm ? cm::thecm->jobsMissing(missing) : cm::JOBS_IN;
}

int UserCommand::send_query_ending() {
    std::vector<std::string> missing;
    int r = readiness(missing);
    if (r == cm::JOBS_IN) {
        // This already writes the end of record, so the method returns at once; a second one would
        // follow the answer otherwise.
        send_ending_integer();
        return r;
    }
    stream_->encode();
    Element *e = Element::allocate_int(readinessEnding(r));
    if (!stream_->route(e)) dprintfx(D_ALWAYS, 0, "Cannot send ending integer indicator\n");
    zv_release_element(e);
    // The trailer repeats the ending code. With two daemons missing, the record ends with the
    // code, the code again, 2, the two names and then the end of record.
    route_readiness(r, missing);
    if (!stream_->endofrecord(true)) dprintfx(D_ALWAYS, 0, "Cannot send end of record\n");
    return r;
}

int UserCommand::readinessEnding(int readiness) {
    bool admin = senderIsAdministrator();
    if (readiness == cm::JOBS_STARTING) return admin ? QueryParms::NOT_READY_ADMIN : QueryParms::NOT_READY;
    return admin ? QueryParms::INCOMPLETE_ADMIN : QueryParms::INCOMPLETE;
}

void UserCommand::route_readiness(int r, const std::vector<std::string> &missing) {
    if (r == cm::JOBS_IN) return;
    stream_->encode();
    int code = readinessEnding(r), n = static_cast<int>(missing.size());
    bool ok = stream_->route(code) && stream_->route(n);
    for (const std::string &m : missing) {
        string name(m.c_str());
        ok = ok && stream_->route(name);
    }
    if (!ok) dprintfx(D_ALWAYS, 0, "Cannot send the job queue daemons whose jobs are not in\n");
}

// Gives back the references but does not empty sel, so its pointers must not be used or released
// again. Returns the number of entries.
int UserCommand::release_refs(Selection &sel) {
    for (cmStep *s : sel) s->rel_ref(nullptr);
    return static_cast<int>(sel.size());
}

namespace {
// Logs the line each time but stores it once. Text past 1023 characters is cut, and duplicates are
// compared after that cut.
void keepLine(std::vector<string> &to, const char *format, va_list ap) {
    char line[1024];
    vsnprintf(line, sizeof line, format, ap);
    dprintfx(D_ALWAYS, 0, "%s", line);
    string text(line);
    // A step is checked at its selection and again before it is changed.
    if (std::find(to.begin(), to.end(), text) == to.end()) to.push_back(text);
}
}  // namespace

// For steps chosen by host the line goes to a throwaway list, so it is logged but does not reach
// the answer.
void UserCommand::refuse(const char *format, ...) {
    std::vector<string> none;
    va_list ap;
    va_start(ap, format);
    keepLine(selected_by != HOSTS_STEPS ? refusals : none, format, ap);
    va_end(ap);
}

// Raises already, which scan_cmdjoblist compares to decide whether a job without newly selected
// steps is refused.
void UserCommand::as_asked(const char *format, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    dprintfx(D_ALWAYS, 0, "%s", line);
    already++;
}

void UserCommand::refuse_state(const char *format, ...) {
    std::vector<string> none;
    va_list ap;
    va_start(ap, format);
    keepLine(selected_by == NAMED_STEPS && !in_job_scan ? refusals : none, format, ap);
    va_end(ap);
}
