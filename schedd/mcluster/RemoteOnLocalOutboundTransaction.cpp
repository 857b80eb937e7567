#include "RemoteOnLocalOutboundTransaction.h"

#include <ctime>

#include "CrashPoint.h"
#include "JmDaemon.h"
#include "JmJob.h"
#include "JobArrivedInboundTransaction.h"
#include "ScheddJob.h"
#include "SubmitAnswers.h"
#include "log/dprintf.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "store/ClusterLedger.h"
#include "store/JobQueue.h"

namespace {

const char *kWho = "RemoteOnLocalOutboundTransaction::do_command";

}  // namespace

RemoteOnLocalOutboundTransaction::RemoteOnLocalOutboundTransaction(ScheddJob *record, const string &cluster)
    : RemoteJobOutboundTransaction(137, record, cluster, TO_CLUSTER) {}

void RemoteOnLocalOutboundTransaction::fail(Job *job, const string &text) {
    dprintfx(D_ALWAYS, 0, "(DEVODA) %s: %s", kWho, text.c_str());
    sendSubmitReturnData(job, 1, 137, -1, text);
    dprintfx(D_ALWAYS, 0, "%s: job %s was not taken here; its copy is removed.\n", kWho, job_id_.c_str());
    JobArrivedInboundTransaction::dropStored(record_);
}

int RemoteOnLocalOutboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    Job *sent = record_->job();
    string host = d->hostName(), origin = originId(sent);
    status_ = 1;  // never tried again
    if (!sent->cluster_info) {
        fail(sent, string::format("An invalid remote job, %s, was received by inbound Schedd %s.\n",
                                  origin.c_str(), host.c_str()));
        return status_;
    }
    dprintfx(D_ALWAYS, 0,
             "REMOTE_JOB: job %s: this daemon is an inbound daemon of cluster %s; it is taken here.\n",
             job_id_.c_str(), cluster().c_str());
    // The job as stored, a copy of this transaction's own: nobody else reads it while it changes.
    Job *job = d->jobQueue()->fetch(sent->jobqueue_key);
    if (job && !job->cluster_info) {
        job->rel_ref(nullptr);
        job = nullptr;
    }
    if (!job) {
        fail(sent,
             string::format("zvsubmit: 2512-373 Failure storing job %s in JobQueue.\n", origin.c_str()));
        return status_;
    }
    ClusterInfo *ci = job->cluster_info;
    // The owner as this cluster maps him, checked as a job from the cluster it comes from.
    if (!job->submitting_credential) job->setSubmittingCredential(job->credential);
    if (string *refusal = JobArrivedInboundTransaction::mapOwner(job)) {
        string text = *refusal;
        delete refusal;
        job->rel_ref(nullptr);
        fail(sent, text);
        return status_;
    }
    // This daemon's job from here: its number is the key its spool files and record already have
    // (a number of this daemon's, so no other job has it), its steps named after it.
    dprintfx(D_DEVODA, 0, "(DEVODA) %s: Setting job's scheddHost to %s.\n", kWho, host.c_str());
    job->schedd_host = host;
    job->job_no = job->jobqueue_key;
    job->setId(string());
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
        s->job(job);
        s->_id = string();
    }
    ci->schedd_history.insert(host);
    ci->scheduling_cluster = JmDaemon::localClusterName();
    if (JmJob *jj = dynamic_cast<JmJob *>(job)) {
        string why;
        if (jj->copyLocalClusterInputFiles(why) != 0) {
            job->rel_ref(nullptr);
            fail(sent, why);
            return status_;
        }
    }
    crashpoint::at("local_take_before_store");
    // One write over the outbound record: from here a restart finds a job of this cluster.
    job->cluster_file_flags &= ~(JmJob::OUTBOUND | JmJob::ARRIVING);
    if (d->storeJob(*job) != 0) {
        job->rel_ref(nullptr);
        fail(sent,
             string::format("zvsubmit: 2512-373 Failure storing job %s in JobQueue.\n", origin.c_str()));
        return status_;
    }
    crashpoint::at("local_take_stored");
    // The registry follows: the outbound record goes (its files and store entry are the new job's).
    d->deleteJob(record_);
    ScheddJob *taken = d->insertJob(job, false);
    if (!taken) {
        // Not run from here, so not kept for a restart to run either.
        dprintfx(D_ALWAYS, 0, "%s: job %s cannot be registered as %s; it is removed.\n", kWho,
                 job_id_.c_str(), job->id().c_str());
        d->clearSpoolDirectory(job);
        d->jobQueue()->terminate(*job);
        job->rel_ref(nullptr);
        sendSubmitReturnData(
            sent, 1, 137, -1,
            string::format("zvsubmit: 2512-373 Failure storing job %s in JobQueue.\n", origin.c_str()));
        return status_;
    }
    job->rel_ref(nullptr);  // the registry holds it now
    // It did not leave: the ledger's record of its leaving is settled.
    if (ClusterLedger *l = d->ledger()) l->settleOutbound(origin.c_str(), time(nullptr));
    dprintfx(D_ALWAYS, 0, "REMOTE_JOB: job %s is job %s of this daemon.\n", origin.c_str(),
             taken->id().c_str());
    // Told once it holds: a restart before the store takes the job again and tells it then.
    sendSubmitReturnData(
        taken->job(), 0, 137, 0,
        string::format("Job %s assigned to remote inbound Schedd %s.\n", origin.c_str(), host.c_str()));
    processRemoteJob(taken);
    taken->rel_ref(kWho);
    return status_;
}
