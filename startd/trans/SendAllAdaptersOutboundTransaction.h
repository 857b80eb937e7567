// SendAllAdapters (120) to the central manager's collector: the whole machine record with its
// adapters. The answer names the central manager's scheduler and preemption support types, which
// the daemon compares with those it runs under (Startd::cmTypesAnswered).
#ifndef ZV_STARTD_SENDALLADAPTERSOUTBOUNDTRANSACTION_H
#define ZV_STARTD_SENDALLADAPTERSOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "stream/NetStream.h"

class StartdMachine;

class SendAllAdaptersOutboundTransaction : public OutboundTransAction {
public:
    static constexpr unsigned int ROUTE = 0x43000078;
    explicit SendAllAdaptersOutboundTransaction(StartdMachine *m);
    ~SendAllAdaptersOutboundTransaction() override;
    void set_thread_control() override;
    int do_command() override;
    // This one is the asking of an update interval: its end lets the next one be queued.
    void endsAsking() { asking_ = true; }

private:
    datum buffer_;
    bool asking_ = false;
};

#endif
