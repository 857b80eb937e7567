/*
 * Decodes one element, sets or clears the accounting bit chosen at construction if that element is
 * an integer, and answers 1 whether or not anything changed.
 */
#include "ControlAccountingCommand.h"

#include "JmDaemon.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "stream/ZvStream.h"

int ControlAccountingCommand::do_command() {
    stream_->decode();
    Element *e = nullptr;
    if (!Element::route_decode(*stream_, e) || !e) return status_ = 0;  // no answer
    stream_->skiprecord();
    int v = 0;
    // Anything but an integer changes nothing and is answered all the same.
    if (e->type() == ZV_INT_TYPE && e->to_int(v)) {
        // Nonzero counts as on: a value of 5 has the same effect as 1.
        JmDaemon::theJmDaemon->setAccounting(bit_, v != 0);
        dprintfx(D_ALWAYS, 0, "%s accounting is %s.\n", bit_ == 1 ? "Job" : "Reservation", v ? "on" : "off");
    }
    zv_release_element(e);
    int one = 1;
    stream_->encode();
    if (!stream_->route(one) || !stream_->endofrecord(true)) status_ = 0;
    return 1;
}
