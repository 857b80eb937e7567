#include "StartdInfoInboundTransaction.h"

#include <cstdlib>

#include "StartdReportLocalTransaction.h"
#include "cm.h"
#include "cmMachine.h"
#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

void StartdInfoInboundTransaction::set_thread_control() { Thread::loseControl(); }

int StartdInfoInboundTransaction::do_command() {
    cmMachine *m = dynamic_cast<cmMachine *>(machine_);
    datum d{nullptr, 0};
    stream_->decode();
    bool ok = stream_->route(d) && stream_->skiprecord();
    if (!ok || !m) {
        dprintfx(D_ALWAYS, 0, "Cannot receive context buffer from startd at %s\n",
                 m ? m->name().c_str() : "");
        free(d.dptr);
        return status_ = 0;
    }
    m->reportQueue()->enQueue(new StartdReportLocalTransaction(20, m, d), m);
    return status_ = 1;
}
