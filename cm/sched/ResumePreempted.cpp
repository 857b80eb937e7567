// Hold-and-defer's resume of preempted steps: the system-preempted tree is walked in its order at
// the start of each cycle, before any idle step is placed, so that a resumed step gets its
// machines back ahead of new work.
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "thread/LockOrder.h"
#include "trans/PreemptJobOutboundTransaction.h"

void cm::resume_preempted() {
    for (cmStep *s : systemPreempted()) {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
        if (s->state_code == Step::STATE_PREEMPTED && s->fitsAgain()) {
            dequeue_step(s);
            s->resume_used_resources();
            s->changeState(Step::STATE_RESUME_PENDING);
            enqueue_step(s);
            dprintfx(D_NEGOTIATE, 0, "Resuming preempted step %s\n", s->id().c_str());
            if (s->schedd_machine)
                s->schedd_machine->queueTransaction("schedd", 0, new ResumeJobOutboundTransaction(s),
                                                    SOCKET_STREAM);
        }
        s->contextUnLock();
    }
}
