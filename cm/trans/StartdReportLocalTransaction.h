// The local step of 20 and 120: applies one report block of a machine on the machine's report
// queue. It owns the block.
#ifndef ZV_CM_STARTDREPORTLOCALTRANSACTION_H
#define ZV_CM_STARTDREPORTLOCALTRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "stream/NetStream.h"

class cmMachine;

class StartdReportLocalTransaction : public OutboundTransAction {
public:
    StartdReportLocalTransaction(int number, cmMachine *m, datum block);
    ~StartdReportLocalTransaction() override;
    void set_thread_control() override;
    int do_command() override;
    // Never tried again, whatever the apply found.
    int reInit(int) override { return 0; }

private:
    cmMachine *machine_;
    datum block_;
};

#endif
