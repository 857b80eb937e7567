#include "JobArrivedInboundTransaction.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <future>
#include <vector>

#include "ConfigGap.h"
#include "CrashPoint.h"
#include "JmDaemon.h"
#include "JmJob.h"
#include "JobArrivedOutboundTransaction.h"
#include "RemoteJobTransactions.h"
#include "ScheddJob.h"
#include "ScheddSslService.h"
#include "ScheddStep.h"
#include "SubmitAnswers.h"
#include "api/JobSubmitter.h"
#include "config/ConfigHold.h"
#include "config/MClusterPeers.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "fwork/TransStream.h"
#include "log/LogText.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/ClusterFile.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "model/machine/ZvMachine.h"
#include "store/JobQueue.h"
#include "store/SpoolFile.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"
#include "stream/SslFileDesc.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

void JobArrivedInboundTransaction::set_thread_control() { Thread::loseControl(); }

int JobArrivedInboundTransaction::failedAnswer() const {
    bool full = spool_errno_ == ENOSPC || spool_errno_ == EDQUOT;
    return mode_ == SUBMIT && full ? JobSubmitter::kNoSpace : 0;
}

bool JobArrivedInboundTransaction::answer(int v) {
    stream_->encode();
    return stream_->route(v) && stream_->endofrecord(true);
}

namespace {

string local_cluster() {
    ConfigHold hold;
    ZvCluster *c = ZvConfig::this_cluster;
    ZvMCluster *mine = c ? c->getMCluster() : nullptr;
    string name = mine ? mine->name : string();
    if (mine) mine->rel_ref(nullptr);
    return name;
}

bool named(const Vector<string> &l, const string &name) {
    for (int k = 0; k < l.size(); k++)
        if (l[k] == name) return true;
    return false;
}

// The steps back to their idle form, each bound to the job.
void steps_to_idle(Job *job) {
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
        s->job(job);
        s->_id = string();
        s->restoreStepToIdle();
        s->prev_state = Step::STATE_IDLE;
        s->flags(s->flags() & Step::USER_HOLD);
    }
}

}  // namespace

bool JobArrivedInboundTransaction::boundElsewhere(Job *job) const {
    ClusterInfo *ci = job->cluster_info;
    if (!ci) return false;
    ConfigHold hold;
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c || !c->multicluster_enabled) return false;
    // Left to the cluster metric exit: the candidates may be none ("any").
    if (ci->requested_clusters.size() == 0) return ci->metric_request != 0;
    for (int k = 0; k < ci->requested_clusters.size(); k++) {
        ZvMCluster *other = c->findMCluster(ci->requested_clusters[k].c_str());
        if (!other || other->local) return false;
    }
    return true;
}

string JobArrivedInboundTransaction::peerCluster() const {
    if (!stream_ || !dynamic_cast<SslFileDesc *>(stream_->socket())) return string();
    return stream_->getIdentity();
}

const char *JobArrivedInboundTransaction::admitForward(Job *job) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    Credential *c = job->credential;
    if (!c || c->uname.empty()) return "the job names no owner";
    if (c->uid == 0 || c->uname == "root") return "a job owned by root is not accepted";
    if (!boundElsewhere(job)) return "the job is not bound for a cluster this cluster serves";
    if (job->stepCount() == 0) return "the job has no steps";
    int key = d->createCluster(0);
    if (key < 0 || !d->claimJobNumber(key, 0)) return "no job queue key is left";
    // Its identifier stays the one its submitter was told; the key names its files here.
    job->jobqueue_key = key;
    job->cluster_file_flags = 0;
    job->setId(string());
    steps_to_idle(job);
    return nullptr;
}

