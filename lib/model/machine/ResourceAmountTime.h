// The virtual-space clock of the planners: space 0 is now, later spaces are future points in time
// that a scheduling trial examines. The planner moves the clock; resource amounts only read it.
#ifndef ZV_MODEL_RESOURCEAMOUNTTIME_H
#define ZV_MODEL_RESOURCEAMOUNTTIME_H

#include "stream/Vector.h"

class ResourceAmountTime {
public:
    // The space the readers look at, the last later space that can interfere with it, and the
    // number of spaces in use (one at the start of a cycle, two while a top dog is planned).
    static int currentVirtualSpace;
    static int lastInterferingVirtualSpace;
    static int numberVirtualSpaces;

    // Seconds of each space: entry 0 the cycle start, entry 1 the top dog's planned start.
    static Vector<int> systemTimeAtVirtualSpace;
    enum { NO_TIME = 0x7fffffff };

    // Back to the one space of "now" at the given time.
    static void reset(int now);
    // The time of a space, NO_TIME when none was set.
    static int timeAt(int space);
    static void setTimeAt(int space, int seconds);

    // The clock and the requirement parts belong to one planner at a time: a program may install
    // a check that every toucher holds the lock that serialises them (the negotiator's "Update
    // Queues", in its debug builds). who names the toucher.
    static void (*touchCheck)(const char *who);
    static void touched(const char *who) {
        if (touchCheck) touchCheck(who);
    }
};

#endif
