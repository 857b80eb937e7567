// The job queue daemon's part in moving jobs between clusters: its ledger, the removal of a moved
// or duplicate copy, and what a restart owes.
#include <ctime>
#include <memory>

#include "CrashPoint.h"
#include "JmDaemon.h"
#include "JmJob.h"
#include "RemoteJobTransactions.h"
#include "RemoveMovedJobOutboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "SubmitAnswers.h"
#include "config/ConfigHold.h"
#include "config/MClusterPeers.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "fwork/OutboundTransAction.h"
#include "log/dprintf.h"
#include "mail/ClusterMailer.h"
#include "mail/LocalMailer.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "model/request/ZvMoveJobParms.h"
#include "store/ClusterLedger.h"

namespace {

const char *kAdmin = "zelva";

// The days settled entries stay in the ledger (MULTICLUSTER_LEDGER_DAYS).
int keepDays() {
    // The text is freed below, so it is owned here. A number from 0 to 36500 is taken: "30" gives
    // 30, while "abc", "-1" and "40000" leave the default in place.
    char *v = param("MULTICLUSTER_LEDGER_DAYS");
    int days = ClusterLedger::DEFAULT_KEEP_DAYS;
    if (v) {
        char *end = nullptr;
        long n = strtol(v, &end, 10);
        if (end != v && n >= 0 && n <= 36500) days = static_cast<int>(n);
        free(v);
    }
    return days;
}

}  // namespace

// Calling it again once the ledger is open does nothing and answers 0. A failure leaves ledger_
// null, a state the methods below test for, so the daemon can run on without moving jobs. Old
// settled entries are dropped only at this point, when the ledger is opened.
int JmDaemon::openLedger() {
    if (ledger_) return 0;
    std::string err;
    ledger_ = ClusterLedger::open((spool_ + "/cluster_ledger").c_str(), err);
    if (!ledger_) {
        dprintfx(D_ALWAYS, 0, "%s: %s; no job leaves for, or is moved to, another cluster.\n", myName(),
                 err.c_str());
        return -1;
    }
    int gone = ledger_->expire(time(nullptr), keepDays());
    if (gone > 0) dprintfx(D_FULLDEBUG, 0, "%s: %d settled jobs left the cluster ledger.\n", myName(), gone);
    return 0;
}

// The name is copied before the reference from getMCluster is given back, since the object may go
// with it. Without a cluster configuration or a multicluster record the answer is an empty string.
string JmDaemon::localClusterName() {
    ZvCluster *c = ZvConfig::this_cluster;
    ZvMCluster *m = c ? c->getMCluster() : nullptr;
    if (!m) return string();
    string name = m->name;
    m->rel_ref(nullptr);
    return name;
}

// The cluster name picks the mailer: null, empty or this cluster's own name gives local mail,
// another name gives mail through that cluster. queueMail takes over the mailer, so it must not be
// touched afterwards.
void JmDaemon::sendRemoteMail(string &user, string &host, string &subject, string &body, string *cluster_p) {
    string cluster = cluster_p ? *cluster_p : string();
    std::unique_ptr<Mailer> m;
    if (cluster.empty() || cluster == localClusterName()) {
        m = std::make_unique<LocalMailer>();
    } else {
        auto c = std::make_unique<ClusterMailer>();
        c->cluster(cluster);
        m = std::move(c);
    }
    m->initialize(user, host, subject);
    // The body goes in as an argument and not as the format, so a percent sign in a job name or
    // path is printed as it is.
    m->append_line("%s", body.c_str());
    queueMail(std::move(m));
}

// A notify_user on the first step wins and leaves the host empty. Otherwise the mail goes to the
// submitting user, or to the owner of a job without a cluster record, at the submit host. A job
// with no steps takes the second way too, because the cast of a null step gives null.
void JmDaemon::mailRecipient(Job *job, string &user, string &host) {
    UiLink<Step> *cur = nullptr;
    Step *first = job->getFirstStep(cur);
    JobStep *js = dynamic_cast<JobStep *>(first);
    StepVars *v = js ? js->stepVars() : nullptr;
    if (v && !v->notify_user.empty()) {
        user = v->notify_user;
        host = string();
        return;
    }
    user = job->cluster_info ? job->cluster_info->submitting_user : job->owner();
    host = job->submit_host;
}

