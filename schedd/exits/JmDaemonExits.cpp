// The job queue daemon's installation exits: the cluster metric, the user mapper and the account
// validation, each one ExitRun.
#include <cerrno>
#include <cstring>
#include <sstream>

#include "JmDaemon.h"
#include "JobArrivedInboundTransaction.h"
#include "RemoteJobTransactions.h"
#include "ScheddJob.h"
#include "SubmitAnswers.h"
#include "config/ConfigHold.h"
#include "config/MClusterPeers.h"
#include "config/Stanza.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "config/ZvMachineConfig.h"
#include "exits/ExitRun.h"
#include "fwork/AcctFlags.h"
#include "log/dprintf.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/StepVars.h"
#include "thread/Thread.h"

namespace {

// The name is copied into a string before the ZvMCluster goes back, because getMCluster hands it
// out with a reference the caller has to release. With no cluster or no ZvMCluster the result is
// an empty string.
string local_cluster_name() {
    string name;
    if (const ZvCluster *c = ZvConfig::this_cluster) {
        if (ZvMCluster *m = c->getMCluster()) {
            name = m->getMyName();
            m->rel_ref(nullptr);
        }
    }
    return name;
}

// Why a run did not count, for the texts that report errno.
int run_errno(const ExitRun &r) { return r.errnum() ? r.errnum() : EIO; }

}  // namespace

// ---- user mapper ----

int JmDaemon::userMapperProcess(string &user, string &cluster, string &mapped, string &message) {
    // Returns -1 with a text in message when the exit could not run, ran out of time or was
    // killed. Otherwise the result is the program's exit code, the rc that mapUserCredential tells
    // apart: 0, 1 or anything else. mapped is written only when there was an answer, so on the
    // other paths it keeps the value it came in with.
    string path = ZvConfig::this_cluster ? ZvConfig::this_cluster->user_mapper : string();
    ExitRun run("Cluster User Mapper", path, {user, cluster, string("1")}, true);
    dprintfx(D_DEVODA, 0, "(DEVODA) userMapperProcess: Invoking user mapper installation exit: %s \n",
             path.c_str());
    int rc = run.run();
    if (rc == ExitRun::NOT_ACCESSIBLE) {
        int e = run_errno(run);
        message = string();
        dprintfToBuf(
            message, D_ALWAYS | D_NOHEADER,
            "(DEVODA) userMapperProcess: Cannot access user mapper installation exit %s. User mapping "
            "failed, errno=%d [%s].\n",
            path.c_str(), e, strerror(e));
        dprintfx(D_ALWAYS, 0, "%s\n", message.c_str());
        return -1;
    }
    if (rc == ExitRun::NOT_STARTED) {
        message = string();
        dprintfToBuf(
            message, D_ALWAYS | D_NOHEADER,
            "User mapping was requested for user name %s on cluster %s, but an error occured invoking the "
            "user mapper installation exit.\n",
            user.c_str(), cluster.c_str());
        dprintfx(D_ALWAYS, 0, "%s\n", message.c_str());
        return -1;
    }
    // ExitRun's own text is handed on here because it names the seconds; this branch writes no log
    // line itself.
    if (rc == ExitRun::TIMED_OUT) {
        message = run.text();
        return -1;
    }
    dprintfx(D_DEVODA, 0,
             "(DEVODA) User Mapper program %s completed, termsig = %d, coredump = %d, retcode = %d\n",
             path.c_str(), run.termSignal(), run.coreDump(), run.exitCode());
    // Killed, it said nothing it stands by: whatever it wrote is no mapping.
    if (run.signaled()) {
        message = string();
        dprintfToBuf(
            message, D_ALWAYS | D_NOHEADER,
            "User mapping was requested for user name %s on cluster %s, but the user mapper installation "
            "exit %s ended by signal %d.\n",
            user.c_str(), cluster.c_str(), path.c_str(), run.termSignal());
        dprintfx(D_ALWAYS, 0, "%s", message.c_str());
        return -1;
    }
    // A missing answer fills message but does not change the result. An exit that prints nothing
    // and ends with 1 still selects the submitting user in mapUserCredential; one that ends with 2
    // makes that method return this text, if rc and message are passed on to it.
    if (!run.hasAnswer()) {
        message = string();
        dprintfToBuf(
            message, D_ALWAYS | D_NOHEADER,
            "(DEVODA) userMapperProcess: Did not receive mapped user name from user mapper program %s.\n",
            path.c_str());
        dprintfx(D_ALWAYS, 0, "%s\n", message.c_str());
    } else {
        mapped = run.answer();
        dprintfx(D_DEVODA, 0,
                 "(DEVODA) userMapperProcess: User mapper exit mapped user name %s from cluster %s to user "
                 "name %s.\n",
                 user.c_str(), cluster.c_str(), mapped.c_str());
    }
    return run.exitCode();
}

