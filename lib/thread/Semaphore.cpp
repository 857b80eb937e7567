/*
 * Forwards each lock call to the SemInternal inside the object, so a Semaphore can serve both as a
 * lock and as an event to post.
 */
#include "thread/Semaphore.h"

#include "thread/SemInternal.h"

SynchronizationEvent::~SynchronizationEvent() = default;

Semaphore::Semaphore(int initial, int shared) : implementation(initial, shared) {}

Semaphore::~Semaphore() = default;

// Posting is one release through the virtual v(), so an override of v() runs too.
void Semaphore::post_ready() { v(); }

void Semaphore::p() { implementation.p(); }

void Semaphore::pr() { implementation.pr(); }

void Semaphore::v() { implementation.v(); }

void Semaphore::v(Thread *t) { implementation.v(t); }

int Semaphore::value() const { return implementation.value(); }

int Semaphore::sharedLocks() const { return implementation.sharedLocks(); }

const char *Semaphore::state() const { return implementation.state(); }
