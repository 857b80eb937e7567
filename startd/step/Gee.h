// The node's gang executor: it keeps the time-slice matrices the central manager sent, newest
// first, and at every slice boundary stops the gang steps that have no CPU in the slice and
// continues those that have. A commit thread drops the matrices a newer committed one supersedes;
// a context-switch thread does the switching. One per process, reference counted.
#ifndef ZV_STARTD_STEP_GEE_H
#define ZV_STARTD_STEP_GEE_H

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <vector>

#include "text/zvstring.h"
#include "thread/ControlMutex.h"
#include "thread/Event.h"
#include "thread/Timer.h"

class GangSchedulingMatrix;
class StartdStep;

class Gee {
public:
    // The executor, made on first use, with a reference for the caller.
    static Gee *get();
    // The executor with a reference for the caller when there is one; none otherwise.
    static Gee *existing();
    static Gee *_theGee;

    int get_ref(const char *who);
    // Deletes the executor when the count reaches 0.
    int rel_ref(const char *who);
    int display_ref();

    // Takes over the caller's reference on the matrix.
    void newGangSchedulingMatrix(GangSchedulingMatrix *m);
    void cancelGangSchedulingMatrix(long commit);
    void changeCurrentMatrix(GangSchedulingMatrix *from, GangSchedulingMatrix *to);

    void commitMatrix();
    // Runs the commit pass now, as its timer would: a clock driven as the tests drive it may jump
    // past a commit before the pass's timer is set for it.
    void commitNow() { armCommit(0); }
    void switchContext();
    void scheduleContextSwitch();
    void suspendContextSwitch();
    // A switch now (a step's stop or resume outside the executor changed what runs).
    void requestSwitch();

    // Records a gang step at Running (takes a reference on its job); on a thread of its own, since
    // callers hold the step's locks, which come after the executor's step list.
    void newStep(StartdStep *step);
    static void newStepThread(StartdStep *step);
    void activeStep(StartdStep *step);
    // The step left the starter table: it leaves the executor too (its reference released).
    void removeStep(StartdStep *step);
    static void removeStepThread(StartdStep *step);

    // The commit times of the held matrices, in list order.
    std::vector<int> matrixOrder();
    // The same with each one's order key.
    std::vector<std::pair<int, int>> matrixKeys();

private:
    Gee();
    ~Gee();
    // The matrix in force: the first one whose commit time has come. Called with matrixListLock.
    GangSchedulingMatrix *effectiveLocked(long long now_ms) const;
    void armCommit(long long ms);
    void askForMatrix(const char *why);
    void threadEnded();
    // Runs what on the step on a thread of its own, with the executor if there still is one.
    static void onThread(StartdStep *step, void (Gee::*what)(StartdStep *), const char *name);

    std::set<StartdStep *, bool (*)(const StartdStep *, const StartdStep *)> startedSteps;
    std::set<StartdStep *, bool (*)(const StartdStep *, const StartdStep *)> runningSteps;
    Event switchEvent;
    ControlMutex timeSliceTimerLock;
    Timer timeSliceTimer;
    Timer commitTimer;
    Event commitEvent;
    long long commitDueMs_ = 0;
    std::list<GangSchedulingMatrix *> matrices;
    ControlMutex matrixListLock;
    std::mutex refLock;
    ControlMutex stepListLock;
    int refCount = 0;
    // Cleared by the end, read by both threads between their waits.
    std::atomic<int> running{1};
    // Steps a refresh was asked for, so a step no matrix names asks once.
    std::set<string> asked_;
    std::mutex threadsM_;
    std::condition_variable threadsCv_;
    int threads_ = 0;
};

#endif
