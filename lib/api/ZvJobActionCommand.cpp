/*
 * Sends one job action record to the central manager and turns the integer it answers into a
 * result the commands can act on. A send stamps the record with the asker and the time, runs one
 * exchange and leaves the number and its text in the object for the caller to print. Failures are
 * worded through ApiReport, which every send clears first. A record meant for another cluster goes
 * through the relay instead, and there the record's type decides the transaction.
 */
#include "ZvJobActionCommand.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "ApiReport.h"
#include "ApiRoute.h"
#include "ClientExchange.h"
#include "RemoteRequest.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "model/answer/ReturnData.h"
#include "model/request/CmdParms.h"
#include "model/request/JobActionAnswer.h"
#include "model/request/ZvCancelParms.h"
#include "model/request/ZvFavorjobParms.h"
#include "model/request/ZvFavoruserParms.h"
#include "model/request/ZvHoldParms.h"
#include "model/request/ZvPrioParms.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"

// Shared by the whole program: zv_modify and zv_run_scheduler read it too. Zero or less leaves the
// exchange's own read time-out as it is.
int ZvJobActionCommand::read_timeout = 0;

namespace {

// The transaction a job action record is sent as; 0 for another record.
int transactionOf(CmdParms *r) {
    // The numbers repeat those the command classes pass to their constructor, so both places must
    // change together. A null record fails every cast and gives 0.
    if (dynamic_cast<ZvHoldParms *>(r)) return 40;
    if (dynamic_cast<ZvCancelParms *>(r)) return 39;
    if (dynamic_cast<ZvPrioParms *>(r)) return 38;
    if (dynamic_cast<ZvFavorjobParms *>(r)) return 42;
    if (dynamic_cast<ZvFavoruserParms *>(r)) return 41;
    return 0;
}

}  // namespace

// process_ may be null when no process object could be made, so its users test it first.
ZvJobActionCommand::ZvJobActionCommand(int transaction, const string &program)
    : transaction_(transaction), program_(program), process_(ApiProcess::create(1)) {}

int ZvJobActionCommand::verifyConfig() { return process_ && process_->configured() ? 0 : -1; }

// The result separates three failures: nothing went out (NOT_SENT), the request went out without a
// full answer (ANSWER_LOST), and the manager answered with a refusal. Only after NOT_SENT from a
// failed exchange can a caller repeat the request without risking that it is carried out twice.
int ZvJobActionCommand::sendTransaction(CmdParms *record, int daemon, const char *host) {
    ApiReport::clear();
    if (!record || daemon != CENTRAL_MANAGER) {
        ApiReport::set("The request has no record or no central manager to go to.");
        return NOT_SENT;
    }
    std::string target = host && *host ? host : ApiRoute::centralManager();
    if (target.empty()) {
        ApiReport::set("No central manager is known: the configuration names none.");
        return NOT_SENT;
    }
    if (process_) process_->centralManager(string(target.c_str()));
    // Who asks is what the connection proves; the name is only a label here.
    if (struct passwd *pw = getpwuid(getuid())) record->user_name = pw->pw_name;
    // The numeric id is set even when the password file has no entry for it; the record's
    // user_name then stays as the caller left it.
    record->user_id = static_cast<int>(getuid());
    record->cmd_number = transaction_;
    record->request_time = static_cast<int>(time(nullptr));

    // Both time limits are set before the connect, because the bound has to cover the connect as
    // well.
    ClientExchange x(transaction_, ZV_KIND_NEGOTIATOR);
    if (read_timeout > 0) x.setReadTimeout(read_timeout);
    // The whole exchange, from the connect to the answer: a manager that takes the connection and
    // then stalls costs a command this once, not a read time-out per step.
    x.setBound(ApiRoute::relayBoundSeconds());
    int rc = x.connect(target, ApiRoute::negotiatorPort());
    if (rc == ClientExchange::EX_OK) rc = x.sendRequest(record);
    int answer = -99;
    string text;
    // The old text goes before the answer is read, so a failed exchange cannot leave an earlier
    // refusal's lines to be printed.
    answer_text_.clear();
    if (rc == ClientExchange::EX_OK) rc = x.beginAnswer();
    if (rc == ClientExchange::EX_OK) {
        // The text is read only for answers that carry one; reading it after any other number
        // would wait for data the manager does not send. The outcome of the reads goes to
        // endAnswer, whose code then decides.
        bool ok = x.stream()->route(answer);
        // Below -1 the manager says what it refused or could not confirm.
        if (ok && answer <= JOB_ACTION_REFUSED && answer >= JOB_ACTION_NOT_CONFIRMED)
            ok = x.stream()->route(text);
        rc = x.endAnswer(ok);
    }
    if (rc != ClientExchange::EX_OK) {
        if (x.requestSent()) {
            ApiReport::answerLost(x.errorText());
            return ANSWER_LOST;
        }
        ApiReport::set(x.errorText());
        return NOT_SENT;
    }
    // Reached only after a complete exchange; after a failed one answer() still gives the previous
    // number, or -99 on a new object.
    answer_ = answer;
    answer_text_ = text.c_str();
    if (answer == JOB_ACTION_DONE) return SENT;
    if (answer == JOB_ACTION_NOT_PERMITTED) return REFUSED;
    if (answer == JOB_ACTION_REFUSED) return DENIED;
    if (answer == JOB_ACTION_PARTLY_REFUSED) return PARTLY_DENIED;
    if (answer == JOB_ACTION_NOT_CONFIRMED) return UNCONFIRMED;
    // A number outside the known answers counts as NOT_SENT although the manager did reply; the
    // report keeps the number.
    ApiReport::set("The central manager answered " + std::to_string(answer) + ".");
    return NOT_SENT;
}

