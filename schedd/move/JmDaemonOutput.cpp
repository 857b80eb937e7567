// The end of a job with cluster output files: sent home when the job came from another cluster,
// copied within this cluster otherwise; and the ledger entry of a job that leaves.
#include <unistd.h>

#include <ctime>

#include "CopyOutputFilesOutboundTx.h"
#include "JmDaemon.h"
#include "JmJob.h"
#include "ScheddJob.h"
#include "ScheddSslService.h"
#include "log/LogText.h"
#include "log/dprintf.h"
#include "model/job/ClusterFile.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/StepVars.h"
#include "proxy/UserProxyProcess.h"
#include "store/ClusterLedger.h"

namespace {

const char *kWho = "JmDaemon::stepsHaveTerminated";

string selfProgram() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // If the link cannot be read, a bare program name without a path is answered instead.
    if (n <= 0) return string("Zelva_schedd");
    buf[n] = 0;
    return string(buf);
}

// Whether the owner asked for mail when the job ends well (always, or at completion).
bool wantsMail(Job *job) {
    // A job that is not a JmJob has no setting to ask, and counts as wanting mail.
    JmJob *jj = dynamic_cast<JmJob *>(job);
    return !jj || jj->jobNotification();
}

}  // namespace

// The two lists are filled in step, so entry i of from is copied to entry i of to: remote_path is
// the source and local_path the destination. The list must not be empty, which outputBeforeEnd has
// checked. Any nonzero result of the proxy becomes -1, and message carries its text to the caller.
int JmDaemon::copyLocalClusterOutputFiles(Job *job, string &message) {
    Vector<string> from, to;
    UiLink<ClusterFile> *c = nullptr;
    for (ClusterFile *f = job->cluster_output_files->first(c); f; f = job->cluster_output_files->next(c)) {
        from.insert(f->remote_path);
        to.insert(f->local_path);
    }
    // There is no peer in a copy within the cluster, so the last argument, the stream in the
    // outbound transaction, is null here.
    UserProxyProcess *proxy = new UserProxyProcess(hostName(), selfProgram(), string("-rw"), job->credential,
                                                   nullptr, message, nullptr);
    proxy->get_ref(kWho);
    int rc = proxy->copyLocalFiles(from, to);
    proxy->rel_ref(kWho);
    return rc == 0 ? 0 : -1;
}

// True tells the caller that a copy to another cluster is under way and the job must not end yet;
// outputCopyDone ends it later. False means nothing is left to wait for, either because there was
// nothing to copy or because the attempt is over, even if it failed.
bool JmDaemon::outputBeforeEnd(ScheddJob *record) {
    Job *job = record->job();
    if (record->outputDone || job->cluster_output_files.count() == 0 ||
        (job->cluster_file_flags & JmJob::OUTPUT_COPIED))
        return false;
    ClusterInfo *ci = job->cluster_info;
    string here = localClusterName();
    string user = ci ? ci->submitting_user : job->owner(), host = job->submit_host, subject = job->id();
    if (job->isRemote() && ci && ci->submitting_cluster != here) {
        // The exchange tests and sets in one step: the first caller gets false and starts the
        // copy, a second one gets true and waits with it. Two threads can therefore not queue the
        // same files twice.
        if (record->outputCopying.exchange(true)) return true;
        // Home is the daemon the job came from: its ledger holds the job and its local paths.
        string cluster = !ci->sending_cluster.empty() ? ci->sending_cluster : ci->submitting_cluster;
        // The last entry is taken, index 1 of two. An empty list gives an empty target, which
        // leads to the mail below.
        string target = ci->outbound_schedds.size() > 0
                            ? ci->outbound_schedds[ci->outbound_schedds.size() - 1]
                            : string();
        if (!cluster.empty() && !target.empty()) {
            CopyOutputFilesOutboundTx *t = new CopyOutputFilesOutboundTx(record, cluster, target);
            if (ScheddSslService::the().queueTo(cluster, target, t)) return true;
        }
        string text;
        dprintfToBuf(
            text, D_ALWAYS | 0x2,
            "Zelvane is unable to copy output files from cluster %s to cluster %s for job %s because a "
            "machine "
            "could not be found to send the CopyOutput transaction to in cluster %s.\nOutput files for job "
            "%s have not been removed from cluster %s.\n",
            here.c_str(), ci->submitting_cluster.c_str(), subject.c_str(), ci->submitting_cluster.c_str(),
            subject.c_str(), here.c_str());
        dprintfx(D_ALWAYS, 0, "(DEVODA) %s: %s", kWho, text.c_str());
        sendRemoteMail(user, host, subject, text, nullptr);
        // Tested first on the next call, so the job can then end although outputCopying is still
        // set.
        record->outputDone = true;
        return false;
    }
    string message;
    if (copyLocalClusterOutputFiles(job, message) == 0) {
        dprintfToBuf(message, D_ALWAYS | 0x2,
                     "All output files specifed in cluster_output_file statements have been copied.\n");
        dprintfx(D_ALWAYS, 0, "%s: %s", kWho, logTextLine(message).c_str());
        // Good news is mailed only if the owner asked for it; a failure, below, is mailed
        // regardless.
        if (wantsMail(job)) sendRemoteMail(user, host, subject, message, nullptr);
        // Set after a successful copy only, and before updateJob so that the stored job carries
        // it. A restart then finds the flag and does not copy again.
        job->cluster_file_flags |= JmJob::OUTPUT_COPIED;
        updateJob(*job);
    } else {
        dprintfx(D_ALWAYS, 0, "%s: %s", kWho, logTextLine(message).c_str());
        sendRemoteMail(user, host, subject, message, nullptr);
    }
    record->outputDone = true;
    return false;
}

