/*
 * Answers a request for a job number with one record of two values, a host name and a number. A
 * drained daemon sends a reason in place of the name and -1 as the number.
 */
#include "GetJobidInboundTransaction.h"

#include "JmDaemon.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

int GetJobidInboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    stream_->decode();
    stream_->skiprecord();
    bool drained = d->scheddState() == 1 || d->scheddState() == 2;
    // A submitter tells a spool short of space from an administrator's drain by the name; one
    // that knows only "Drained" still reads the -1.
    string host = !drained ? d->hostName() : d->drainedForSpace() ? string("NoSpace") : string("Drained");
    // A longer name is cut, not refused: of 1500 characters the first 1023 are sent.
    if (host.length() > 1023) host = host.substr(0, 1023);
    // While drained, createCluster is not called, so a refused submitter uses up no number.
    int number = drained ? -1 : d->createCluster(stream_->uid());
    stream_->encode();
    if (!stream_->route(host)) {
        dprintfx(D_ALWAYS, 0, "GET_JOBID: Error routing schedd host %s for jobid %d.\n", host.c_str(),
                 number);
        status_ = 0;
        return 1;
    }
    if (!stream_->route(number) || !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "GET_JOBID: Error routing jobid %d.\n", number);
        status_ = 0;
        return 1;
    }
    if (drained)
        dprintfx(D_ALWAYS, 0, "GET_JOBID: Schedd is drained. No jobid returned.\n");
    else
        dprintfx(D_SCHEDD, 0, "GET_JOBID: Returned jobid %d.\n", number);
    return 1;
}
