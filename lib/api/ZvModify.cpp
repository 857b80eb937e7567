/*
 * Builds a request record, sends it to the central manager and turns a refusal's codes into
 * sentences for zv_error. A modification is checked, converted to text and stamped, then goes
 * either to the local manager or, when another cluster is chosen, through the relay. The local
 * path reads a first number and, if it is not 0, a second record with codes and texts on the same
 * connection. A scheduling cycle uses the same send path but gets one number only. The record is
 * released on both paths by the function that sends it, so callers must not use it afterwards.
 */
#include "ZvModify.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "ApiReport.h"
#include "ApiRoute.h"
#include "ClientExchange.h"
#include "RemoteRequest.h"
#include "ZvJobActionCommand.h"
#include "fwork/ApiProcess.h"
#include "model/answer/ModifyReturnData.h"
#include "model/core/Element.h"
#include "model/request/CmdParms.h"
#include "model/request/ZvModifyParms.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"
#include "util/zvids.h"

namespace {

// Fills the fields common to every request: the real user's name and id, the transaction number
// and the time. It must run before the record is sent or relayed.
void stamp(CmdParms *record, int number) {
    if (struct passwd *pw = getpwuid(getuid())) record->user_name = pw->pw_name;
    record->user_id = static_cast<int>(getuid());
    record->cmd_number = number;
    record->request_time = static_cast<int>(time(nullptr));
}

// Connects to the central manager; EX_OK, else the report is set.
int open(ClientExchange &x) {
    // The process object comes first because the route to the manager is taken from the
    // configuration. Both limits are set before the connect, so that the bound covers it.
    ApiProcess *process = ApiProcess::create(1);
    if (!process || !process->configured()) {
        ApiReport::set("The configuration could not be read.");
        return ClientExchange::EX_STATE;
    }
    std::string target = ApiRoute::centralManager();
    if (target.empty()) {
        ApiReport::set("No central manager is known: the configuration names none.");
        return ClientExchange::EX_STATE;
    }
    process->centralManager(string(target.c_str()));
    if (ZvJobActionCommand::read_timeout > 0) x.setReadTimeout(ZvJobActionCommand::read_timeout);
    // Like the job actions: one bound from the connect to the answer.
    x.setBound(ApiRoute::relayBoundSeconds());
    int rc = x.connect(target, ApiRoute::negotiatorPort());
    if (rc != ClientExchange::EX_OK) ApiReport::set(x.errorText());
    return rc;
}

// Sends p (released here) to the central manager and reads the answer's first number; false, with
// the report set and lost telling whether the request went out, when no answer came.
bool ask(ClientExchange &x, CmdParms *p, int &answer, bool &lost) {
    // Set at once, so that the caller finds a defined value on every path.
    lost = false;
    int rc = open(x);
    if (rc == ClientExchange::EX_OK) rc = x.sendRequest(p);
    // Released whether or not the send worked, and even when no connection was made; this is the
    // one release on the local path.
    zv_release_element(p);
    if (rc == ClientExchange::EX_OK) rc = x.beginAnswer();
    // Ends the first answer only. The exchange stays with the caller, who can begin a second
    // answer on it, as zv_modify does for a refusal.
    if (rc == ClientExchange::EX_OK) rc = x.endAnswer(x.stream()->route(answer));
    if (rc != ClientExchange::EX_OK) {
        // requestSent separates a request that may have been carried out from one that never left,
        // and the two are reported differently.
        lost = x.requestSent();
        if (lost)
            ApiReport::answerLost(x.errorText());
        else
            ApiReport::set(x.errorText());
        return false;
    }
    return true;
}

}  // namespace

