#include "ExtendWallClockLimitsOutboundTransaction.h"

#include <cerrno>

#include "ScheddStep.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

int ExtendWallClockLimitsOutboundTransaction::do_command() {
    string id = step_->id();
    const char *dest = machine_name_.c_str();
    dprintfx(D_SCHEDD, 0, "EXTEND_WALLCLOCK_LIMIT: Step %s enqueued to Startd on %s.\n", id.c_str(), dest);
    stream_->encode();
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS, 0, "EXTEND_WALLCLOCK_LIMIT: Step %s cannot send id to %s.  errno = %d.\n",
                 id.c_str(), dest, errno);
        return status_ = 0;
    }
    dprintfx(D_SCHEDD, 0, "EXTEND_WALLCLOCK_LIMIT: inc_sec %lld enqueued to Startd on %s.\n", inc_sec_, dest);
    long long inc = inc_sec_;
    if (!stream_->route(inc)) {
        dprintfx(D_ALWAYS, 0, "EXTEND_WALLCLOCK_LIMIT: Step %s cannot send inc_sec to %s.  errno = %d.\n",
                 id.c_str(), dest, errno);
        return status_ = 0;
    }
    dprintfx(D_SCHEDD, 0, "EXTEND_WALLCLOCK_LIMIT: inc_hard %d enqueued to Startd on %s.\n", inc_hard_, dest);
    int hard = inc_hard_, soft = inc_soft_;
    if (!stream_->route(hard)) {
        dprintfx(D_ALWAYS, 0, "EXTEND_WALLCLOCK_LIMIT: Step %s cannot send inc_hard to %s.  errno = %d.\n",
                 id.c_str(), dest, errno);
        return status_ = 0;
    }
    dprintfx(D_SCHEDD, 0, "EXTEND_WALLCLOCK_LIMIT: inc_soft %d enqueued to Startd on %s.\n", inc_soft_, dest);
    if (!stream_->route(soft)) {
        dprintfx(D_ALWAYS, 0, "EXTEND_WALLCLOCK_LIMIT: Step %s cannot send inc_soft to %s.  errno = %d.\n",
                 id.c_str(), dest, errno);
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "EXTEND_WALLCLOCK_LIMIT: Cannot send endofrecord to %s. errno = %d.\n", dest,
                 errno);
        return status_ = 0;
    }
    return status_ = 1;
}