int JobArrivedInboundTransaction::remoteChecks(Job *job, string &why) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    string cluster = peerCluster();
    ClusterInfo *ci = job->cluster_info;
    if (!ci || cluster.empty()) {
        why = "the job came without a cluster record";
        return 2;
    }
    {
        ConfigHold hold;
        ZvCluster *c = ZvConfig::this_cluster;
        ZvMCluster *other = c ? c->findMCluster(cluster.c_str()) : nullptr;
        string sender = machine_ ? machine_->name() : string();
        if (!c || !amIInboundMachine(*c, d->hostName().c_str(), cluster.c_str())) {
            why = string::format("this daemon is not an inbound daemon for cluster %s", cluster.c_str());
            return 5;
        }
        if (!other || !mcpeers::listNames(other->outbound_hosts, sender.c_str(), nullptr)) {
            why =
                string::format("%s is not an outbound daemon of cluster %s", sender.c_str(), cluster.c_str());
            return 5;
        }
    }
    // The sending cluster is the certificate's, whatever the record says.
    if (ci->sending_cluster != cluster) {
        why = string::format("the job says it comes from cluster %s, its sender is of cluster %s",
                             ci->sending_cluster.c_str(), cluster.c_str());
        return 5;
    }
    if (ci->schedd_history.size() == 0) {
        why = "the job does not name its origin";
        return 2;
    }
    // A job sent again after a lost answer is not taken twice.
    string origin = ci->schedd_history[0];
    bool held = false;
    for (ScheddJob *r : d->allJobs()) {
        ClusterInfo *hci = r->job()->cluster_info;
        if (hci && hci->isRemote() && hci->sending_cluster == cluster && hci->schedd_history.size() > 0 &&
            hci->schedd_history[0] == origin)
            held = true;
        r->rel_ref("remoteChecks");
    }
    if (held) {
        why = string::format("job %s from cluster %s is held here already", origin.c_str(), cluster.c_str());
        return 7;
    }
    // One that ran here and ended is known to the ledger for a while after.
    if (d->tookIn(origin, cluster)) {
        why = string::format("job %s from cluster %s was taken in here already", origin.c_str(),
                             cluster.c_str());
        return 7;
    }
    // Drained or not, a job held here is answered as held: the sender never takes it back.
    if (d->scheddState() == 1 || d->scheddState() == 2) {
        why = "this daemon is drained";
        return 6;
    }
    return 0;
}

const char *JobArrivedInboundTransaction::admitRemote(Job *job) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    Credential *c = job->credential;
    if (!c || c->uname.empty()) return "the job names no owner";
    if (job->stepCount() == 0) return "the job has no steps";
    int number = d->createCluster(0);
    if (number < 0 || !d->claimJobNumber(number, 0)) return "no job number is left";
    ClusterInfo *ci = job->cluster_info;
    ci->remote = 1;
    ci->scheduling_cluster = local_cluster();
    if (machine_) ci->outbound_schedds.insert(machine_->name());
    // The owner as the other cluster knows him, until the mapping gives this cluster's.
    job->setSubmittingCredential(c);
    job->schedd_host = d->hostName();
    job->job_no = number;
    job->jobqueue_key = number;
    job->cluster_file_flags = 0;
    job->setId(string());
    steps_to_idle(job);
    return nullptr;
}

string *JobArrivedInboundTransaction::mapOwner(Job *job) {
    ClusterInfo *ci = job->cluster_info;
    string user = job->submitting_credential ? job->submitting_credential->uname : string();
    string cluster = ci->sending_cluster, mapped, message;
    bool mapper;
    {
        ConfigHold hold;
        mapper = ZvConfig::this_cluster && !ZvConfig::this_cluster->user_mapper.empty();
    }
    int rc = mapper ? JmDaemon::userMapperProcess(user, cluster, mapped, message) : 1;
    if (string *refusal = JmDaemon::mapUserCredential(job, rc, mapped, message)) return refusal;
    string name = job->credential ? job->credential->uname : string();
    ConfigHold hold;
    ZvCluster *c = ZvConfig::this_cluster;
    ZvMCluster *other = c ? c->findMCluster(cluster.c_str()) : nullptr;
    if (!other) return new string("The cluster the job came from is no longer configured.\n");
    if (named(other->exclude_users, name) ||
        (other->include_users.size() > 0 && !named(other->include_users, name)))
        return new string(
            string::format("User %s may not run jobs of cluster %s here.\n", name.c_str(), cluster.c_str()));
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
        JobStep *js = dynamic_cast<JobStep *>(s);
        StepVars *sv = js ? js->stepVars() : nullptr;
        string cls = sv ? sv->class_name : string();
        if (named(other->exclude_classes, cls) ||
            (other->include_classes.size() > 0 && !named(other->include_classes, cls)))
            return new string(
                string::format("Class %s does not take jobs of cluster %s.\n", cls.c_str(), cluster.c_str()));
    }
    return nullptr;
}