// Cuts the text at its newlines and skips empty lines: "a\n\nb" prints two lines and returns 1,
// while "" or "\n" prints nothing and returns 0. The last line needs no newline, since its end is
// then the end of the text and the next start lies past it.
int ZvJobActionCommand::printAnswerText() const {
    size_t at = 0;
    int any = 0;
    while (at < answer_text_.size()) {
        size_t end = answer_text_.find('\n', at);
        if (end == std::string::npos) end = answer_text_.size();
        std::string line = answer_text_.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        fprintf(stderr, "%s: %s\n", program_.c_str(), line.c_str());
        any = 1;
    }
    fflush(stderr);
    return any;
}

// Looks up the real user id's login name and compares it exactly with each entry. Without a
// configuration or a password entry the answer is 0.
int user_is_zv_administrator(ApiProcess *) {
    ZvCluster *c = ZvConfig::this_cluster;
    struct passwd *pw = getpwuid(getuid());
    if (!c || !pw) return 0;
    for (int i = 0; i < c->admin_list.size(); i++)
        if (c->admin_list[i] == pw->pw_name) return 1;
    return 0;
}

int isThisMyLocalCluster(const string &name) {
    std::string local;
    if (ZvConfig::this_cluster)
        if (ZvMCluster *mc = ZvConfig::this_cluster->getMCluster()) local = mc->name.c_str();
    return !local.empty() && local == name.c_str() ? 1 : 0;
}

int sendRemoteCommand(CmdParms *record, const string &cluster) {
    // The type is checked before anything is sent, so an unsuitable record fails alike for the
    // local and for a remote cluster.
    int number = transactionOf(record);
    if (!number) {
        ApiReport::set("The record is no job action request.");
        return 0;
    }
    if (isThisMyLocalCluster(cluster)) {
        ZvJobActionCommand local(number, string("sendRemoteCommand"));
        return local.sendTransaction(record);
    }
    // The local branch gets its process object from the command's constructor; the relay branch
    // has no command and makes one here if none exists yet.
    if (!ApiProcess::theApiProcess) ApiProcess::create(1);
    ApiReport::clear();
    ReturnData *final = nullptr;
    std::string messages, why;
    int run = RemoteRequest::run(record, number, cluster.c_str(), "", &final, messages, why);
    if (run != 0) {
        ApiReport::set(why);
        // Told as zvq and zvmodify tell it: the reason alone, without a time stamp.
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s\n", why.c_str());
        // -3 from the relay means that the request went out and its answer was lost; every other
        // failure becomes 0.
        return run == -3 ? ZvJobActionCommand::ANSWER_LOST : 0;
    }
    // What the other cluster said is the user's to read, the refusals first of all.
    std::string text = messages + final->messages.c_str();
    if (!text.empty())
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s%s", text.c_str(), text.back() == '\n' ? "" : "\n");
    ApiReport::set(text);
    // The code is taken out before the reference is given back, as final may not be touched
    // afterwards. Only 1 counts as done.
    int rc = final->rc;
    final->rel_ref(nullptr);
    return rc == 1 ? 1 : 0;
}
