/*
 * Locks each registered step of a job on construction and undoes that on destruction, keeping the
 * reference from findScheddStep as long as the lock.
 */
#include "JobStepsLock.h"

#include "JmDaemon.h"
#include "ScheddStep.h"
#include "model/job/Job.h"
#include "model/job/Step.h"

JobStepsLock::JobStepsLock(Job *job) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    if (!job || !d) return;
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
        ScheddStep *ss = d->findScheddStep(s->id(), "JobStepsLock");
        if (!ss) continue;
        ss->stepLock().lock();
        steps_.push_back(ss);
    }
}

JobStepsLock::~JobStepsLock() {
    // Unlocking comes before the release, because the last release deletes the record together
    // with its lock.
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
        (*it)->stepLock().unlock();
        (*it)->rel_stepRef("JobStepsLock");
    }
}
