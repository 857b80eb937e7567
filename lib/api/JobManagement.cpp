/*
 * Submits a job command file and waits for the answers of other clusters. submit parses the file,
 * completes the job with umask, reservation and cluster data, and offers it through submitTo to
 * one job queue daemon after another until one takes it. The accepted job stays in job_ until the
 * next submit or destroy. For a job meant for other clusters, answers_ is opened before the job is
 * sent, and remoteAnswers reads from it after the submission. Errors gather in a chain that submit
 * hands to its caller.
 */
#include "JobManagement.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "AnswerPort.h"
#include "ApiRoute.h"
#include "ClientExchange.h"
#include "JobSubmitter.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "jcf/JcfVariables.h"
#include "jcf/zvparseM.h"
#include "log/dprintf.h"
#include "model/answer/ReturnData.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "stream/RouteWord.h"
#include "stream/ZvError.h"
#include "stream/ZvStream.h"

namespace {
void addError(ZvError **error, int severity, const std::string &text) {
    // A caller that wants no errors passes null. Otherwise the new error receives the old chain
    // and becomes its head.
    if (!error) return;
    *error = new ZvError(D_ALWAYS, severity, *error, "%s\n", text.c_str());
}

// The submitter's umask, read without changing it (other threads may be making files).
unsigned currentUmask() {
    if (FILE *f = fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned m = 0;
        bool found = false;
        while (!found && fgets(line, sizeof line, f)) found = sscanf(line, "Umask: %o", &m) == 1;
        fclose(f);
        if (found) return m;
    }
    // umask tells the current mask only by setting another, so the second call puts the old one
    // back at once.
    mode_t m = umask(022);
    umask(m);
    return m;
}
}  // namespace

JobManagement::JobManagement() {}

JobManagement::~JobManagement() { destroy(); }

// Drops the reference submitParsed took on the job. Clearing the pointer makes a second call do
// nothing, as when the destructor follows an explicit destroy.
void JobManagement::destroy() {
    if (job_) job_->rel_ref(nullptr);
    job_ = nullptr;
}

// Gives each executable once, in ascending order of its index. Tasks that share an index share the
// file, so the first one met supplies the name; a negative index means there is nothing to send
// for that task.
std::vector<std::string> JobManagement::executables(Job *job) {
    std::map<int, std::string> by_index;
    job->eachTask([&](Task &t) {
        TaskVars *tv = t.taskVars();
        if (tv && tv->executable_index >= 0 && !by_index.count(tv->executable_index))
            by_index[tv->executable_index] = tv->executable.c_str();
        return true;
    });
    std::vector<std::string> out;
    for (auto &e : by_index) out.push_back(e.second);
    return out;
}

// Offers the job to one daemon in two requests on one connection: 30 fetches a job number, 34
// sends the job under it. Returns 1 when the job is taken, 0 when the daemon turned it down, -1
// when the exchange failed before the daemon took it, and -2 when it may already be queued. Except
// after 1, why holds the reason.
int JobManagement::submitTo(const std::string &host, Job *job, const std::string &jcf, std::string &why,
                            const JcfVariables *vars) {
    ClientExchange x(30, ZV_KIND_SCHEDD);
    if (x.connect(host, ApiRoute::scheddPort()) != 0) {
        why = x.errorText();
        return -1;
    }
    string schedd_host;
    int number = -1;
    if (x.beginRequest(30) != 0 || !JobSubmitter::exchangeJobId(*x.stream(), schedd_host, number)) {
        x.endAnswer(false);
        why = "no job number came from " + host + ": " + x.errorText();
        return -1;
    }
    // Tested ahead of the number, since a negative number with this name would otherwise be
    // reported as a drained daemon.
    if (schedd_host == "NoSpace") {
        why = "the job queue daemon on " + host +
              " has no space in its spool: a file system it writes to is below its threshold, and it "
              "takes no jobs until space is freed";
        return 0;
    }
    if (number < 0 || schedd_host == "Drained") {
        why = "the job queue daemon on " + host + " is drained";
        return 0;
    }
    // The same Job object is offered to each host in turn, so the number, host and ids left by an
    // earlier attempt are replaced before it is sent.
    job->job_no = number;
    job->jobqueue_key = number;
    job->schedd_host = schedd_host;
    job->setId(string());
    UiLink<Step> *sc = nullptr;
    for (Step *s = job->getFirstStep(sc); s; s = job->getNextStep(sc)) s->_id = string();
    // The file's $(jobid) and its kin stand for this daemon's number.
    if (vars) vars->apply(job);
    // first is the daemon's answer to the job itself, final_answer the one after its files. Both
    // start at -1, so an answer that never arrived cannot pass for the 1 of acceptance.
    int first = -1, final_answer = -1;
    std::vector<std::string> exes = executables(job);
    bool finalRead = x.beginRequest(34) == 0 &&
                     JobSubmitter::exchangeJob(*x.stream(), job, exes, first, final_answer, jcf);
    if (!finalRead && first != 1) {
        x.endAnswer(false);
        why = "the job could not be sent to " + host + ": " + x.errorText();
        return -1;
    }
    if (first == 1 && !finalRead) {
        // The daemon holds the job already: another daemon would queue it a second time.
        char id[64];
        snprintf(id, sizeof id, ".%d", number);
        why = "The job \"" + std::string(schedd_host.c_str()) + id +
              "\" was taken by the job queue daemon on " + host +
              ", but its last answer was lost: the job may be queued. Check with zvq before submitting it "
              "again.";
        return -2;
    }
    if (first == JobSubmitter::kNoSpace || final_answer == JobSubmitter::kNoSpace) {
        why = "the job queue daemon on " + host +
              " has no space in its spool: the job or its files could not be written there, and it takes "
              "no jobs until space is freed";
        return 0;
    }
    if (first != 1) {
        why = "the job queue daemon on " + host + " refused the job";
        // The daemon's answer carries no reason; this one it always gives.
        if (job->credential && (job->credential->uid == 0 || job->credential->uname == "root"))
            why += ": a job owned by root is not accepted";
        return 0;
    }
    if (final_answer != 1) {
        why = "the job queue daemon on " + host + " did not take the job's files";
        // A job that stays here has its cluster input files copied before it is taken.
        if (!answers_ && job->cluster_input_files.count() > 0)
            why += " or could not copy its cluster input files (a mail to its owner tells why)";
        return 0;
    }
    return 1;
}

