#include "CMnotifyInboundTransaction.h"

#include "JmDaemon.h"
#include "fwork/SemaphoreConfig.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

int CMnotifyInboundTransaction::do_command() {
    stream_->decode();
    string name;
    if (!stream_->route(name) || name.empty()) {
        dprintfx(D_ALWAYS, 0, "CM_NOTIFY: Cannot receive central manager name.\n");
        return status_ = 0;
    }
    stream_->skiprecord();
    // The change of manager is made with the configuration held exclusively, as a re-read is:
    // the connection's shared hold is traded for it and back.
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    cfg.v();
    cfg.p();
    JmDaemon::theJmDaemon->cmChange(name);
    cfg.v();
    cfg.pr();
    dprintfx(D_ALWAYS, 0, "CM_NOTIFY: the central manager is %s.\n", name.c_str());
    return 1;
}