void JmDaemon::cancelJobSteps(ScheddJob *record, bool not_told) {
    const char *fn = "JmDaemon::cancelJobSteps";
    Job *job = record->job();
    // The ids are gathered first, so that the job's step list is not being walked while the
    // removals below run. An id that can no longer be found by then is skipped.
    std::vector<string> ids;
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) ids.push_back(s->id());
    for (const string &id : ids) {
        ScheddStep *ss = findScheddStep(id, fn);
        if (!ss) continue;
        {
            // The lock covers the message, the mark and the removal together, so another thread
            // that takes it sees the step either before or after all three.
            std::lock_guard<StepLock> g(ss->stepLock());
            Step *step = ss->step();
            // An interactive job's step gets a full sentence with the local time; other steps get
            // only the name.
            if (job->isInteractive()) {
                time_t now = time(nullptr);
                char when[64];
                struct tm tmv;
                localtime_r(&now, &tmv);
                strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &tmv);
                string line;
                dprintfToBuf(line, D_NLS | D_ALWAYS, 20, 47, "The job step was cancelled by %s at: %s\n",
                             kAdmin, when);
                step->negotiator_messages += line;
            } else {
                step->negotiator_messages += kAdmin;
            }
            if (not_told) {
                // Stored before the removal starts: a restart part-way ends the step unreported too.
                ss->markCmNeedNotBeTold();
                storeStep(ss, fn);
            }
            doJobRemoveCommand(ss);
        }
        // The guard's block has ended by now: the lock belongs to the step, and this release may
        // drop the last reference to it.
        ss->rel_stepRef(fn);
    }
}

// Answers -4 with a message when no way out to the target cluster is configured. Otherwise it
// hands the job over, answers 0 and leaves message as it was, so the caller has nothing to tell
// the requester yet.
int JmDaemon::sendMovedJob(ScheddJob *record, ZvMoveJobParms *p, string &message) {
    SimpleVector<string> outbound;
    bool self = false;
    int found = -1;
    {
        // Held only while the configuration is read; the block ends before sendRemoteJob is
        // called.
        ConfigHold hold;
        ZvCluster *c = ZvConfig::this_cluster;
        if (c) {
            self = amIOutboundMachine(*c, hostName().c_str(), p->target_cluster.c_str());
            found = self ? 0 : getLocalOutboundScheddList(*c, p->target_cluster.c_str(), outbound);
        }
    }
    // When this daemon is itself an outbound machine the list is never filled, so self has to be
    // tested before the size. Without a cluster configuration found stays -1 and the move is
    // refused.
    if (!self && (found != 0 || outbound.size() == 0)) {
        dprintfToBuf(message, D_NLS | 0x82, 1, 118,
                     "%s: 2512-256 An outbound schedd for cluster %s is not configured.\n", "zvmovejob",
                     p->target_cluster.c_str());
        return -4;
    }
    // The outbound daemon tells the command itself once it holds the job: told once, and only
    // when true.
    sendRemoteJob(record);
    return 0;
}

// Ends a move with the other cluster's result: 0 turns MOVING into TAKEN, anything else into
// RELEASED. False means the ledger is closed or could not be written, and then the job here is
// neither cancelled nor released.
bool JmDaemon::settleMove(ScheddJob *record, int rc, const string &target_cluster) {
    if (!ledger_) return false;
    int to = rc == 0 ? ClusterLedger::TAKEN : ClusterLedger::RELEASED;
    // Recorded first, so that a restart still cancels (or leaves released) the copy held here.
    if (ledger_->moveStateFrom(record->id().c_str(), ClusterLedger::MOVING, to, time(nullptr)) < 0) {
        dprintfx(D_ALWAYS, 0, "JmDaemon::settleMove: %s\n", ledger_->lastError().c_str());
        return false;
    }
    actOnMove(record, rc, target_cluster);
    return true;
}

