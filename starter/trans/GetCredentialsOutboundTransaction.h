// 81 to the job queue daemon: the owner's credentials it holds for the step, read into the job's
// credential object. No acknowledgement is sent.
#ifndef ZV_STARTER_GETCREDENTIALSOUTBOUNDTRANSACTION_H
#define ZV_STARTER_GETCREDENTIALSOUTBOUNDTRANSACTION_H

#include "starter/trans/StarterOutboundTransaction.h"
#include "text/zvstring.h"

class Credential;

class GetCredentialsOutboundTransaction : public StarterOutboundTransaction {
public:
    enum { NUMBER = 81 };
    GetCredentialsOutboundTransaction(Credential *c, const string &step_id)
        : StarterOutboundTransaction(NUMBER, 3), credential_(c), step_id_(step_id) {
        routeCodes(5, 2);
    }
    int do_command() override;

private:
    Credential *credential_;
    string step_id_;
};

#endif
