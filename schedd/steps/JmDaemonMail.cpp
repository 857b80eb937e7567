// The owner hears of a step's end by mail, by the step's notification setting. Each line is a
// catalog message filled with the step's data and appended as text, never used as a format.
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>

#include "JmDaemon.h"
#include "ScheddStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/Catalog.h"
#include "log/dprintf.h"
#include "mail/LocalMailer.h"
#include "mail/RemoteMailer.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"

namespace {

// Formats a catalog message into a local buffer and appends the result. Since the real format is
// known only at run time, the compiler checks the arguments against shape, the fourth parameter.
// The message found under a number must therefore take the same conversions, in the same order, as
// the default text: number 30 takes one %d.
__attribute__((format(printf, 4, 5))) void catLine(Mailer &m, int number, const char *deflt,
                                                   const char *shape, ...) {
    // shape only checks the arguments against the default text's conversions.
    (void)shape;
    const char *fmt = Catalog::process().text(20, number, deflt);
    char buf[4096];
    va_list ap;
    va_start(ap, shape);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Text beyond 4095 characters is cut off, not written past the buffer.
    vsnprintf(buf, sizeof buf, fmt, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    m.append_line("%s", buf);
}

// ctime_r ends its text with a newline. That is why messages such as "Submitted at: %s" have none
// of their own.
string dateText(int t) {
    time_t tt = t;
    char buf[64];
    ctime_r(&tt, buf);
    return string(buf);
}

// Splits seconds into days and a clock time: 90061 seconds are printed as 1 01:01:01. A negative
// span, as when an end time lies before the submission, counts as 0.
void timeLine(Mailer &m, int number, const char *label, long long seconds) {
    const char *l = Catalog::process().text(20, number, label);
    if (seconds < 0) seconds = 0;
    long long days = seconds / 86400, rest = seconds % 86400;
    m.append_line("%25s %3lld %02lld:%02lld:%02lld\n", l, days, rest / 3600, (rest % 3600) / 60, rest % 60);
}

// Gives null for a step that is not a JobStep, so callers must be ready to go without these
// settings.
StepVars *varsOf(Step *s) {
    JobStep *js = dynamic_cast<JobStep *>(s);
    return js ? js->stepVars() : nullptr;
}

// A step whose master task has no task variables has no executable to name and is introduced as
// interactive.
void head(ScheddStep *ss, Mailer &m) {
    Step *s = ss->step();
    Task *t = s->masterTask();
    if (t && t->taskVars()) {
        catLine(m, 1, "\nZelvane Job Step: %s\n", "%s", ss->id().c_str());
        catLine(m, 10, "\tExecutable: %s\n", "%s", t->taskVars()->executable.c_str());
        catLine(m, 11, "\tExecutable arguments: %s\n", "%s", t->taskVars()->execArgs.c_str());
    } else {
        catLine(m, 44, "\nInteractive Zelvane Job Step: %s\n", "%s", ss->id().c_str());
    }
}

// Two states are at work here. The state passed in selects the wording, such as Completed or
// Exited, while the step's own state_code decides whether the cancellation line appears.
void completionBody(ScheddStep *ss, Mailer &m, int state) {
    Step *s = ss->step();
    Job *job = ss->job();
    head(ss, m);
    for (int i = 0; i < ss->machineCount(); i++) {
        Status *st = ss->statusAt(i);
        if (!st || st->messages.size() == 0) continue;
        catLine(m, 29, "\tState for machine: %s\n", "%s", ss->machineName(i).c_str());
        for (int k = 0; k < st->messages.size(); k++) m.append_line("\t%s\n", st->messages[k].c_str());
    }
    // Vacated and restartable: the owner reads that the step is not over.
    if (state == Step::STATE_VACATED)
        catLine(m, 58, "The job step goes back to the job queue and will run again (restart = yes).\n", "%s",
                "");
    catLine(m, 30, "This job step was dispatched to run %d time(s).\n", "%d", s->dispatch_count);
    catLine(m, 31, "This job step was rejected by Starter %d time(s).\n", "%d", ss->rejectCount);
    // queue_date stands in when no submission time was recorded.
    int submitted = job ? (job->submit_time ? job->submit_time : job->queue_date) : 0;
    catLine(m, 13, "Submitted at: %s", "%s", dateText(submitted).c_str());
    if (s->dispatch_time != 0) catLine(m, 14, "Started at: %s", "%s", dateText(s->dispatch_time).c_str());
    if (s->state_code == Step::STATE_REMOVE_PENDING) {
        // In this state negotiator_messages is printed as the one who canceled the step. It is
        // cleared after use, so a mail built later does not carry it as a message.
        catLine(m, 47, "The job step was canceled by %s at: %s\n", "%s%s", s->negotiator_messages.c_str(),
                dateText(s->completion_date).c_str());
        s->negotiator_messages = "";
    }
    if (s->completion_date != 0) {
        if (state == Step::STATE_COMPLETED)
            catLine(m, 15, "Completed at: %s", "%s", dateText(s->completion_date).c_str());
        else
            catLine(m, 16, "Exited at: %s", "%s", dateText(s->completion_date).c_str());
        // Counted from submission, so the wait in the queue is included: submitted at 1000 and
        // ended at 4600 gives 0 01:00:00.
        timeLine(m, 17,
                 "Real Time:", static_cast<long long>(s->completion_date) - (job ? job->submit_time : 0));
    }
    // A missing usage record counts as zero. The values are widened before they are added, and
    // whole seconds are all that is used: 90 user and 30 system seconds total 0 00:02:00.
    long long su = s->step_rusage ? s->step_rusage->ru_utime_sec : 0;
    long long ss_ = s->step_rusage ? s->step_rusage->ru_stime_sec : 0;
    long long tu = s->starter_rusage ? s->starter_rusage->ru_utime_sec : 0;
    long long ts = s->starter_rusage ? s->starter_rusage->ru_stime_sec : 0;
    timeLine(m, 18, "Job Step User Time:", su);
    timeLine(m, 19, "Job Step System Time:", ss_);
    timeLine(m, 20, "Total Job Step Time:", su + ss_);
    m.append_line("\n");
    timeLine(m, 21, "Starter User Time:", tu);
    timeLine(m, 22, "Starter System Time:", ts);
    timeLine(m, 23, "Total Starter Time:", tu + ts);
    m.append_line("\n");
}

// Leaves its reason on the first machine's status, where completionBody picks it up with the other
// messages. Passing STATE_REMOVED makes the end time read as Exited, whatever state the step is
// in.
void nonRestartableBody(ScheddStep *ss, Mailer &m) {
    if (ss->machineCount() > 0 && ss->statusAt(0))
        ss->statusAt(0)->setMessage(string("Non restartable completion state."), Status::MSG_ERROR);
    completionBody(ss, m, Step::STATE_REMOVED);
}

// Differs from head in that a step without task variables gets no heading. The reason comes from
// negotiator_messages, which jobNotrunCommand fills before it ends the step.
void notRunnableBody(ScheddStep *ss, Mailer &m) {
    Step *s = ss->step();
    Task *t = s->masterTask();
    if (t && t->taskVars()) {
        catLine(m, 1, "\nZelvane Job step: %s\n", "%s", ss->id().c_str());
        catLine(m, 10, "\tExecutable: %s\n", "%s", t->taskVars()->executable.c_str());
        catLine(m, 11, "\tExecutable arguments: %s\n", "%s", t->taskVars()->execArgs.c_str());
    }
    m.append_line("\n");
    m.append_line("%s", s->negotiator_messages.c_str());
}

void maxRejectsBody(ScheddStep *ss, Mailer &m, int state) {
    Step *s = ss->step();
    head(ss, m);
    const ZvCluster *c = ZvConfig::this_cluster;
    // Any other hold type, or no cluster configuration at all, is reported as a user hold.
    bool system_hold = c && c->reject_hold_type == 1;
    const char *cmd = "Zelva_schedd";
    if (state == Step::STATE_REMOVED)
        catLine(m, 48, "%s: Step %s has been canceled because it has been rejected %d time(s).\n", "%s%s%d",
                cmd, ss->id().c_str(), ss->rejectCount);
    else if (system_hold)
        catLine(m, 54, "%s: Step %s has been put on system hold because it has been rejected %d time(s).\n",
                "%s%s%d", cmd, ss->id().c_str(), ss->rejectCount);
    else
        catLine(m, 49, "%s: Step %s has been put on user hold because it has been rejected %d time(s).\n",
                "%s%s%d", cmd, ss->id().c_str(), ss->rejectCount);
    // A negative rejectMachine means no machine to quote, and the reason is left out.
    Status *st = ss->rejectMachine >= 0 ? ss->statusAt(ss->rejectMachine) : nullptr;
    if (st && st->messages.size() > 0) {
        catLine(m, 12, "\nThe reason for the rejection is:\n\t%s", "%s", st->messages[0].c_str());
        for (int k = 1; k < st->messages.size(); k++) m.append_line("\t%s", st->messages[k].c_str());
        m.append_line("\n");
    }
    if (state == Step::STATE_REMOVED) {
        catLine(m, 24, "The job step was canceled at: %s\n", "%s", dateText(s->completion_date).c_str());
        catLine(m, 26, "Please resubmit the job.\n", "%s", "");
        catLine(m, 28, "Or contact your System Administrator.\n", "%s", "");
    } else {
        // For a hold the mail gives the moment it is written; a cancellation uses the step's
        // completion date.
        string now = dateText(static_cast<int>(time(nullptr)));
        if (system_hold)
            catLine(m, 43, "\nThe job step was put on system hold at: %s\n", "%s", now.c_str());
        else
            catLine(m, 25, "\nThe job step was put on user hold at: %s\n", "%s", now.c_str());
        catLine(m, 27, "Use zvhold to release the job.\n", "%s", "");
        catLine(m, 28, "Or contact your System Administrator.\n", "%s", "");
    }
}

}  // namespace

// Filters the state changes before a mail is considered. Interactive steps are dropped first; a
// tracker, if set, takes the place of mail and also hears of RUNNING. What remains must be an
// ending state of a step that is neither being removed nor an NQS step.
void JmDaemon::notifyUser(ScheddStep *ss, int kind, int state) {
    Step *s = ss->step();
    if (ss->interactive()) return;
    bool ending = state == Step::STATE_COMPLETED || state == Step::STATE_REJECTED ||
                  state == Step::STATE_REMOVED || state == Step::STATE_VACATED || state == Step::STATE_NOTRUN;
    if (!s->tracker.empty()) {
        // The owner's own program instead of a mail.
        if (ending || state == Step::STATE_RUNNING) invokeTracker(ss, state, kind);
        return;
    }
    if (!ending) return;
    if ((ss->flags & ScheddStep::REMOVING) || s->isNQS()) return;
    sendMail(ss, kind, state);
}

// First decides from the notification setting whether a mail is due, then picks the mailer and the
// address, lets the body for this kind write its lines, and queues the result.
void JmDaemon::sendMail(ScheddStep *ss, int kind, int state) {
    Step *s = ss->step();
    Job *job = ss->job();
    dprintfx(D_SCHEDD, 0, "sendMail : Step %s with MailId %d, state %d, and completion code %#.8x\n",
             ss->id().c_str(), kind, state, static_cast<unsigned>(s->completion_code));
    bool error = false;
    // One machine with a message level above 1 marks the whole step as failed. This is read before
    // nonRestartableBody adds its own error message.
    for (int i = 0; i < ss->machineCount(); i++)
        if (Status *st = ss->statusAt(i))
            if (st->msg_level_code > 1) error = true;
    StepVars *v = varsOf(s);
    // Steps without job step variables are treated as setting 4.
    int notification = v ? v->notification : 4;
    bool mail = false;
    switch (notification) {
        case 0:
            mail = true;
            break;
        case 1:
            // Under setting 1 a completed step is mailed if the low seven bits of its code are set
            // or a machine reported an error. Code 0x100 alone sends nothing, code 0x9 does.
            if (kind == MAIL_NONRESTARTABLE || kind == MAIL_MAXREJECTS)
                mail = true;
            else if (state == Step::STATE_COMPLETED)
                mail = (s->completion_code & 0x7f) != 0 || error;
            else
                mail = state == Step::STATE_NOTRUN || error;
            break;
        case 4:
            // Setting 4 also mails normal completions. A vacated or removed step still needs an
            // error or one of the two special kinds.
            mail = kind == MAIL_NONRESTARTABLE || kind == MAIL_MAXREJECTS || state == Step::STATE_COMPLETED ||
                   state == Step::STATE_NOTRUN || error;
            break;
        default:
            mail = false;
    }
    if (!mail || !job) return;
    std::unique_ptr<Mailer> mailer;
    string user = job->credential ? job->credential->uname : string();
    if (job->isRemote() && job->cluster_info) {
        // A job of another cluster: its owner is mailed at home, as that cluster knows him.
        auto r = std::make_unique<RemoteMailer>();
        // The cluster is set while the pointer still has the RemoteMailer type; afterwards it is
        // handled as a plain Mailer.
        r->cluster(job->cluster_info->submitting_cluster);
        if (!job->cluster_info->submitting_user.empty()) user = job->cluster_info->submitting_user;
        mailer = std::move(r);
    } else {
        mailer = std::make_unique<LocalMailer>();
    }
    // The reference stays good until the mailer is handed over at the end.
    Mailer &m = *mailer;
    // Without an address of his own choice the owner is mailed at the submitting host. A chosen
    // address gets that host only for a remote job.
    if (!v || v->notify_user.empty())
        m.initialize(user, job->submit_host, job->name);
    else
        m.initialize(v->notify_user, job->isRemote() ? job->submit_host : string(), job->name);
    switch (kind) {
        case MAIL_NONRESTARTABLE:
            nonRestartableBody(ss, m);
            break;
        case MAIL_COMPLETION:
            completionBody(ss, m, state);
            break;
        case MAIL_NOTRUN:
            notRunnableBody(ss, m);
            break;
        case MAIL_MAXREJECTS:
            maxRejectsBody(ss, m, state);
            break;
        default:
            // An unknown kind sends nothing: the mailer is destroyed on return.
            return;
    }
    queueMail(std::move(mailer));
}

namespace {
// The innermost open hold of this thread. Notices raised on other threads are not caught by it.
thread_local JmDaemon::NoticeHold *open_hold = nullptr;
}

// Holds nest like a stack: the outer one is remembered and comes back when this one closes. They
// must therefore be closed on the thread that opened them, innermost first.
JmDaemon::NoticeHold::NoticeHold() : saved_(open_hold) { open_hold = this; }

// Notices neither released nor taken are called with false; for a mail that means it is discarded.
JmDaemon::NoticeHold::~NoticeHold() {
    close();
    for (auto &n : held_) n(false);
}

void JmDaemon::NoticeHold::close() {
    // A second close must do nothing, since by then another hold may be the current one.
    if (!open_) return;
    open_ = false;
    open_hold = saved_;
}

// The hold is closed before its notices run. queueMail asks keep again from inside the notice, and
// with this hold still open the mail would land back in it. Inside an outer hold the notices move
// on to that one.
void JmDaemon::NoticeHold::release() {
    close();
    std::vector<std::function<void(bool)>> out;
    out.swap(held_);
    for (auto &n : out) n(true);
}

// Passes the duty on: the caller must now call each notice with true or false, as the destructor
// will find none.
std::vector<std::function<void(bool)>> JmDaemon::NoticeHold::take() {
    close();
    std::vector<std::function<void(bool)>> out;
    out.swap(held_);
    return out;
}

// False tells the caller that no hold is open and that it must act itself.
bool JmDaemon::NoticeHold::keep(std::function<void(bool)> notice) {
    if (!open_hold) return false;
    open_hold->held_.push_back(std::move(notice));
    return true;
}

void JmDaemon::queueMail(std::unique_ptr<Mailer> m) {
    // std::function needs a callable that can be copied, which a captured unique_ptr would
    // prevent. Hence the shared holder around it.
    auto held = std::make_shared<std::unique_ptr<Mailer>>(std::move(m));
    if (NoticeHold::keep([this, held](bool send) {
            if (send) queueMail(std::move(*held));
        }))
        return;
    // Nobody kept the notice, so the mail is taken back out of the holder and queued now.
    m = std::move(*held);
    bool start = false;
    {
        std::lock_guard<std::mutex> g(mail_m_);
        mail_.push_back(std::move(m));
        // Only the call that finds no delivery under way raises the flag, so one thread delivers
        // at a time.
        if (!mailing_) start = mailing_ = true;
    }
    // If no worker starts, this thread delivers. Otherwise the flag would stay up and later mails
    // would wait for a delivery that does not come.
    if (start && !startWorker([this] { deliverMail(); }, "deliverMail")) deliverMail();
}

// Sends the mails in the order they were queued, without the mutex during send, so others can
// queue meanwhile. The flag falls under the same lock that saw the queue empty; a mail added after
// that starts a new delivery.
void JmDaemon::deliverMail() {
    for (;;) {
        std::unique_ptr<Mailer> m;
        {
            std::lock_guard<std::mutex> g(mail_m_);
            if (mail_.empty()) {
                mailing_ = false;
                return;
            }
            m = std::move(mail_.front());
            mail_.pop_front();
        }
        m->send();
    }
}
