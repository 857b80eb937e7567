// A job's cluster input files moved as its owner: the lists each user proxy mode reads, and the
// job's staging operations that start the proxy.
#include "JmDaemon.h"
#include "JmJob.h"
#include "RemoteJobTransactions.h"
#include "ScheddJob.h"
#include "UserProxyProcess.h"
#include "config/ConfigHold.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "log/dprintf.h"
#include "model/job/ClusterFile.h"
#include "model/job/ClusterInfo.h"
#include "model/job/JobStep.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"

namespace {

ContextList<ClusterFile> *inputs(Job *job) {
    return job && job->cluster_input_files.count() > 0 ? job->cluster_input_files.get() : nullptr;
}

// Whether this cluster is the one the job was submitted in (a job without a cluster record is).
bool submittedHere(Job *job) {
    ClusterInfo *ci = job->cluster_info;
    if (!ci) return true;
    ConfigHold hold;
    ZvCluster *c = ZvConfig::this_cluster;
    ZvMCluster *mine = c ? c->getMCluster() : nullptr;
    bool here = mine && ci->submitting_cluster == mine->name;
    if (mine) mine->rel_ref(nullptr);
    return here;
}

Vector<string> paths(ContextList<ClusterFile> *l, bool local) {
    Vector<string> out;
    UiLink<ClusterFile> *c = nullptr;
    for (ClusterFile *f = l ? l->first(c) : nullptr; f; f = l->next(c))
        out.insert(local ? f->local_path : f->remote_path);
    return out;
}

}  // namespace

int UserProxyProcess::copyInputFiles() {
    ContextList<ClusterFile> *l = inputs(job_);
    if (!l) return 0;
    Vector<string> from, to;
    UiLink<ClusterFile> *c = nullptr;
    for (ClusterFile *f = l->first(c); f; f = l->next(c)) {
        if (f->local_path == f->remote_path) continue;
        from.insert(f->local_path);
        to.insert(f->remote_path);
    }
    return copyLocalFiles(from, to);
}

int UserProxyProcess::sendInputFiles() {
    ContextList<ClusterFile> *l = inputs(job_);
    if (!l) return 0;
    // The submitting cluster sends the originals; a cluster the job was sent on from, its copies.
    Vector<string> names = paths(l, submittedHere(job_));
    return sendFiles(names);
}

int UserProxyProcess::receiveInputFiles() {
    ContextList<ClusterFile> *l = inputs(job_);
    if (!l) return 0;
    Vector<string> names = paths(l, false);
    return receiveFiles(names);
}

bool JmJob::jobNotification() {
    UiLink<Step> *cur = nullptr;
    for (Step *s = getFirstStep(cur); s; s = getNextStep(cur)) {
        JobStep *js = dynamic_cast<JobStep *>(s);
        StepVars *v = js ? js->stepVars() : nullptr;
        if (!v || (v->notification != StepVars::NOTIFY_ERROR && v->notification != StepVars::NOTIFY_NEVER))
            return true;
    }
    return false;
}

int JmJob::copyLocalClusterInputFiles(string &error) {
    if (!inputs(this)) return 0;
    JmDaemon *d = JmDaemon::theJmDaemon;
    cluster_file_flags |= INPUT_COPIED;
    // Marked before the files move, so that a later removal deletes what was copied.
    if (d && d->updateJob(*this) != 0) {
        error = string::format("Cannot update job %s in JobQueue.\n", id().c_str());
        cluster_file_flags &= ~INPUT_COPIED;
        return -2;
    }
    UserProxyProcess *p = new UserProxyProcess(d ? d->hostName() : string(), clusterfiles::proxyProgram(),
                                               string("-rw"), credential, this, error, nullptr);
    p->get_ref("copyLocalClusterInputFiles");
    int rc = p->copyInputFiles();
    p->rel_ref("copyLocalClusterInputFiles");
    return rc;
}
