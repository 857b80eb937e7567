// The number of malloc arenas a threaded daemon keeps.
//
// glibc gives threads that allocate at the same time arenas of their own, up to eight for each
// core, and an arena keeps the pages it has once touched. A daemon that serves each connection on
// a thread of its own (a hundred nodes reporting every second) spreads its small, short-lived
// allocations over a hundred arenas whose resident pages then only grow, by megabytes over an
// hour while the heap in use stays the same. A few arenas serve such threads as well.
#ifndef ZV_THREAD_MALLOCARENAS_H
#define ZV_THREAD_MALLOCARENAS_H

namespace MallocArenas {

// The arenas beside the main one.
const int LIMIT = 4;

// Caps the process's arenas at LIMIT unless MALLOC_ARENA_MAX in the environment names a number
// of its own. Called before the daemon's threads start; arenas made before stay.
void limit();

// The arenas the process has, the main one included; -1 when they cannot be counted.
int count();

}  // namespace MallocArenas

#endif
