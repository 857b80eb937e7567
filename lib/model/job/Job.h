// A job: its steps, its owner's credential, where it was submitted and queued, and the record of
// its way through other clusters when it comes from one.
#ifndef ZV_MODEL_JOB_H
#define ZV_MODEL_JOB_H

#include <functional>

#include "model/core/Context.h"
#include "model/core/ContextList.h"
#include "model/core/LazyList.h"
#include "model/core/LazyText.h"
#include "model/job/StepList.h"
#include "text/zvstring.h"

class ClusterFile;
class ClusterInfo;
class Credential;
class StepList;

ZV_LAZY_LIST_EXTERN(ClusterFile)

class Task;
class Job : public Context {
public:
    Job();
    ~Job() override;

    int sub_type() const override { return ZV_JOB_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created Job.
    static Job *(*_allocFcn)();
    static void registerAlloc(Job *(*fn)()) { _allocFcn = fn; }
    static Job *allocate();

    enum Type { BATCH = 0, INTERACTIVE = 1 };

    // "host.jobnumber": made once, on first use, under the job id lock, so a later change of the
    // schedd host leaves it alone.
    const string &id();
    const string &scheddHost() const { return schedd_host; }
    bool isInteractive() const { return job_type == INTERACTIVE; }
    bool isBatch() const { return job_type == BATCH; }
    // From another cluster: the record's remote flag, not its presence (a job of this cluster that
    // names the clusters it is headed for carries a record too).
    bool isRemote() const;
    string owner() const;
    // Replaces the credential: takes a reference on the new one, gives back the old one.
    void setCredential(Credential *c);
    void setSubmittingCredential(Credential *c);
    // Takes the process's shared records equal to its credentials in place of its own (see
    // Credential::shared), before the job is seen by other threads.
    void shareCredentials();
    void setClusterInfo(ClusterInfo *c);
    // Appends a step; the job's list holds it.
    void addStep(Step *s);
    Step *getFirstStep(UiLink<Step> *&cur) { return steps->first(cur); }
    Step *getNextStep(UiLink<Step> *&cur) { return steps->next(cur); }
    int stepCount() const { return steps->count(); }
    // fn on every task of every node of every step, in order, while it answers true; false when
    // it stopped the walk.
    bool eachTask(const std::function<bool(Task &)> &fn);
    // Stores a job-level value passed in from a new id (the schedd host part of a remote id).
    void setId(const string &text);

    string name;
    int job_no;
    string schedd_host;
    string submit_host;
    int queue_date;
    int submit_time;
    int jobqueue_key;
    int job_type;
    Credential *credential;
    string submit_dir;
    StepList *steps;
    Credential *submitting_credential;
    ClusterInfo *cluster_info;
    LazyText session_host;
    int session_port;
    int return_port;
    int executables;
    LazyList<ClusterFile> cluster_input_files;
    LazyList<ClusterFile> cluster_output_files;
    int mode_value;
    long long cluster_file_flags;
    int completed;

private:
    static constexpr int kIdLocks = 64;
    Semaphore &idLock() const;
    string id_;
};

// A job has no key of its own (no matches()): each job of a received list is a new one, so a
// list of n jobs is read without n * n / 2 calls that all fail.
template <>
struct zvlist::MatchesNothing<Job> : std::true_type {};

#endif
