// The end of the negotiator for a broken invariant of its own queues: the message with the source
// position the caller gives, logged, and the process ends.
#ifndef ZV_CM_QUEUEFAULT_H
#define ZV_CM_QUEUEFAULT_H

#include "log/zvexcept.h"
#include "text/zvstring.h"

[[noreturn]] inline void queueFault(const char *file, int line, const string &msg) {
    _zvexcept_File = file;
    _zvexcept_Line = line;
    _zvexcept_Exit = 1;
    zvexcept("%s", msg.c_str());
}

#endif
