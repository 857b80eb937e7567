#include "starter/StarterProcess.h"

#include "starter/JobMgr.h"

int StarterProcess::initialize() { return mgr_ ? mgr_->childInit(this) : 0; }

void StarterProcess::terminated() {
    if (mgr_) mgr_->childExit(this);
}

const char *StarterProcess::name() const {
    static const char *const names[] = {"start TS exclusive accounting",
                                        "prolog",
                                        "user environment prolog",
                                        "check privilege program",
                                        "program",
                                        "task",
                                        "epilog",
                                        "user environment epilog",
                                        "stop TS exclusive accounting"};
    return kind_ >= 0 && kind_ <= 8 ? names[kind_] : "";
}
