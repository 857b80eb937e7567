#include "fwork/OutboundTransAction.h"

#include "model/machine/ZvMachine.h"
#include "stream/NetStream.h"

OutboundTransAction::OutboundTransAction(int number, SocketType type)
    : number_(number),
      socket_type_(type),
      route_high_(0),
      route_low_(0),
      purged_(false),
      queue_(nullptr),
      queue_machine_(nullptr) {}

OutboundTransAction::~OutboundTransAction() {}

unsigned int OutboundTransAction::routeFlag() {
    return NetStream::makeRouteFlag(route_high_, route_low_, number_);
}

int OutboundTransAction::reInit(int) { return 1; }

int OutboundTransAction::executeCommand() {
    status_ = 1;
    start();
    log_trans_start();
    set_thread_control();
    do_command();
    log_trans_end();
    return status_;
}

string OutboundTransAction::getQueueMachineName() const {
    return queue_machine_ ? queue_machine_->name() : string();
}
