#include "fwork/ApiProcess.h"

#include "log/dprintf.h"

ApiProcess *ApiProcess::theApiProcess = nullptr;

ApiProcess::ApiProcess(int kind) : ZvNetProcess(kind), debug_flags_(D_ALWAYS) {}

ApiProcess::~ApiProcess() {
    if (theApiProcess == this) theApiProcess = nullptr;
}

ApiProcess *ApiProcess::create(int doConfig) {
    if (!theApiProcess) {
        theApiProcess = new ApiProcess(1);
        if (doConfig) theApiProcess->configured_ = theApiProcess->init_params() == 0;
    }
    return theApiProcess;
}

int ApiProcess::reconfig(int doConfig) {
    if (!doConfig) return 0;
    return ZvNetProcess::reconfig();
}
