/*
 * Delivers an answer record to a waiting command. send finds the machine and port in the relay
 * parameters, fills a record and queues a transaction for it; do_command writes the record and
 * then reads an acknowledgement, of which only 1 counts as success.
 */
#include "fwork/CmdReturnData.h"

#include <ctime>

#include "log/dprintf.h"
#include "model/answer/ReturnData.h"
#include "model/core/Element.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "model/request/RemoteCmdParms.h"
#include "stream/ZvStream.h"

CmdReturnDataOutboundTransaction::CmdReturnDataOutboundTransaction(ReturnData *r)
    : OutboundTransAction(136, SOCKET_STREAM), answer_(r) {
    // The transaction holds its own reference until it is destroyed, so the record outlives the
    // call that queued it.
    answer_->get_ref(nullptr);
}

CmdReturnDataOutboundTransaction::~CmdReturnDataOutboundTransaction() { answer_->rel_ref(nullptr); }

int CmdReturnDataOutboundTransaction::do_command() {
    stream_->encode();
    Element *e = answer_;
    if (!stream_->route(e) || !stream_->endofrecord(true)) return status_ = 0;
    stream_->decode();
    int ack = 0;
    if (!stream_->route(ack)) return status_ = 0;
    stream_->skiprecord();
    return status_ = ack == 1 ? 1 : 0;
}

void CmdReturnDataOutboundTransaction::send(RemoteCmdParms *relay, int return_type, int data_type, int cmd,
                                            int code, const string &job_id, const string &text) {
    // Null relay parameters end the call silently, while an unknown host or a port of 0 or less is
    // logged.
    if (!relay) return;
    ZvMachine *m = relay->OrigHost.empty() ? nullptr : Machine::get_machine(relay->OrigHost.c_str());
    if (!m || relay->SocketPort <= 0) {
        dprintfx(D_ALWAYS, 0, "%s: the answer for job %s has nowhere to go (host %s, port %d).\n",
                 dprintf_command(), job_id.c_str(), relay->OrigHost.c_str(), relay->SocketPort);
        return;
    }
    ReturnData *r = ReturnData::allocate();
    // Covers the record until the transaction has taken its own reference; the last line of the
    // function gives this one back.
    r->get_ref(nullptr);
    r->return_type = return_type;
    r->flags = data_type;
    r->cmd = cmd;
    r->rc = code;
    // Under the waiting command's token, the only answers it takes.
    r->text2 = relay->Token.empty() ? job_id : job_id + ":" + relay->Token;
    r->timestamp = static_cast<int>(time(nullptr));
    r->messages = text;
    r->desthostname = relay->OrigHost;
    r->socketport = relay->SocketPort;
    m->queueTransaction("API", relay->SocketPort, new CmdReturnDataOutboundTransaction(r), SOCKET_STREAM);
    r->rel_ref(nullptr);
}
