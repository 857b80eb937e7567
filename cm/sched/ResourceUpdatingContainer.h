// Pieces of work whose resources the backfill planner can give back to the current virtual space
// (as if they had ended or been preempted) and take again: a running step, a step the
// start/preempt collection is starting, or a group of these ending at one time. The planner's
// availability spaces are ordered arrays of them.
#ifndef ZV_CM_SCHED_RESOURCEUPDATINGCONTAINER_H
#define ZV_CM_SCHED_RESOURCEUPDATINGCONTAINER_H

#include <string>
#include <vector>

#include "PreemptResourcesTracker.h"

class StartingCMStepContainer;
class cmReservation;
class cmStep;

class ResourceUpdatingContainer {
public:
    enum Type { LIST = 0, CMSTEP = 1, STARTING_CMSTEP = 2, RESERVATION = 3 };
    virtual ~ResourceUpdatingContainer() = default;
    virtual int getExpectedEndTime() const = 0;
    virtual void increaseVirtualResources() = 0;
    virtual void decreaseVirtualResources() = 0;
    virtual std::string name() const = 0;
    virtual int type() const = 0;
    virtual void dprintfMe() const = 0;

    bool enabled = true;
};

// Orders by expected end time, the earlier first.
struct ResourceUpdatingContainerEndTimeLessThan {
    bool operator()(const ResourceUpdatingContainer *a, const ResourceUpdatingContainer *b) const {
        return a->getExpectedEndTime() < b->getExpectedEndTime();
    }
};

class ResourceUpdatingContainerList : public ResourceUpdatingContainer {
public:
    explicit ResourceUpdatingContainerList(int endTime) : end_time(endTime) {}
    ~ResourceUpdatingContainerList() override;
    int getExpectedEndTime() const override { return end_time; }
    void increaseVirtualResources() override;
    void decreaseVirtualResources() override;
    std::string name() const override { return "ResourceUpdatingContainerList"; }
    int type() const override { return LIST; }
    void dprintfMe() const override;

    std::vector<ResourceUpdatingContainer *> members;  // owned
    int end_time;
};

class ResourceUpdatingCMStepContainer : public ResourceUpdatingContainer {
public:
    ResourceUpdatingCMStepContainer(cmStep *s, long endTime,
                                    PreemptResourcesTracker::_backfill_preempt_method m);
    int getExpectedEndTime() const override { return end_time; }
    void increaseVirtualResources() override;
    void decreaseVirtualResources() override;
    std::string name() const override;
    int type() const override { return CMSTEP; }
    void dprintfMe() const override;

    cmStep *step;
    int end_time;
    PreemptResourcesTracker::_backfill_preempt_method method;
};

class ResourceUpdatingStartingCMStepContainer : public ResourceUpdatingContainer {
public:
    ResourceUpdatingStartingCMStepContainer(StartingCMStepContainer *w, long endTime);
    int getExpectedEndTime() const override { return end_time; }
    void increaseVirtualResources() override;
    void decreaseVirtualResources() override;
    std::string name() const override;
    int type() const override { return STARTING_CMSTEP; }
    void dprintfMe() const override;

    StartingCMStepContainer *starting;
    int end_time;
    PreemptResourcesTracker::_backfill_preempt_method method;
};

// The end of a reservation: a moment the planner may start a step at, when the reservation gives
// its machines back. The reservation's own hold is judged by the placement's overlap test, so
// moving over it changes no amount.
class ResourceUpdatingCMReservationContainer : public ResourceUpdatingContainer {
public:
    // Takes a reference on the reservation for the container's life.
    ResourceUpdatingCMReservationContainer(cmReservation *r, long long endTime);
    ~ResourceUpdatingCMReservationContainer() override;
    int getExpectedEndTime() const override { return end_time; }
    void increaseVirtualResources() override {}
    void decreaseVirtualResources() override {}
    std::string name() const override;
    int type() const override { return RESERVATION; }
    void dprintfMe() const override;

    cmReservation *reservation;
    int end_time;
};

#endif
