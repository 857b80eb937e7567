/*
 * Ends the current record on the attached stream, or fails without one.
 */
#include "fwork/EOTCmd.h"

#include "stream/ZvStream.h"
#include "thread/Thread.h"

void EOTCmd::set_thread_control() { Thread::loseControl(); }

int EOTCmd::do_command() {
    if (!stream_) return 0;
    stream_->endofrecord(true);
    return 1;
}
