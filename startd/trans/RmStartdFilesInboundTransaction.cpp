/*
 * Reads a step id and the end of the request, then has the daemon delete that step's status files.
 * Status 1 means the request was read.
 */
#include "startd/trans/RmStartdFilesInboundTransaction.h"

#include <cerrno>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvStream.h"

int RmStartdFilesInboundTransaction::do_command() {
    if (!readStepId("REMOVE_FILES: Cannot read step id") || !endRequest()) return 0;
    status_ = 1;
    Startd *s = Startd::theStartd;
    if (s) s->delete_status_files(stepId_);
    return 1;
}
