/*
 * Streams a step's executable from the spool to the node that asked. readStep takes in the step
 * id; the path is then built from the job's queue key and an executable index. The file is opened
 * before the status record goes out, so a 1 tells the peer that an open file is ready to follow.
 */
#include "SendExecutableInboundTransaction.h"

#include <fcntl.h>

#include "JmDaemon.h"
#include "ScheddJob.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "store/SpoolFile.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"
#include "stream/ZvStream.h"

int SendExecutableInboundTransaction::do_command() {
    if (!readStep("SEND_EXECUTABLE")) {
        dprintfx(D_ALWAYS, 0, "SEND_EXECUTABLE: Cannot receive step id.\n");
        return status_ = 0;
    }
    int status = 0;
    FileDesc *fd = nullptr;
    string path;
    if (!step_) {
        dprintfx(D_ALWAYS, 0, "SEND_EXECUTABLE: Invalid step %s.\n", step_id_.c_str());
    } else {
        Task *master = step_->masterTask();
        // A step with no master task, or a master without task variables, uses index 0.
        int index = master && master->taskVars() ? master->taskVars()->executable_index : 0;
        path = SpoolFile::executable(JmDaemon::theJmDaemon->spoolDir().c_str(), record_->job()->jobqueue_key,
                                     index);
        // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. That
        // failure is not ENOENT, so it is logged only by the status check further down.
        fd = FileDesc::open(path.c_str(), O_RDONLY | O_NOFOLLOW, 0);
        if (fd)
            status = 1;
        else if (errno == ENOENT)
            dprintfx(D_ALWAYS, 0, "SEND_EXECUTABLE: Step %s cannot find executable.\n", step_id_.c_str());
    }
    stream_->encode();
    if (!stream_->route(status) || !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "SEND_EXECUTABLE: Step %s cannot send status code to Starter.\n",
                 step_id_.c_str());
    } else {
        dprintfx(D_SCHEDD, 0, "SEND_EXECUTABLE: Step %s sent status code to Starter ok.\n", step_id_.c_str());
    }
    // Status 0 ends the exchange after the status record. fd is null on this path, so there is
    // nothing to delete.
    if (!status) {
        if (step_)
            dprintfx(D_ALWAYS, 0, "SEND_EXECUTABLE: Step %s cannot find exec %s nor ckpt file %s.\n",
                     step_id_.c_str(), path.c_str(), "");
        return 1;
    }
    NetFile nf(path, fd, stream_);
    long long sent = nf.send();
    if (sent < 0)
        dprintfx(D_ALWAYS, 0, "SEND_EXECUTABLE: Step %s error sending file %s. errno = %d\n",
                 step_id_.c_str(), path.c_str(), errno);
    else
        dprintfx(D_SCHEDD, 0, "SEND_EXECUTABLE: Step %s sent exectuable file (%lld bytes).\n",
                 step_id_.c_str(), sent);
    delete fd;
    return 1;
}
