// A child that runs in the parent's memory until it execs or ends: no copy of the page tables,
// which for a daemon with many threads and mappings costs more than the child's whole work, and
// no copy-on-write faults in the parent's threads afterwards. The calling thread waits until the
// child has exec'd or ended; the other threads go on. The child starts with every signal blocked,
// has its own descriptor table and its own credentials, and keeps to plain system calls: what it
// writes in memory, the parent sees.
#ifndef ZV_FWORK_SHAREDCHILD_H
#define ZV_FWORK_SHAREDCHILD_H

#include <sys/types.h>

namespace SharedChild {
// Runs fn(arg) in the child, whose exit status is fn's answer unless fn execs. Answers the
// child's pid, or -1 with errno.
pid_t start(int (*fn)(void *), void *arg);
// In the child, before it lets a signal through: every caught or ignored signal back to its
// default, so no handler of the parent runs on the parent's memory and a program never inherits
// what its parent chose to ignore.
void defaultHandlers();
}  // namespace SharedChild

#endif
