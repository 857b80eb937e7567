// The bodies that Thread::start began and that have not yet ended, by name: what a process still
// runs that it started for a piece of work (idle pooled threads are not counted).
#ifndef ZV_THREAD_THREADCENSUS_H
#define ZV_THREAD_THREADCENSUS_H

#include <string>
#include <vector>

// One name per body still running (a waiting body runs too: its body has not ended).
std::vector<std::string> thread_active_names();

#endif
