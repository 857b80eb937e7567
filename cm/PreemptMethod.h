// The preempt methods of the API library (0 suspend, 1 vacate, 2 remove, 3 system hold, 4 user
// hold) and what each does to a running step: suspend preempts it, the others terminate it with a
// mode of cmStep::terminate (0 remove, 1 vacate, 2 vacate and user hold, 3 vacate and system hold).
#ifndef ZV_CM_PREEMPTMETHOD_H
#define ZV_CM_PREEMPTMETHOD_H

namespace preemptMethod {

enum { SUSPEND = 0, VACATE = 1, REMOVE = 2, SYSTEM_HOLD = 3, USER_HOLD = 4 };

// cmStep::terminate's mode for method m; -1 for suspend and for a code that names no method.
inline int terminateMode(int m) {
    static const int modes[] = {-1, 1, 0, 3, 2};
    return m >= 0 && m <= 4 ? modes[m] : -1;
}

}  // namespace preemptMethod

#endif