void JmDaemon::actOnMove(ScheddJob *record, int rc, const string &target_cluster) {
    const char *who = "RemoveMovedJobInboundTransaction::do_command";
    Job *job = record->job();
    const string id = record->id();
    // A failed move keeps the job on this cluster: only the hold is given back, and no mail is
    // sent.
    if (rc != 0) {
        dprintfx(D_MUSTER, 0, "%s: Remove job failed for job %s. The job will be released from hold.\n", who,
                 id.c_str());
        holdJob(id, 3);
        return;
    }
    ClusterInfo *ci = job->cluster_info;
    // The name passed in comes first, and the job's own scheduling cluster is used when that is
    // empty.
    string to = !target_cluster.empty() ? target_cluster : (ci ? ci->scheduling_cluster : string());
    string from = ci ? ci->cluster_moved_from : localClusterName();
    string user, host, body, line;
    mailRecipient(job, user, host);
    dprintfToBuf(line, D_NLS | D_ALWAYS, 20, 1, "\nZelvane Job step: %s\n", id.c_str());
    body += line;
    dprintfToBuf(line, D_NLS | D_ALWAYS, 54, 3, "Your job has been moved to cluster %s.\n", to.c_str());
    body += line;
    dprintfToBuf(line, D_NLS | D_ALWAYS, 54, 4, "The job will be cancelled on cluster %s.\n", from.c_str());
    body += line;
    string subject = job->name, cluster = ci ? ci->submitting_cluster : string();
    sendRemoteMail(user, host, subject, body, &cluster);
    dprintfx(D_MUSTER, 0, "%s: Job %s moved to %s. The job will be cancelled on this cluster.\n", who,
             id.c_str(), to.c_str());
    cancelJobSteps(record, false);
    // Written after the steps are cancelled. If the daemon stops in between, the entry still says
    // TAKEN and recoverMoves cancels the copy again at the next start.
    if (ledger_) ledger_->setMoveState(id.c_str(), ClusterLedger::CANCELLED, time(nullptr));
}

// The outcome is written to the ledger before it is sent, so a stop between the two loses nothing:
// recoverMoves sends what is still listed. If it cannot be written it is not sent either.
void JmDaemon::queueMoveOutcome(const string &job_id, const string &home_host, int rc) {
    if (!ledger_) return;
    ClusterLedger::Removal r;
    r.jobId = job_id.c_str();
    r.scheddHost = home_host.c_str();
    r.returnCode = rc;
    if (ledger_->addRemoval(r) != 0) {
        dprintfx(D_ALWAYS, 0, "JmDaemon::queueMoveOutcome: %s\n", ledger_->lastError().c_str());
        return;
    }
    crashpoint::at("move_outcome_owed");
    // With an unknown home machine nothing is queued now, but the ledger entry stays and is tried
    // again by recoverMoves.
    ZvMachine *m = Machine::get_machine(home_host.c_str());
    if (!m) {
        dprintfx(D_ALWAYS, 0, "JmDaemon::queueMoveOutcome: the home of job %s, %s, is not a known machine.\n",
                 job_id.c_str(), home_host.c_str());
        return;
    }
    m->queueTransaction("schedd", 0, new RemoveMovedJobOutboundTransaction(job_id, rc), SOCKET_STREAM);
}

// Accepts an answer only for a move the ledger still shows as MOVING, and only from the cluster
// the job was sent to. A repeated answer to a settled move, or one from another cluster, gets
// false and queues nothing.
bool JmDaemon::moveAnswered(const string &origin_id, const string &cluster, int rc) {
    ClusterLedger::Outbound o;
    if (!ledger_ || ledger_->findOutbound(origin_id.c_str(), o) != 1 || o.cluster != cluster.c_str() ||
        o.moveState != ClusterLedger::MOVING)
        return false;
    // The host is what stands before the last dot: "node1.site.12" gives "node1.site". An id with
    // no dot, or with its only dot in front, is used whole.
    int dot = origin_id.rfind('.');
    queueMoveOutcome(origin_id, dot > 0 ? origin_id.substr(0, dot) : origin_id, rc);
    return true;
}

namespace {

// The first history entry is the id the job had where it was submitted. recordJobLeaving picks its
// key the same way, so the ledgers of both clusters name the job alike.
string originOf(Job *job) {
    ClusterInfo *ci = job->cluster_info;
    return ci && ci->schedd_history.size() > 0 ? ci->schedd_history[0] : job->id();
}

// A job of another cluster that runs here (not one passing through to a third).
bool takenIn(Job *job) {
    return job->cluster_info && job->cluster_info->isRemote() && !(job->cluster_file_flags & JmJob::OUTBOUND);
}

}  // namespace

