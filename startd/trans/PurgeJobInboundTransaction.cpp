#include "startd/trans/PurgeJobInboundTransaction.h"

#include <cerrno>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvStream.h"

int PurgeJobInboundTransaction::do_command() {
    if (!readStepId("PURGE_JOB: Cannot read sid\n")) return 0;
    int port = 0;
    if (!readInt(port)) {
        dprintfx(D_ALWAYS, 0, "PURGE_JOB: Cannot read port\n");
        status_ = 0;
        return 0;
    }
    if (!endRequest()) return 0;
    if (!answer(0))
        dprintfx(D_ALWAYS, 0, "TERMINATE_JOB: Job %s Cannot send ack. errno = %d\n", stepId_.c_str(), errno);
    status_ = 1;
    return 1;
}
