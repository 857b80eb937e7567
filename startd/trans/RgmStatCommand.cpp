/*
 * Decodes a QueryParms record and answers with a single code chosen from its flags; no statistics
 * are gathered. A record that cannot be decoded, or is of another type, ends the call without an
 * answer.
 */
#include "startd/trans/RgmStatCommand.h"

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/request/QueryParms.h"
#include "stream/ZvStream.h"

int RgmStatCommand::do_command() {
    dprintfc(D_FULLDEBUG, "RGM(RgmStatCommand): Processing RgmStatCommand.\n");
    stream_->decode();
    Element *e = nullptr;
    bool ok = Element::route_decode(*stream_, e) && e;
    QueryParms *q = ok ? dynamic_cast<QueryParms *>(e) : nullptr;
    if (!q) {
        if (e) zv_release_element(e);
        dprintfc(D_ALWAYS, "RGM(RgmStatCommand): Failure routing QueryParms.\n");
        status_ = 0;
        return 0;
    }
    // Copied out because the record is released before the flags are tested. q and e are the same
    // object, so this one release is enough.
    unsigned int flags = q->query_flags;
    zv_release_element(q);
    stream_->skiprecord();
    int code;
    if (flags & QueryParms::QUERY_STEPID) {
        // The configuration only picks the log text; the code is 3 either way.
        ZvMachineConfig *mc = ZvConfig::machine(ZvConfig::localHostName().c_str());
        if (mc && mc->rgm_enabled)
            dprintfc(D_FULLDEBUG, "RGM(RgmStatCommand): Resources are not enforced for Linux machines.\n");
        else
            dprintfc(D_FULLDEBUG, "RGM(RgmStatCommand): Resources are not enforced for this machine.\n");
        code = 3;
    } else {
        dprintfc(D_ALWAYS,
                 "RGM(RgmStatCommand): The query flag specified for this transaction is not valid.\n");
        dprintfc(D_ALWAYS, "RGM(RgmStatCommand): Transaction not performed.\n");
        code = 1;
    }
    stream_->encode();
    if (!stream_->route(code) || !stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "RGM(RgmStatCommand): Cannot send ack.\n");
        status_ = 0;
        return 0;
    }
    // Sends the empty record that follows the code. Its result does not affect the status.
    stream_->endofrecord(true);
    status_ = 1;
    return 1;
}
