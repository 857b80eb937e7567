#include "fwork/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <map>
#include <mutex>
#include <vector>

#include "log/dprintf.h"
#include "thread/Event.h"
#include "thread/ProcessMgr.h"
#include "thread/Thread.h"

struct ProcessTable {
    std::mutex m;
    std::map<pid_t, Process *> live;
    static ProcessTable &get() {
        static ProcessTable t;
        return t;
    }
};

namespace {
struct InstallHandle {
    InstallHandle() { ProcessMgr::process_handle = &Process::handle; }
} g_install;

ProcessMgr &manager() {
    static ProcessMgr mgr;
    return mgr;
}
}  // namespace

Process::Process() : pid_(-1), wait_status_(-1), done_(false), event_(nullptr) {}

Process::~Process() {
    std::lock_guard<std::mutex> g(ProcessTable::get().m);
    if (pid_ > 0) ProcessTable::get().live.erase(pid_);
}

bool Process::done() const {
    std::lock_guard<std::mutex> g(ProcessTable::get().m);
    return done_;
}

int Process::exitStatus() const {
    if (WIFEXITED(wait_status_)) return WEXITSTATUS(wait_status_);
    if (WIFSIGNALED(wait_status_)) return 128 + WTERMSIG(wait_status_);
    return -1;
}

int Process::start(Process *p, Event *ev, int *fds, const char *path, char *const argv[]) {
    manager().lock();  // the child-status handler is in place before the first child
    std::lock_guard<std::mutex> g(ProcessTable::get().m);
    pid_t pid = fork();
    if (pid < 0) {
        if (p) p->init_failure();
        return -1;
    }
    if (pid == 0) {
        // Child: signals blocked by the framework must not stay blocked in the program.
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        signal(SIGPIPE, SIG_DFL);
        if (fds) {
            // Move every source above the standard three first: one may sit at another's target
            // (a parent with closed standard descriptors gets pipes at 0 to 2), and one at its own
            // target would keep its close-on-exec flag.
            int from[3];
            for (int i = 0; i < 3; i++) from[i] = fds[i] >= 0 ? fcntl(fds[i], F_DUPFD_CLOEXEC, 3) : -1;
            for (int i = 0; i < 3; i++)
                if (from[i] >= 0) dup2(from[i], i);
        }
        if (p && p->initialize() != 0) _exit(127);
        execv(path, argv);
        _exit(127);
    }
    if (p) {
        p->pid_ = pid;
        p->done_ = false;
        p->wait_status_ = -1;
        p->event_ = ev;
        ProcessTable::get().live[pid] = p;
    }
    dprintfx(D_PROC, 0, "Started child %d: %s\n", static_cast<int>(pid), path);
    return static_cast<int>(pid);
}

int Process::spawnv(Process *p, Event *ev, int, int *fds, const char *path, char *const argv[]) {
    return start(p, ev, fds, path, argv);
}

int Process::spawnl(Process *p, Event *ev, int flags, int *fds, const char *path, ...) {
    std::vector<char *> args;
    va_list ap;
    va_start(ap, path);
    for (;;) {
        char *a = va_arg(ap, char *);
        args.push_back(a);
        if (!a) break;
    }
    va_end(ap);
    return spawnv(p, ev, flags, fds, path, args.data());
}

int Process::open(Process *p, Event *ev, int *to_child, int *from_child, const char *path, char *const argv[]) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if ((to_child && pipe2(in, O_CLOEXEC) != 0) || (from_child && pipe2(out, O_CLOEXEC) != 0)) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) close(fd);
        return -1;
    }
    int fds[3] = {in[0], out[1], -1};
    int pid = start(p, ev, fds, path, argv);
    if (in[0] >= 0) close(in[0]);
    if (out[1] >= 0) close(out[1]);
    if (pid < 0) {
        if (in[1] >= 0) close(in[1]);
        if (out[0] >= 0) close(out[0]);
        return -1;
    }
    if (to_child) *to_child = in[1];
    if (from_child) *from_child = out[0];
    return pid;
}

void Process::reaped(int status) {
    wait_status_ = status;
    done_ = true;
}

void Process::handle(int) {
    std::vector<Process *> ended;
    {
        std::lock_guard<std::mutex> g(ProcessTable::get().m);
        auto &live = ProcessTable::get().live;
        for (auto it = live.begin(); it != live.end();) {
            int status = 0;
            pid_t r = waitpid(it->first, &status, WNOHANG);
            if (r == it->first || (r < 0 && errno == ECHILD)) {
                it->second->reaped(r == it->first ? status : -1);
                ended.push_back(it->second);
                it = live.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Process *p : ended) {
        dprintfx(D_PROC, 0, "Child %d ended, status %d\n", static_cast<int>(p->pid_), p->wait_status_);
        if (WIFEXITED(p->wait_status_) && WEXITSTATUS(p->wait_status_) == 127) p->exec_failure();
        Event *ev = p->event_;
        int st = p->wait_status_;
        p->terminated();
        if (ev) ev->do_post(st);
    }
}

int Process::wait() {
    if (pid_ <= 0) return -1;
    while (!done()) {
        handle(SIGCHLD);
        if (done()) break;
        Thread::loseControl();
        usleep(10000);
    }
    return wait_status_;
}

int Process::kill(int sig) {
    if (pid_ <= 0 || done()) return -1;
    return ::kill(pid_, sig);
}
