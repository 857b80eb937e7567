/*
 * Checks a request for a negotiation cycle, answers with a code, and posts the event that starts
 * the cycle only when the code is 0.
 */
#include "RunSchedulerInboundTransaction.h"

#include "cm.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/request/CmdParms.h"
#include "stream/ZvStream.h"

int RunSchedulerInboundTransaction::do_command() {
    CmdParms *p = readRequest<CmdParms>("RunScheduler");
    stream_->skiprecord();
    int code = 0;
    cm *c = cm::thecm;
    // The first failed check decides: a sender who is no administrator gets -7 even when the
    // interval would also have given -4. An unreadable request is answered with -7 too.
    if (!p) {
        code = -7;
    } else if (!senderIsAdministrator()) {
        dprintfx(D_ALWAYS, 0, "%s: %s has no permissions to issue RunScheduler command\n", dprintf_command(),
                 requestUser().c_str());
        code = -7;
    } else if (c->max_cycle_delay != 0) {
        dprintfx(D_ALWAYS, 0, "%s: Negotiator interval must be zero to issue RunScheduler command\n",
                 dprintf_command());
        code = -4;
    }
    stream_->encode();
    status_ = stream_->route(code) && stream_->endofrecord(true) ? 1 : 0;
    // Answered first, then the cycle is asked for: the requester never waits on the cycle.
    if (p && code == 0) {
        // The code alone decides, so the cycle is posted even if the answer could not be written.
        dprintfx(D_NEGOTIATE, 0, "%s: Posting event to do negotiation.\n",
                 "virtual int RunSchedulerInboundTransaction::do_command()");
        c->postNegotiation();
    }
    if (p) zv_release_element(p);
    return status_;
}
