// Transaction 66 to this machine's master: the central manager named has stopped answering.
// The payload is the name and an end of record; no answer is read.
#ifndef ZV_FWORK_CMTIMEOUTOUTBOUNDTRANSACTION_H
#define ZV_FWORK_CMTIMEOUTOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class CMtimeoutOutboundTransaction : public OutboundTransAction {
public:
    enum { NUMBER = 66 };
    explicit CMtimeoutOutboundTransaction(const string &cm_name)
        : OutboundTransAction(NUMBER, SOCKET_STREAM), cm_name_(cm_name) {}
    ~CMtimeoutOutboundTransaction() override {}

    int do_command() override;
    const string &cmName() const { return cm_name_; }

private:
    string cm_name_;
};

#endif
