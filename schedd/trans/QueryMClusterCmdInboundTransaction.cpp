#include "QueryMClusterCmdInboundTransaction.h"

#include "JmDaemon.h"
#include "stream/ZvStream.h"

int QueryMClusterCmdInboundTransaction::do_command() {
    // The request's parameters select nothing: every record is sent.
    stream_->decode();
    stream_->skiprecord();
    JmDaemon::queryMClusterCommand(*stream_);
    status_ = 1;
    return 1;
}
