/*
 * Runs one query from its selections to the objects of its answer, either straight to a daemon of
 * this cluster or relayed to another cluster. setRequest fills the request element, getObjs sends
 * it and keeps the objects that the subclass accepts, and nextObj walks them. A process-wide map,
 * guarded by a mutex, records which query holds each object handed out; it is filled once an
 * answer is kept and cleared by freeObjs. The objects belong either to the query or, for some
 * relayed answers, to the answer element, and freeObjs releases them accordingly.
 */
#include "ZvQuery.h"

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <unordered_map>

#include "ApiReport.h"
#include "ApiRoute.h"
#include "ClientExchange.h"
#include "RemoteRequest.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "fwork/ApiProcess.h"
#include "model/answer/QJobReturnData.h"
#include "model/answer/QMclusterReturnData.h"
#include "model/answer/QclusterReturnData.h"
#include "model/answer/QmachineReturnData.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "model/request/QueryParms.h"
#include "stream/RouteWord.h"

// Shared by all queries of the process. A value of 0 leaves the exchange's own setting in place,
// as getObjs passes on only positive ones.
int ZvQuery::read_timeout = 0;
int ZvQuery::bound_seconds = 0;
long long ZvQuery::answer_cap = 0;

namespace {
// Which query's answer holds each object handed out, so a walk cursor is the holder's own.
std::mutex &holdersLock() {
    // Allocated once and not deleted, so the mutex and the map below still exist when a query with
    // static lifetime is destroyed at process exit.
    static auto *m = new std::mutex;
    return *m;
}
std::unordered_map<const void *, ZvQuery *> &holders() {
    static auto *m = new std::unordered_map<const void *, ZvQuery *>;
    return *m;
}
}  // namespace

ZvQuery *ZvQuery::holder(const void *e) {
    std::lock_guard<std::mutex> g(holdersLock());
    auto it = holders().find(e);
    return it == holders().end() ? nullptr : it->second;
}

ZvQuery::ZvQuery(int type) : type_(type), parms_(QueryParms::allocate()) {
    // This reference is the query's own hold on the request element; the destructor drops it.
    parms_->get_ref(nullptr);
    parms_->query_type = type;
    parms_->cmd_type = type;
    parms_->user_id = static_cast<int>(getuid());
    // A uid without a password entry leaves user_name as allocated; user_id is still sent.
    if (struct passwd *pw = getpwuid(getuid())) parms_->user_name = pw->pw_name;
}

ZvQuery::~ZvQuery() {
    freeObjs();
    parms_->rel_ref(nullptr);
}

namespace {
void appendList(Vector<string> &v, char **list) {
    for (char **p = list; p && *p; p++) v.insert(string(*p));
}
}  // namespace

// Calls add up: the flags are or-ed together and the lists appended, so one call for users and one
// for hosts give a request with both. The filter and command type are replaced by the last call.
// If one call carries several list flags, the same list goes to each of them. The check comes
// before any change, so a refused call leaves the request as it was.
int ZvQuery::setRequest(unsigned int flags, char **list, int filter, int cmd_type) {
    const unsigned int known = QueryParms::QUERY_ALL | QueryParms::QUERY_JOBID | QueryParms::QUERY_STEPID |
                               QueryParms::QUERY_USER | QueryParms::QUERY_GROUP | QueryParms::QUERY_CLASS |
                               QueryParms::QUERY_HOST | QueryParms::QUERY_RESERVATIONID |
                               QueryParms::QUERY_ANALYSIS;
    if (!flags || (flags & ~known)) return -1;
    if (flags & QueryParms::QUERY_JOBID) appendList(parms_->jobs, list);
    if (flags & QueryParms::QUERY_STEPID) appendList(parms_->steps, list);
    if (flags & QueryParms::QUERY_USER) appendList(parms_->users, list);
    if (flags & QueryParms::QUERY_GROUP) appendList(parms_->groups, list);
    if (flags & QueryParms::QUERY_CLASS) appendList(parms_->classes, list);
    if (flags & QueryParms::QUERY_HOST) appendList(parms_->hosts, list);
    if (flags & QueryParms::QUERY_RESERVATIONID) appendList(parms_->reservations, list);
    if (flags & QueryParms::QUERY_ANALYSIS) parms_->analysis |= 1;
    parms_->query_flags |= flags;
    parms_->data_mask = filter;
    parms_->cmd_type = cmd_type;
    return 0;
}