// Called through cleanupJob when the outbound transaction is finished with the job. A copy that
// did not succeed skips the whole first part: the flag stays clear and the staged files are kept,
// but the job still ends.
void JmDaemon::outputCopyDone(ScheddJob *record, bool copied) {
    Job *job = record->job();
    if (copied) {
        // Stored, so that a restart does not send them again.
        job->cluster_file_flags |= JmJob::OUTPUT_COPIED;
        if (updateJob(*job) < 0)
            dprintfx(D_ALWAYS, 0, "%s: Job %s: the copy of its output files is not stored.\n", kWho,
                     job->id().c_str());
        // The staged copies here go too.
        Vector<string> names;
        UiLink<ClusterFile> *c = nullptr;
        for (ClusterFile *f = job->cluster_output_files->first(c); f; f = job->cluster_output_files->next(c))
            names.insert(f->remote_path);
        string message;
        // The files are deleted after the flag is stored. The other way round, a stop in between
        // would leave a job that still wants to send files no longer there. A failed deletion is
        // logged and does not keep the job from ending.
        UserProxyProcess *proxy = new UserProxyProcess(hostName(), selfProgram(), string("-d"),
                                                       job->credential, nullptr, message, nullptr);
        proxy->get_ref(kWho);
        if (proxy->deleteFiles(names) != 0)
            dprintfx(D_ALWAYS, 0, "%s: %s", kWho, logTextLine(message).c_str());
        proxy->rel_ref(kWho);
    }
    // Has to be set before the end is asked for, so that a further outputBeforeEnd answers false
    // and does not hold the job back again.
    record->outputDone = true;
    endJobLater(record);
}

// Writes who owns the job, where it goes and which local paths its output may come home to.
// Answers -1 if that cannot be recorded, and the caller must then not let the job go.
int JmDaemon::recordJobLeaving(Job *job, const string &cluster, int state) {
    if (!ledger_) {
        dprintfx(D_ALWAYS, 0, "%s: Job %s cannot leave: no cluster ledger.\n", myName(), job->id().c_str());
        return -1;
    }
    ClusterLedger::Outbound o;
    // Under the id the job has at its origin: the one the other cluster names it by.
    ClusterInfo *ci = job->cluster_info;
    o.jobId = ci && ci->schedd_history.size() > 0 ? ci->schedd_history[0].c_str() : job->id().c_str();
    // An entry that is already MOVING is not overwritten by another state: that would lose the
    // move, and moveAnswered would turn its answer away. The call still counts as done.
    ClusterLedger::Outbound known;
    if (ledger_->findOutbound(o.jobId, known) == 1 && known.moveState == ClusterLedger::MOVING &&
        state != ClusterLedger::MOVING)
        return 0;
    o.cluster = cluster.c_str();
    // The submitting credential comes before the one the job runs under. The owner's name is taken
    // from the cluster record first, and without any credential the uid is -1.
    Credential *c = job->submitting_credential ? job->submitting_credential : job->credential;
    o.owner = job->cluster_info && !job->cluster_info->submitting_user.empty()
                  ? job->cluster_info->submitting_user.c_str()
                  : (c ? c->uname.c_str() : "");
    o.uid = c ? static_cast<uid_t>(c->uid) : static_cast<uid_t>(-1);
    if (job->cluster_output_files.count() > 0) {
        UiLink<ClusterFile> *fc = nullptr;
        for (ClusterFile *f = job->cluster_output_files->first(fc); f;
             f = job->cluster_output_files->next(fc))
            o.outputs.push_back(f->local_path.c_str());
    }
    o.moveState = state;
    o.created = time(nullptr);
    if (ledger_->recordOutbound(o) != 0) {
        dprintfx(D_ALWAYS, 0, "%s: %s\n", myName(), ledger_->lastError().c_str());
        return -1;
    }
    return 0;
}
