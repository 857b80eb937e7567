// Base of the job queue daemon's orders about one step: reading the step id (refused unless it
// is a step id, since it names files here), the answer, and the terminated record of a step that
// ended on this node.
#ifndef ZV_STARTD_STEPORDER_H
#define ZV_STARTD_STEPORDER_H

#include "startd/trans/InboundStartd.h"
#include "text/zvstring.h"

class StartdStep;

class StepOrder : public InboundStartd {
public:
    StepOrder(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    ~StepOrder() override;

protected:
    // Reads the step id; false on failure, logged as failText, followed by " errno = %d" with
    // the error when withErrno is set.
    bool readStepId(const char *failText, bool withErrno = false);
    bool readInt(int &v);
    bool endRequest();
    // Writes one int and the end of record.
    bool answer(int v);
    // The status file of the step in "terminated", when there is one.
    string terminatedRecord() const;
    bool hasTerminatedRecord() const;
    // Looks the step up (a reference on its job is held until the order ends). A step whose job
    // queue daemon is another machine than the sender is not the sender's: it is not found.
    StartdStep *lookup(bool senderMustOwn = true);
    bool found() const { return step_ != nullptr; }

    string stepId_;
    StartdStep *step_ = nullptr;
};

#endif