// A null record goes on as a null job, so both overloads refuse it with the same text.
string *JmDaemon::mapUserCredential(ScheddJob *record, int rc, string mapped, string message) {
    return mapUserCredential(record ? record->job() : nullptr, rc, mapped, message);
}

// A null result means the job now carries its local credential. Any other result is a text
// allocated with new, which the caller owns and must delete; the job's credential is then left as
// it was. Without a configured mapper, rc, mapped and message play no part and the submitting user
// is taken. With one, an rc such as -1 or 2 returns a copy of message.
string *JmDaemon::mapUserCredential(Job *job, int rc, string mapped, string message) {
    const char *fn = "string* JmDaemon::mapUserCredential(ScheddJob*, int, string, string)";
    if (!job) return new string("No job to map a user for.\n");
    bool configured = ZvConfig::this_cluster && !ZvConfig::this_cluster->user_mapper.empty();
    string name;
    if (configured && rc == 0) {
        dprintfx(D_DEVODA, 0, "(DEVODA) %s: mapped user name is %s, message is %s, rc = %d\n", fn,
                 mapped.c_str(), message.c_str(), 0);
        name = mapped;
    } else if (!configured || rc == 1) {
        if (configured)
            dprintfx(D_DEVODA, 0, "(DEVODA) %s: User mapper rc = %d, using submitting credential for job\n",
                     fn, 1);
        name = job->submitting_credential ? job->submitting_credential->uname : string();
    } else {
        return new string(message);
    }
    // The ids come from this machine's database, never from the sender; never root.
    Credential *c = Credential::allocate();
    // This reference keeps the credential alive while it is filled and checked. Both ways out
    // below give it back, on success only after setCredential has been given the object.
    c->get_ref(fn);
    // The check covers mapped and submitting names alike: a name that cannot be looked up is
    // refused, and so is one that resolves to uid 0, whatever it is called.
    if (c->getCredentials(name) != 0 || c->uid == 0) {
        string *text = new string();
        dprintfToBuf(*text, D_ALWAYS | D_NOHEADER,
                     "Mapped user name %s, for job %s, is not a valid user on cluster %s.\n", name.c_str(),
                     job->id().c_str(), local_cluster_name().c_str());
        c->rel_ref(fn);
        return text;
    }
    job->setCredential(c);
    c->rel_ref(fn);
    return nullptr;
}

// ---- account validation ----

