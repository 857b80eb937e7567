#include "RemoteJobTransactions.h"

#include <fcntl.h>
#include <unistd.h>

#include "CrashPoint.h"
#include "JmDaemon.h"
#include "JmJob.h"
#include "JobArrivedInboundTransaction.h"
#include "RemoteOnLocalOutboundTransaction.h"
#include "ScheddJob.h"
#include "SubmitAnswers.h"
#include "config/ConfigHold.h"
#include "config/MClusterPeers.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "fwork/CommandTable.h"
#include "fwork/MachineQueue.h"
#include "log/LogText.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/ClusterFile.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "proxy/UserProxyProcess.h"
#include "store/ClusterLedger.h"
#include "store/SpoolFile.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

namespace {

string local_cluster_name() {
    ConfigHold hold;
    ZvCluster *c = ZvConfig::this_cluster;
    ZvMCluster *mine = c ? c->getMCluster() : nullptr;
    string name = mine ? mine->name : string();
    if (mine) mine->rel_ref(nullptr);
    return name;
}

bool send_file(ZvStream &s, const std::string &path) {
    int raw = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (raw < 0) {
        dprintfx(D_ALWAYS, 0, "sendExecutablesFromSpool: Cannot open %s, errno = %d\n", path.c_str(), errno);
        return false;
    }
    FileDesc fd(raw);
    NetFile nf(string(path.c_str()), &fd, &s);
    return nf.send() >= 0;
}

}  // namespace

string originId(Job *job) {
    ClusterInfo *ci = job->cluster_info;
    return ci && ci->schedd_history.size() > 0 ? ci->schedd_history[0] : job->id();
}

namespace clusterfiles {

string proxyProgram() {
    char *p = param("SCHEDD");
    string s = p ? string(p) : string("Zelva_schedd");
    free(p);
    return s;
}

int stage(Job *job, ZvStream *conn, bool send, string &why) {
    if (job->cluster_input_files.count() == 0) return 0;
    JmDaemon *d = JmDaemon::theJmDaemon;
    // The owner's files are touched only by a proxy running as the owner.
    UserProxyProcess *p = new UserProxyProcess(d->hostName(), proxyProgram(), string(send ? "-r" : "-w"),
                                               job->credential, job, why, conn);
    p->get_ref("stageClusterInputFiles");
    int rc = send ? p->sendInputFiles() : p->receiveInputFiles();
    if (rc == -2 && p->peerToldNotReady()) rc = send ? -3 : -1;
    if (rc != 0 && !send && p->senderNotReady()) rc = -3;
    p->rel_ref("stageClusterInputFiles");
    return rc;
}

}  // namespace clusterfiles

RemoteJobOutboundTransaction::RemoteJobOutboundTransaction(int number, ScheddJob *record,
                                                           const string &cluster, Leg leg)
    : ClusterOutboundTransaction(number, cluster, leg), record_(record) {
    record_->get_ref("RemoteJobOutboundTransaction");
    job_id_ = record_->id();
}

RemoteJobOutboundTransaction::~RemoteJobOutboundTransaction() {
    record_->rel_ref("RemoteJobOutboundTransaction");
}

void RemoteJobOutboundTransaction::set_thread_control() { Thread::loseControl(); }

void RemoteJobOutboundTransaction::cleanupJob(int rc) {
    Job *job = record_->job();
    ClusterInfo *ci = job->cluster_info;
    JmDaemon *d = JmDaemon::theJmDaemon;
    if (ci && ci->moved) {
        if (!(job->cluster_file_flags & JmJob::OUTBOUND)) {
            // The home copy of a moved job stays, held, until the move's outcome is known.
            if (rc != 0 && d) d->settleMove(record_, -1, cluster());
            if (rc == 0) crashpoint::at("move_left");
            return;
        }
        // A relaying daemon whose sending failed tells the job's home daemon.
        if (rc != 0 && d) {
            string origin = originId(job);
            int dot = origin.rfind('.');
            d->queueMoveOutcome(origin, dot > 0 ? origin.substr(0, dot) : origin, -1);
        }
    }
    dprintfx(D_ALWAYS, 0, "%s: job %s %s; its copy here is removed.\n", transaction_name(number()).c_str(),
             job_id_.c_str(), rc == 0 ? "is held by the next daemon" : "could not be sent");
    JobArrivedInboundTransaction::dropStored(record_);
}

