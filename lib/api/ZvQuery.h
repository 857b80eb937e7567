// A query of the public interface: the selections, one request to a daemon, and the objects of its
// answer in the order they came. The subclasses say which transaction asks and which objects
// answer. A query asks again only after freeObjs.
#ifndef ZV_API_ZVQUERY_H
#define ZV_API_ZVQUERY_H

#include <map>
#include <string>
#include <vector>

#include "util/UiList.h"

class ClientExchange;
class Element;
class QueryParms;
class ReturnData;
class Step;

class ZvQuery {
public:
    enum Type { JOBS = 0, MACHINES = 1, CLUSTERS = 3 };
    enum Daemon { STARTD = 0, SCHEDD = 1, CM = 2, MASTER = 3 };
    // Error codes of getObjs; 0 is success.
    enum Error {
        ERR_REQUEST = -1,      // no selection, or a selection the query does not take
        ERR_CONFIG = -2,       // no configuration, or no daemon to ask
        ERR_CONNECT = -3,      // the daemon could not be reached
        ERR_ANSWER = -4,       // the answer broke off, timed out or was not in its form
        ERR_TOO_LARGE = -5,    // the answer passed its cap
        ERR_NO_MATCH = -6,     // nothing matched the request
        ERR_CLUSTER = -7,      // the request names another cluster
        ERR_DAEMON = -8,       // this query is not answered by that daemon
        ERR_NOT_READY = -9,    // the central manager has just started: its jobs are not all in yet
        ERR_INCOMPLETE = -10,  // nothing matched, but some job queue daemons' jobs are not in
    };
    // An empty answer that is no answer yet: the manager lacks some job queue daemons' jobs.
    static bool notWhole(int err) { return err == ERR_NOT_READY || err == ERR_INCOMPLETE; }

    explicit ZvQuery(int type);
    virtual ~ZvQuery();
    ZvQuery(const ZvQuery &) = delete;
    ZvQuery &operator=(const ZvQuery &) = delete;

    int type() const { return type_; }

    // Adds a selection: flags of QueryParms (1 all, 2 job ids, 4 step ids, 8 users, 0x10 groups,
    // 0x20 classes, 0x40 hosts, 0x800 reservations), the null-terminated list of that selection,
    // the data filter and the command type. 0, or -1 when the query does not take it.
    virtual int setRequest(unsigned int flags, char **list, int filter, int cmd_type);
    // Wants the attribute number spec in the objects of the answer (job queries).
    void addSpecification(int spec);
    const std::vector<int> &specifications() const { return wanted_; }

    // Sends the request to daemon (on host; null: the daemon the query defaults to) and reads the
    // answer. The first object, or null with err set (ERR_NO_MATCH for an empty answer); count
    // gets the number of objects.
    Element *getObjs(int daemon, const char *host, int *count, int *err);
    Element *nextObj();
    // Releases the objects of the answer, and the walk cursors over them.
    void freeObjs();

    // The live query whose answer holds e, or null. Only the address is compared: e may be gone.
    static ZvQuery *holder(const void *e);
    // Walk cursors over the objects of this answer (a job's steps, a cluster's resources); another
    // query's release leaves them be.
    std::map<const void *, UiLink<Step> *> &stepCursors() { return step_cursors_; }
    std::map<const void *, int> &resourceCursors() { return resource_cursors_; }

    // The transaction the request is sent as: the query's own unless a command code is set (the
    // job query asks the central manager for the jobs' daemons with 147). 0 goes back to the own.
    void setCommand(int code) { command_ = code; }
    int command() const { return command_ ? command_ : transaction(); }

    // Whether the daemon counted the caller as an administrator (the answer's ending integer).
    bool isAdministrator() const { return admin_; }
    // The central manager has just started and its job queue daemons' jobs are not all in: a job
    // query then answered ERR_NOT_READY, a machine query its machines with job counts not whole
    // (the library's report says it).
    bool notReady() const { return not_ready_; }
    // The answer may lack what some job queue daemons hold: they have not sent their jobs (and
    // reservations) to the central manager since its start, named in missingSchedds. True also
    // while notReady. An empty answer then fails with ERR_NOT_READY or ERR_INCOMPLETE, never
    // ERR_NO_MATCH; a command that lists what it got says readinessText and fails.
    bool incomplete() const { return not_ready_ || incomplete_; }
    const std::vector<std::string> &missingSchedds() const { return missing_; }
    // The line that tells it (empty when the answer is whole).
    std::string readinessText() const;
    // The host the last request went to.
    const std::string &hostAsked() const { return host_asked_; }
    QueryParms *parms() { return parms_; }
    // The text another cluster answered a step analysis with (zvq -s there).
    const std::string &remoteText() const { return remote_text_; }

    // Bounds of one answer, for tests of peers that never end.
    static int read_timeout;
    static long long answer_cap;
    // Seconds one request may take in all, its connection and opening included (0: no bound but
    // each read's).
    static int bound_seconds;
    // Whether the last request failed because the daemon gave no answer in time.
    bool timedOut() const { return timed_out_; }

protected:
    virtual int transaction() const = 0;
    // Whether the query is answered by daemon.
    virtual bool answers(int daemon) const = 0;
    // Whether e is an object of the answer.
    virtual bool accepts(Element *e) const = 0;
    int fail(int *err, int code, const std::string &why);
    // The objects of another cluster's answer; answer_owns: they stay the answer's (the query
    // holds it until freeObjs), else they are the query's own. False for an answer of another kind.
    virtual bool remoteObjects(ReturnData *rd, std::vector<Element *> &got, bool &answer_owns);
    // The request for another cluster, relayed through an outbound job queue daemon.
    Element *remoteObjs(const std::string &cluster, int daemon, const char *host, int *count, int *err);
    // One request and its answer on x: objects and the ending integer. A query whose answer is of
    // another form reads it here and makes its objects.
    virtual int exchange(ClientExchange &x, const std::string &host, int port, std::vector<Element *> &got,
                         int &ending);

    int type_;
    QueryParms *parms_;
    std::vector<Element *> objs_;
    size_t cursor_ = 0;
    bool admin_ = false;
    bool not_ready_ = false;
    bool incomplete_ = false;
    std::vector<std::string> missing_;
    std::string host_asked_;
    std::vector<int> wanted_;
    int command_ = 0;
    std::map<const void *, UiLink<Step> *> step_cursors_;
    std::map<const void *, int> resource_cursors_;
    ReturnData *remote_answer_ = nullptr;
    std::string remote_text_;
    bool timed_out_ = false;
};

#endif
