// A machine as the job queue daemon knows it: the library's machine with the steps dispatched to
// it, so that a purge of a lost machine finds what it ran. Every machine object of the daemon is
// one (the daemon installs the factory).
#ifndef ZV_SCHEDD_SCHEDDMACHINE_H
#define ZV_SCHEDD_SCHEDDMACHINE_H

#include <mutex>
#include <vector>

#include "model/machine/ZvMachine.h"

class ScheddStep;

class ScheddMachine : public ZvMachine {
public:
    ~ScheddMachine() override;
    static ZvMachine *allocate();

    // Queues the step once (a step reference for the queue); a step already queued stays as it is.
    virtual void enqueueStep(ScheddStep *ss);
    // Takes the step's entry off and releases its reference; nothing when it is not queued.
    virtual void dequeueStep(ScheddStep *ss);
    // The steps queued now, in queue order, each with a reference for the caller. Taken under the
    // machine's lock and handed out after it: the caller takes step locks, which are taken before
    // machine locks everywhere else.
    std::vector<ScheddStep *> queuedSteps();
    // Calls fn for each queued step (the walk holds no lock while fn runs).
    virtual void scanQueuedSteps(void (*fn)(ScheddStep *));
    int queuedCount();

private:
    std::mutex queue_m_;
    std::vector<ScheddStep *> queued_;
};

#endif