int JmDaemon::acctValidationProcess(const char *program, const char *path, const char *user,
                                    const char *group, const char *account, const char *list,
                                    string &message) {
    // Returns 0 when the program accepts the account and -1 with a text in message otherwise. The
    // list is split at white space and each word becomes an argument of its own: the list "a1 a2"
    // gives user, group, account, "a1", "a2". A null list adds no argument.
    std::vector<string> args = {string(user), string(group), string(account)};
    std::istringstream words(list ? list : "");
    std::string w;
    while (words >> w) args.push_back(string(w.c_str()));
    // No answer is read from this exit; the verdict lies only in how the program ends.
    ExitRun run("Account Validation", string(path), args, false);
    dprintfx(D_DEVODA, 0, "(DEVODA) acctValidationProcess: Invoking ACCT_VALIDATION installation exit: %s \n",
             path);
    int rc = run.run();
    if (rc == ExitRun::NOT_ACCESSIBLE || rc == ExitRun::NOT_STARTED || rc == ExitRun::TIMED_OUT) {
        // Where ExitRun recorded no errno, the texts below report EIO instead of 0, which strerror
        // would describe as success.
        int e = run_errno(run);
        if (rc == ExitRun::NOT_ACCESSIBLE)
            dprintfx(D_ALWAYS, 0,
                     "(DEVODA) acctValidationProcess: Cannot access account validation installation exit %s. "
                     "errno=%d [%s].\n",
                     path, e, strerror(e));
        else
            dprintfx(D_ALWAYS, 0,
                     "(DEVODA) acctValidationProcess: Error invoking program %s, errno=%d [%s].\n", path, e,
                     strerror(e));
        message = string();
        // The three outcomes share this text and differ in its retcode: -1 when the program is not
        // accessible, 1 when it could not be started or timed out.
        dprintfToBuf(message, D_ALWAYS | D_NOHEADER | D_NLS, 2, 28,
                     "%1$s: 2512-036 Unable to to invoke %2$s, retcode = %3$d, errno = %4$d.\n", program,
                     path, rc == ExitRun::NOT_ACCESSIBLE ? -1 : 1, e);
        if (rc == ExitRun::NOT_ACCESSIBLE)
            dprintfx(D_ALWAYS, 0, "(DEVODA) acctValidationProcess: repeating message to user %s\n",
                     message.c_str());
        return -1;
    }
    dprintfx(D_DEVODA, 0, "(DEVODA) acctValidationProcess: validation program exited with %d\n",
             run.exitCode());
    // The signal is tested on its own, so a killed program counts as a refusal whatever its exit
    // code holds.
    if (run.signaled() || run.exitCode() != 0) {
        message = string();
        dprintfToBuf(message, D_ALWAYS | D_NOHEADER | D_NLS, 2, 47,
                     "%1$s: 2512-081 Account number \"%2$s\" is not valid for user \"%3$s\".\n", program,
                     account, user);
        return -1;
    }
    return 0;
}

// Returns 0 when validation is switched off or no step was refused, and 1 for a null job, a
// missing ACCT_VALIDATION program or at least one refused step. A null job leaves message
// untouched. The exit runs once per step, one after the other, so the time this call can take
// grows with the number of steps.
int JmDaemon::checkAccountValidation(Job *job, string &message) {
    if (!job) return 1;
    string user = job->credential ? job->credential->uname : string();
    string group = job->credential ? job->credential->gname : string();
    const char *program = nullptr;
    // This name only heads the message texts, as the command the user is taken to have called; a
    // job without cluster_info gets the daemon's name.
    if (job->cluster_info) program = job->cluster_info->moved ? "zvmovejob" : "zvsubmit";
    const char *prog = program ? program : "Zelva_schedd";
    if (!AcctFlags::isSet(ACCT_VALIDATE)) {
        dprintfx(D_DEVODA, 0,
                 "(DEVODA) checkAccountValidation: Account validation is not requested for this machine.\n");
        return 0;
    }
    dprintfx(D_DEVODA, 0,
             "(DEVODA) checkAccountValidation: Account validation will be performed for this machine.\n");
    ZvMachineConfig *lm = ZvConfig::localMachine();
    string command = lm ? lm->acct_validation : string();
    dprintfx(D_DEVODA, 0, "(DEVODA) checkAccountValidation: account_command = %s\n", command.c_str());
    // Validation that is switched on without a program refuses the job; it does not count as
    // accepted.
    if (command.empty()) {
        message = string();
        dprintfToBuf(message, D_ALWAYS | D_NOHEADER | D_NLS, 2, 85,
                     "%1$s: 2512-130 The \"%2$s\" is required in the configuration file\n", "zvsubmit",
                     "ACCT_VALIDATION");
        return 1;
    }
    string list;
    if (Stanza *s = ZvConfig::find_stanza(user, 9)) {
        SimpleVector<string> accounts = s->getList("account");
        // The accounts are joined with single blanks because acctValidationProcess splits the list
        // at white space again: "a1" and "a2" become "a1 a2" here and two arguments there.
        for (int i = 0; i < accounts.size(); i++) list += (i ? " " : "") + accounts[i];
    }
    // The word stands in for a user without a stanza or without accounts, so the exit still gets a
    // fourth argument after its path.
    if (list.empty()) list = "none";
    dprintfx(D_DEVODA, 0, "(DEVODA) checkAccountValidation: job %s user stanza %s has account_list = %s\n",
             job->id().c_str(), user.c_str(), list.c_str());
    int result = 0;
    UiLink<Step> *cur = nullptr;
    // The loop goes on after a refusal, and acctValidationProcess writes message only when it
    // fails. If the first and third of three steps are refused, result is 1, both texts are in the
    // log, and the caller sees the one for the third step.
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
        JobStep *js = dynamic_cast<JobStep *>(s);
        string account = js && js->stepVars() ? js->stepVars()->account : string();
        dprintfx(D_DEVODA, 0, "(DEVODA) checkAccountValidation: account_number = %s\n", account.c_str());
        // An empty account number is passed as a word too, which also covers a step that is no
        // JobStep or has no step variables.
        if (account.empty()) account = "none";
        if (acctValidationProcess(prog, command.c_str(), user.c_str(), group.c_str(), account.c_str(),
                                  list.c_str(), message) != 0) {
            dprintfx(D_ALWAYS, 0, "(DEVODA) checkAccountValidation: %s\n", message.c_str());
            result = 1;
        }
    }
    return result;
}

