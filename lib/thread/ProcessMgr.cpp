#include "thread/ProcessMgr.h"

#include <csignal>

#include "thread/Thread.h"

ProcessMgr::Handler ProcessMgr::process_handle = nullptr;

ProcessMgr::~ProcessMgr() = default;

void ProcessMgr::child_signal(int sig) {
    Handler h = process_handle;
    if (h) h(sig);
}

void ProcessMgr::init() {
    // Children may be started from several threads at once: the handler is in place before any
    // of them goes on.
    std::call_once(once_, [] { Thread::register_signal_handler(SIGCHLD, &ProcessMgr::child_signal); });
    initialized_ = true;
}

int ProcessMgr::spawn(Process *) { return -1; }

int ProcessMgr::fork(Process *) { return -1; }

int ProcessMgr::post(Process *) { return -1; }