const char *JobArrivedInboundTransaction::admit(Job *job) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    Credential *c = job->credential;
    if (!c || c->uname.empty()) return "the job names no owner";
    int sender = stream_->uid();
    if (sender != 0) {
        // A user submits only for himself.
        if (c->uname != stream_->userName() || c->uid != sender)
            return "the job's owner is not its submitter";
    } else {
        // Root may submit for another user, who must be that user.
        struct passwd pw, *res = nullptr;
        char buf[4096];
        if (getpwnam_r(c->uname.c_str(), &pw, buf, sizeof buf, &res) != 0 || !res ||
            (int)res->pw_uid != c->uid)
            return "the job's owner is not a user of this machine";
    }
    if (c->uid == 0 || c->uname == "root") return "a job owned by root is not accepted";
    // An interactive session waits on a port of its host for the notices of its job.
    if (job->isInteractive() && (job->session_port <= 0 || job->session_port > 65535))
        return "the interactive job names no session port";
    if (job->cluster_info && !boundElsewhere(job))
        return "the job's clusters are not ones this cluster serves";
    if (job->cluster_info) {
        // Its origin, for the answers and the mail that come back.
        ClusterInfo *ci = job->cluster_info;
        ci->submitting_cluster = local_cluster();
        ci->sending_cluster = ci->submitting_cluster;
        ci->submitting_user = c->uname;
        ci->remote = 0;
        ci->schedd_history.clear();
        ci->schedd_history.insert(string::format("%s.%d", d->hostName().c_str(), job->job_no));
        ci->outbound_schedds.clear();
    }
    if (job->stepCount() == 0) return "the job has no steps";
    if (!d->claimJobNumber(job->job_no, sender)) return "the job number was not given to this submitter";

    // The job is this daemon's from here: its host, its key, its steps back to their idle form.
    job->schedd_host = d->hostName();
    job->submit_host = machine_ ? machine_->name() : string();
    job->jobqueue_key = job->job_no;
    job->cluster_file_flags = 0;
    job->setId(string());
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
        s->job(job);
        s->_id = string();
        s->restoreStepToIdle();
        s->prev_state = Step::STATE_IDLE;
        s->flags(s->flags() & Step::USER_HOLD);
        // An interactive step starts from its arrival.
        if (job->isInteractive()) s->start_time = static_cast<int>(time(nullptr));
        UiLink<Node> *nc = nullptr;
        for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) {
            UiLink<Task> *tc = nullptr;
            for (Task *t = n->tasks->first(tc); t; t = n->tasks->next(tc)) {
                TaskVars *tv = t->taskVars();
                if (tv && !job->isInteractive() &&
                    (tv->executable_index < 0 || tv->executable_index >= job->executables))
                    return "a task names an executable the job does not send";
            }
        }
    }
    return nullptr;
}