// ---- cluster metric ----

int JmDaemon::clusterMetricChoice(const string &path, const string &job_id, const Vector<string> &clusters,
                                  string &chosen) {
    // Returns 0 with chosen set, or -1 with chosen untouched. The program's arguments are the job
    // id, the number of clusters and then their names: job "j7" with "east" and "west" gives "j7",
    // "2", "east", "west". With no requested cluster the count is "0" and no name follows.
    std::vector<string> args;
    args.push_back(job_id);
    char n[32];
    snprintf(n, sizeof(n), "%d", clusters.size());
    args.push_back(string(n));
    for (int i = 0; i < clusters.size(); i++) args.push_back(clusters[i]);
    ExitRun run("Cluster Metric", path, args, true);
    int rc = run.run();
    if (rc == ExitRun::NOT_ACCESSIBLE || rc == ExitRun::NOT_STARTED) {
        int e = run_errno(run);
        dprintfx(D_ALWAYS, 0, "(DEVODA) metricProcess: Error invoking program %s, errno=%d [%s].\n",
                 path.c_str(), e, strerror(e));
        return -1;
    }
    if (rc == ExitRun::TIMED_OUT) return -1;
    dprintfx(D_DEVODA, 0,
             "(DEVODA) metricProcess: invoked program %s with jobid %s, size %s, cluster list : ",
             path.c_str(), job_id.c_str(), n);
    for (int i = 0; i < clusters.size(); i++) dprintfx(D_DEVODA | D_NOHEADER, 0, "%s ", clusters[i].c_str());
    dprintfx(D_DEVODA | D_NOHEADER, 0, "\n");
    if (run.hasAnswer())
        dprintfx(D_DEVODA, 0, "(DEVODA) metricProcess: metric returned cluster %s.\n", run.answer().c_str());
    dprintfx(D_DEVODA, 0, "(DEVODA) metricProcess: metric program exited with %d\n", run.exitCode());
    if (!run.hasAnswer()) {
        dprintfx(
            D_ALWAYS, 0,
            "(DEVODA) metricProcess: Error obtaining a valid cluster name. Installation exit returned NULL "
            "cluster name.\n");
    }
    // Three things must hold together: a line of output, an end without a signal and exit code 0.
    // A program that prints "east" and ends with 2 has therefore chosen nothing.
    if (!run.hasAnswer() || run.signaled() || run.exitCode() != 0) {
        dprintfx(D_ALWAYS, 0, "(DEVODA) metricProcess: metric program exited with %d.\n", run.exitCode());
        return -1;
    }
    // The name is taken as printed and not compared with the requested clusters; metricProcess
    // then looks for an outbound schedd for it.
    chosen = run.answer();
    return 0;
}

