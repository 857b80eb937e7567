// A child process. The child runs initialize() between fork and exec; the parent learns of its end
// through terminated() and the event given at the start, once the child is reaped. Reaping is done
// when the child-status signal arrives (through the process framework's signal thread) and, as a
// safety net, by wait(). A child that cannot run its program tells the parent why through a pipe
// that the exec closes, so a start answers -1 for it rather than a pid that only ends.
#ifndef ZV_FWORK_PROCESS_H
#define ZV_FWORK_PROCESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <vector>

#include "text/zvstring.h"

class Event;

class Process {
public:
    Process();
    virtual ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Child side, after fork and before exec; a non-zero answer ends the child with status 127
    // (errno, when set, is what the parent is told).
    virtual int initialize() { return 0; }
    // True when initialize keeps to plain system calls and writes no memory of the process: the
    // child then shares the parent's memory until its exec instead of copying it (started without
    // a user identity only).
    virtual bool startsInSharedMemory() const { return false; }
    // Parent side: the child could not be made or its initialize failed; or it could not run its
    // program. The start then answers -1 with errno and execErrno() set to the child's reason.
    virtual void init_failure() {}
    virtual void exec_failure() {}
    // Parent side, once the child has been reaped.
    virtual void terminated() {}
    // Parent side, for a child that wants it: its wait status while it is still a zombie, before it
    // is reaped, so that what must outlive this process can be kept first.
    virtual bool wantsEndBeforeReap() const { return false; }
    virtual void ending(int /*wait_status*/) {}

    // Starts path with the argument list (ending with a null pointer). fds: the child's standard
    // input, output and error (-1 keeps the parent's); may be null. The event (may be null) is
    // posted with the wait status when the child ends. Answers the child's pid, or -1.
    static int spawnl(Process *p, Event *ev, int flags, int *fds, const char *path, ...);
    static int spawnv(Process *p, Event *ev, int flags, int *fds, const char *path, char *const argv[]);
    // The same with the child's environment (null: the parent's).
    static int spawnve(Process *p, Event *ev, int flags, int *fds, const char *path, char *const argv[],
                       char *const envp[]);
    // Starts path connected by pipes: *to_child writes its standard input, *from_child reads its
    // standard output. Answers the pid, or -1.
    static int open(Process *p, Event *ev, int *to_child, int *from_child, const char *path,
                    char *const argv[]);
    // Starts argv as user in the user's login environment (zvsetpenv with flags and env) after
    // the child side of p has run. Answers the pid, or -1.
    static int spawnUser(Process *p, Event *ev, int *fds, const char *user, int flags, char *const env[],
                         char *const argv[]);

    // Reaps every child of ours that has ended (what the child-status signal runs), or, while a
    // reaper is set, only calls it: a single-threaded program reaps on its main thread (reap).
    static void handle(int sig);
    static void reap();
    // For a child subreaper: every reap also takes the zombies of processes it adopted (children
    // it never started). A group leader among them is left a while first, for whoever wants to
    // learn its end (waitid with WNOWAIT) to do so.
    static void reapAdopted(bool on);
    static void setReaper(void (*fn)());
    // While one lives, the sweep of adopted zombies waits: code that forks a child of its own and
    // waits for it holds one from before the fork until the wait.
    class OwnChild {
    public:
        OwnChild();
        ~OwnChild();
        OwnChild(const OwnChild &) = delete;
        OwnChild &operator=(const OwnChild &) = delete;
    };
    // The wait status of pid when it is a zombie that leads its process group, read from /proc
    // (any parent's, for a caller with the right to trace it), and its owner; false otherwise.
    static bool zombieExit(pid_t pid, int &ws, uid_t *owner = nullptr);
    // The process ids of the children being watched.
    static std::vector<pid_t> childPids();
    // Waits until this child has been reaped; answers its wait status (-1 when never started).
    int wait();
    // Waits, as wait() does, but only until the deadline; answers whether the child was reaped.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    int kill(int sig);

    pid_t pid() const { return pid_; }
    bool done() const;
    int waitStatus() const { return wait_status_; }
    int exitStatus() const;  // exit code, or 128 + signal
    // The reason the child gave for not running its program (0: none).
    int execErrno() const { return exec_errno_; }
    // The resources the child and its reaped children used, known once it is reaped.
    const struct rusage &usage() const { return usage_; }

private:
    struct Program;
    struct ChildStart;
    static int start(Process *p, Event *ev, int *fds, const Program &prog);
    // One pass of reap; again is set when a child that keeps its end first ended meanwhile.
    static void reapOnce(bool &again);
    static void sweepAdopted();
    static int childMain(void *arg);
    void reaped(int status, const struct rusage *ru);

    pid_t pid_;
    int wait_status_;
    bool done_;
    bool end_seen_ = false;  // ending() was called
    int exec_errno_;
    struct rusage usage_;
    Event *event_;
};

#endif
