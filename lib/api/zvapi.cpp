/*
 * Serves the library's public calls by taking the caller's untyped handles back to ZvQuery or
 * Element and passing the work to the classes behind them. A read enters at zv_get_data, which
 * finds the object's run-time type and picks one reader for it; the reader turns the specification
 * number into a value and stores it through a put helper that fixes the C type written. Walks over
 * a job's steps or a cluster's resources keep their place in cursor maps keyed by the object's
 * address, so the request for the first element has to come before the one for the next.
 * Submitting a job file and spooling standard input stand apart from that path.
 */
#include "zvapi.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ApiReport.h"
#include "JobManagement.h"
#include "ZvQueryClasses.h"
#include "ZvQueryClusters.h"
#include "ZvQueryJobs.h"
#include "ZvQueryMClusters.h"
#include "ZvQueryMachines.h"
#include "ZvQueryReservations.h"
#include "config/ZvCluster.h"
#include "config/ZvMCluster.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/core/spec_numbers.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Reservation.h"
#include "model/job/Step.h"
#include "model/job/StepList.h"
#include "model/job/StepVars.h"
#include "model/job/ZvLimit.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvResource.h"
#include "stream/ZvError.h"

namespace {

// Step cursors of jobs no query holds (a caller's own objects); a query keeps those of its answer.
std::map<const void *, UiLink<Step> *> &looseStepCursors() {
    // Made on first use and never deleted, so the map can still be used while other static objects
    // are destroyed at exit.
    static auto *m = new std::map<const void *, UiLink<Step> *>;
    return *m;
}
// The first-step and next-step requests both come through here with the same address, so they meet
// in the same map as long as the object's holder has not changed in between.
std::map<const void *, UiLink<Step> *> &stepCursors(const void *key) {
    ZvQuery *q = ZvQuery::holder(key);
    return q ? q->stepCursors() : looseStepCursors();
}

// value must be the address of a char *. It receives a strdup copy, so the text outlives the
// object it came from; an empty string gives an allocated "" and not null.
int putString(void *value, const string &s) {
    *static_cast<char **>(value) = strdup(s.c_str());
    return 0;
}
int putInt(void *value, int v) {
    *static_cast<int *>(value) = v;
    return 0;
}
// The array has one slot more than the list, and calloc leaves that slot null as the end mark: two
// strings take three slots, and an empty list gives an array holding just the null. The array and
// each string in it are separate allocations.
int putList(void *value, const Vector<string> &v) {
    char **out = static_cast<char **>(calloc(static_cast<size_t>(v.size()) + 1, sizeof(char *)));
    for (int i = 0; i < v.size(); i++) out[i] = strdup(v[i].c_str());
    *static_cast<char ***>(value) = out;
    return 0;
}
int putInt64(void *value, long long v) {
    *static_cast<long long *>(value) = v;
    return 0;
}
// Floating-resource cursors of cluster records no query holds.
std::map<const void *, int> &looseResourceCursors() {
    static auto *m = new std::map<const void *, int>;
    return *m;
}
std::map<const void *, int> &resourceCursors(const void *key) {
    ZvQuery *q = ZvQuery::holder(key);
    return q ? q->resourceCursors() : looseResourceCursors();
}
// A plain cast of a value above the signed maximum would come out negative, so such a value is
// answered as the largest long long instead.
long long clamp64(unsigned long long v) {
    return v > 0x7fffffffffffffffULL ? 0x7fffffffffffffffLL : static_cast<long long>(v);
}
// A null object is stored as well as reported, so at the end of a walk the caller sees both a null
// pointer and -1.
int putObject(void *value, void *o) {
    *static_cast<void **>(value) = o;
    return o ? 0 : -1;
}

// The next step of a walk, or of a resource: only an object whose walk was begun is looked at, so
// one released with its query answers -1 and is never touched.
int nextData(const void *key, int spec, void *value) {
    // This cast reads nothing from the object. The dynamic_cast further down does read it, which
    // is why it runs only after the address was found in a cursor map.
    Element *e = static_cast<Element *>(const_cast<void *>(key));
    if (spec == ZV_DATA_JOB_NEXT_STEP) {
        auto &m = stepCursors(key);
        auto it = m.find(key);
        Job *j = it == m.end() ? nullptr : dynamic_cast<Job *>(e);
        return putObject(value, j ? j->getNextStep(it->second) : nullptr);
    }
    // zv_get_data sends just two numbers here, so what is left is ZV_DATA_CLUSTER_NEXT_RESOURCE.
    auto &m = resourceCursors(key);
    auto it = m.find(key);
    ZvCluster *c = it == m.end() ? nullptr : dynamic_cast<ZvCluster *>(e);
    // The cursor goes to getNextResource by reference, straight from the map entry, so the new
    // position is there for the next call.
    return putObject(value, c ? c->getNextResource(it->second) : nullptr);
}

// key is the address the caller passed and serves as the cursor key. A job without cluster_info is
// no error for the cluster attributes: the texts come back empty and the lists as arrays with no
// strings, with result 0.
int jobData(Job *j, const void *key, int spec, void *value) {
    ClusterInfo *ci = j->cluster_info;
    static const Vector<string> none(0, 5);
    switch (spec) {
        case ZV_DATA_JOB_FIRST_STEP: {
            // cur refers to the map entry itself, which the index operator creates when it is
            // absent. That entry is what allows a later ZV_DATA_JOB_NEXT_STEP; setting it to null
            // restarts a walk that was already under way.
            UiLink<Step> *&cur = stepCursors(key)[key];
            cur = nullptr;
            return putObject(value, j->getFirstStep(cur));
        }
        case ZV_DATA_JOB_CREDENTIAL:
            return putObject(value, j->credential);
        case ZV_DATA_JOB_NAME:
            return putString(value, j->name);
        case ZV_DATA_JOB_SUBMIT_TIME:
            return putInt(value, j->queue_date);
        case ZV_DATA_JOB_IS_REMOTE:
            *static_cast<char *>(value) = j->isRemote() ? 1 : 0;
            return 0;
        case ZV_DATA_JOB_SCHEDULING_CLUSTER:
            return putString(value, ci ? ci->scheduling_cluster : string());
        case ZV_DATA_JOB_SUBMITTING_CLUSTER:
            return putString(value, ci ? ci->submitting_cluster : string());
        case ZV_DATA_JOB_SUBMITTING_USER:
            return putString(value, ci ? ci->submitting_user : string());
        case ZV_DATA_JOB_REQUESTED_CLUSTER:
            return putString(value, ci ? ci->targetCluster() : string());
        case ZV_DATA_JOB_OUTBOUND_SCHEDDS:
            return putList(value, ci ? ci->outbound_schedds : none);
        case ZV_DATA_JOB_SCHEDD_HISTORY:
            return putList(value, ci ? ci->schedd_history : none);
        default:
            return -1;
    }
}

// Null for a step that is not a JobStep, and possibly for one that is, so each use in stepData has
// a fallback: an empty text, 0 for a flag or -1 for a limit.
StepVars *varsOf(Step *s) {
    JobStep *js = dynamic_cast<JobStep *>(s);
    return js ? js->stepVars() : nullptr;
}

int stepData(Step *s, int spec, void *value) {
    StepVars *sv = varsOf(s);
    switch (spec) {
        case ZV_DATA_STEP_NODE: {
            // The cursor is local and lost on return, so this request gives the first node each
            // time and cannot start a walk.
            UiLink<Node> *cur = nullptr;
            return putObject(value, s->getFirstNode(cur));
        }
        case ZV_DATA_STEP_ID:
            return putString(value, s->id());
        case ZV_DATA_STEP_CLASS:
            return putString(value, sv ? sv->class_name : string());
        case ZV_DATA_STEP_NAME:
            return putString(value, s->name);
        case ZV_DATA_STEP_PRIORITY:
            return putInt(value, s->user_priority);
        case ZV_DATA_STEP_STATE:
            return putInt(value, s->state_code);
        case ZV_DATA_STEP_CHECKPOINTABLE:
            return putInt(value, sv && (sv->checkpoint == 3 || sv->checkpoint == 5));
        case ZV_DATA_STEP_CHECKPOINTING:
            return putInt(value, s->checkpointing);
        case ZV_DATA_STEP_CKPT_FILE:
            return putString(value, sv ? sv->ckpt_file : string());
        case ZV_DATA_STEP_CKPT_HARD_LIMIT:
        case ZV_DATA_STEP_CKPT_SOFT_LIMIT: {
            ZvLimit *l = sv ? sv->limit(ZvLimit::CKPT_TIME) : nullptr;
            // A step with no such limit answers -1. The limit is held in a long long but handed
            // out as an int, so a large one is capped: 3000000000 is answered as 2147483647.
            long long v = !l ? -1 : spec == ZV_DATA_STEP_CKPT_HARD_LIMIT ? l->hard : l->soft;
            return putInt(value, v > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(v));
        }
        case ZV_DATA_STEP_RESERVATION_ID:
            return putString(value, s->reservation_id);
        default:
            return -1;
    }
}

int nodeData(Node *n, int spec, void *value) {
    if (spec != ZV_DATA_MACH_NAME) return -1;
    // The machine running the node: its first assigned machine, else the step's first one.
    UiLink<NodeMachineUsage> *cur = nullptr;
    // The usage list may be missing as well as empty; both lead to the fallback below.
    if (NodeMachineUsage *u = n->machine_usages ? n->machine_usages->first(cur) : nullptr)
        return putString(value, u->machine_name);
    Step *s = n->step();
    UiLink<Status> *mc = nullptr;
    ZvMachine *m = s ? s->getFirstMachine(mc) : nullptr;
    // Finding no machine is not a failure: the caller gets an empty string and 0.
    return putString(value, m ? m->name() : string());
}

int machineData(ZvMachine *m, int spec, void *value) {
    switch (spec) {
        case ZV_DATA_MACH_ARCH:
            return putString(value, m->architecture());
        case ZV_DATA_MACH_CPUS:
            return putInt(value, m->cpus());
        case ZV_DATA_MACH_KBD_IDLE:
            return putInt(value, m->keyboard_idle());
        // The one machine attribute written as a double, so value must be the address of a double
        // here and not of an int.
        case ZV_DATA_MACH_LOADAVG:
            *static_cast<double *>(value) = m->load_average();
            return 0;
        case ZV_DATA_MACH_NAME:
            return putString(value, m->name());
        case ZV_DATA_MACH_OPSYS:
            return putString(value, m->opsys());
        case ZV_DATA_MACH_SCHEDD_RUNNING:
            return putInt(value, m->scheddRunning());
        case ZV_DATA_MACH_SCHEDD_STATE:
            return putInt(value, m->schedd_state());
        case ZV_DATA_MACH_SCHEDD_QUEUED:
            return putInt(value, m->scheddTotalJobs());
        case ZV_DATA_MACH_STARTD_STATE:
            return putString(value, m->startd_state());
        case ZV_DATA_MACH_STARTD_RUNNING:
            return putInt(value, m->startd_running());
        default:
            return -1;
    }
}

int clusterData(ZvCluster *c, const void *key, int spec, void *value) {
    switch (spec) {
        case ZV_DATA_CLUSTER_SCHEDULER_TYPE:
            return putString(value, string(enum_to_string(c->schedulerType())));
        case ZV_DATA_CLUSTER_SYSPRIO_THRESHOLD:
            return putInt(value, c->sysprio_threshold);
        case ZV_DATA_CLUSTER_FIRST_RESOURCE:
            // The index operator creates the cursor entry, 0 when new, and getFirstResource sets
            // it by reference. Without that entry nextData answers -1 to
            // ZV_DATA_CLUSTER_NEXT_RESOURCE.
            return putObject(value, c->getFirstResource(resourceCursors(key)[key]));
        default:
            return -1;
    }
}

// A list setting as the administration file spells it; an empty one is not there.
int putWords(void *value, const Vector<string> &v) {
    // *value is not written in this case, so the caller has to look at the result before using it.
    if (v.size() == 0) return -1;
    string all;
    for (int i = 0; i < v.size(); i++) {
        if (i) all += " ";
        all += v[i];
    }
    return putString(value, all);
}

// Empty settings answer in two ways: a list gives -1 through putWords, while the name, security
// and cipher texts give 0 and an empty string.
int mclusterData(ZvMCluster *m, int spec, void *value) {
    switch (spec) {
        case ZV_DATA_MC_NAME:
            return putString(value, m->name);
        case ZV_DATA_MC_INBOUND_PORT:
            return putInt(value, m->inbound_schedd_port);
        case ZV_DATA_MC_LOCAL:
            return putInt(value, m->local);
        case ZV_DATA_MC_INBOUND_HOSTS:
            return putWords(value, m->inbound_hosts);
        case ZV_DATA_MC_OUTBOUND_HOSTS:
            return putWords(value, m->outbound_hosts);
        case ZV_DATA_MC_INCLUDE_USERS:
            return putWords(value, m->include_users);
        case ZV_DATA_MC_EXCLUDE_USERS:
            return putWords(value, m->exclude_users);
        case ZV_DATA_MC_INCLUDE_GROUPS:
            return putWords(value, m->include_groups);
        case ZV_DATA_MC_EXCLUDE_GROUPS:
            return putWords(value, m->exclude_groups);
        case ZV_DATA_MC_INCLUDE_CLASSES:
            return putWords(value, m->include_classes);
        case ZV_DATA_MC_EXCLUDE_CLASSES:
            return putWords(value, m->exclude_classes);
        case ZV_DATA_MC_SECURE_PORT:
            return putInt(value, m->secure_schedd_port);
        case ZV_DATA_MC_SECURITY:
            return putString(value, m->multicluster_security);
        case ZV_DATA_MC_SSL_CIPHERS:
            return putString(value, m->ssl_cipher_list);
        default:
            return -1;
    }
}

// Both amounts are written as long long, so value must have room for 64 bits.
int resourceData(ZvResource *r, int spec, void *value) {
    switch (spec) {
        case ZV_DATA_RESOURCE_NAME:
            return putString(value, r->name());
        case ZV_DATA_RESOURCE_TOTAL:
            return putInt64(value, clamp64(r->total()));
        case ZV_DATA_RESOURCE_AVAILABLE:
            return putInt64(value, clamp64(r->available()));
        default:
            return -1;
    }
}

}  // namespace

