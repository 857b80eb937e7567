// 67: tells the master of this machine that the negotiator runs.
#ifndef ZV_CM_CMNOTIFYTXOUT_H
#define ZV_CM_CMNOTIFYTXOUT_H

#include "fwork/OutboundTransAction.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

class CMnotifyTxOut : public OutboundTransAction {
public:
    CMnotifyTxOut() : OutboundTransAction(67, SOCKET_STREAM) { routeCodes(3, 9); }
    void set_thread_control() override { Thread::loseControl(); }
    int do_command() override {
        stream_->encode();
        return status_ = stream_->endofrecord(true) ? 1 : 0;
    }
};

#endif
