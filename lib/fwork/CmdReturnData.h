// 136 from a daemon to a command waiting on its answer port: what became of a request that was
// answered before it was carried out. The request's relay parameters say where the command waits.
#ifndef ZV_FWORK_CMDRETURNDATA_H
#define ZV_FWORK_CMDRETURNDATA_H

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class RemoteCmdParms;
class ReturnData;

class CmdReturnDataOutboundTransaction : public OutboundTransAction {
public:
    explicit CmdReturnDataOutboundTransaction(ReturnData *r);  // takes a reference
    ~CmdReturnDataOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override { return attempts <= 3 ? 1 : 0; }
    // A command's answer port serves one connection at a time.
    bool keepsConnection() const override { return false; }

    // Queues the answer (return type, data type, command, code, text) for job_id to the command
    // the relay parameters name; nothing when they name none.
    static void send(RemoteCmdParms *relay, int return_type, int data_type, int cmd, int code,
                     const string &job_id, const string &text);

private:
    ReturnData *answer_;
};

#endif
