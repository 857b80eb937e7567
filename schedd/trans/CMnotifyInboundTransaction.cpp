#include "CMnotifyInboundTransaction.h"

#include "JmDaemon.h"
#include "fwork/SemaphoreConfig.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

int CMnotifyInboundTransaction::commandFilter() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    if (machine_ && d && machine_->name() == d->hostName()) return 0;
    dprintfx(D_ALWAYS, 0,
             "CM_NOTIFY: Refused from %s: only the master of this machine names the central manager.\n",
             peerText().c_str());
    return 1;
}

int CMnotifyInboundTransaction::do_command() {
    stream_->decode();
    string name;
    if (!stream_->route(name) || name.empty()) {
        dprintfx(D_ALWAYS, 0, "CM_NOTIFY: Cannot receive CM name from master.\n");
        return status_ = 0;
    }
    dprintfx(D_SCHEDD, 0, "CM_NOTIFY: Received new central manager %s.\n", name.c_str());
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
    // The new manager hears of this daemon at once.
    JmDaemon::theJmDaemon->updateCentralManager();
    return 1;
}