void RemoteJobOutboundTransaction::reQueueTx() {
    dprintfx(D_ALWAYS, 0, "%s: job %s stays here, stored, to be sent again.\n",
             transaction_name(number()).c_str(), job_id_.c_str());
}

void RemoteJobOutboundTransaction::noTargetLeft() {
    Job *job = record_->job();
    sendSubmitReturnData(job, 1, number(), -2,
                         string::format("%s: Job %s failed to connect to remote Schedd.\n", "Zelva_schedd",
                                        originId(job).c_str()));
    cleanupJob(-1);
}

bool RemoteJobOutboundTransaction::readAck(int &v, bool skip_before, bool skip_after) {
    stream_->decode();
    if (skip_before && !stream_->skiprecord()) return false;
    int a = -1;
    if (!stream_->route(a)) return false;
    if (skip_after) stream_->skiprecord();
    v = a;
    return true;
}

bool RemoteJobOutboundTransaction::sendExecutablesFromSpool(std::vector<std::string> &paths,
                                                            std::string &jcf) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    Job *job = record_->job();
    for (int n = 0; n < job->executables; n++)
        paths.push_back(SpoolFile::executable(d->spoolDir().c_str(), job->jobqueue_key, n).c_str());
    std::string j = SpoolFile::jcf(d->spoolDir().c_str(), job->jobqueue_key).c_str();
    jcf = access(j.c_str(), R_OK) == 0 ? j : std::string();
    return true;
}

bool RemoteJobOutboundTransaction::sendJob(int &first, int &second, bool staging) {
    first = second = -1;
    Job *job = record_->job();
    std::vector<std::string> exes;
    std::string jcf;
    sendExecutablesFromSpool(exes, jcf);
    stream_->encode();
    Element *e = job;
    if (!stream_->route(e) || !stream_->endofrecord(true)) return false;
    if (!readAck(first) || first != 1) return first != -1;
    if (!job->isInteractive()) {
        stream_->encode();
        for (const std::string &p : exes)
            if (!send_file(*stream_, p)) return false;
        int flag = jcf.empty() ? 0 : 1;
        if (!stream_->route(flag) || !stream_->endofrecord(true)) return false;
        if (flag && !send_file(*stream_, jcf)) return false;
    }
    // Staging moves past the answer's record itself.
    return readAck(second, false, !staging);
}

SubmitRemoteJobOutboundTransaction::SubmitRemoteJobOutboundTransaction(ScheddJob *record,
                                                                       const string &cluster)
    : RemoteJobOutboundTransaction(137, record, cluster, TO_CLUSTER) {}

int SubmitRemoteJobOutboundTransaction::onOwnMachine() {
    ClusterInfo *ci = record_->job()->cluster_info;
    if (ci && ci->moved) {
        // A move that would end in the cluster it leaves is no move: the next daemon is tried.
        dprintfx(D_ALWAYS, 0,
                 "REMOTE_JOB: job %s: this machine is listed by cluster %s; a moved job is not taken here.\n",
                 job_id_.c_str(), cluster().c_str());
        return 0;
    }
    // This daemon is an inbound one of the other cluster too: the job is taken here, on the local
    // queue, as the other cluster's inbound daemon would take it.
    JmDaemon *d = JmDaemon::theJmDaemon;
    d->localQueue()->enQueue(new RemoteOnLocalOutboundTransaction(record_, cluster()), nullptr);
    return 1;
}

