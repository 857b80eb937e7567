// Actions on many steps in two phases: a scan collects, with a reference each, the steps the
// visitor's check_step accepts; afterwards process_step acts on each collected step that still
// qualifies.
#ifndef ZV_CM_SCANSTEPS_H
#define ZV_CM_SCANSTEPS_H

#include <vector>

class cmStep;

class ScanSteps {
public:
    virtual ~ScanSteps() = default;
    virtual int check_step(cmStep *) { return 1; }
    virtual void process_step(cmStep *) {}

    // The collecting callback: an accepted step gets a reference and is appended.
    static void update_step_list(cmStep *step, std::vector<cmStep *> *list, ScanSteps *visitor);
    // process_step on each entry still accepted and not terminated, releasing every entry's
    // reference; the caller holds "Update Queues". Answers the list's size.
    int process_step_list(std::vector<cmStep *> *list);
};

#endif
