/*
 * Returns the output files of one ended job to the cluster it came from. The job object goes out
 * first, the peer's first answer allows or refuses the copy, a user proxy sends the files over the
 * same stream, and a second answer tells how the peer fared. Status 1 means both sides are still
 * in step and the job has been finished through cleanupJob; status 0 means the connection failed
 * and the job is left as it was. reInit limits the attempts and finishes the job itself when they
 * run out.
 */
#include "CopyOutputFilesOutboundTx.h"

#include <unistd.h>

#include "ExchangeEnd.h"
#include "JmDaemon.h"
#include "JmJob.h"
#include "ScheddJob.h"
#include "log/LogText.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/ClusterFile.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "proxy/UserProxyProcess.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

namespace {

const char *kWho = "CopyOutputFilesOutboundTx::do_command";

string selfProgram() {
    char buf[4096];
    // readlink writes no terminating zero, so one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return string("Zelva_schedd");
    buf[n] = 0;
    return string(buf);
}

// These are the names the files have on this cluster, where the job ran. The count is tested
// before the list is walked, and a job without output files gives an empty vector.
Vector<string> remotePaths(Job *job) {
    Vector<string> names;
    if (job->cluster_output_files.count() > 0) {
        UiLink<ClusterFile> *c = nullptr;
        for (ClusterFile *f = job->cluster_output_files->first(c); f; f = job->cluster_output_files->next(c))
            names.insert(f->remote_path);
    }
    return names;
}

}  // namespace

CopyOutputFilesOutboundTx::CopyOutputFilesOutboundTx(ScheddJob *record, const string &cluster,
                                                     const string &target)
    : OutboundTransAction(58, SOCKET_STREAM), record_(record), cluster_(cluster), target_(target) {
    routeCodes(2, 2);
    record_->get_ref("CopyOutputFilesOutboundTx");
    job_id_ = record_->id();
}

void CopyOutputFilesOutboundTx::set_thread_control() { Thread::loseControl(); }

// Gives back the constructor's reference, which keeps record_ valid across repeated attempts.
CopyOutputFilesOutboundTx::~CopyOutputFilesOutboundTx() { record_->rel_ref("CopyOutputFilesOutboundTx"); }

// Without a cluster record the mail goes to the job's owner with an empty cluster name, which
// sendRemoteMail takes to mean this cluster.
void CopyOutputFilesOutboundTx::mailOwner(const string &text) {
    Job *job = record_->job();
    ClusterInfo *ci = job->cluster_info;
    string user = ci ? ci->submitting_user : job->owner(), host = job->submit_host, subject = job_id_,
           body = text;
    string cluster = ci ? ci->submitting_cluster : string();
    JmDaemon::theJmDaemon->sendRemoteMail(user, host, subject, body, &cluster);
}

int CopyOutputFilesOutboundTx::do_command() {
    // exchange sets status_, so it has to finish before endExchange is given the value; one
    // combined call would leave the order of the two open.
    int r = exchange();
    return endExchange(stream_, status_, r);
}

