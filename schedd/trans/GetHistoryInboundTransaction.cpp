/*
 * Sends an administrator one of two history files by the same steps: take a snapshot, announce its
 * size, send the file, wait for an acknowledgement where the peer's version has one, and hand the
 * snapshot back. The flag empty_it carries the outcome to historySent, which must follow
 * historyToSend for the same kind.
 */
#include "GetHistoryInboundTransaction.h"

#include "ConfigGap.h"
#include "JmDaemon.h"
#include "ScheddReservations.h"
#include "log/dprintf.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"
#include "stream/ZvStream.h"

int GetHistoryInboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    stream_->decode();
    int kind = 0;
    int version = stream_->peerVersion();
    // Peers up to version 89 send no kind, so it stays 0 and they get the job history.
    if (version > 89 && !stream_->route(kind)) return status_ = 0;
    stream_->skiprecord();
    if (!(stream_->uid() == 0 || stream_->isZelvaneAdministrator())) {
        dprintfx(D_ALWAYS, 0, "GET_HISTORY: Username failed to match admin names.\n");
        dprintfx(D_ALWAYS, 0, "GET_HISTORY:  User is not authorized. \n");
        int refused = -3;
        stream_->encode();
        if (!(stream_->route(refused) && stream_->endofrecord(true))) status_ = 0;
        return 1;
    }
    JmDaemon::HistorySnapshot snap;
    long long size = -2;
    if (kind == 0) {
        dprintfx(D_SCHEDD, 0, "GET_HISTORY: get job history file.\n");
        size = d->historyToSend(snap);
    } else {
        // The reservation history, handed over the same way: copied aside, sent, and its prefix
        // dropped once acknowledged.
        dprintfx(D_SCHEDD, 0, "GET_HISTORY(RES): get reservation history file.\n");
        size = ScheddReservations::the().historyToSend(d->spoolDir(), snap.fd, snap.size, snap.path);
    }
    // The size travels as an int and is capped, not wrapped: 3000000000 bytes are announced as
    // 2147483647.
    int answer = size > INT32_MAX ? INT32_MAX : (int)size;
    stream_->encode();
    bool ok = stream_->route(answer) && stream_->endofrecord(true);
    bool empty_it = false;
    // With a size of zero or below, the number is the whole answer and no file follows.
    if (ok && size > 0) {
        ConfigGap gap;
        FileDesc *file = new FileDesc(snap.fd);
        // The descriptor has passed to file, so the snapshot that reaches historySent must no
        // longer name it.
        snap.fd = -1;
        NetFile nf(snap.path, file, stream_);
        ok = nf.send() >= 0;
        delete file;
        // Versions 7 to 69 and 71 upwards acknowledge; for version 70 and those below 7 a
        // completed send counts as the acknowledgement.
        if (ok && ((version >= 7 && version < 70) || version >= 71)) {
            int ack = 0;
            stream_->decode();
            ok = stream_->route(ack) && stream_->skiprecord();
            empty_it = ok && ack != 0;
        } else {
            empty_it = ok;  // the old form has no acknowledgement
        }
    }
    // Reached after a failed or empty send too; empty_it is then false, so nothing is reported as
    // delivered.
    if (kind == 0)
        d->historySent(snap, empty_it);
    else
        ScheddReservations::the().historySent(snap.fd, snap.size, snap.path, empty_it);
    if (!ok) status_ = 0;
    dprintfx(D_SCHEDD, 0, "GET_HISTORY: sent %lld bytes of history to %s%s.\n", size > 0 ? size : 0,
             peerText().c_str(), empty_it ? "; the file is emptied" : "");
    return 1;
}