// The new query belongs to the caller until zv_deallocate. It leaves as a void * and the other
// calls cast it straight back to ZvQuery *, so a class added here must have ZvQuery as its first
// base.
void *zv_query(int type) {
    switch (type) {
        case ZvQuery::JOBS:
            return new ZvQueryJobs;
        case ZvQuery::MACHINES:
            return new ZvQueryMachines;
        case ZvQuery::CLUSTERS:
            return new ZvQueryClusters;
        case ZvQueryClasses::CLASS_TYPE:
            return new ZvQueryClasses;
        case ZvQueryReservations::RESERVATION_TYPE:
            return new ZvQueryReservations;
        case ZvQueryMClusters::MCLUSTER_TYPE:
            return new ZvQueryMClusters;
        default:
            ApiReport::set("Queries of type " + std::to_string(type) + " are not available.");
            return nullptr;
    }
}

int zv_set_request(void *query, int flags, char **list, int data_filter) {
    ZvQuery *q = static_cast<ZvQuery *>(query);
    if (!q) return -1;
    // Whatever non-zero code setRequest gives is folded into -1, so callers can't tell the reasons
    // for a refusal apart.
    return q->setRequest(static_cast<unsigned int>(flags), list, data_filter, q->type()) == 0 ? 0 : -1;
}