// The central manager widens the list by the core attributes every answer carries, so a view's
// list never leaves out what identifies a job or a step.
void ZvQuery::addSpecification(int spec) {
    wanted_.push_back(spec);
    parms_->data_filter.insert(spec);
}

// Returns the code it was given. ERR_NO_MATCH leaves the report alone, so text set earlier, such
// as another cluster's messages, survives an empty answer.
int ZvQuery::fail(int *err, int code, const std::string &why) {
    if (err) *err = code;
    if (code != ERR_NO_MATCH) ApiReport::set(why);
    return code;
}

Element *ZvQuery::getObjs(int daemon, const char *host, int *count, int *err) {
    if (count) *count = 0;
    if (err) *err = 0;
    timed_out_ = false;
    not_ready_ = false;
    incomplete_ = false;
    missing_.clear();
    // The former answer goes before anything can fail, so objects from an earlier call are gone
    // even when this one returns null.
    freeObjs();
    if (!ApiProcess::theApiProcess) ApiProcess::create(1);
    std::string why;
    std::string other = RemoteRequest::otherCluster();
    // Taken before the daemon check below, so answers() has no say in a relayed query.
    if (!other.empty()) return remoteObjs(other, daemon, host, count, err);
    if (!answers(daemon)) {
        fail(err, ERR_DAEMON, "This query is not answered by daemon " + std::to_string(daemon) + ".");
        return nullptr;
    }
    if (!parms_->query_flags) {
        fail(err, ERR_REQUEST, "The query has no selection.");
        return nullptr;
    }
    std::string target = host && *host ? host : "";
    int port = 0;
    int kind = ZV_KIND_NEGOTIATOR;
    if (daemon == CM) {
        if (target.empty()) target = ApiRoute::centralManager();
        port = ApiRoute::negotiatorPort();
        if (ApiProcess *p = ApiProcess::theApiProcess) p->centralManager(string(target.c_str()));
    } else if (daemon == STARTD) {
        if (target.empty()) target = ApiRoute::localHost();
        port = ApiRoute::startdPort();
        kind = ZV_KIND_STARTD;
    } else {
        if (target.empty()) target = ApiRoute::localHost();
        port = ApiRoute::scheddPort();
        kind = ZV_KIND_SCHEDD;
    }
    host_asked_ = target;
    if (target.empty()) {
        fail(err, ERR_CONFIG, "No central manager is known: the configuration names none.");
        return nullptr;
    }
    // The number in the request and the one the exchange opens with both come from command(), so a
    // code set by setCommand changes them together.
    parms_->cmd_number = command();
    parms_->request_time = static_cast<int>(time(nullptr));

    ClientExchange x(command(), kind);
    if (read_timeout > 0) x.setReadTimeout(read_timeout);
    if (bound_seconds > 0) x.setBound(bound_seconds);
    if (answer_cap > 0) x.setAnswerCap(answer_cap);
    int ending = 0;
    std::vector<Element *> got;
    int rc = exchange(x, target, port, got, ending);
    // Objects are kept only if the whole exchange succeeded. Those read before an answer broke off
    // are released here, as are objects of a kind the subclass does not accept.
    for (Element *e : got) {
        if (rc == ClientExchange::EX_OK && accepts(e))
            objs_.push_back(e);
        else
            zv_release_element(e);
    }
    timed_out_ = rc == ClientExchange::EX_TIMED_OUT;
    if (rc != ClientExchange::EX_OK) {
        freeObjs();
        int code = rc == ClientExchange::EX_CONNECT || rc == ClientExchange::EX_OPEN ? ERR_CONNECT
                   : rc == ClientExchange::EX_TOO_LARGE                              ? ERR_TOO_LARGE
                                                                                     : ERR_ANSWER;
        fail(err, code, x.errorText());
        return nullptr;
    }
    // The ending integer carries two facts at once: NOT_READY_ADMIN sets both not_ready_ here and
    // admin_ below. Endings of other daemons set neither.
    not_ready_ = daemon == CM && (ending == QueryParms::NOT_READY || ending == QueryParms::NOT_READY_ADMIN);
    incomplete_ =
        daemon == CM && (ending == QueryParms::INCOMPLETE || ending == QueryParms::INCOMPLETE_ADMIN);
    if (incomplete()) {
        // The names have to be stored before readinessText is called, because it builds its line
        // from missing_.
        missing_ = x.missingSchedds();
        ApiReport::set(readinessText());
    }
    // Job queries give up their partial list here; other types go on and return what they got,
    // with the report already set. The text passed to fail is the readiness line stored just
    // above.
    if (not_ready_ && type_ == JOBS) {
        freeObjs();
        fail(err, ERR_NOT_READY, ApiReport::text());
        return nullptr;
    }
    admin_ = daemon == CM &&
             (ending == 1 || ending == QueryParms::NOT_READY_ADMIN || ending == QueryParms::INCOMPLETE_ADMIN);
    cursor_ = 0;
    {
        std::lock_guard<std::mutex> g(holdersLock());
        // Registered only now, when no later step drops an object from the list; freeObjs takes
        // the entries out again.
        for (Element *e : objs_) holders()[e] = this;
    }
    if (count) *count = static_cast<int>(objs_.size());
    if (objs_.empty()) {
        // Nothing known is not nothing there while some daemons' jobs are still to come.
        if (incomplete())
            fail(err, not_ready_ ? ERR_NOT_READY : ERR_INCOMPLETE, readinessText());
        else
            fail(err, ERR_NO_MATCH, "");
        return nullptr;
    }
    return nextObj();
}

