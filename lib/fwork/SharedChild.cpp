#include "fwork/SharedChild.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace {
// Deep enough for a walk of 512 directory levels.
const size_t STACK_SIZE = 1 << 20;
}  // namespace

pid_t SharedChild::start(int (*fn)(void *), void *arg) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The address sanitizer's run time cannot follow a child on a stack of its own, and the thread
    // sanitizer's takes any clone for a fork: its child-side bookkeeping (other threads marked
    // gone, "forked with threads" set) would run in our memory and be the parent's. A copy then.
    pid_t pid = fork();
    if (pid == 0) _exit(fn(arg));
    int e = errno;
#else
    void *stack = mmap(nullptr, STACK_SIZE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    pid_t pid = -1;
    int e = errno;
    if (stack != MAP_FAILED) {
        pid = clone(fn, static_cast<char *>(stack) + STACK_SIZE, CLONE_VM | CLONE_VFORK | SIGCHLD, arg);
        e = errno;
        // The child has exec'd or ended: its stack is free.
        munmap(stack, STACK_SIZE);
    }
#endif
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return pid;
}

void SharedChild::defaultHandlers() {
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) != 0) continue;
        if (sa.sa_handler == SIG_DFL) continue;
        signal(sig, SIG_DFL);
    }
}