void *zv_get_objs(void *query, int daemon, char *host, int *count, int *error) {
    ZvQuery *q = static_cast<ZvQuery *>(query);
    // A null query still fills in count and error where they are given, so a caller that tests
    // just those sees the failure.
    if (!q) {
        if (count) *count = 0;
        if (error) *error = ZvQuery::ERR_REQUEST;
        return nullptr;
    }
    return q->getObjs(daemon, host, count, error);
}

void *zv_next_obj(void *query) {
    ZvQuery *q = static_cast<ZvQuery *>(query);
    return q ? q->nextObj() : nullptr;
}

// The first cast that succeeds picks the reader, so a class derived from another one in this chain
// would have to be tested before its base. Null object, null value and an object of none of these
// types all give -1.
int zv_get_data(void *object, int specification, void *value) {
    Element *e = static_cast<Element *>(object);
    if (!e || !value) return -1;
    // These two numbers are taken out before the casts because the object may already be released
    // with its query, and a dynamic_cast would read its memory.
    if (specification == ZV_DATA_JOB_NEXT_STEP || specification == ZV_DATA_CLUSTER_NEXT_RESOURCE)
        return nextData(object, specification, value);
    if (ZvClassInfo *c = dynamic_cast<ZvClassInfo *>(e)) return zvClassData(c, specification, value);
    if (ZvClassResReq *r = dynamic_cast<ZvClassResReq *>(e))
        return zvClassResReqData(r, specification, value);
    if (Reservation *r = dynamic_cast<Reservation *>(e)) return zvReservationData(r, specification, value);
    if (Job *j = dynamic_cast<Job *>(e)) return jobData(j, object, specification, value);
    if (Step *s = dynamic_cast<Step *>(e)) return stepData(s, specification, value);
    if (Credential *c = dynamic_cast<Credential *>(e)) {
        if (specification == ZV_DATA_CRED_GROUP_NAME) return putString(value, c->gname);
        if (specification == ZV_DATA_CRED_USER_NAME) return putString(value, c->uname);
        return -1;
    }
    if (Node *n = dynamic_cast<Node *>(e)) return nodeData(n, specification, value);
    if (ZvMachine *m = dynamic_cast<ZvMachine *>(e)) return machineData(m, specification, value);
    if (ZvMCluster *m = dynamic_cast<ZvMCluster *>(e)) return mclusterData(m, specification, value);
    if (ZvCluster *c = dynamic_cast<ZvCluster *>(e)) return clusterData(c, object, specification, value);
    if (ZvResource *r = dynamic_cast<ZvResource *>(e)) return resourceData(r, specification, value);
    return -1;
}