// A result of 0 only says that the thread was started; the choice itself comes later, and
// metricProcess reports its failures with sendSubmitReturnData. A result of 3 means that the exit
// was not started, with the reason in message.
int JmDaemon::processClusterMetric(ScheddJob *record, string &message) {
    string path = ZvConfig::this_cluster ? ZvConfig::this_cluster->cluster_metric : string();
    dprintfx(D_DEVODA, 0, "(DEVODA) processClusterMetric: CLUSTER_METRIC=%s\n", path.c_str());
    string id = record && record->job() ? record->job()->id() : string();
    if (path.empty()) {
        message = string();
        dprintfToBuf(message, D_ALWAYS | D_NOHEADER,
                     "Job %s requested cluster metric decision but the cluster is not configured for "
                     "CLUSTER_METRIC.\n",
                     id.c_str());
        dprintfx(D_ALWAYS, 0, "%s", message.c_str());
        return 3;
    }
    // The modes are tried from the weakest up, so errno tells the first thing that is wrong: a
    // missing file fails at F_OK with ENOENT, a file without execute permission typically at X_OK
    // with EACCES.
    for (int mode : {F_OK, R_OK, X_OK}) {
        if (access(path.c_str(), mode) != 0) {
            // errno is saved at once, since the logging calls below may overwrite it before the
            // second text is built.
            int e = errno;
            dprintfx(
                D_ALWAYS, 0,
                "(DEVODA) processClusterMetric: Cannot access cluster metric installation exit %s. Job not "
                "submitted, errno=%d [%s].\n",
                path.c_str(), e, strerror(e));
            message = string();
            dprintfToBuf(message, D_ALWAYS | D_NOHEADER,
                         "zvsubmit: Cannot access cluster metric installation exit %s. errno=%d [%s].\n",
                         path.c_str(), e, strerror(e));
            return 3;
        }
    }
    dprintfx(D_DEVODA, 0, "(DEVODA) processClusterMetric: Invoking cluster metric\n");
    if (invokeClusterMetric(record) == 0) {
        dprintfx(D_DEVODA, 0, "(DEVODA) processClusterMetric: invokeClusterMetric returned 0.\n");
        return 0;
    }
    message = string();
    dprintfToBuf(
        message, D_ALWAYS | D_NOHEADER,
        "Job %s requested cluster metric decision but error occured invoking cluster metric installation "
        "exit.\n",
        id.c_str());
    dprintfx(D_ALWAYS, 0, "%s", message.c_str());
    return 3;
}

// Returns 0 once the thread runs and 1 when there is no job or no thread. The reference taken here
// belongs to the thread: metricProcess gives it back at its end, and this method does so only when
// the start failed.
int JmDaemon::invokeClusterMetric(ScheddJob *record) {
    const char *fn = "int JmDaemon::invokeClusterMetric(ScheddJob*)";
    if (!record || !record->job()) {
        dprintfx(D_ALWAYS, 0,
                 "(DEVODA) invokeClusterMetric: ScheddJob is not valid. Cannot invoke CLUSTER_METRIC.\n");
        return 1;
    }
    int n = record->get_ref(fn);
    // The id is copied before the start because the new thread may finish first and release the
    // record; after a successful start this method no longer touches record.
    string id = record->job()->id();
    dprintfx(D_LOCKING, 0, "%s: Job %s, jobRef count incremented to %d.\n", fn, id.c_str(), n);
    int rc = Thread::start([record] { JmDaemon::metricThread(record); }, "metricThread");
    if (rc < 0) {
        dprintfx(D_ALWAYS, 0,
                 "(DEVODA) invokeClusterMetric: Cannot start new thread to run metric for %s. rc = %d.\n",
                 id.c_str(), rc);
        int left = record->rel_ref(fn);
        dprintfx(D_LOCKING, 0, "%s: Job %s, jobRef count decremented to %d.", fn, id.c_str(), left);
        return 1;
    }
    dprintfx(D_DEVODA, 0, "(DEVODA) invokeClusterMetric: Thread TI-%d successfully started.\n", rc);
    return 0;
}

// The argument must point to a ScheddJob, because it travels as void* and is cast back unchecked.
void JmDaemon::metricThread(void *arg) {
    dprintfx(D_DEVODA, 0, "(DEVODA) metricThread: Calling metricProcess.\n");
    if (theJmDaemon) theJmDaemon->metricProcess(static_cast<ScheddJob *>(arg));
}

// True for a local job that asks for the metric or names more than one cluster: two requested
// clusters with metric_request 0 need it, a single one does not. After metricProcess has stored a
// choice, metric_request is 0 and one cluster is left, so the result turns false.
bool JmDaemon::needsClusterMetric(const Job *job) {
    const ClusterInfo *ci = job ? job->cluster_info : nullptr;
    return ci && !ci->isRemote() && (ci->metric_request != 0 || ci->requested_clusters.size() > 1);
}