// With one name, a, the second form reads "daemon on a"; with a and b it reads "daemons on a, b".
// An empty list also takes the plural: "daemons on (unknown)".
std::string ZvQuery::readinessText() const {
    if (!incomplete()) return "";
    std::string names;
    for (const std::string &m : missing_) names += (names.empty() ? "" : ", ") + m;
    if (not_ready_)
        return "The central manager on " + host_asked_ +
               " has just started: its job queue daemons have not all sent their jobs again yet" +
               (names.empty() ? "" : " (" + names + ")") + ". Try again shortly.";
    return "The central manager on " + host_asked_ + " does not hold the jobs of the job queue daemon" +
           (missing_.size() == 1 ? " on " : "s on ") + (names.empty() ? "(unknown)" : names) +
           " yet: they have not sent them since its start, so its answer is incomplete.";
}

int ZvQuery::exchange(ClientExchange &x, const std::string &host, int port, std::vector<Element *> &got,
                      int &ending) {
    return x.query(host, port, parms_, got, ending);
}

// Stays null once the end is reached; only a new request or freeObjs moves the cursor back.
Element *ZvQuery::nextObj() { return cursor_ < objs_.size() ? objs_[cursor_++] : nullptr; }

void ZvQuery::freeObjs() {
    {
        std::lock_guard<std::mutex> g(holdersLock());
        // The entries leave the map before the objects are released, since a freed address can be
        // handed out again to another query's object. For the same reason an entry is erased only
        // while it still names this query.
        for (Element *e : objs_) {
            auto it = holders().find(e);
            if (it != holders().end() && it->second == this) holders().erase(it);
        }
    }
    step_cursors_.clear();
    resource_cursors_.clear();
    // Another cluster's objects belong to its answer.
    if (remote_answer_) {
        // Dropping the reference is all that is due here; releasing the objects one by one as well
        // would free them twice.
        remote_answer_->rel_ref(nullptr);
        remote_answer_ = nullptr;
    } else {
        for (Element *e : objs_) zv_release_element(e);
    }
    objs_.clear();
    cursor_ = 0;
}

namespace {
template <class T, class L>
void takeList(L *list, std::vector<Element *> &got) {
    // The walk leaves the objects linked in the list, so the pointers are good only as long as the
    // answer element lives.
    typename UiList<T>::cursor_t cur = nullptr;
    for (T *o = list->first(cur); o; o = list->next(cur)) got.push_back(o);
}
}  // namespace

