#include "starter/trans/OrderInboundTransaction.h"

#include "log/dprintf.h"
#include "starter/JobMgr.h"
#include "starter/Starter.h"
#include "starter/StatusMgr.h"
#include "stream/ZvStream.h"

int OrderInboundTransaction::do_command() {
    int number = static_cast<int>(routeFlag() & 0xffffff);
    stream_->decode();
    stream_->skiprecord();
    status_ = 1;
    JobMgr *mgr = Starter::theStarter ? Starter::theStarter->jobMgr() : nullptr;
    dprintfc(D_STARTER,
             number == 64   ? "%s Received INITIATE EXECUTABLE command.\n"
             : number == 89 ? "%s Received COMPLETE JOB command.\n"
             : number == 95 ? "%s Received PREEMPT JOB command.\n"
                            : "%s Received UNPREEMPT JOB command.\n",
             Starter::step_id);
    if (!mgr) {
        dprintfc(D_ALWAYS, "%s Order %d arrived before the step's job manager; ignored\n", Starter::step_id,
                 number);
        return status_;
    }
    switch (number) {
        case 64:
            mgr->initiateExecOrder();  // a serial step has started its master task itself
            break;
        case 89:
            mgr->completeOrder();
            break;
        case 95:
            mgr->preemptOrder();
            break;
        case 96:
            mgr->unpreemptOrder();
            break;
    }
    return status_;
}
