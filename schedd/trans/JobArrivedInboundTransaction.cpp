#include "JobArrivedInboundTransaction.h"

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "ConfigGap.h"
#include "CrashPoint.h"
#include "JmDaemon.h"
#include "JmJob.h"
#include "JobArrivedOutboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/ClusterFile.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "model/machine/ZvMachine.h"
#include "store/JobQueue.h"
#include "store/SpoolFile.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

void JobArrivedInboundTransaction::set_thread_control() { Thread::loseControl(); }

bool JobArrivedInboundTransaction::answer(int v) {
    stream_->encode();
    return stream_->route(v) && stream_->endofrecord(true);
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
    if (job->cluster_info || job->cluster_input_files.count() || job->cluster_output_files.count())
        return "multi-cluster jobs are not accepted";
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
        SpoolFile f(final_name, SpoolFile::temporaryExecutable(d->spoolDir().c_str(), key, n));
        dprintfx(D_SCHEDD, 0, "(DEVODA)initReceiveSubmitExecutable: fname =%s job_number = %d\n",
                 final_name.c_str(), key);
        if (n > 0) stream_->skiprecord();
        if (f.open() < 0) {
            // The file data must still be read off the connection to answer in step.
            dprintfx(D_ALWAYS, 0, "RECEIVE_EXECUTABLES: Cannot open %s. errno = %d\n", f.writeName().c_str(),
                     errno);
            failed = true;
            break;
        }
        FileDesc fd(dup(f.fd()));
        NetFile nf(f.writeName(), &fd, stream_);
        long long got = nf.receive();
        if (got < 0) {
            dprintfx(D_ALWAYS, 0, "RECEIVE_EXECUTABLES: Error receiving file %s. errno = %d\n",
                     f.writeName().c_str(), errno);
            f.abandon();
            failed = true;
            break;
        }
        // The names are made durable together, before the arrival is committed.
        if (f.commit(false) != 0) {
            dprintfx(D_ALWAYS, 0, "RECEIVE_EXECUTABLES: Cannot rename %s to %s. errno = %d.\n",
                     f.writeName().c_str(), final_name.c_str(), errno);
            failed = true;
            break;
        }
        dprintfx(D_SCHEDD, 0, "RECEIVE_EXECUTABLES: Received file %s, %lld bytes read.\n", final_name.c_str(),
                 got);
        received.push_back(final_name);
    }
    if (failed)
        for (const string &name : received) SpoolFile::removeIfPresent(name.c_str());
    return !failed;
}

bool JobArrivedInboundTransaction::receiveUsersJCF(Job *job) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    string name = SpoolFile::jcf(d->spoolDir().c_str(), job->jobqueue_key);
    SpoolFile f(name);
    if (f.open() < 0) return false;
    FileDesc fd(dup(f.fd()));
    NetFile nf(name, &fd, stream_);
    if (nf.receive() < 0) {
        dprintfx(D_ALWAYS, 0, "%s: Error receiving file %s. errno = %d\n", __PRETTY_FUNCTION__, name.c_str(),
                 errno);
        f.abandon();
        return false;
    }
    return f.commit(false) == 0;
}

void JobArrivedInboundTransaction::dropStored(ScheddJob *record) {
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
    if (d->jobQueue()->terminate(*job) != 0)
        dprintfx(D_ALWAYS, 0, "JOB_ARRIVED: Cannot remove job %s from the job queue, errno = %d\n",
                 job->id().c_str(), errno);
    d->deleteJob(record);
}

int JobArrivedInboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    dprintfx(D_ALWAYS, 0, "JOB_ARRIVED: Receiving job from request.\n");
    stream_->decode();
    Element *e = nullptr;
    if (!Element::route_decode(*stream_, e) || !e) {
        dprintfx(D_ALWAYS, 0, "JOB_ARRIVED: Cannot receive job from submit process.\n");
        status_ = 0;
        return 1;
    }
    Job *job = dynamic_cast<Job *>(e);
    if (!job) {
        dprintfx(D_ALWAYS, 0, "JOB_ARRIVED: Cannot receive job from submit process.\n");
        zv_release_element(e);
        status_ = 0;
        return 1;
    }
    job->get_ref(nullptr);
    string sent_id = string::format("%s.%d", job->schedd_host.c_str(), job->job_no);
    if (const char *why = admit(job)) {
        dprintfx(D_ALWAYS, 0, "JOB_ARRIVED: Job %s from %s refused: %s.\n", sent_id.c_str(),
                 peerText().c_str(), why);
        job->rel_ref(nullptr);
        answer(0);
        return 1;
    }
    // Stored arriving: a restart drops the job unless its arrival was committed.
    job->cluster_file_flags |= JmJob::ARRIVING;
    ScheddJob *record = d->insertJob(job, false);
    if (!record) {
        dprintfx(D_ALWAYS, 0,
                 "JOB_ARRIVED: InsertJob failed for Job %s.%d. No further processing will occur.\n",
                 job->schedd_host.c_str(), job->job_no);
        job->rel_ref(nullptr);
        answer(0);
        return 1;
    }
    job->rel_ref(nullptr);  // the registry holds it now
    const string &id = job->id();

    if (d->storeJob(*job) != 0) {
        dprintfx(D_ALWAYS, 0,
                 "JOB_ARRIVED: Cannot store job %s in JobQueue. No further processing will occur.\n",
                 id.c_str());
        d->deleteJob(record);
        record->rel_ref("JobArrivedInboundTransaction");
        answer(0);
        return 1;
    }
    // A lost answer means the submitter does not know the job was taken: it is not kept.
    auto unanswered = [&] {
        dropStored(record);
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
                dprintfx(D_SCHEDD, 0, "(DEVODA)JOB_ARRIVED: Receiving users JCF.\n");
                stream_->skiprecord();
                if (!receiveUsersJCF(job)) failure = "JOB_ARRIVED: Cannot receive users JCF from request.\n";
            }
        }
    }
    // One directory sync for the names of all the job's files (and of arrivals beside it).
    if (!failure && !job->isInteractive() &&
        SpoolFile::syncDirectoryOf(SpoolFile::jcf(d->spoolDir().c_str(), job->jobqueue_key)) != 0)
        failure = "JOB_ARRIVED: Cannot make the spool files of job %s durable.\n";
    if (!failure) {
        // An interactive job brings nothing between the two answers.
        if (!job->isInteractive()) stream_->skiprecord();
        job->cluster_file_flags &= ~JmJob::ARRIVING;
        if (d->updateJob(*job) != 0)
            failure = "JOB_ARRIVED: Cannot update job %s in JobQueue.\n";
        else
            crashpoint::at("arrival_committed");
    }
    if (failure) {
        dprintfx(D_ALWAYS, 0, failure, id.c_str());
        dropStored(record);
        record->rel_ref("JobArrivedInboundTransaction");
        answer(0);
        return 1;
    }
    record->arriving = false;
    d->startHeartbeat(record);
    {
        // The manager holds the job before its submitter is told: a cancel of the submitter's jobs
        // that follows the answer finds it there. An unreachable manager delays no answer.
        long long place = d->announceJob(record);
        ConfigGap gap;
        JobArrivedOutboundTransaction::waitTaken(place, 10);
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
