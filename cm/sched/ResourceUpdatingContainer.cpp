/*
 * Lets backfill planning release and retake the virtual resources of pieces of work through one
 * interface. The step containers pass their work to PreemptResourcesTracker through update(),
 * which may narrow the range of virtual spaces for the length of the call. A list forwards to its
 * members, each of which still tests its own enabled flag. End times are clamped to int when a
 * container is built, so they can be compared and traced without overflow.
 */
#include "ResourceUpdatingContainer.h"

#include <climits>

#include "JobStartPreemptCollection.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/machine/ResourceAmountTime.h"
#include "reservation/cmReservation.h"

namespace {
int clampTime(long t) { return t > INT_MAX ? INT_MAX : (t < INT_MIN ? INT_MIN : static_cast<int>(t)); }

// Work over before the last interfering space's time changes the current space only.
template <class F>
void update(bool enabled, int end, F op) {
    // A disabled container changes nothing in either direction, so the flag must not be switched
    // between an increase and its matching decrease.
    if (!enabled) return;
    int last = ResourceAmountTime::lastInterferingVirtualSpace;
    int cur = ResourceAmountTime::currentVirtualSpace;
    // If the last space begins at 500, work ending at 400 or at 500 is over by then, so the range
    // shrinks to the current space; work ending at 501 keeps the full range.
    if (cur != last && end <= ResourceAmountTime::timeAt(last))
        ResourceAmountTime::lastInterferingVirtualSpace = cur;
    op();
    // The range is shared static state, so it is put back for the next container whether or not it
    // was narrowed.
    ResourceAmountTime::lastInterferingVirtualSpace = last;
}
}  // namespace

ResourceUpdatingContainerList::~ResourceUpdatingContainerList() {
    // The list owns its members, so one container must not stand in two lists.
    for (ResourceUpdatingContainer *c : members) delete c;
}

void ResourceUpdatingContainerList::increaseVirtualResources() {
    if (!enabled) return;
    for (ResourceUpdatingContainer *c : members) c->increaseVirtualResources();
}

void ResourceUpdatingContainerList::decreaseVirtualResources() {
    if (!enabled) return;
    for (ResourceUpdatingContainer *c : members) c->decreaseVirtualResources();
}

void ResourceUpdatingContainerList::dprintfMe() const {
    for (ResourceUpdatingContainer *c : members) c->dprintfMe();
}

ResourceUpdatingCMStepContainer::ResourceUpdatingCMStepContainer(
    cmStep *s, long endTime, PreemptResourcesTracker::_backfill_preempt_method m)
    : step(s), end_time(clampTime(endTime)), method(m) {}

void ResourceUpdatingCMStepContainer::increaseVirtualResources() {
    update(enabled, end_time,
           [this] { PreemptResourcesTracker::increaseVirtualResourcesWithLockingBy(step, method); });
}

void ResourceUpdatingCMStepContainer::decreaseVirtualResources() {
    update(enabled, end_time,
           [this] { PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(step, method); });
}

std::string ResourceUpdatingCMStepContainer::name() const { return step->id().c_str(); }

void ResourceUpdatingCMStepContainer::dprintfMe() const {
    dprintfx(D_NEGOTIATE, 0, "BF PR: end time of %s (r) is at %d\n", name().c_str(), end_time);
}

// The method is copied from the starting step's container when this one is built; a later change
// there is not seen here. The container itself is only pointed to and must outlive this one.
ResourceUpdatingStartingCMStepContainer::ResourceUpdatingStartingCMStepContainer(StartingCMStepContainer *w,
                                                                                 long endTime)
    : starting(w), end_time(clampTime(endTime)), method(w->method) {}

void ResourceUpdatingStartingCMStepContainer::increaseVirtualResources() {
    update(enabled, end_time, [this] {
        PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(starting, method, nullptr);
    });
}

void ResourceUpdatingStartingCMStepContainer::decreaseVirtualResources() {
    update(enabled, end_time, [this] {
        PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(starting, method, nullptr);
    });
}

std::string ResourceUpdatingStartingCMStepContainer::name() const { return starting->step->id().c_str(); }

void ResourceUpdatingStartingCMStepContainer::dprintfMe() const {
    dprintfx(D_NEGOTIATE, 0, "BF PR: end time of %s (s) is at %d\n", name().c_str(), end_time);
}

ResourceUpdatingCMReservationContainer::ResourceUpdatingCMReservationContainer(cmReservation *r,
                                                                               long long endTime)
    : reservation(r), end_time(endTime > INT_MAX ? INT_MAX : (endTime < 0 ? 0 : static_cast<int>(endTime))) {
    // The reference keeps the reservation alive while name() and dprintfMe() may read it; the
    // destructor gives it back under the same label.
    reservation->get_ref("ResourceUpdatingCMReservationContainer");
}

ResourceUpdatingCMReservationContainer::~ResourceUpdatingCMReservationContainer() {
    reservation->rel_ref("ResourceUpdatingCMReservationContainer");
}

std::string ResourceUpdatingCMReservationContainer::name() const {
    return reservation->reservation_id.c_str();
}

void ResourceUpdatingCMReservationContainer::dprintfMe() const {
    dprintfx(D_NEGOTIATE, 0, "BF PR: end time of %s is at %d\n", name().c_str(), end_time);
}