int JobManagement::submit(const char *file, const char *monitor, const char *monitor_arg, int caller,
                          ZvError **error) {
    // What an earlier submission left behind is dropped first, so job_ and tried_ describe this
    // call alone.
    destroy();
    tried_.clear();
    ZvError *chain = nullptr;
    int rc = submitParsed(file, monitor, monitor_arg, caller, &chain);
    // The errors are gathered in a local chain; it passes to the caller, who then owns it, or is
    // deleted here when nobody asked for it.
    if (error)
        *error = chain;
    else
        delete chain;
    return rc;
}

int JobManagement::submitParsed(const char *file, const char *monitor, const char *monitor_arg, int caller,
                                ZvError **chain) {
    std::string why;
    if (ApiRoute::clusterCheck(why, true) != 0) {
        addError(chain, 1, why);
        return -1;
    }
    // Closed before anything else is set up: submitTo and remoteAnswers take a non-null answers_
    // to mean that this job goes to another cluster.
    answers_.reset();
    if (!file || !*file) {
        addError(chain, 1, "No job command file was given.");
        return -1;
    }
    Job *job = nullptr;
    char cwd[PATH_MAX];
    const char *here = getcwd(cwd, sizeof cwd) ? cwd : nullptr;
    int rc =
        zvparseM(file, &job, monitor, monitor_arg, caller, nullptr, -1, nullptr, nullptr, chain, 0, here, 0);
    if (rc != 0 || !job) return -1;
    // From here on this function holds a reference. Each failing return below has to release it,
    // and success hands it to job_.
    job->get_ref(nullptr);
    string mask = Step::umaskText(currentUmask());
    UiLink<Step> *sc = nullptr;
    for (Step *s = job->getFirstStep(sc); s; s = job->getNextStep(sc)) {
        s->umask = mask;
        if (!requested_reservation_.empty()) s->requested_reservation_id = requested_reservation_.c_str();
    }
    // The backfill and gang schedulers take no step without a wall-clock limit: the submitter is
    // told now, not by a mail after the step was not run. The negotiator's own check still decides
    // when it runs another scheduler than this configuration names.
    if (ZvCluster *c = ZvConfig::this_cluster;
        c && (c->schedulerType() == BACKFILL || c->schedulerType() == GANG)) {
        // All steps are looked at before the job is refused, so one run names every step to
        // correct: limits of 3600, -1 and -1 give two errors.
        bool refused = false;
        for (Step *s = job->getFirstStep(sc); s; s = job->getNextStep(sc)) {
            JobStep *js = dynamic_cast<JobStep *>(s);
            StepVars *sv = js ? js->stepVars() : nullptr;
            if (!sv || sv->wallClockLimit >= 0) continue;
            addError(chain, 1,
                     std::string("The step \"") + s->name.c_str() +
                         "\" gives no wall_clock_limit and its class \"" + sv->class_name.c_str() +
                         "\" gives no default one; the " +
                         (c->schedulerType() == GANG ? "GANG" : "BACKFILL") +
                         " scheduler takes only steps with a wall_clock_limit.");
            refused = true;
        }
        if (refused) {
            job->rel_ref(nullptr);
            return -1;
        }
    }
    // -X names the clusters instead of the file's cluster_list.
    std::vector<std::string> remote = ApiRoute::remoteClusters();
    if (!remote.empty()) {
        ClusterInfo *ci = ClusterInfo::allocate();
        // Only a single "any", in upper or lower case, asks for a choice by metric. Next to other
        // names it is entered as a cluster name like them.
        if (remote.size() == 1 && strcasecmp(remote[0].c_str(), "any") == 0)
            ci->metric_request = 1;
        else
            for (const std::string &c : remote) ci->requested_clusters.insert(string(c.c_str()));
        job->setClusterInfo(ci);
    }
    if (job->cluster_info &&
        (job->cluster_info->requested_clusters.size() > 0 || job->cluster_info->metric_request)) {
        // The other cluster's answers come back on a port of this command's own.
        answers_.reset(new AnswerPort());
        if (answers_->open() < 0) {
            answers_.reset();
            addError(chain, 1, "No port could be opened for the answers of the other cluster.");
            job->rel_ref(nullptr);
            return -1;
        }
        // The port and the token travel inside the job, so both have to be set before the first
        // submitTo.
        job->return_port = answers_->port();
        // Only answers under this command's token reach it: another job's or request's naming
        // this port are dropped.
        std::string token = AnswerPort::newToken();
        if (token.empty()) {
            answers_.reset();
            addError(chain, 1, "No random token could be drawn for the answers of the other cluster.");
            job->rel_ref(nullptr);
            return -1;
        }
        job->cluster_info->answer_token = token.c_str();
        answers_->onlyToken(token);
    }
    // Built once before any host is tried, because submitTo applies it again for each daemon's job
    // number.
    JcfVariables vars(job);
    std::vector<std::string> hosts = ApiRoute::scheddHosts();
    if (hosts.empty()) {
        addError(chain, 1, "No job queue daemon is configured to take the job.");
        job->rel_ref(nullptr);
        return -1;
    }
    // A name the administration file does not know is the cause to tell, not the connections it
    // then could not make.
    auto tellUnknownHere = [&] {
        // Adds an error only when a machine list exists and this host is not in it. Case is
        // ignored, so Node1 matches node1.
        ZvCluster *cl = ZvConfig::this_cluster;
        if (!cl || cl->machine_list.size() == 0) return;
        std::string here = ApiRoute::localHost();
        for (int i = 0; i < cl->machine_list.size(); i++)
            if (strcasecmp(cl->machine_list[i].c_str(), here.c_str()) == 0) return;
        const char *env = getenv("ZELVA_HOSTNAME");
        addError(chain, 1,
                 "This machine's name \"" + here + "\" is not a machine of the administration file" +
                     (env && *env ? " (ZELVA_HOSTNAME gives it)" : "") + ".");
    };
    std::vector<std::string> reasons;
    // Hosts are tried in order. A refusal or a failed exchange moves on to the next; 1 and -2 end
    // the search, since a further offer could queue the job twice.
    for (const std::string &h : hosts) {
        tried_.push_back(h);
        std::string r;
        // A job for another cluster carries its job command file along.
        int got = submitTo(h, job, answers_ ? std::string(file) : std::string(), r, &vars);
        if (got == 1) {
            job_ = job;
            return 0;
        }
        if (got == -2) {
            tellUnknownHere();
            addError(chain, 1, r);
            job->rel_ref(nullptr);
            return -2;
        }
        // Held back for now: the reasons enter the chain only when every host has failed, and a
        // later host that takes the job leaves them untold.
        reasons.push_back(r);
    }
    tellUnknownHere();
    for (const std::string &r : reasons) addError(chain, 1, r + ".");
    job->rel_ref(nullptr);
    return -1;
}

// Prints messages as they arrive and returns the code of the final one. It returns 0 at once when
// the job was not sent to another cluster, and UNKNOWN_OUTCOME when no final answer comes in time.
int JobManagement::remoteAnswers(const std::function<void(const std::string &)> &print) {
    if (!answers_) return 0;
    int seconds = 600;
    if (char *v = param("MULTICLUSTER_ANSWER_TIMEOUT")) {
        int n = atoi(v);
        // A value that is zero, negative or not a number leaves the 600 seconds in force.
        if (n > 0) seconds = n;
        free(v);
    }
    // One deadline covers all answers, on a clock that changes of the system time do not move.
    // With 600 seconds, a message after 200 leaves 400000 milliseconds for the rest.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return UNKNOWN_OUTCOME;
        ReturnData *r = answers_->next(static_cast<int>(left));
        if (!r) return UNKNOWN_OUTCOME;
        std::string text = r->messages.c_str();
        if (!text.empty()) print(text);
        // The flag and the code are copied out before the reference is released, since the answer
        // may be gone afterwards.
        bool final_answer = r->flags == ReturnData::FINAL;
        int rc = r->rc;
        r->rel_ref(nullptr);
        if (final_answer) return rc;
    }
}