// The entry goes in as HELD under the job's origin id, with the cluster that sent it; tookIn later
// compares both.
int JmDaemon::recordTakenIn(Job *job) {
    if (!ledger_) return -1;
    ClusterLedger::Inbound in;
    in.jobId = originOf(job).c_str();
    in.fromCluster = job->cluster_info ? job->cluster_info->sending_cluster.c_str() : "";
    in.state = ClusterLedger::HELD;
    in.created = time(nullptr);
    if (ledger_->recordInbound(in) != 0) {
        dprintfx(D_ALWAYS, 0, "%s: job %s: %s\n", myName(), job->id().c_str(), ledger_->lastError().c_str());
        return -1;
    }
    return 0;
}

// Does nothing for a job of this cluster or one passing through. A failed write is logged and not
// reported to the caller.
void JmDaemon::settleTakenIn(Job *job) {
    if (!ledger_ || !takenIn(job)) return;
    if (ledger_->setInboundState(originOf(job).c_str(), ClusterLedger::SETTLED, time(nullptr)) < 0)
        dprintfx(D_ALWAYS, 0, "%s: job %s: %s\n", myName(), job->id().c_str(), ledger_->lastError().c_str());
}

// The sending cluster has to match as well, so the same id arriving from a different cluster does
// not count as taken in.
bool JmDaemon::tookIn(const string &origin_id, const string &cluster) {
    ClusterLedger::Inbound in;
    return ledger_ && ledger_->findInbound(origin_id.c_str(), in) == 1 && in.fromCluster == cluster.c_str();
}

// Goes through the ledger and the job queue after a restart in three passes: jobs taken in from
// elsewhere, copies here that another cluster has taken, and outcomes still owed to a job's home.
// The ledger has to be open before, or nothing is done.
void JmDaemon::recoverMoves() {
    if (!ledger_) return;
    time_t now = time(nullptr);
    for (ScheddJob *r : allJobs()) {
        Job *job = r->job();
        if (takenIn(job)) {
            string origin = originOf(job);
            // Committed before the daemon stopped, perhaps not yet recorded.
            if (!tookIn(origin, job->cluster_info->sending_cluster)) recordTakenIn(job);
            // The final answer of a move may have been lost with the daemon: it goes again, and
            // the sender ends the move once, however often it hears it.
            if (job->cluster_info->moved)
                sendSubmitReturnData(job, 1, 143, 0,
                                     string::format("Job %s has been submitted to cluster \"%s\"\n",
                                                    origin.c_str(), localClusterName().c_str()));
        }
        // allJobs hands out each record with a reference, given back here whether or not the job
        // came from another cluster.
        r->rel_ref("JmDaemon::recoverMoves");
    }
    // TAKEN means the other cluster's success was recorded but the cancelling here was not seen to
    // finish. If the job is already gone, only the entry moves on to CANCELLED.
    std::vector<ClusterLedger::Outbound> taken;
    ledger_->listOutbound(ClusterLedger::TAKEN, taken);
    for (const ClusterLedger::Outbound &o : taken) {
        ScheddJob *record = findJob(string(o.jobId.c_str()));
        if (record) {
            dprintfx(D_ALWAYS, 0, "%s: Job %s was taken by cluster %s; its copy here is cancelled.\n",
                     myName(), o.jobId.c_str(), o.cluster.c_str());
            cancelJobSteps(record, false);
            record->rel_ref("JmDaemon::recoverMoves");
        }
        ledger_->setMoveState(o.jobId, ClusterLedger::CANCELLED, now);
    }
    // These are already in the ledger, so they are queued directly and not through
    // queueMoveOutcome, which would add them once more. An unknown machine is passed over and its
    // entry stays for a later start.
    std::vector<ClusterLedger::Removal> owed;
    ledger_->listRemovals(owed);
    for (const ClusterLedger::Removal &r : owed) {
        ZvMachine *m = Machine::get_machine(r.scheddHost.c_str());
        if (m)
            m->queueTransaction("schedd", 0,
                                new RemoveMovedJobOutboundTransaction(string(r.jobId.c_str()), r.returnCode),
                                SOCKET_STREAM);
    }
}