int SubmitRemoteJobOutboundTransaction::do_command() {
    Job *job = record_->job();
    crashpoint::at("remote_job_before_send");
    int first = -1, second = -1;
    bool staging = job->cluster_input_files.count() > 0;
    bool ok = sendJob(first, second, staging);
    if (!ok && first == -1) return status_ = 0;  // not reached: tried again
    string origin = originId(job);
    if (first == 7) {
        // Held there from an earlier attempt whose last answer was lost. A moved job is the other
        // cluster's now, whether or not its final answer comes: its home copy is to be cancelled.
        if (job->cluster_info && job->cluster_info->moved)
            JmDaemon::theJmDaemon->moveAnswered(origin, cluster(), 0);
        cleanupJob(0);
        return status_ = 1;
    }
    if (first != 1) {
        const char *why =
            first == 2   ? "the job arrived without a multi-cluster record"
            : first == 3 ? "the job is registered there already"
            : first == 5 ? "2512-258 Remote Schedd is not configured as an inbound_hosts for this cluster"
            : first == 6 ? "the remote Schedd is drained"
                         : "the remote Schedd refused the job";
        giveUp();
        sendSubmitReturnData(job, 1, 137, -1,
                             string::format("Zelva_schedd: Job %s was not taken by remote Schedd %s: %s.\n",
                                            origin.c_str(), target().c_str(), why));
        cleanupJob(-1);
        return status_ = 1;
    }
    sendSubmitReturnData(
        job, 0, 137, 0,
        string::format("Job %s assigned to remote inbound Schedd %s.\n", origin.c_str(), target().c_str()));
    if (!ok) return status_ = 0;  // broke off after the first answer: sent again
    if (second != 1) {
        // The receiver answered the submitter itself.
        giveUp();
        cleanupJob(-1);
        return status_ = 1;
    }
    if (job->cluster_input_files.count() > 0) {
        // The job's cluster input files, read here as its owner.
        string why;
        int rc = clusterfiles::stage(job, stream_, true, why);
        if (rc == -3) {
            // The owner's file itself is refused (or stalled): the job goes no further, and is
            // never sent again; the other cluster heard that the file does not come.
            dprintfx(D_ALWAYS, 0, "REMOTE_JOB: job %s: a cluster input file is refused: %s", origin.c_str(),
                     logTextLine(why).c_str());
            giveUp();
            sendSubmitReturnData(job, 1, 137, -1,
                                 string::format("Zelva_schedd: Job %s was not sent to cluster %s: %s",
                                                origin.c_str(), cluster().c_str(), why.c_str()));
            int third = -1;
            (void)readAck(third, staging, true);
            cleanupJob(-1);
            return status_ = 1;
        }
        if (rc == -2) {
            dprintfx(D_ALWAYS, 0, "REMOTE_JOB: job %s: the cluster input files could not be sent: %s",
                     origin.c_str(), logTextLine(why).c_str());
            return status_ = 0;  // the streams are out of step: sent again
        }
    }
    int third = -1;
    if (!readAck(third, staging, true)) return status_ = 0;  // not known to be stored there: sent again
    if (third != 1) {
        // The receiver could not stage the files and told the submitter.
        giveUp();
        cleanupJob(-1);
        return status_ = 1;
    }
    crashpoint::at("remote_job_before_settle");
    cleanupJob(0);
    return status_ = 1;
}

ForwardRemoteJobOutboundTransaction::ForwardRemoteJobOutboundTransaction(ScheddJob *record,
                                                                         const string &cluster)
    : RemoteJobOutboundTransaction(138, record, cluster, IN_CLUSTER) {}

int ForwardRemoteJobOutboundTransaction::do_command() {
    Job *job = record_->job();
    int first = -1, second = -1;
    bool ok = sendJob(first, second);
    if (!ok) return status_ = 0;  // tried again: the receiver keeps nothing it did not answer for
    if (first != 1 || second != 1) {
        giveUp();
        sendSubmitReturnData(job, 1, 138, -1,
                             string::format("Zelva_schedd: Job %s was refused by local outbound Schedd %s.\n",
                                            originId(job).c_str(), target().c_str()));
        cleanupJob(-1);
        return status_ = 1;
    }
    cleanupJob(0);
    return status_ = 1;
}