bool JobArrivedInboundTransaction::receiveExecutables(Job *job) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    int key = job->jobqueue_key;
    std::vector<string> received;
    bool failed = job->executables <= 0;
    for (int n = 0; !failed && n < job->executables; n++) {
        string final_name = SpoolFile::executable(d->spoolDir().c_str(), key, n);
        auto spooled = std::make_unique<SpoolFile>(
            final_name, SpoolFile::temporaryExecutable(d->spoolDir().c_str(), key, n));
        SpoolFile &f = *spooled;
        dprintfx(D_SCHEDD, 0, "(DEVODA)initReceiveSubmitExecutable: fname =%s job_number = %d\n",
                 final_name.c_str(), key);
        if (n > 0) stream_->skiprecord();
        if (f.open() < 0) {
            spool_errno_ = errno;
            // The file data must still be read off the connection to answer in step.
            dprintfx(D_ALWAYS, 0, "RECEIVE_EXECUTABLES: Cannot open %s. errno = %d\n", f.writeName().c_str(),
                     errno);
            failed = true;
            break;
        }
        FileDesc fd(dup(f.fd()));
        NetFile nf(f.writeName(), &fd, stream_);
        nf.setSyncOnReceive(false);  // the commit syncs it, once
        long long got = nf.receive();
        if (got < 0) {
            spool_errno_ = errno;
            dprintfx(D_ALWAYS, 0, "RECEIVE_EXECUTABLES: Error receiving file %s. errno = %d\n",
                     f.writeName().c_str(), errno);
            f.abandon();
            failed = true;
            break;
        }
        // Named before its sync: the file's sync carries the name too, and the directory's sync
        // (shared with the arrivals beside it) makes the names durable with the job's store.
        if ((sync_beside_ ? f.nameNow() : f.commitNamedFirst()) != 0) {
            spool_errno_ = errno;
            dprintfx(D_ALWAYS, 0, "RECEIVE_EXECUTABLES: Cannot rename %s to %s. errno = %d.\n",
                     f.writeName().c_str(), final_name.c_str(), errno);
            failed = true;
            break;
        }
        dprintfx(D_SCHEDD, 0, "RECEIVE_EXECUTABLES: Received file %s, %lld bytes read.\n", final_name.c_str(),
                 got);
        received.push_back(final_name);
        received_bytes_.push_back(got);
        if (sync_beside_) unsynced_.push_back(std::move(spooled));
    }
    if (failed) {
        unsynced_.clear();
        for (const string &name : received) SpoolFile::removeIfPresent(name.c_str());
    }
    return !failed;
}

void JobArrivedInboundTransaction::noteReceivedSizes(Job *job) {
    job->eachTask([this](Task &t) {
        TaskVars *tv = t.taskVars();
        if (tv && tv->executable_index >= 0 && tv->executable_index < (int)received_bytes_.size())
            tv->execSize = received_bytes_[tv->executable_index];
        return true;
    });
}

void JobArrivedInboundTransaction::dropStored(ScheddJob *record, bool stored) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    Job *job = record->job();
    // Nothing the job's steps have queued may reach a node once it is gone.
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
        ScheddStep *ss = d->findScheddStep(s->id(), "JobArrivedInboundTransaction::dropStored");
        if (!ss) continue;
        {
            std::lock_guard<StepLock> g(ss->stepLock());
            if (ss->activeCount() > 0) {
                dprintfx(D_ALWAYS, 0,
                         "JOB_ARRIVED: Step %s: purging %d orders of a job that did not arrive.\n",
                         ss->id().c_str(), ss->activeCount());
                ss->purgeTransActions();
            }
        }
        ss->rel_stepRef("JobArrivedInboundTransaction::dropStored");
    }
    d->clearSpoolDirectory(job);
    if (stored && d->jobQueue()->terminate(*job) != 0)
        dprintfx(D_ALWAYS, 0, "JOB_ARRIVED: Cannot remove job %s from the job queue, errno = %d\n",
                 job->id().c_str(), errno);
    d->deleteJob(record);
}

int JobArrivedInboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    const char *tag = mode_ == SUBMIT    ? "JOB_ARRIVED"
                      : mode_ == FORWARD ? "FORWARD_REMOTE_JOB"
                                         : "REMOTE_JOB";
    dprintfx(D_ALWAYS, 0, "%s: Receiving job from %s.\n", tag,
             mode_ == SUBMIT ? "request" : peerText().c_str());
    stream_->decode();
    Element *e = nullptr;
    if (!Element::route_decode(*stream_, e) || !e) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot receive job from submit process.\n", tag);
        status_ = 0;
        return 1;
    }
    Job *job = dynamic_cast<Job *>(e);
    if (!job) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot receive job from submit process.\n", tag);
        zv_release_element(e);
        status_ = 0;
        return 1;
    }
    job->get_ref(nullptr);
    string sent_id = string::format("%s.%d", job->schedd_host.c_str(), job->job_no);
    if (mode_ == REMOTE) {
        string why;
        int code = remoteChecks(job, why);
        if (code != 0) {
            dprintfx(D_ALWAYS, 0, "%s: Job %s from %s refused (%d): %s.\n", tag, logText(sent_id).c_str(),
                     peerText().c_str(), code, logText(why).c_str());
            job->rel_ref(nullptr);
            answer(code);
            return 1;
        }
    }
    const char *refused = mode_ == SUBMIT    ? admit(job)
                          : mode_ == FORWARD ? admitForward(job)
                                             : admitRemote(job);
    if (refused) {
        dprintfx(D_ALWAYS, 0, "%s: Job %s from %s refused: %s.\n", tag, logText(sent_id).c_str(),
                 peerText().c_str(), logText(refused).c_str());
        job->rel_ref(nullptr);
        answer(0);
        return 1;
    }
    // A plain submission is stored once, whole, with its files durable: a restart before finds
    // only files of no job, and removes them. The others are stored arriving first (their
    // further steps update the record): a restart drops such a job unless its arrival was
    // committed.
    stored_ = mode_ != SUBMIT || job->cluster_info || job->cluster_input_files.count() > 0;
    sync_beside_ = !stored_ && !job->isInteractive();
    job->cluster_file_flags |= JmJob::ARRIVING;
    ScheddJob *record = d->insertJob(job, false);
    if (!record) {
        dprintfx(D_ALWAYS, 0, "%s: InsertJob failed for Job %s.%d. No further processing will occur.\n", tag,
                 job->schedd_host.c_str(), job->job_no);
        job->rel_ref(nullptr);
        answer(mode_ == REMOTE ? 3 : 0);
        return 1;
    }
    job->rel_ref(nullptr);  // the registry holds it now
    const string &id = job->id();

    if (stored_ && d->storeJob(*job) != 0) {
        spool_errno_ = errno;
        dprintfx(D_ALWAYS, 0, "%s: Cannot store job %s in JobQueue. No further processing will occur.\n", tag,
                 id.c_str());
        d->deleteJob(record);
        record->rel_ref("JobArrivedInboundTransaction");
        answer(failedAnswer());
        return 1;
    }
    // A lost answer means the submitter does not know the job was taken: it is not kept.
    auto unanswered = [&] {
        dropStored(record, stored_);
        record->rel_ref("JobArrivedInboundTransaction");
        status_ = 0;
        return 1;
    };
    if (!answer(1)) return unanswered();
    const char *failure = nullptr;
    if (!job->isInteractive()) {
        // The files come as fast as the submitter sends them.
        ConfigGap gap;
        stream_->decode();
        stream_->skiprecord();
        if (!receiveExecutables(job)) {
            failure = "JOB_ARRIVED: Cannot receive executables from request.\n";
        } else if (stream_->peerVersion() > 99) {
            int flag = 0;
            stream_->skiprecord();
            if (!stream_->route(flag)) {
                failure = "JOB_ARRIVED: Cannot receive JCF flag from request.\n";
            } else if (flag) {
                dprintfx(D_DEVODA, 0, "(DEVODA)JOB_ARRIVED: Receiving users JCF.\n");
                stream_->skiprecord();
                if (!d->receiveSubmitUsersJCF(*stream_, job))
                    failure = "JOB_ARRIVED: Cannot receive users JCF from request.\n";
            }
        }
    }
    // One directory sync for the names of all the job's files (and of arrivals beside it).
    if (!failure && !job->isInteractive()) crashpoint::at("spool_named");
    const char *not_durable = "JOB_ARRIVED: Cannot make the spool files of job %s durable.\n";
    const string spooled = SpoolFile::jcf(d->spoolDir().c_str(), job->jobqueue_key);  // a name in the spool
    std::future<int> files;
    // Whatever path this takes, the files' sync has ended before it leaves (it uses them).
    struct Ended {
        std::future<int> &f;
        ~Ended() {
            if (f.valid()) f.wait();
        }
    } ended{files};
    if (!failure && sync_beside_) {
        // The executables and their names go to disk while the job is stored: the store marks the
        // job so that a start that finds them short takes it for one that never arrived.
        files = SpoolFile::aside([this, spooled] {
            int rc = 0;
            for (auto &f : unsynced_)
                if (f->syncNamed() != 0) rc = -1;
            return rc == 0 ? SpoolFile::syncDirectoryOf(spooled) : rc;
        });
    } else if (!failure && !job->isInteractive() && SpoolFile::syncDirectoryOf(spooled) != 0) {
        spool_errno_ = errno;
        failure = not_durable;
    }
    // The proxy that stages cluster input files moves past the last record itself.
    bool staging = mode_ == REMOTE && job->cluster_input_files.count() > 0;
    if (!failure && !job->isInteractive() && !staging) stream_->skiprecord();
    if (!failure && mode_ == REMOTE) {
        // The owner as this cluster maps him, before the second answer.
        string *refusal = nullptr;
        {
            ConfigGap gap;
            refusal = mapOwner(job);
        }
        if (refusal) {
            dprintfx(D_ALWAYS, 0, "%s: Job %s refused: %s", tag, logText(id).c_str(),
                     logTextLine(*refusal).c_str());
            sendSubmitReturnData(job, 1, 137, -1, *refusal);
            delete refusal;
            dropStored(record, stored_);
            record->rel_ref("JobArrivedInboundTransaction");
            answer(0);
            return 1;
        }
        if (!answer(1)) return unanswered();
        if (job->cluster_input_files.count() > 0) {
            // Written as the user the job runs as, through his proxy. The sender is accepted: its
            // files come as long and as slow as they are (each read still bounded by the socket's
            // time-out), not bounded as a request.
            if (TransStream *ts = dynamic_cast<TransStream *>(stream_)) ts->startRequest(0, 0);
            string why;
            int rc;
            {
                ConfigGap gap;
                rc = clusterfiles::stage(job, stream_, false, why);
            }
            if (rc != 0) {
                dprintfx(D_ALWAYS, 0, "%s: Job %s: the cluster input files could not be staged: %s", tag,
                         logText(id).c_str(), logTextLine(why).c_str());
                // Refused for good only when the files themselves failed; a broken exchange is
                // the sender's to send again, and its outcome is told by the sender. A file the
                // sender refused is told by the sender alone: two final answers would race.
                if (rc == -3)
                    rc = -1;
                else if (rc == -1)
                    sendSubmitReturnData(
                        job, 1, 137, -1,
                        string::format("Zelva_schedd: 2512-374 Error occured processing remote job %s.\n",
                                       job->cluster_info->schedd_history.size() > 0
                                           ? job->cluster_info->schedd_history[0].c_str()
                                           : id.c_str()));
                dropStored(record, stored_);
                record->rel_ref("JobArrivedInboundTransaction");
                if (rc == -1) answer(0);
                status_ = rc == -1 ? 1 : 0;
                return 1;
            }
            job->cluster_file_flags |= JmJob::INPUT_COPIED;
        }
        crashpoint::at("remote_job_before_store");
    }
    bool outbound = mode_ == FORWARD || (mode_ == SUBMIT && job->cluster_info);
    if (!failure && mode_ == SUBMIT && !outbound && job->cluster_input_files.count() > 0) {
        // A job that runs in its own cluster finds its input files copied, by its owner.
        JmJob *jj = dynamic_cast<JmJob *>(job);
        string why = "the job queue daemon's job is not its own kind";
        int rc = -2;
        if (jj) {
            ConfigGap gap;
            rc = jj->copyLocalClusterInputFiles(why);
        }
        if (rc != 0) {
            dprintfx(D_ALWAYS, 0, "%s: %s", tag, logTextLine(why).c_str());
            // The submission hears only that the job was not taken: its owner is told why.
            string user, host, subject = id,
                               body = string::format(
                                   "Job %s was not queued: its cluster input files could not be copied.\n%s",
                                   id.c_str(), why.c_str());
            JmDaemon::mailRecipient(job, user, host);
            dropStored(record, stored_);
            record->rel_ref("JobArrivedInboundTransaction");
            answer(0);
            d->sendRemoteMail(user, host, subject, body, nullptr);
            return 1;
        }
    }
    if (!failure) {
        job->cluster_file_flags &= ~JmJob::ARRIVING;
        // A job bound for another cluster waits here, never announced, until the next daemon holds it.
        if (outbound) job->cluster_file_flags |= JmJob::OUTBOUND;
        // A moved job is committed with the flags it had before its move hold: a restart finds it
        // runnable here, never held.
        if (mode_ == REMOTE) restoreMovedFlags(job);
        if (files.valid()) {
            job->cluster_file_flags |= JmJob::FILES_BESIDE;
            noteReceivedSizes(job);
        }
        if ((stored_ ? d->updateJob(*job) : d->storeJob(*job, true)) != 0) {
            spool_errno_ = errno;
            failure = "JOB_ARRIVED: Cannot update job %s in JobQueue.\n";
        } else {
            stored_ = true;
            if (mode_ == REMOTE) d->recordTakenIn(job);
            crashpoint::at("arrival_committed");
        }
    }
    // Durable only with its files: told nobody before.
    if (files.valid() && files.get() != 0 && !failure) failure = not_durable;
    if (failure) {
        dprintfx(D_ALWAYS, 0, failure, id.c_str());
        dropStored(record, stored_);
        record->rel_ref("JobArrivedInboundTransaction");
        answer(failedAnswer());
        return 1;
    }
    if (outbound) {
        // Durable here: the submitter (or the daemon before this one) may let it go.
        answer(1);
        if (mode_ == SUBMIT && JmDaemon::needsClusterMetric(job)) {
            dprintfx(D_DEVODA, 0,
                     "(DEVODA) JOB_ARRIVED: Job has made a metric request, calling processClusterMetric.\n");
            string message;
            if (d->processClusterMetric(record, message) != 0) {
                sendSubmitReturnData(job, 1, 34, -1, message);
                dprintfx(D_ALWAYS, 0, "(DEVODA) %s: %s.\n", "JOB_ARRIVED", message.c_str());
                dropStored(record, stored_);
            }
            record->rel_ref("JobArrivedInboundTransaction");
            return 1;
        }
        if (mode_ == FORWARD) {
            keepSubmitOrigin(job);
            sendSubmitReturnData(job, 0, 34, 0,
                                 string::format("Job %s assigned to local outbound Schedd %s.\n", id.c_str(),
                                                d->hostName().c_str()));
        }
        sendRemoteJob(record);
        record->rel_ref("JobArrivedInboundTransaction");
        return 1;
    }
    if (mode_ == REMOTE) {
        // The third answer: stored here, the sender may let it go. Lost, the sender sends it
        // again and hears that it is held.
        answer(1);
        processRemoteJob(record);
        record->rel_ref("JobArrivedInboundTransaction");
        return 1;
    }
    record->arriving = false;
    d->startHeartbeat(record);
    {
        // The manager holds the job before its submitter is told: a cancel of the submitter's jobs
        // that follows the answer finds it there. An unreachable manager delays no answer; a queue
        // held for the manager's resend is waited for too (its hold is bounded), within the time a
        // submitter waits for an answer.
        long long place = d->announceJob(record);
        ConfigGap gap;
        bool held = d->negotiatorQueueHeld();
        int bound = held ? std::min(JmDaemon::holdBoundSeconds() + 10, 100) : 10;
        if (!JobArrivedOutboundTransaction::waitTaken(place, bound))
            dprintfx(D_ALWAYS, 0,
                     "JOB_ARRIVED: Job %s is stored; the central manager has not confirmed it within %d "
                     "seconds%s. It is announced until it does.\n",
                     id.c_str(), bound, held ? " (the queue to it is held)" : "");
    }
    if (!answer(1)) {
        // Announced already: the manager hears of its steps' removal behind it.
        UiLink<Step> *sc = nullptr;
        std::vector<string> steps;
        for (Step *s = job->getFirstStep(sc); s; s = job->getNextStep(sc)) steps.push_back(s->id());
        unanswered();
        for (const string &sid : steps) d->reportRemovedId(sid);
        return 1;
    }
    d->submittedTotal += job->stepCount();
    record->rel_ref("virtual void JobArrivedInboundTransaction::do_command()");
    return 1;
}
