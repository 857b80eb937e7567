/*
 * Builds and releases a job and what it holds: its step list, its credentials and its cluster
 * record. The held objects are reference counted, and the setters go through zvattr::hold so that
 * the counts stay balanced when one is replaced. The job's id is made on demand under a lock taken
 * from a small shared pool. Walks over the steps go down through nodes to tasks with one cursor
 * per level.
 */
#include "model/job/Job.h"

#include <cstdint>

#include "log/dprintf.h"
#include "model/core/ContextAttrAccess.h"
#include "model/job/ClusterFile.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Node.h"
#include "model/job/StepList.h"
#include "model/job/Task.h"
#include "thread/Semaphore.h"

ZV_LAZY_LIST_MAKE(ClusterFile)

Job *(*Job::_allocFcn)() = nullptr;

Job *Job::allocate() { return _allocFcn ? _allocFcn() : new Job(); }

Job::Job()
    : job_no(0),
      queue_date(0),
      submit_time(0),
      jobqueue_key(0),
      job_type(0),
      credential(nullptr),
      steps(StepList::allocate()),
      submitting_credential(nullptr),
      cluster_info(nullptr),
      session_port(-1),
      return_port(-1),
      executables(0),
      mode_value(0),
      cluster_file_flags(0),
      completed(0) {
    steps->get_ref(nullptr);
    // The list points back at its job without the job giving up its own reference; the destructor
    // undoes both.
    steps->owner(this);
}

Job::~Job() {
    // Steps that outlive the job must not reach back into it.
    steps->owner(nullptr);
    if (credential) credential->rel_ref(nullptr);
    if (steps) steps->rel_ref(nullptr);
    if (submitting_credential) submitting_credential->rel_ref(nullptr);
    if (cluster_info) cluster_info->rel_ref(nullptr);
}

// The lock that guards a job's id, one of a few shared by all jobs: it is held only while the id
// is read or made, with no other lock taken inside, so sharing cannot deadlock, and a lock per job
// was a twentieth of a queued job's memory.
Semaphore &Job::idLock() const {
    // Made on the first call, once even if several threads arrive together, and kept until the
    // process ends.
    static Semaphore *const pool = new Semaphore[kIdLocks];
    // The lock is picked by address, so one job gets the same lock each time. The shift drops the
    // low four bits, which alignment tends to make equal: address 0x1230 becomes 0x123, or 291,
    // and 291 % 64 picks lock 35.
    return pool[(reinterpret_cast<uintptr_t>(this) >> 4) % kIdLocks];
}

namespace {
const ContextAttr kJobAttrs[] = {
    ZV_ATTR(ZV_JOB_NAME, &Job::name),
    ZV_ATTR(ZV_JOB_NUMBER, &Job::job_no),
    ZV_ATTR(ZV_JOB_SCHEDD_HOST, &Job::schedd_host),
    ZV_ATTR(ZV_JOB_SUBMIT_HOST, &Job::submit_host),
    ZV_ATTR(ZV_JOB_QUEUE_DATE, &Job::queue_date),
    ZV_ATTR(ZV_JOB_SUBMIT_TIME, &Job::submit_time),
    ZV_ATTR(ZV_JOB_QUEUE_KEY, &Job::jobqueue_key),
    ZV_ATTR(ZV_JOB_KIND, &Job::job_type),
    ZV_ATTR(ZV_JOB_OWNER_CREDENTIAL, &Job::credential),
    ZV_ATTR(ZV_JOB_SUBMIT_DIR, &Job::submit_dir),
    ZV_ATTR_LIST(ZV_JOB_STEPS, &Job::steps),
    ZV_ATTR(ZV_JOB_SUBMITTING_CREDENTIAL, &Job::submitting_credential),
    ZV_ATTR(ZV_JOB_CLUSTER_INFO, &Job::cluster_info),
    ZV_ATTR(ZV_JOB_SESSION_HOST, &Job::session_host),
    ZV_ATTR(ZV_JOB_SESSION_PORT, &Job::session_port),
    ZV_ATTR(ZV_JOB_RETURN_PORT, &Job::return_port),
    ZV_ATTR(ZV_JOB_EXECUTABLES, &Job::executables),
    ZV_ATTR_LIST(ZV_JOB_CLUSTER_INPUT_FILES, &Job::cluster_input_files),
    ZV_ATTR_LIST(ZV_JOB_CLUSTER_OUTPUT_FILES, &Job::cluster_output_files),
    ZV_ATTR(ZV_JOB_MODE, &Job::mode_value),
    ZV_ATTR_ROUTED(ZV_JOB_CLUSTER_FILE_FLAGS, &Job::cluster_file_flags, 0, ZV_KINDS(ZV_KIND_JOBQUEUE)),
    ZV_ATTR(ZV_JOB_COMPLETED, &Job::completed),
};
}  // namespace

const ContextAttrTable Job::attr_table = {kJobAttrs, sizeof(kJobAttrs) / sizeof(kJobAttrs[0]), nullptr};

const string &Job::id() {
    // The flag is tested first so that the lock's value is not read for a message nobody wants.
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "%s: Attempting to get jobid lock, value = %d\n", __PRETTY_FUNCTION__,
                 idLock().value());
    idLock().p();
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "%s: Got jobid lock, value = %d\n", __PRETTY_FUNCTION__, idLock().value());
    // Host "c1" and job number 42 give "c1.42". An id stored earlier by setId is kept, while an
    // empty one is built again from the fields.
    if (id_.empty()) id_ = schedd_host + "." + string(job_no);
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "%s: Releasing jobid lock, value = %d\n", __PRETTY_FUNCTION__,
                 idLock().value());
    idLock().v();
    return id_;
}

void Job::setId(const string &text) {
    idLock().p();
    id_ = text;
    idLock().v();
}

// A job without a credential has an empty owner name.
string Job::owner() const { return credential ? credential->uname : string(); }

void Job::setCredential(Credential *c) { zvattr::hold(credential, c); }
void Job::setSubmittingCredential(Credential *c) { zvattr::hold(submitting_credential, c); }

void Job::shareCredentials() {
    for (Credential **f : {&credential, &submitting_credential}) {
        Credential *c = Credential::shared(*f);
        zvattr::hold(*f, c);
        // shared() took a reference for this caller and hold() keeps one for the field, so the
        // first is given back here. Releasing it before hold() could drop the record while it is
        // still needed.
        if (c) c->rel_ref(nullptr);
    }
}
void Job::setClusterInfo(ClusterInfo *c) { zvattr::hold(cluster_info, c); }

bool Job::isRemote() const { return cluster_info && cluster_info->isRemote(); }

void Job::addStep(Step *s) {
    if (s) steps->append(s);
}

// A false from fn leaves all three loops at once: with two steps of one node and three tasks each,
// a false on the fourth task ends the walk after four calls. A job without tasks answers true and
// fn is not called.
bool Job::eachTask(const std::function<bool(Task &)> &fn) {
    UiLink<Step> *sc = nullptr;
    for (Step *s = getFirstStep(sc); s; s = getNextStep(sc)) {
        UiLink<Node> *nc = nullptr;
        for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) {
            UiLink<Task> *tc = nullptr;
            for (Task *t = n->tasks->first(tc); t; t = n->tasks->next(tc))
                if (!fn(*t)) return false;
        }
    }
    return true;
}