int zv_free_objs(void *query) {
    ZvQuery *q = static_cast<ZvQuery *>(query);
    if (!q) return -1;
    // Releases the answer but keeps the query object, which still has to go to zv_deallocate.
    q->freeObjs();
    return 0;
}

int zv_deallocate(void *query) {
    ZvQuery *q = static_cast<ZvQuery *>(query);
    if (!q) return -1;
    delete q;
    return 0;
}

void zv_error(ZvError **error, int print) {
    // An error object is consumed even when print is 0: it is deleted and the caller's pointer
    // cleared, so a second call with the same pointer goes on to the library's report.
    if (error && *error) {
        if (print) {
            string text;
            (*error)->explain(text);
            fputs(text.c_str(), stdout);
        }
        delete *error;
        *error = nullptr;
        return;
    }
    if (print && !ApiReport::text().empty()) {
        fputs(ApiReport::text().c_str(), stdout);
        // back() needs a non-empty text, which the test above ensures. The newline is added only
        // where the report lacks one.
        if (ApiReport::text().back() != '\n') fputc('\n', stdout);
    }
}

int zv_submit_xtnd(const char *file, JobManagement **jm, Job **job, const char *monitor,
                   const char *monitor_arg, int caller, const char *, ZvError **error, int) {
    // The results are cleared before any work, so after a failure the caller finds null in them
    // and not an old pointer.
    if (jm) *jm = nullptr;
    if (job) *job = nullptr;
    if (error) *error = nullptr;
    if (!ApiProcess::theApiProcess) ApiProcess::create(1);
    JobManagement *m = new JobManagement;
    int rc = m->submit(file, monitor, monitor_arg, caller, error);
    if (rc == 0 && job) *job = m->job();
    // With jm given, the JobManagement is handed over after a failure too, and the caller destroys
    // it either way. Without jm a failed one is deleted here; after success it is kept, since the
    // job returned belongs to it.
    if (jm)
        *jm = m;
    else if (rc != 0)
        delete m;
    return rc;
}

char *write_stdin() {
    const char *dir = getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/zvsubmit.stdin.XXXXXX";
    // mkstemp writes the chosen name over the X characters in place, so it needs a writable buffer
    // with its own terminating null.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    // mkstemp makes the file 0600 and never follows a planted name.
    int fd = mkstemp(name.data());
    if (fd < 0) return nullptr;
    char buf[8192];
    bool ok = true;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        // A signal that interrupts the read is no error and no end of input; the read is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        // write may take fewer bytes than asked. If 8192 bytes were read and 5000 written, the
        // next round writes the remaining 3192 from buf + 5000.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(fd, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            off += w;
        }
        // The break on a write error leaves just the inner loop; this one ends the copying.
        if (!ok) break;
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // copy.
    if (close(fd) != 0) ok = false;
    if (!ok) {
        // An incomplete copy is removed, so a null answer leaves no file behind.
        unlink(name.data());
        return nullptr;
    }
    return strdup(name.data());
}

// The name is freed even when unlink fails, so the caller must not use it again after either
// result. It has to come from malloc, as the strdup in write_stdin provides.
int rm_temp_file(char *name) {
    if (!name) return -1;
    int rc = unlink(name);
    free(name);
    return rc == 0 ? 0 : -1;
}
