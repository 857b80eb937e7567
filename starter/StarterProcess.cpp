#include "starter/StarterProcess.h"

#include "starter/JobMgr.h"

int StarterProcess::initialize() { return mgr_ ? mgr_->childInit(this) : 0; }

void StarterProcess::terminated() {
    if (mgr_) mgr_->childExit(this);
}
