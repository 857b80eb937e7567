// Steps bound to advance reservations: a step asks for a reservation (requested_reservation_id)
// or is bound to one (reservation_id). A bound step waits in its reservation's reswaitpath and
// runs in its resrunningstepspath; a step whose reservation does not exist, or whose owner may not
// use the one it asks for, waits on the orphan path (an idle queued one Not Queued) until the
// reservation is registered.
//
// Every routine runs under "Update Queues"; the step's own lock, where a caller holds it, ranks
// before any reservation lock. Every change of a binding made here ends with the bind order (126)
// to the step's job queue daemon.
#ifndef ZV_CM_RESERVATION_STEPBINDING_H
#define ZV_CM_RESERVATION_STEPBINDING_H

#include <functional>
#include <string>
#include <vector>

class cmReservation;
class cmStep;

// Called by cm::enqueue_step before it files the step by state, and by cm::dequeue_step before it
// takes it out of the queues of its state.
void enqueue_step_reservation(cmStep *s);
void dequeue_step_reservation(cmStep *s);
// A step that leaves the negotiator leaves every reservation path and the orphan path.
void forget_step_reservation(cmStep *s);

// Drops the step's request and binding (its id leaves the old reservation's bound_steps). The
// caller has dequeued the step and re-queues it and sends the bind order after.
void unbind_step(cmStep *s);

// Tells the step's job queue daemon its binding as it is now (an empty id: unbound).
void sendJobBindInfo(cmStep *s);

// The re-queue sequence: the step leaves the queues of its state and its user's and group's class
// queues, change() alters its binding, and it is admitted and filed again (binding it on the way).
// A step that is terminated, or missing from the class queues its flags call for (a change racing
// its end), is refused with a log line and left as it is: false. The caller holds the step's lock.
bool requeue_step(cmStep *s, const std::function<void()> &change, const char *who);

// The steps of the orphan path waiting for this reservation are bound to it (its registration).
void bind_orphans(cmReservation *r);

// Whether the step asks for or is bound to a reservation: such a step never waits in the global
// wait tree.
bool tiedToReservation(const cmStep *s);

// The orphan path, for the queue check and the dumps (under "Update Queues").
bool onOrphanpath(cmStep *s);
std::vector<cmStep *> orphanSteps();

// Where the step's binding files it, for tests and dumps: "orphan", "reswait <id>", "resrunning
// <id>", "bound <id>" (in bound_steps only), "" when it is tied to nothing.
std::string bindingPlaceOf(cmStep *s);

#endif