// The answer's dynamic type picks the list, not the query's type; objects that do not fit the
// query are sorted out later by accepts(). The kinds handled here leave their objects with the
// answer, while an override that makes new ones has to set answer_owns to false.
bool ZvQuery::remoteObjects(ReturnData *rd, std::vector<Element *> &got, bool &answer_owns) {
    answer_owns = true;
    if (QJobReturnData *j = dynamic_cast<QJobReturnData *>(rd)) {
        takeList<Job>(j->jobs, got);
        return true;
    }
    if (QmachineReturnData *m = dynamic_cast<QmachineReturnData *>(rd)) {
        takeList<Context>(m->machines, got);
        return true;
    }
    if (QclusterReturnData *c = dynamic_cast<QclusterReturnData *>(rd)) {
        takeList<ZvCluster>(c->clusters, got);
        return true;
    }
    if (QMclusterReturnData *mc = dynamic_cast<QMclusterReturnData *>(rd)) {
        takeList<ZvMCluster>(mc->mclusters, got);
        return true;
    }
    return false;
}

// The relayed counterpart of getObjs: picks the transaction for the query type, lets RemoteRequest
// carry it and takes the objects from the final answer. From a successful run on, each path either
// releases that answer or stores it in remote_answer_.
Element *ZvQuery::remoteObjs(const std::string &cluster, int daemon, const char *host, int *count, int *err) {
    // 0 marks a type that is not relayed and is refused before anything is sent. Type 6 goes as
    // 119 and type 8 as 141.
    int cmd = type_ == JOBS       ? 31
              : type_ == MACHINES ? 32
              : type_ == CLUSTERS ? 18
              : type_ == 6        ? 119
              : type_ == 8        ? 141
                                  : 0;
    if (!cmd) {
        fail(err, ERR_CLUSTER,
             "Queries of type " + std::to_string(type_) + " are not answered by another cluster.");
        return nullptr;
    }
    if (!parms_->query_flags) {
        fail(err, ERR_REQUEST, "The query has no selection.");
        return nullptr;
    }
    // A host given together with CM is dropped, so hostAsked() is then empty.
    std::string target = host && *host && daemon != CM ? host : "";
    host_asked_ = target;
    parms_->cmd_number = cmd;
    ReturnData *final = nullptr;
    std::string messages, why;
    // A caller that bounds its reads (the interface) bounds the other cluster's answer the same.
    int rc = RemoteRequest::run(parms_, cmd, cluster, target, &final, messages, why, read_timeout);
    if (rc != 0) {
        fail(err, rc == -2 ? ERR_CLUSTER : ERR_CONNECT, why);
        return nullptr;
    }
    std::string text = messages + final->messages.c_str();
    // A step analysis is answered with the other cluster's zvq -s text.
    if (parms_->analysis & 1) {
        // The code is copied first, because final may be gone after rel_ref.
        int code = final->rc;
        final->rel_ref(nullptr);
        remote_text_ = text;
        if (code != 0) {
            fail(err, ERR_ANSWER, text);
            return nullptr;
        }
        // Success also returns null: an analysis has no objects, so the caller reads the result
        // from remoteText().
        fail(err, ERR_NO_MATCH, "");
        return nullptr;
    }
    std::vector<Element *> got;
    bool answer_owns = true;
    bool listed = remoteObjects(final, got, answer_owns);
    if (final->rc != 0 || !listed) {
        // Built while final is still held, as the fallback line quotes its code.
        if (text.empty()) text = "Cluster \"" + cluster + "\" answered " + std::to_string(final->rc) + ".";
        int code = final->rc == -3 ? ERR_CONFIG : ERR_ANSWER;
        if (!answer_owns)
            for (Element *e : got) zv_release_element(e);
        final->rel_ref(nullptr);
        fail(err, code, text);
        return nullptr;
    }
    // An object that is not accepted is released only if the query owns it; otherwise it stays in
    // the answer and goes with it.
    for (Element *e : got)
        if (accepts(e))
            objs_.push_back(e);
        else if (!answer_owns)
            zv_release_element(e);
    if (answer_owns)
        remote_answer_ = final;
    else
        final->rel_ref(nullptr);
    // Messages are reported even when objects came, and an empty result below does not overwrite
    // them.
    if (!text.empty()) ApiReport::set(text);
    cursor_ = 0;
    {
        std::lock_guard<std::mutex> g(holdersLock());
        for (Element *e : objs_) holders()[e] = this;
    }
    if (count) *count = static_cast<int>(objs_.size());
    if (objs_.empty()) {
        fail(err, ERR_NO_MATCH, "");
        return nullptr;
    }
    return nextObj();
}
