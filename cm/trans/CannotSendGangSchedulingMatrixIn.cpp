/*
 * Reads one integer, hands it to cm and sends back what cm returned; a request that cannot be read
 * in full gets no answer.
 */
#include "CannotSendGangSchedulingMatrixIn.h"

#include "cm.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

int CannotSendGangSchedulingMatrixIn::do_command() {
    stream_->decode();
    int id = 0;
    if (!stream_->route(id) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "Cannot receive the identifier of an undelivered gang scheduling matrix from %s\n",
                 peerText().c_str());
        status_ = 0;
        return 0;
    }
    dprintfc(D_FULLDEBUG, "%s: gang scheduling matrix %d could not be delivered, says %s\n",
             "virtual int CannotSendGangSchedulingMatrixIn::do_command()", id, peerText().c_str());
    // Without a cm object the sender gets 0, the same answer as for an unknown matrix.
    int found = cm::thecm ? cm::thecm->failedToSendGangSchedulingMatrix(id) : 0;
    stream_->encode();
    status_ = stream_->route(found) && stream_->endofrecord(true) ? 1 : 0;
    return status_;
}