void sendRemoteJob(ScheddJob *record) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    Job *job = record->job();
    ClusterInfo *ci = job->cluster_info;
    string cluster = ci ? ci->targetCluster() : string();
    bool outbound;
    {
        ConfigHold hold;
        ZvCluster *c = ZvConfig::this_cluster;
        outbound = c && amIOutboundMachine(*c, d->hostName().c_str(), cluster.c_str());
    }
    RemoteJobOutboundTransaction *t;
    if (outbound) {
        // This daemon's leg to the other cluster: it answers for the job from here on.
        ci->sending_cluster = local_cluster_name();
        bool listed = false;
        for (int k = 0; k < ci->outbound_schedds.size(); k++)
            listed = listed || ci->outbound_schedds[k] == d->hostName();
        if (!listed) ci->outbound_schedds.insert(d->hostName());
        keepSubmitOrigin(job);
        // Durable first: the ledger knows the job left for that cluster before it goes.
        d->recordJobLeaving(job, cluster, ci->moved ? ClusterLedger::MOVING : ClusterLedger::SENT);
        t = new SubmitRemoteJobOutboundTransaction(record, cluster);
    } else {
        t = new ForwardRemoteJobOutboundTransaction(record, cluster);
    }
    dprintfx(D_ALWAYS, 0, "%s: sending job %s on to cluster %s.\n", transaction_name(t->number()).c_str(),
             record->id().c_str(), cluster.c_str());
    t->get_ref(nullptr);
    if (t->chooseTargets() != 0) {
        // send() with no target tells the submitter and drops the job.
    }
    t->send();
}

void restoreMovedFlags(Job *job) {
    ClusterInfo *ci = job->cluster_info;
    if (!ci || !ci->moved) return;
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
        JobStep *js = dynamic_cast<JobStep *>(s);
        StepVars *v = js ? js->stepVars() : nullptr;
        s->step_flags =
            (v ? v->saved_flags : s->step_flags) & ~static_cast<unsigned int>(Step::MOVE_JOB_HOLD);
    }
}

void processRemoteJob(ScheddJob *record) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    Job *job = record->job();
    ClusterInfo *ci = job->cluster_info;
    bool moved = ci && ci->moved;
    record->arriving = false;
    d->announceJob(record);
    d->submittedTotal += job->stepCount();
    if (moved) crashpoint::at("move_before_answer");
    sendSubmitReturnData(job, 1, moved ? 143 : 137, 0,
                         string::format("Job %s has been submitted to cluster \"%s\"\n",
                                        originId(job).c_str(), local_cluster_name().c_str()));
}

void resendOutboundJobs() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    if (!d) return;
    for (ScheddJob *r : d->allJobs()) {
        JmJob *j = dynamic_cast<JmJob *>(r->job());
        bool outbound = j ? j->outbound() : (r->job()->cluster_file_flags & JmJob::OUTBOUND) != 0;
        if (outbound) {
            // Never announced: the central manager does not see it.
            r->arriving = true;
            dprintfx(D_ALWAYS, 0,
                     "REMOTE_JOB: job %s was not yet held by the next daemon; it is sent again.\n",
                     r->id().c_str());
            if (JmDaemon::needsClusterMetric(r->job())) {
                // Stopped before the metric exit chose: it is asked again.
                string message;
                if (d->processClusterMetric(r, message) != 0) {
                    sendSubmitReturnData(r->job(), 1, 34, -1, message);
                    JobArrivedInboundTransaction::dropStored(r);
                }
            } else {
                keepSubmitOrigin(r->job());
                sendRemoteJob(r);
            }
        }
        r->rel_ref("resendOutboundJobs");
    }
}
