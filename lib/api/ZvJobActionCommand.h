// The client side of the job action requests to the central manager: hold (40), remove (39),
// priority (38), favour job (42) and favour user (41). The command fills the request's parameter
// record with its setter (ZvJobActionParms.h) and sends it; the central manager answers one
// integer.
#ifndef ZV_API_ZVJOBACTIONCOMMAND_H
#define ZV_API_ZVJOBACTIONCOMMAND_H

#include <string>

#include "text/zvstring.h"

class ApiProcess;
class CmdParms;

class ZvJobActionCommand {
public:
    // Results of sendTransaction.
    // DENIED, PARTLY_DENIED and UNCONFIRMED come with the central manager's lines (answerText).
    // ANSWER_LOST: the request went out and no answer came; it may have been carried out.
    enum {
        SENT = 1,
        NOT_SENT = 0,
        REFUSED = -1,
        DENIED = -2,
        PARTLY_DENIED = -3,
        UNCONFIRMED = -4,
        ANSWER_LOST = 2
    };
    enum { CENTRAL_MANAGER = 2 };

    // Makes the program's process object (its configuration read) on first use.
    ZvJobActionCommand(int transaction, const string &program);
    virtual ~ZvJobActionCommand() {}

    ApiProcess *process() const { return process_; }
    // 0 when the configuration could be read, -1 when not.
    int verifyConfig();
    // Sends record to the central manager (host: that one; null: the serving one). SENT when it
    // accepted the request, REFUSED when it refused it for want of permission, NOT_SENT when it
    // could not be reached, ANSWER_LOST when the request went out and its answer did not come (the
    // library's report says why).
    int sendTransaction(CmdParms *record, int daemon = CENTRAL_MANAGER, const char *host = nullptr);

    // The integer the central manager last answered (-99 before any answer).
    int answer() const { return answer_; }
    // The lines that came with a refusal or an unconfirmed change ("" with none).
    const std::string &answerText() const { return answer_text_; }
    // Prints each of those lines to standard error after the program's name; 1 when there
    // were any.
    int printAnswerText() const;

    // Seconds the answer may take (0: the library's stream time-out).
    static int read_timeout;

protected:
    int transaction_;
    string program_;
    ApiProcess *process_;
    int answer_ = -99;
    std::string answer_text_;
};

class ZvHoldCommand : public ZvJobActionCommand {
public:
    explicit ZvHoldCommand(const string &program) : ZvJobActionCommand(40, program) {}
};

class ZvCancelCommand : public ZvJobActionCommand {
public:
    explicit ZvCancelCommand(const string &program) : ZvJobActionCommand(39, program) {}
};

class ZvPrioCommand : public ZvJobActionCommand {
public:
    explicit ZvPrioCommand(const string &program) : ZvJobActionCommand(38, program) {}
};

class ZvFavorjobCommand : public ZvJobActionCommand {
public:
    explicit ZvFavorjobCommand(const string &program) : ZvJobActionCommand(42, program) {}
};

class ZvFavoruserCommand : public ZvJobActionCommand {
public:
    explicit ZvFavoruserCommand(const string &program) : ZvJobActionCommand(41, program) {}
};

// Non-zero when the calling user (by the real user id) is on the cluster's administrator list.
int user_is_zv_administrator(ApiProcess *process);
// Non-zero when name is this cluster (also when no multi-cluster name is configured and name is
// empty).
int isThisMyLocalCluster(const string &name);
// Sends record to the central manager of cluster: 1 done, 0 not done (the library's report says
// why), ANSWER_LOST when the request went out and its answer was lost.
int sendRemoteCommand(CmdParms *record, const string &cluster);

#endif
