#include "startd/trans/XEventCommand.h"

#include "log/dprintf.h"
#include "startd/Startd.h"
#include "stream/ZvStream.h"

int XEventCommand::do_command() {
    stream_->decode();
    stream_->skiprecord();
    status_ = 1;
    dprintfc(D_STARTD, "X_EVENT_NOTIFICATION: Starting.\n");
    if (Startd::theStartd) Startd::theStartd->xEvent();
    dprintfc(D_STARTD, "X_EVENT_NOTIFICATION: Completed.\n");
    return 1;
}
