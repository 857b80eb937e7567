/*
 * Turns the callers' reservation requests into request objects and carries them to the daemons.
 * Making a reservation goes through the local job queue daemon; change, removal and binding share
 * askNegotiator and go to the central manager. Each of these calls clears the report, checks the
 * cluster and its input, and only then sends. A reference taken with get_ref holds the request
 * object until it is sent or dropped. Failures are negative codes: -18 for a request refused here,
 * -9 for a daemon not reached, -5 for an unknown outcome. The explaining text goes to ApiReport.
 */
#include "ReservationCalls.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ApiReport.h"
#include "ApiRoute.h"
#include "ClientExchange.h"
#include "JobManagement.h"
#include "config/Stanza.h"
#include "config/ZvConfig.h"
#include "fwork/ApiProcess.h"
#include "model/job/Job.h"
#include "model/job/Reservation.h"
#include "model/job/Step.h"
#include "model/request/ZvBindParms.h"
#include "model/request/ZvChangeReservationParms.h"
#include "model/request/ZvMakeReservationParms.h"
#include "model/request/ZvRemoveReservationParms.h"
#include "stream/RouteWord.h"
#include "stream/ZvError.h"
#include "stream/ZvStream.h"
#include "util/zvids.h"

namespace {

// At most four digits are read, so atoi cannot overflow and the largest value is 9999. An empty
// text, a sign or a blank is refused, and out is then left unchanged.
bool number(const std::string &s, int &out) {
    if (s.empty() || s.size() > 4) return false;
    for (char c : s)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    out = atoi(s.c_str());
    return true;
}

// Copies the words up to the null that ends the list. A null list adds nothing, so callers pass
// optional lists without a check.
void addList(Vector<string> &to, char **list) {
    for (char **p = list; p && *p; p++) to.insert(string(*p));
}

std::string userName() {
    // getpwuid answers from storage that the C library reuses, so the name is returned as a copy.
    // A user id without an entry gives an empty name.
    struct passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// Minutes as seconds in the 32 bits a request carries; false when they do not fit.
bool seconds(long long minutes, int &out) {
    // The product is taken in 64 bits before the check: 35791394 minutes give 2147483640 and fit,
    // 35791395 give 2147483700 and do not. Negative values pass, because a shift may move a time
    // back.
    long long s = minutes * 60;
    if (s > 0x7fffffffLL || s < -0x7fffffffLL) return false;
    out = static_cast<int>(s);
    return true;
}

// Submits the job command file, every step asking for a reservation made from the job; the id of
// its first step, or "" with the reasons in *error. The submitted job is told in *error too.
std::string submitForReservation(const char *file, ZvError **error) {
    JobManagement jm;
    jm.requestReservation("MAKERES");
    ZvError *chain = nullptr;
    int rc = jm.submit(file, nullptr, nullptr, 10, &chain);
    // The job is looked at only after a successful submit. Without a first step id stays empty,
    // which both callers take as failure.
    Job *job = rc == 0 ? jm.job() : nullptr;
    UiLink<Step> *cur = nullptr;
    Step *first = job ? job->getFirstStep(cur) : nullptr;
    std::string id;
    if (first) {
        id = first->id().c_str();
        chain = new ZvError(D_ALWAYS, 0, chain, "The job \"%s.%d\" has been submitted.\n",
                            job->schedd_host.c_str(), job->job_no);
    } else if (rc == 0) {
        chain = new ZvError(D_ALWAYS, 1, chain, "%s\n", "The job command file holds no job step.");
    }
    // The chain passes to the caller when there is a place for it; otherwise it is freed here.
    if (error)
        *error = chain;
    else
        delete chain;
    return id;
}

// The lines of a partly refused request after its code, when there are any: a read past the
// record's end fails at once.
void readSkipped(ZvStream &s) {
    // n stays 0 when the answer ends after its code. A count above 100000 is not followed, so a
    // damaged count cannot start a huge loop.
    int n = 0;
    if (s.route(n) && n > 0 && n <= 100000)
        for (int i = 0; i < n; i++) {
            string line;
            if (!s.route(line)) break;
            reservationSkipped().push_back(line.c_str());
        }
    // An answer without these lines is still complete, so a failed read here must not spoil the
    // endAnswer that follows.
    s.clearFailed();
}

// Sends the request (its reference passes here) and reads the one-integer answer within the bound
// every reservation command shares (the central manager may wait for its store, and ten seconds
// for the step a change names); -5 when none came.
int askNegotiator(int number, CmdParms *p) {
    std::string cm = ApiRoute::centralManager();
    ClientExchange x(number, ZV_KIND_NEGOTIATOR);
    x.setBound(ApiRoute::relayBoundSeconds());
    // With no central manager known the connect is skipped and EX_CONNECT stands in for its
    // result, which ends in -9 below.
    int rc = cm.empty() ? ClientExchange::EX_CONNECT : x.connect(cm, ApiRoute::negotiatorPort());
    if (!rc) rc = x.sendRequest(p);
    // Released whether or not the send worked, so no caller may use p after this call.
    p->rel_ref(nullptr);
    int code = -5;
    // Emptied before the answer is read, so that lines of an earlier request are not taken for
    // this one, even when this exchange fails.
    reservationSkipped().clear();
    if (!rc) rc = x.beginAnswer();
    if (!rc) {
        // Only the code decides whether the answer counts as read; the skipped lines are optional
        // and do not change ok.
        bool ok = x.stream()->route(code);
        if (ok) readSkipped(*x.stream());
        rc = x.endAnswer(ok);
    }
    x.close();
    if (rc) {
        ApiReport::set(cm.empty() ? std::string("No central manager is known.") : x.errorText());
        // Not reached at all: the request never left, and the command says so.
        if (rc == ClientExchange::EX_CONNECT || rc == ClientExchange::EX_OPEN) return -9;
        return -5;
    }
    return code;
}

}  // namespace

const char *reservation_rc(int code) { return Reservation::rc_text(code); }

// One list for the whole process, returned by reference. askNegotiator empties and refills it; a
// make call, or a request refused before it gets that far, leaves the earlier lines in place.
std::vector<std::string> &reservationSkipped() {
    static std::vector<std::string> lines;
    return lines;
}

// The number is what follows the last dot once a closing .r is cut, so host names may hold dots:
// a.b.12.r gives host a.b and number 12, while 12 and 12.r both get the local host name. id is
// rewritten only on success, and completing a full id again gives the same id.
bool full_reservation_id(std::string &id) {
    std::string host, rid, rest = id;
    // The size test leaves a bare .r uncut; it is then refused below for its empty host.
    if (rest.size() > 2 && rest.back() == 'r' && rest[rest.size() - 2] == '.') rest.resize(rest.size() - 2);
    size_t dot = rest.rfind('.');
    if (dot == std::string::npos) {
        rid = rest;
        host = ZvConfig::localHostName().c_str();
    } else {
        host = rest.substr(0, dot);
        rid = rest.substr(dot + 1);
    }
    if (rid.empty() || host.empty() || rid.find_first_not_of("0123456789") != std::string::npos) return false;
    id = host + "." + rid + ".r";
    return true;
}

namespace {
// The ids of a request completed in place of the words typed; false (the request not sent) for
// one that is no id. "all" stands for itself.
bool completeIds(const char *const *ids, Vector<string> &out) {
    // A bad word stops the loop with the earlier ids already in out, so the caller has to drop the
    // whole request. A null list adds nothing and is accepted.
    for (const char *const *w = ids; w && *w; w++) {
        std::string id = *w;
        if (id != "all" && !full_reservation_id(id)) {
            ApiReport::set(std::string("\"") + *w + "\" is not a reservation ID.");
            return false;
        }
        out.insert(string(id.c_str()));
    }
    return true;
}
}  // namespace

// Splits the trimmed text at its first blank into a date and a clock, and takes the parts left out
// from now in local time. A time before 1970 is negative too, so the callers test for less than 0
// and not for -1 alone.
long long cvt_dateTime_to_utc(const char *text, time_t now) {
    if (!text) return -1;
    std::string t = text;
    while (!t.empty() && isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    while (!t.empty() && isspace(static_cast<unsigned char>(t[0]))) t.erase(0, 1);
    struct tm base;
    localtime_r(&now, &base);
    int mon = base.tm_mon + 1, day = base.tm_mday, year = base.tm_year + 1900;
    // Without a blank the whole text is the clock and the date stays that of now.
    std::string clock = t;
    size_t blank = t.find(' ');
    if (blank != std::string::npos) {
        std::string date = t.substr(0, blank);
        clock = t.substr(blank + 1);
        while (!clock.empty() && clock[0] == ' ') clock.erase(0, 1);
        size_t s1 = date.find('/');
        if (s1 == std::string::npos || !number(date.substr(0, s1), mon)) return -1;
        size_t s2 = date.find('/', s1 + 1);
        // Without a second slash the day runs to the end of the date: 3/15 gives month 3, day 15
        // and the current year.
        if (!number(date.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1), day))
            return -1;
        if (s2 != std::string::npos) {
            std::string y = date.substr(s2 + 1);
            if (!number(y, year) || (y.size() != 2 && y.size() != 4)) return -1;
            // Two digits below 70 count from 2000, the others from 1900: 69 becomes 2069 and 70
            // becomes 1970. Four digits are taken as they stand.
            if (y.size() == 2) year += year < 70 ? 2000 : 1900;
        }
    }
    size_t colon = clock.find(':');
    int hour = 0, minute = 0;
    // The minute takes everything after the first colon, so 10:30:15 fails on its second colon,
    // while 10:5 reads as 10:05.
    if (colon == std::string::npos || !number(clock.substr(0, colon), hour) ||
        !number(clock.substr(colon + 1), minute))
        return -1;
    // A day of 31 passes here for any month; 2/31 is caught after mktime, which turns it into a
    // day in March.
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return -1;
    struct tm tmv {};
    tmv.tm_year = year - 1900;
    tmv.tm_mon = mon - 1;
    tmv.tm_mday = day;
    tmv.tm_hour = hour;
    tmv.tm_min = minute;
    // -1 lets mktime work out whether summer time applies. With 0, a summer time would come back
    // with its hour moved and the comparison below would refuse it.
    tmv.tm_isdst = -1;
    time_t r = mktime(&tmv);
    // mktime moves a time that does not exist (a day past the month's end, a skipped hour):
    // such a time is refused as a malformed one is.
    if (r == static_cast<time_t>(-1) || tmv.tm_mday != day || tmv.tm_mon != mon - 1 || tmv.tm_hour != hour ||
        tmv.tm_min != minute)
        return -1;
    return static_cast<long long>(r);
}

// A null text gives an empty id, and a job named without a step number is returned as typed.
std::string fullStepId(const char *text) {
    PROC_ID *id = ConvertToProcId(text);
    std::string full = text ? text : "";
    // Anything else goes as typed: the central manager answers for a step it does not know.
    if (id && id->proc >= 0) full = string::format("%s.%d.%d", id->host, id->cluster, id->proc).c_str();
    free_proc_id(id);
    return full;
}

int zv_init_reservation_param(int, ZvError **error, ZV_ReservationRequest *r) {
    if (error) *error = nullptr;
    if (!r) return -18;
    // Zeroed, the record has null pointers and no duration, so zv_make_reservation refuses it
    // until the caller sets a start time and a duration.
    memset(r, 0, sizeof *r);
    return 0;
}

// Checks the times, submits a job command file if one is given, sends the request and reads the
// answer. ids is set only when the code is 0; on any other result the caller's field keeps what it
// held.
int zv_make_reservation(int, ZvError **error, ZV_ReservationRequest *req) {
    if (error) *error = nullptr;
    ApiReport::set("");
    if (!req) return -18;
    if (!ApiProcess::theApiProcess) ApiProcess::create(1);
    std::string why;
    if (ApiRoute::clusterCheck(why) != 0) {
        ApiReport::set(why);
        return -18;
    }
    // Start and length stay in 64 bits until the check below, which also bounds the end: each may
    // fit alone while their sum passes 2147483647.
    long long start = cvt_dateTime_to_utc(req->start_time, time(nullptr));
    long long seconds = static_cast<long long>(req->duration) * 60;
    // Times travel in 32 bits: a period that does not fit is refused, never wrapped.
    if (start < 0 || start > 0x7fffffff || req->duration < 1 || seconds > 0x7fffffff ||
        start + seconds > 0x7fffffff) {
        ApiReport::set("The start time or the duration of the reservation is not valid.");
        return -18;
    }
    std::string file_step;
    // The file is submitted only after the times have passed, so a request with bad times leaves
    // no job behind.
    if (req->data_kind == RESERVATION_BY_JOBFILE) {
        file_step = submitForReservation(static_cast<const char *>(req->data), error);
        if (file_step.empty()) return -18;
    }
    ZvMakeReservationParms *p = ZvMakeReservationParms::allocate();
    p->get_ref(nullptr);
    p->start_time = static_cast<int>(start);
    p->duration = static_cast<int>(seconds);
    p->reserve_by = req->data_kind;
    p->mode = static_cast<int>(req->mode);
    if (req->data_kind == RESERVATION_BY_NODE && req->data)
        p->number_of_nodes = *static_cast<int *>(req->data);
    else if (req->data_kind == RESERVATION_BY_HOSTLIST)
        addList(p->node_list, static_cast<char **>(req->data));
    else if (req->data_kind == RESERVATION_BY_JOBSTEP && req->data)
        p->job_step = fullStepId(static_cast<char *>(req->data)).c_str();
    if (!file_step.empty()) {
        // The file itself does not travel: the first step of the job just submitted takes its
        // place, and the kind changes with it.
        p->reserve_by = RESERVATION_BY_JOBSTEP;
        p->job_step = file_step.c_str();
    }
    addList(p->user_list, req->users);
    addList(p->group_list, req->groups);
    std::string user = userName();
    p->owner = user.c_str();
    // The group is the one requested, else the first default_group in the user's stanza, else
    // No_Group.
    if (req->group && *req->group) {
        p->zv_group = req->group;
    } else {
        Stanza *s = ZvConfig::find_stanza(user.c_str(), STANZA_USER);
        SimpleVector<string> g = s ? s->getList("default_group") : SimpleVector<string>();
        p->zv_group = g.size() > 0 ? g[0] : string("No_Group");
    }
    p->submit_host = ApiRoute::localHost().c_str();
    std::string host = ApiRoute::localHost();
    ClientExchange x(123, ZV_KIND_SCHEDD);
    // From the connect to the answer, the relay's bound: past it the outcome is the central
    // manager's to tell (zvqres).
    x.setBound(ApiRoute::relayBoundSeconds());
    int rc = x.connect(host, ApiRoute::scheddPort());
    // A connection whose opening was never answered carried no request.
    bool opened = rc == ClientExchange::EX_OK;
    if (!rc) rc = x.sendRequest(p);
    p->rel_ref(nullptr);
    if (rc) {
        ApiReport::set(x.errorText());
        return !opened ? -9 : -5;
    }
    int code = -5, rid = 0;
    string schedd;
    // The answer comes in two parts, the code and then the number with its host. The second is
    // read whatever the code says.
    rc = x.beginAnswer();
    if (!rc) rc = x.endAnswer(x.stream()->route(code));
    if (!rc) rc = x.beginAnswer();
    if (!rc) rc = x.endAnswer(x.stream()->route(rid) && x.stream()->route(schedd));
    x.close();
    if (rc) {
        ApiReport::set(x.errorText());
        return -5;
    }
    if (code == 0) {
        // calloc leaves the second entry null, which ends the list. Number 7 from host n1 gives
        // n1.7.r.
        char **ids = static_cast<char **>(calloc(2, sizeof(char *)));
        if (ids) ids[0] = strdup(string::format("%s.%d.r", schedd.c_str(), rid).c_str());
        req->ids = ids;
    }
    return code;
}

// Gathers the list of changes into one request, stops at the first bad one and sends only when all
// were sound. The op fields record what was asked for, so a later change of the same field
// overwrites an earlier one.
int zv_change_reservation(int, ZvError **error, char **id, ZV_ReservationChange **changes) {
    if (error) *error = nullptr;
    ApiReport::set("");
    if (!ApiProcess::theApiProcess) ApiProcess::create(1);
    std::string why;
    if (ApiRoute::clusterCheck(why) != 0) {
        ApiReport::set(why);
        return -18;
    }
    if (!id || !*id || !**id) {
        ApiReport::set("No reservation was named.");
        return -18;
    }
    ZvChangeReservationParms *p = ZvChangeReservationParms::allocate();
    p->get_ref(nullptr);
    p->reservation_id = *id;
    p->user_name = userName().c_str();
    const char *file = nullptr;
    // A later change of the same list replaces the earlier.
    auto setList = [](int &op, Vector<string> &list, int kind, void *d) {
        op = kind;
        list.clear();
        addList(list, static_cast<char **>(d));
    };
    // A null pointer fails and leaves out unchanged.
    auto integer = [](void *d, int &out) {
        if (!d) return false;
        out = *static_cast<int *>(d);
        return true;
    };
    std::string bad;
    for (ZV_ReservationChange **c = changes; c && *c && bad.empty(); c++) {
        int kind = (*c)->kind, value = 0;
        void *d = (*c)->data;
        switch (kind) {
            case RESERVATION_SET_START: {
                long long t = cvt_dateTime_to_utc(static_cast<const char *>(d), time(nullptr));
                // Setting bad is enough to stop the request: the fields below are still filled,
                // but p is then released unsent.
                if (t < 0 || t > 0x7fffffff) bad = "The new start time of the reservation is not valid.";
                p->start_time_op = kind;
                p->start_time = static_cast<int>(t);
                break;
            }
            case RESERVATION_SHIFT_START:
            case RESERVATION_SET_DURATION:
            case RESERVATION_SHIFT_DURATION:
                // value can be both input and output because seconds takes the minutes by value
                // before it writes. A shift of -30 is sent as -1800.
                if (!integer(d, value) || !seconds(value, value)) {
                    bad = "The time of the change is not valid.";
                } else if (kind == RESERVATION_SHIFT_START) {
                    p->start_time_op = kind;
                    p->start_time = value;
                } else {
                    p->duration_op = kind;
                    p->duration = value;
                }
                break;
            case RESERVATION_BY_NODE:
            case RESERVATION_ADD_NUM_NODE:
                if (!integer(d, value)) bad = "No number of nodes was given.";
                p->node_op = kind;
                p->number_of_nodes = value;
                break;
            case RESERVATION_BY_HOSTLIST:
            case RESERVATION_ADD_HOSTS:
            case RESERVATION_DROP_HOSTS:
                setList(p->node_op, p->node_list_input, kind, d);
                break;
            case RESERVATION_BY_JOBSTEP:
                p->node_op = kind;
                p->job_step = fullStepId(static_cast<const char *>(d)).c_str();
                break;
            case RESERVATION_BY_JOBFILE:
                if (!d) bad = "No job command file was given.";
                file = static_cast<const char *>(d);
                // Sent as a reservation by job step; job_step is filled after the loop, once the
                // file has been submitted.
                p->node_op = RESERVATION_BY_JOBSTEP;
                break;
            case RESERVATION_SET_USERS:
            case RESERVATION_ADD_USERS:
            case RESERVATION_DROP_USERS:
                setList(p->user_list_op, p->user_list, kind, d);
                break;
            case RESERVATION_SET_GROUPS:
            case RESERVATION_ADD_GROUPS:
            case RESERVATION_DROP_GROUPS:
                setList(p->group_list_op, p->group_list, kind, d);
                break;
            case RESERVATION_SET_SHARED:
            case RESERVATION_SET_REMOVE_ON_IDLE:
                if (!integer(d, value)) bad = "No mode value was given.";
                (kind == RESERVATION_SET_SHARED ? p->shared_change : p->remove_on_idle_change) =
                    value ? 1 : 0;
                break;
            // Unlike the other op fields, these two are flags set to 1 and do not hold the kind. A
            // null text becomes an empty name.
            case RESERVATION_SET_OWNER:
            case RESERVATION_SET_GROUP:
                (kind == RESERVATION_SET_OWNER ? p->owner_op : p->group_op) = 1;
                (kind == RESERVATION_SET_OWNER ? p->new_owner : p->new_group) =
                    d ? static_cast<const char *>(d) : "";
                break;
            default:
                bad = "A change of kind " + std::to_string(kind) + " is not known.";
        }
    }
    // Submitted only once the rest of the request is known to be sound.
    if (bad.empty() && file) {
        std::string step = submitForReservation(file, error);
        // A single blank marks a failed submit. Its reasons are already in the error chain, so no
        // text is put in the report below.
        if (step.empty())
            bad = " ";
        else
            p->job_step = step.c_str();
    }
    if (!bad.empty()) {
        if (bad != " ") ApiReport::set(bad);
        p->rel_ref(nullptr);
        return -18;
    }
    return askNegotiator(124, p);
}

int zv_remove_reservation(int, ZvError **error, char **ids, char **users, char **hosts, char **groups) {
    if (error) *error = nullptr;
    ApiReport::set("");
    if (!ApiProcess::theApiProcess) ApiProcess::create(1);
    std::string why;
    if (ApiRoute::clusterCheck(why) != 0) {
        ApiReport::set(why);
        return -18;
    }
    ZvRemoveReservationParms *p = ZvRemoveReservationParms::allocate();
    p->get_ref(nullptr);
    if (!completeIds(ids, p->reservation_ids)) {
        p->rel_ref(nullptr);
        return -18;
    }
    // Null lists add nothing, and a request with no entries at all is not refused here but goes to
    // the central manager.
    addList(p->users, users);
    addList(p->hosts, hosts);
    addList(p->groups, groups);
    p->user_name = userName().c_str();
    return askNegotiator(125, p);
}

int zv_bind(int, ZvError **error, ZV_BindRequest *req) {
    if (error) *error = nullptr;
    ApiReport::set("");
    // Unbinding needs no reservation id, and one that is given is neither checked nor sent.
    if (!req || !req->jobsteplist || !req->jobsteplist[0] || (!req->unbind && !req->reservation_id))
        return -18;
    if (!ApiProcess::theApiProcess) ApiProcess::create(1);
    std::string why;
    if (ApiRoute::clusterCheck(why) != 0) {
        ApiReport::set(why);
        return -18;
    }
    std::string rid = req->reservation_id ? req->reservation_id : "";
    if (!req->unbind && !full_reservation_id(rid)) {
        ApiReport::set("\"" + rid + "\" is not a reservation ID.");
        return -18;
    }
    ZvBindParms *p = ZvBindParms::allocate();
    p->get_ref(nullptr);
    // A job names all its steps; a step is host.job.step, the host completed as the commands do.
    for (char **w = req->jobsteplist; *w; w++) {
        // One word that does not read drops the entire request, including the words before it, so
        // nothing is bound in part.
        PROC_ID *id = ConvertToProcId(*w);
        if (!id) {
            ApiReport::set(std::string("\"") + *w + "\" is not a job or job step.");
            p->rel_ref(nullptr);
            return -18;
        }
        // A negative proc marks a job named without a step: n1.12 goes to jobs, n1.12.0 to steps.
        if (id->proc < 0)
            p->jobs.insert(string::format("%s.%d", id->host, id->cluster));
        else
            p->steps.insert(string::format("%s.%d.%d", id->host, id->cluster, id->proc));
        free_proc_id(id);
    }
    p->unbind = req->unbind ? 1 : 0;
    if (!req->unbind) p->reservation_id = rid.c_str();
    p->user_name = userName().c_str();
    return askNegotiator(126, p);
}