int CopyOutputFilesOutboundTx::exchange() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    Job *job = record_->job();
    string here = JmDaemon::localClusterName();
    string home = job->cluster_info ? job->cluster_info->submitting_cluster : string();
    dprintfx(D_SCHEDD | D_MUSTER, 0, "(DEVODA) %s: Sending job %s to remote Schedd %s.\n", kWho,
             job_id_.c_str(), target_.c_str());
    // The job has ended: nothing changes it now, and no lock is held across the connection.
    stream_->encode();
    Element *e = job;
    if (!stream_->route(e)) {
        dprintfx(D_ALWAYS, 0, "(DEVODA) %s: Error sending remote job %s to remote Schedd %s.\n", kWho,
                 job_id_.c_str(), target_.c_str());
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "(DEVODA) %s: Error sending endofrecord.\n", kWho);
        return status_ = 0;
    }
    int first = 0;
    stream_->decode();
    // The rest of this record is skipped by the file exchange's first read.
    if (!stream_->route(first)) {
        dprintfx(D_ALWAYS, 0,
                 "(DEVODA) %s: Cannot receive acknowledgement for job %s from remote Schedd %s.\n", kWho,
                 job_id_.c_str(), target_.c_str());
        return status_ = 0;
    }
    // Only 1 lets the copy start. Another value is a refusal rather than a broken connection, so
    // the job is ended here with copied false, which leaves its staged files in place.
    if (first != 1) {
        dprintfx(D_ALWAYS, 0,
                 "(DEVODA) %s: Received an ack indicating the remote Schedd %s is not able to copy files for "
                 "job %s.\n",
                 kWho, target_.c_str(), job_id_.c_str());
        cleanupJob(false);
        return status_ = 1;
    }
    Vector<string> names = remotePaths(job);
    string message;
    UserProxyProcess *proxy = new UserProxyProcess(d->hostName(), selfProgram(), string("-r"),
                                                   job->credential, nullptr, message, stream_);
    proxy->get_ref(kWho);
    int rc = proxy->sendFiles(names);
    proxy->rel_ref(kWho);
    // -1 is only logged, while another nonzero result also mails the owner. Both end the job as
    // not copied.
    if (rc == -1) {
        dprintfx(D_ALWAYS, 0, "%s: %s", kWho, logTextLine(message).c_str());
        cleanupJob(false);
        return status_ = 1;
    }
    if (rc != 0) {
        string text = string::format(
            "All output files for Job %s have NOT been copied from cluster %s to cluster %s Schedd %s.\n",
            job_id_.c_str(), here.c_str(), home.c_str(), target_.c_str());
        text += message;
        dprintfx(D_ALWAYS, 0, "%s: %s", kWho, text.c_str());
        mailOwner(text);
        cleanupJob(false);
        return status_ = 1;
    }
    int second = 0;
    stream_->decode();
    if (!stream_->skiprecord() || !stream_->route(second)) {
        dprintfx(D_ALWAYS, 0,
                 "(DEVODA) %s: Cannot receive acknowledgement for job %s from remote Schedd %s.\n", kWho,
                 job_id_.c_str(), target_.c_str());
        return status_ = 0;
    }
    // Here only 0 is a refusal, whereas the first answer had to be exactly 1: a 2 would have
    // stopped the exchange there but counts as success here.
    if (second == 0) {
        dprintfx(D_ALWAYS, 0,
                 "(DEVODA) %s: Received an ack indicating the remote Schedd %s is not able to copy files for "
                 "job %s.\n",
                 kWho, target_.c_str(), job_id_.c_str());
        cleanupJob(false);
        return status_ = 1;
    }
    message_ = string::format(
        "Output files for Job %s have been successfully copied from cluster %s to cluster %s "
        "Schedd %s.\n",
        job_id_.c_str(), here.c_str(), home.c_str(), target_.c_str());
    dprintfx(D_ALWAYS, 0, "(DEVODA) %s: %s", kWho, message_.c_str());
    mailOwner(message_);
    cleanupJob(true);
    return status_ = 1;
}

int CopyOutputFilesOutboundTx::reInit(int) {
    // With try_limit_ at 5, the first five calls answer 1. The sixth brings tries_ to 6, mails the
    // owner, ends the job and answers 0.
    tries_++;
    if (tries_ <= try_limit_) return 1;
    Job *job = record_->job();
    dprintfx(D_ALWAYS, 0, "(DEVODA) %s: Failed to send transction for job %s to Schedd on %s, %d times.\n",
             "CopyOutputFilesOutboundTx::reInit", job_id_.c_str(), target_.c_str(), tries_);
    string home = job->cluster_info ? job->cluster_info->submitting_cluster : string();
    message_ = string::format(
        "The transaction to copy output files for job %s failed to connect to a remote Schedd for cluster "
        "%s.\n",
        job_id_.c_str(), home.c_str());
    dprintfx(D_ALWAYS, 0, "%s: %s", "CopyOutputFilesOutboundTx::reInit", message_.c_str());
    mailOwner(message_);
    cleanupJob(false);
    return 0;
}

void CopyOutputFilesOutboundTx::cleanupJob(bool copied) {
    if (cleaned_) return;
    // Set before the daemon is called, so a second call, from exchange or from reInit, cannot end
    // the job twice.
    cleaned_ = true;
    JmDaemon *d = JmDaemon::theJmDaemon;
    if (d) d->outputCopyDone(record_, copied);
}
