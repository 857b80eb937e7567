#include "StartdReportLocalTransaction.h"

#include <cstdlib>

#include "cm.h"
#include "cmMachine.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

StartdReportLocalTransaction::StartdReportLocalTransaction(int number, cmMachine *m, datum block)
    : OutboundTransAction(number, SOCKET_NONE), machine_(m), block_(block) {}

StartdReportLocalTransaction::~StartdReportLocalTransaction() { free(block_.dptr); }

void StartdReportLocalTransaction::set_thread_control() { Thread::loseControl(); }

int StartdReportLocalTransaction::do_command() {
    ZvStream block(block_);
    block.decode();
    if (number_ == 20)
        cm::thecm->startdInfo(machine_, block);
    else
        cm::thecm->startdAdapters(machine_, block);
    return status_ = 1;
}