// The texts carry no closing full stop, because callers add either "." or ": " with a detail. Any
// code without a case, such as the -1 used when a refusal brings no codes, gets the general
// sentence.
const char *zv_modify_explanation(int code) {
    switch (code) {
        case -10:
            return "The execution factor 1 to 3 can be set only for a step that is idle, held, deferred, not "
                   "queued, starting or running";
        case -11:
            return "The execution factor 99 can be set, or taken back to 1 to 3, only for a step that is "
                   "starting "
                   "or running";
        case -12:
            return "The step is not idle: its class, account and consumable resources can be changed only "
                   "while "
                   "it waits";
        case -13:
            return "Only a Zelvane administrator may change the execution factor, the wall clock limits, the "
                   "preemptability or the system priority";
        case -14:
            return "Only the owner of the step or a Zelvane administrator may change it";
        case -15:
            return "The step does not exist";
        case -16:
            return "The step is not running: its wall clock limits can be extended only while it runs";
        case -17:
            return "The class does not admit the step's owner";
        case -18:
            return "The class does not admit the step's group";
        case -19:
            return "The extended wall clock limit would overlap a reservation";
        case -20:
            return "The step is completing or has ended";
        case -21:
            return "The step cannot be made non preemptable: it overlaps a reservation";
        case ZvModifyParms::UNKNOWN_CLASS:
            return "The class is not defined in the configuration";
        case ZvModifyParms::NOT_CONFIRMED:
            return "The change was made at the central manager, but the step's job queue daemon did not "
                   "confirm storing it in time: it may be lost if the central manager ends before the "
                   "daemon stores it";
        default:
            return "The central manager could not take the request";
    }
}

namespace {

// The explanation of a refusal: each code with its text.
std::string explain(const Vector<int> &codes, const Vector<string> &texts) {
    // One line per code, with the text of the same index added when there is one. Code -15 with
    // the text "hosta.12.0" gives "The step does not exist: hosta.12.0."; with no text it gives
    // "The step does not exist."
    std::string why;
    for (int i = 0; i < codes.size(); i++) {
        std::string text = i < texts.size() ? texts[i].c_str() : "";
        if (!why.empty()) why += "\n";
        why += zv_modify_explanation(codes[i]);
        why += text.empty() ? "." : ": " + text + ".";
    }
    return why;
}

// The modification for another cluster's step, relayed; p is released here.
int remoteModify(ZvModifyParms *p, const std::string &cluster) {
    ReturnData *final = nullptr;
    std::string messages, why;
    int rc = RemoteRequest::run(p, 35, cluster, "", &final, messages, why);
    // run has finished with the record by now, so it is released before the result is looked at,
    // which covers the failing paths too.
    zv_release_element(p);
    if (rc != 0) {
        ApiReport::set(why);
        // The relay's -3 means sent but unanswered; its other failures become 1, not sent.
        return rc == -3 ? ZV_ANSWER_LOST : 1;
    }
    int result = final->rc;
    std::string text = messages;
    // The kind of answer decides how it is read. A ModifyReturnData with codes is explained like a
    // local refusal, and its first code replaces rc, so callers see the same negative codes on
    // both paths.
    if (ModifyReturnData *m = dynamic_cast<ModifyReturnData *>(final)) {
        if (result != 0 && m->ints.size() > 0) {
            text += explain(m->ints, m->strings);
            result = m->ints[0];
        } else if (result != 0) {
            text += final->messages.c_str();
        }
    } else {
        // A plain answer: the relay could not carry the request (the user was not mapped, ...).
        text += final->messages.c_str();
        // A plain answer cannot confirm a modification, so its 0 must not reach the caller as
        // success.
        if (result == 0) result = 1;
    }
    // text and result hold all that is needed by now; final is not used after this.
    final->rel_ref(nullptr);
    // The report is set only on failure, with a general sentence when neither the relay nor the
    // answer gave a reason.
    if (result != 0) ApiReport::set(text.empty() ? std::string(zv_modify_explanation(-1)) + "." : text);
    return result;
}

}  // namespace