// Uses up one reference to the record, so a caller has to take it beforehand and may use the
// record afterwards only with another one of its own. Record and job must not be null. chosen_out
// is set as soon as the exit has named a cluster, even if a later step fails and the result is -1.
int JmDaemon::metricProcess(ScheddJob *record, string *chosen_out) {
    const char *fn = "void JmDaemon::metricProcess(ScheddJob*)";
    Job *job = record->job();
    // This copy also serves the last log lines, where the record and its job may already be gone.
    string id = job->id();
    string path = ZvConfig::this_cluster ? ZvConfig::this_cluster->cluster_metric : string();
    Vector<string> clusters(0, 5);
    if (job->cluster_info) clusters = job->cluster_info->requested_clusters;
    string chosen, message;
    int rc = clusterMetricChoice(path, id, clusters, chosen);
    if (rc != 0) {
        dprintfToBuf(message, D_ALWAYS | D_NOHEADER,
                     "%s: Job %s requested cluster metric decision but error occured invoking cluster metric "
                     "installation exit.\n",
                     "zvsubmit", id.c_str());
    } else {
        if (chosen_out) *chosen_out = chosen;
        bool outbound = false, listed = false;
        string local;
        {
            // The hold covers only the reads of the configuration. The exit has already run by
            // then, and storing and sending come after the block, so none of these slow steps
            // happens under it; the local name is copied out for that reason.
            ConfigHold hold;
            ZvCluster *c = ZvConfig::this_cluster;
            ZvMCluster *mine = c ? c->getMCluster() : nullptr;
            if (mine) {
                local = mine->name;
                mine->rel_ref(nullptr);
            }
            SimpleVector<string> l;
            outbound = c && amIOutboundMachine(*c, hostName().c_str(), chosen.c_str());
            // The list is asked for only when this machine is not itself an outbound one for the
            // chosen cluster. Either way of reaching the cluster is enough; with neither, the job
            // is refused below.
            listed =
                outbound || (c && getLocalOutboundScheddList(*c, chosen.c_str(), l) == 0 && l.size() > 0);
        }
        if (!listed) {
            rc = -1;
            dprintfToBuf(message, D_ALWAYS | D_NOHEADER | D_NLS, 1, 118,
                         "%1$s: 2512-256 An outbound schedd for cluster \"%2$s\" is not configured.\n",
                         "zvsubmit", chosen.c_str());
        } else {
            // The choice is the job's from now on: a forward or a restart sends it there, the
            // exit is not asked again.
            ClusterInfo *ci = job->cluster_info;
            // The requested clusters are replaced by the single chosen one: from "east" and "west"
            // with the choice "west", only "west" remains.
            ci->scheduling_cluster = chosen;
            ci->submitting_cluster = local;
            ci->sending_cluster = local;
            ci->requested_clusters.clear();
            ci->requested_clusters.insert(chosen);
            ci->metric_request = 0;
            // The job is stored before it is sent, so a restart in between finds the choice on
            // disk. If storing fails, nothing is sent and the job takes the failure path below.
            if (updateJob(*job) != 0) {
                rc = -1;
                message = string::format("%s: Job %s could not be stored with its chosen cluster %s.\n",
                                         "zvsubmit", id.c_str(), chosen.c_str());
            } else {
                sendRemoteJob(record);
            }
        }
    }
    // Every failure above ends here. The submitter is answered first, while the job is still in
    // place, and only then is the stored record dropped; the reference still held keeps the object
    // valid up to rel_ref below.
    if (rc != 0) {
        dprintfx(D_ALWAYS, 0, "%s", message.c_str());
        sendSubmitReturnData(job, 1, 34, -1, message);
        JobArrivedInboundTransaction::dropStored(record);
    }
    // From here on only the count and the copied id are used, because a count of 0 means the
    // record is deleted.
    int left = record->rel_ref(fn);
    if (left == 0)
        dprintfx(D_ALWAYS, 0, "%s: Job %s, jobRef count decremented to %d. Job deleted.\n", fn, id.c_str(),
                 left);
    else
        dprintfx(D_LOCKING, 0, "%s: Job %s, jobRef count decremented to %d.", fn, id.c_str(), left);
    return rc;
}
