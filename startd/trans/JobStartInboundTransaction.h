// 3 from a job queue daemon: start a step here. The answer is 1 accepted, 2 ignored (known or
// ended here), -1 rejected (another dispatch), 0 not started.
#ifndef ZV_STARTD_TRANS_JOBSTARTINBOUNDTRANSACTION_H
#define ZV_STARTD_TRANS_JOBSTARTINBOUNDTRANSACTION_H

#include "startd/trans/InboundStartd.h"

class Job;
class StartdStep;

class JobStartInboundTransaction : public InboundStartd {
public:
    JobStartInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    ~JobStartInboundTransaction() override;
    int do_command() override;

private:
    string sender_;
    Job *job_ = nullptr;
    StartdStep *step_ = nullptr;
};

#endif
