// The process object of a single-threaded program: its queues deliver, with their retries, before
// enQueue returns, so the caller learns the outcome right away; its dispatcher runs everything
// that arrives one at a time on the main thread.
#ifndef ZV_FWORK_ZVSINGLENETPROCESS_H
#define ZV_FWORK_ZVSINGLENETPROCESS_H

#include <csignal>

#include "fwork/MainDispatcher.h"
#include "fwork/ZvNetProcess.h"

class ZvSingleNetProcess : public ZvNetProcess {
public:
    explicit ZvSingleNetProcess(int kind) : ZvNetProcess(kind) {}
    ~ZvSingleNetProcess() override {}
    bool singleThreaded() override { return true; }
    // The signals of ZvNetProcess, and the ends of children, are run on the dispatcher's loop.
    int set_sigs() override {
        registerSignal(SIGPIPE);
        for (int sig : {SIGHUP, SIGINT, SIGTERM})
            dispatcher_.handleSignal(sig, [this](int s) { dispatchSignal(s); });
        dispatcher_.takeChildren();
        return 0;
    }
    MainDispatcher &dispatcher() { return dispatcher_; }

private:
    MainDispatcher dispatcher_;
};

#endif
