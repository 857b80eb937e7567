// The process object of a single-threaded program: its queues deliver, with their retries, before
// enQueue returns, so the caller learns the outcome right away; its dispatcher runs everything
// that arrives one at a time on the main thread.
#ifndef ZV_FWORK_ZVSINGLENETPROCESS_H
#define ZV_FWORK_ZVSINGLENETPROCESS_H

#include "fwork/MainDispatcher.h"
#include "fwork/ZvNetProcess.h"

class ZvSingleNetProcess : public ZvNetProcess {
public:
    explicit ZvSingleNetProcess(int kind) : ZvNetProcess(kind) {}
    ~ZvSingleNetProcess() override {}
    bool singleThreaded() override { return true; }
    MainDispatcher &dispatcher() { return dispatcher_; }

private:
    MainDispatcher dispatcher_;
};

#endif