int zv_modify(int, ZvError **, ZvModifyRequest **request, char **steps) {
    ApiReport::clear();
    ZvModifyRequest *r = request ? request[0] : nullptr;
    const char *step = steps ? steps[0] : nullptr;
    // data must point to the kind of value that type calls for; only null can be detected here.
    // type must be 0 to 7, and only the first step is looked at.
    if (!r || !r->data || r->type < 0 || r->type > 7 || !step) {
        ApiReport::set("The modify request is not valid.");
        return 1;
    }
    PROC_ID *id = ConvertToProcId(step);
    // A negative proc means that the name has no step part: "hosta.12" is refused here,
    // "hosta.12.0" is taken.
    if (!id || id->proc < 0) {
        ApiReport::set(std::string("\"") + step + "\" is not a job step identifier (host.jobid.stepid).");
        if (id) free_proc_id(id);
        return 1;
    }
    ZvModifyParms *p = ZvModifyParms::allocate();
    // The step name is built again from its parsed parts, so the manager gets the form
    // host.jobid.stepid. The identifier can be freed right after, as the text no longer needs it.
    p->steps.insert(string::format("%s.%d.%d", id->host, id->cluster, id->proc));
    free_proc_id(id);
    string value;
    // Every value travels as text. Memory is read as long long, class and account as a string and
    // the rest as int, so an int 3 becomes "3". A new type with another data type needs its own
    // case, or the default reads it as int.
    switch (r->type) {
        case ZvModifyParms::CONSUMABLE_MEMORY:
            value = string::format("%lld", *static_cast<long long *>(r->data));
            break;
        case ZvModifyParms::JOB_CLASS:
        case ZvModifyParms::ACCOUNT_NO:
            value = string(static_cast<const char *>(r->data));
            break;
        default:
            value = string::format("%d", *static_cast<int *>(r->data));
    }
    p->addValue(r->type, value);
    // Done before the path is chosen, so the relayed and the local request carry the same user,
    // number and time.
    stamp(p, 35);
    std::string other = RemoteRequest::otherCluster();
    // An empty name means the local manager. remoteModify releases p, so nothing is left to free
    // here.
    if (!other.empty()) return remoteModify(p, other);

    ClientExchange x(35, ZV_KIND_NEGOTIATOR);
    int answer = -99;
    bool lost = false;
    // ask has released p and set the report in either case.
    if (!ask(x, p, answer, lost)) return lost ? ZV_ANSWER_LOST : 1;
    int rc = ClientExchange::EX_OK;
    if (answer == 0) return 0;
    // The refusal: the result codes and their texts follow in a record of their own.
    Element *codes = nullptr, *texts = nullptr;
    rc = x.beginAnswer();
    if (rc == ClientExchange::EX_OK) {
        // The codes must be decoded before the texts, in the order they arrive. A missing or
        // unreadable element makes the whole second answer count as failed.
        bool ok = Element::route_decode(*x.stream(), codes) && codes &&
                  Element::route_decode(*x.stream(), texts) && texts;
        rc = x.endAnswer(ok);
    }
    // The casts give null for an element of another type; such codes lead to the general
    // explanation, and such texts are just left out.
    ArrayElement *ac = dynamic_cast<ArrayElement *>(codes);
    ArrayElement *at = dynamic_cast<ArrayElement *>(texts);
    int result = -1;
    std::string why;
    if (rc == ClientExchange::EX_OK && ac && ac->ints().size() > 0) {
        for (int i = 0; i < ac->ints().size(); i++) {
            int code = ac->ints()[i];
            // The first code is the call's result, while the report explains all of them. Codes
            // -14 and -15 return -14 and give two lines.
            if (i == 0) result = code;
            std::string text = at && i < at->strings().size() ? at->strings()[i].c_str() : "";
            if (!why.empty()) why += "\n";
            why += zv_modify_explanation(code);
            why += text.empty() ? "." : ": " + text + ".";
        }
    } else {
        why = std::string(zv_modify_explanation(-1)) + ".";
    }
    // Both are released on every path, since codes may have been decoded although texts failed.
    // The explanation holds its own copy of the words.
    if (codes) zv_release_element(codes);
    if (texts) zv_release_element(texts);
    ApiReport::set(why);
    return result;
}

// Goes to the local central manager with a plain record that has nothing but the stamped fields.
// The manager's number is returned unchanged when it is not 0, and ask's failures become 1 or
// ZV_ANSWER_LOST.
int zv_run_scheduler(int, ZvError **) {
    ApiReport::clear();
    CmdParms *p = CmdParms::allocate();
    stamp(p, 134);
    ClientExchange x(134, ZV_KIND_NEGOTIATOR);
    int answer = -99;
    bool lost = false;
    if (!ask(x, p, answer, lost)) return lost ? ZV_ANSWER_LOST : 1;
    if (answer == 0) return 0;
    if (answer == -4)
        ApiReport::set(
            "The central manager runs its own scheduling cycles every NEGOTIATOR_INTERVAL seconds: a cycle "
            "can be "
            "asked for only when NEGOTIATOR_INTERVAL is 0.");
    else if (answer == -7)
        ApiReport::set("Only a Zelvane administrator may ask for a scheduling cycle.");
    else
        ApiReport::set("The central manager answered " + std::to_string(answer) + ".");
    return answer;
}
