#include "fwork/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigHold.h"
#include "fwork/SharedChild.h"
#include "log/dprintf.h"
#include "security/ZvPenv.h"
#include "thread/Event.h"
#include "thread/ProcessMgr.h"
#include "thread/Thread.h"

namespace {
// The children being watched, by pid.
struct ProcessTable {
    std::mutex m;
    std::map<pid_t, Process *> live;
    // Reaped children whose endings a reaper is still delivering, and by which thread: a child's
    // waiter may see it done meanwhile, and its end waits for the delivery before it goes.
    std::map<const Process *, std::thread::id> delivering;
    std::condition_variable delivered;
    // Never destroyed: the signal thread and the timers still reap while exit runs the static
    // destructors.
    static ProcessTable &get() {
        static ProcessTable *t = new ProcessTable;
        return *t;
    }
};

struct InstallHandle {
    InstallHandle() { ProcessMgr::process_handle = &Process::handle; }
} g_install;

ProcessMgr &manager() {
    static ProcessMgr mgr;
    return mgr;
}
}  // namespace

Process::Process() : pid_(-1), wait_status_(-1), done_(false), exec_errno_(0), usage_{}, event_(nullptr) {}

Process::~Process() {
    ProcessTable &t = ProcessTable::get();
    std::unique_lock<std::mutex> g(t.m);
    for (;;) {
        auto it = t.delivering.find(this);
        if (it == t.delivering.end()) break;
        // Ended from its own delivery (terminated() may delete its process).
        if (it->second == std::this_thread::get_id()) {
            t.delivering.erase(it);
            break;
        }
        t.delivered.wait(g);
    }
    // Its number may be another child's by now (numbers come round again on a busy host): only its
    // own entry goes, or that child would never be reaped.
    auto it = pid_ > 0 ? t.live.find(pid_) : t.live.end();
    if (it != t.live.end() && it->second == this) t.live.erase(it);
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

namespace {
// What a child that cannot run its program writes on the report pipe.
struct ChildReport {
    int stage;  // 1: initialize failed, 2: exec failed
    int err;
};

void report_to_parent(int fd, int stage, int err) {
    ChildReport r{stage, err};
    ssize_t w;
    do {
        w = ::write(fd, &r, sizeof r);
    } while (w < 0 && errno == EINTR);
}
}  // namespace

struct Process::Program {
    const char *path;
    char *const *argv;
    const ZvPenv *user;  // set: run as this user, everything looked up before the fork
    char *const *envp;   // set: the program's environment
};

// What the child needs: the parent's own records, which it reads before its exec.
struct Process::ChildStart {
    Process *p;
    int *fds;
    const Program &prog;
    int report;
    bool shared;  // in the parent's memory
};

int Process::childMain(void *arg) {
    const ChildStart &c = *static_cast<const ChildStart *>(arg);
    // A program starts with every signal at its default and an empty mask, whatever the parent
    // caught, ignored or blocked: an ignored signal would survive the exec (a master started
    // under nohup or from a script would hand its tasks SIGHUP, SIGINT and SIGQUIT ignored). A
    // child in the parent's memory does this before any signal can reach it.
    SharedChild::defaultHandlers();
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    int out = c.report;
    if (out < 3) out = fcntl(out, F_DUPFD_CLOEXEC, 3);  // not on a standard descriptor's place
    if (c.fds) {
        // Move every source above the standard three first: one may sit at another's target
        // (a parent with closed standard descriptors gets pipes at 0 to 2), and one at its own
        // target would keep its close-on-exec flag.
        int from[3];
        for (int i = 0; i < 3; i++) from[i] = c.fds[i] >= 0 ? fcntl(c.fds[i], F_DUPFD_CLOEXEC, 3) : -1;
        for (int i = 0; i < 3; i++)
            if (from[i] >= 0) dup2(from[i], i);
    }
    errno = 0;
    if (c.p && c.p->initialize() != 0) {
        report_to_parent(out, 1, errno);
        _exit(127);
    }
    if (c.prog.user)
        c.prog.user->exec();
    else if (c.prog.envp)
        execve(c.prog.path, c.prog.argv, c.prog.envp);
    else
        execv(c.prog.path, c.prog.argv);
    report_to_parent(out, 2, errno);
    _exit(127);
}

namespace {
// Held shared from a child's fork until it is in the table (or reaped by its start): a sweep of
// adopted zombies, which takes it alone, would take such a child of ours for an adopted one.
// Never destroyed, as the table.
std::shared_mutex &g_starting = *new std::shared_mutex;
}  // namespace

Process::OwnChild::OwnChild() { g_starting.lock_shared(); }

Process::OwnChild::~OwnChild() { g_starting.unlock_shared(); }

int Process::start(Process *p, Event *ev, int *fds, const Program &prog) {
    manager().lock();  // the child-status handler is in place before the first child
    std::shared_lock<std::shared_mutex> starting(g_starting);
    int rep[2];
    if (pipe2(rep, O_CLOEXEC) != 0) {
        if (p) p->init_failure();
        return -1;
    }
    ChildStart c{p, fds, prog, rep[1], false};
    // A change of identity goes through the C library, which in a child sharing memory would act
    // on the parent's threads: such a child is a copy.
    c.shared = !prog.user && (!p || p->startsInSharedMemory());
    pid_t pid;
    if (c.shared) {
        pid = SharedChild::start(&Process::childMain, &c);
    } else {
        pid = fork();
        if (pid == 0) {
            close(rep[0]);
            childMain(&c);
        }
    }
    if (pid < 0) {
        int e = errno;
        close(rep[0]);
        close(rep[1]);
        if (p) p->init_failure();
        errno = e;
        return -1;
    }
    close(rep[1]);
    // The pipe ends with the exec (nothing read) or brings the child's reason.
    ChildReport r{0, 0};
    ssize_t n;
    do {
        n = ::read(rep[0], &r, sizeof r);
    } while (n < 0 && errno == EINTR);
    close(rep[0]);
    const char *what = prog.user ? prog.argv[0] : prog.path;
    if (n > 0) {
        // The child ends at once: reap it here, it never was one of ours to watch.
        int status = 0;
        struct rusage ru {};
        while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
        }
        starting.unlock();
        // A set-up that failed without saying why, or a report cut short, still fails the start.
        int err = n == static_cast<ssize_t>(sizeof r) && r.err ? r.err : ECANCELED;
        dprintfx(D_ALWAYS, 0, "Cannot start %s: %s in the child, errno = %d (%s)\n", what ? what : "",
                 r.stage == 1 ? "set-up failed" : "exec failed", err, strerror(err));
        if (p) {
            p->pid_ = pid;
            p->exec_errno_ = err;
            p->event_ = nullptr;
            {
                std::lock_guard<std::mutex> g(ProcessTable::get().m);
                p->reaped(status, &ru);
            }
            if (r.stage == 1)
                p->init_failure();
            else
                p->exec_failure();
        }
        errno = err;
        return -1;
    }
    if (p) {
        {
            std::lock_guard<std::mutex> g(ProcessTable::get().m);
            p->pid_ = pid;
            p->done_ = false;
            p->wait_status_ = -1;
            p->exec_errno_ = 0;
            p->event_ = ev;
            ProcessTable::get().live[pid] = p;
        }
        starting.unlock();
        // It may have ended before it was in the table, its signal already taken.
        handle(SIGCHLD);
    }
    dprintfx(D_PROC, 0, "Started child %d: %s\n", static_cast<int>(pid), what ? what : "");
    return static_cast<int>(pid);
}

int Process::spawnv(Process *p, Event *ev, int, int *fds, const char *path, char *const argv[]) {
    return start(p, ev, fds, Program{path, argv, nullptr, nullptr});
}

int Process::spawnve(Process *p, Event *ev, int, int *fds, const char *path, char *const argv[],
                     char *const envp[]) {
    return start(p, ev, fds, Program{path, argv, nullptr, envp});
}

int Process::spawnUser(Process *p, Event *ev, int *fds, const char *user, int flags, char *const env[],
                       char *const argv[]) {
    if (!user || !argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    // Looked up and built here: the child of a threaded process must not allocate. A failure is
    // still the child's to report, after its set-up, as before.
    ZvPenv penv;
    penv.prepare(user, flags, env, argv);
    return start(p, ev, fds, Program{argv[0], argv, &penv, nullptr});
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

int Process::open(Process *p, Event *ev, int *to_child, int *from_child, const char *path,
                  char *const argv[]) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if ((to_child && pipe2(in, O_CLOEXEC) != 0) || (from_child && pipe2(out, O_CLOEXEC) != 0)) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) close(fd);
        return -1;
    }
    int fds[3] = {in[0], out[1], -1};
    int pid = start(p, ev, fds, Program{path, argv, nullptr, nullptr});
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

void Process::reaped(int status, const struct rusage *ru) {
    wait_status_ = status;
    if (ru) usage_ = *ru;
    done_ = true;
}

namespace {
std::atomic<void (*)()> g_reaper{nullptr};
}

void Process::setReaper(void (*fn)()) { g_reaper.store(fn); }

std::vector<pid_t> Process::childPids() {
    std::vector<pid_t> out;
    std::lock_guard<std::mutex> g(ProcessTable::get().m);
    for (auto &e : ProcessTable::get().live) out.push_back(e.first);
    return out;
}

void Process::handle(int) {
    ConfigHold hold;  // what a reaped child's ending does reads the configuration
    if (void (*fn)() = g_reaper.load()) {
        fn();
        return;
    }
    reap();
}

namespace {
// The wait status of an ended child that is not yet reaped: 1 ended, 0 running, -1 no such child
// (reaped elsewhere), which the reaping pass settles.
int peekEnd(pid_t pid, int &ws) {
    siginfo_t si;
    memset(&si, 0, sizeof si);
    if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0) return -1;
    if (si.si_pid != pid) return 0;
    ws = si.si_code == CLD_EXITED   ? (si.si_status & 0xff) << 8
         : si.si_code == CLD_DUMPED ? (si.si_status & 0x7f) | 0x80
                                    : si.si_status & 0x7f;
    return 1;
}
}  // namespace

namespace {
std::atomic<bool> g_adopted{false};
}  // namespace

void Process::reapAdopted(bool on) { g_adopted.store(on); }

namespace {
// The children the kernel lists for the daemon's first thread, or false when it keeps no such list.
// An orphan is handed to the first live thread of its subreaper, which in a daemon is the first
// one: reading its list is cheap beside a walk of every process on the host, which a busy host
// made the larger part of a node's processor time per job.
bool ownChildren(std::vector<pid_t> &out) {
    std::string path = "/proc/self/task/" + std::to_string(getpid()) + "/children";
    FILE *f = fopen(path.c_str(), "re");
    if (!f) return false;
    long pid;
    while (fscanf(f, "%ld", &pid) == 1) out.push_back(static_cast<pid_t>(pid));
    fclose(f);
    return true;
}

// Every process id under /proc.
void allProcesses(std::vector<pid_t> &out) {
    DIR *d = opendir("/proc");
    if (!d) return;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (end && !*end && pid > 1) out.push_back(static_cast<pid_t>(pid));
    }
    closedir(d);
}

// What the sweep and the zombie reader take from a process's stat line.
struct ProcStat {
    char state = 0;
    int ppid = 0, pgrp = 0;
    // The directory's owner: the process's effective user even once it is a zombie (its files
    // then belong to root).
    bool owned = false;
    uid_t owner = 0;
    std::string fields;  // the line from the blank before its 3rd field
};

bool readStat(pid_t pid, ProcStat &out) {
    char path[64], buf[1024];
    snprintf(path, sizeof path, "/proc/%ld", static_cast<long>(pid));
    int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    struct stat st {};
    out.owned = fstat(dir, &st) == 0;
    out.owner = st.st_uid;
    int fd = ::openat(dir, "stat", O_RDONLY | O_CLOEXEC);
    ::close(dir);
    if (fd < 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    const char *rp = strrchr(buf, ')');
    if (!rp || sscanf(rp + 1, " %c %d %d", &out.state, &out.ppid, &out.pgrp) != 3) return false;
    out.fields = rp + 1;
    return true;
}
}  // namespace

void Process::sweepAdopted() {
    // Never destroyed, as the table: a reaper may sweep while exit runs.
    static std::mutex &m = *new std::mutex;
    // Zombie leaders first seen.
    static auto &leaders = *new std::map<pid_t, std::chrono::steady_clock::time_point>;
    static std::chrono::steady_clock::time_point last_walk;
    std::lock_guard<std::mutex> g(m);
    // A child being started is not in the table yet: the sweep waits for the next pass.
    std::unique_lock<std::shared_mutex> starts(g_starting, std::try_to_lock);
    if (!starts.owns_lock()) return;
    const pid_t self = getpid();
    const auto now = std::chrono::steady_clock::now();
    std::vector<pid_t> known = childPids();
    std::map<pid_t, std::chrono::steady_clock::time_point> seen;
    // The list may miss a child that ends while it is read, so the whole walk still runs every ten
    // seconds; between walks a miss waits for the next sweep or walk.
    std::vector<pid_t> candidates;
    if (now - last_walk >= std::chrono::seconds(10) || !ownChildren(candidates)) {
        candidates.clear();
        allProcesses(candidates);
        last_walk = now;
    }
    std::sort(known.begin(), known.end());
    for (pid_t pid : candidates) {
        // The children it started are reaped by the table: their stat is not read.
        if (pid <= 1 || std::binary_search(known.begin(), known.end(), pid)) continue;
        ProcStat ps;
        if (!readStat(pid, ps) || ps.state != 'Z' || ps.ppid != self) continue;
        // Only a task's leader is left a while: tasks never run as root, while a starter or a
        // daemon's helper taken in here does, and whoever waits for those learns of them by
        // their going.
        if (ps.pgrp == pid && ps.owned && ps.owner != 0) {
            auto it = leaders.find(pid);
            auto first = it == leaders.end() ? now : it->second;
            if (now - first < std::chrono::seconds(10)) {
                seen[pid] = first;
                continue;
            }
        }
        while (waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
        }
    }
    leaders.swap(seen);
}

bool Process::zombieExit(pid_t pid, int &ws, uid_t *owner) {
    ProcStat ps;
    if (!readStat(pid, ps) || !ps.owned || ps.state != 'Z' || ps.pgrp != pid) return false;
    // The exit code is the 52nd field; p moves from the blank before the 3rd to the one before it.
    const char *p = ps.fields.c_str();
    for (int field = 3; field < 52 && p; field++) p = strchr(p + 1, ' ');
    if (!p) return false;
    char *end = nullptr;
    long v = strtol(p + 1, &end, 10);
    if (end == p + 1) return false;
    ws = static_cast<int>(v);
    if (owner) *owner = ps.owner;
    return true;
}

void Process::reap() {
    // Children that keep their end first hear of it outside the table's lock.
    for (bool again = true; again;) {
        again = false;
        std::vector<std::pair<Process *, pid_t>> peek;
        {
            std::lock_guard<std::mutex> g(ProcessTable::get().m);
            for (auto &e : ProcessTable::get().live)
                if (e.second->wantsEndBeforeReap() && !e.second->end_seen_)
                    peek.push_back({e.second, e.first});
        }
        for (auto &e : peek) {
            int ws = 0;
            if (peekEnd(e.second, ws) != 1) continue;
            e.first->ending(ws);
            e.first->end_seen_ = true;
        }
        reapOnce(again);
    }
    if (g_adopted.load()) sweepAdopted();
}

void Process::reapOnce(bool &again) {
    std::vector<Process *> ended;
    {
        std::lock_guard<std::mutex> g(ProcessTable::get().m);
        auto &live = ProcessTable::get().live;
        for (auto it = live.begin(); it != live.end();) {
            int status = 0;
            struct rusage ru {};
            int ws = 0;
            if (it->second->wantsEndBeforeReap() && !it->second->end_seen_) {
                // Ended since it was looked at: its end is heard of first, on the next turn.
                int peeked = peekEnd(it->first, ws);
                if (peeked == 1) again = true;
                if (peeked >= 0) {
                    ++it;
                    continue;
                }
            }
            pid_t r = wait4(it->first, &status, WNOHANG, &ru);
            if (r == it->first || (r < 0 && errno == ECHILD)) {
                it->second->reaped(r == it->first ? status : -1, r == it->first ? &ru : nullptr);
                ended.push_back(it->second);
                ProcessTable::get().delivering[it->second] = std::this_thread::get_id();
                it = live.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Process *p : ended) {
        dprintfx(D_PROC, 0, "Child %d ended, status %d\n", static_cast<int>(p->pid_), p->wait_status_);
        Event *ev = p->event_;
        int st = p->wait_status_;
        p->terminated();
        if (ev) ev->do_post(st);
        ProcessTable &t = ProcessTable::get();
        std::lock_guard<std::mutex> g(t.m);
        auto it = t.delivering.find(p);
        if (it != t.delivering.end() && it->second == std::this_thread::get_id()) t.delivering.erase(it);
        t.delivered.notify_all();
    }
}

int Process::wait() {
    if (pid_ <= 0) return -1;
    // The run lock is given up while the child runs and taken back before the answer; a short
    // child is seen soon after its end, a long one is looked at every 10 ms.
    bool had = Thread::hasControl();
    useconds_t pause = 250;
    while (!done()) {
        reap();
        if (done()) break;
        Thread::loseControl();
        usleep(pause);
        pause = pause < 5000 ? pause * 2 : 10000;
    }
    {
        // Another thread may have reaped it: its ending is delivered before the waiter goes on
        // (and may end the child's object).
        ProcessTable &t = ProcessTable::get();
        std::unique_lock<std::mutex> g(t.m);
        t.delivered.wait(g, [&] {
            auto it = t.delivering.find(this);
            return it == t.delivering.end() || it->second == std::this_thread::get_id();
        });
    }
    if (had) Thread::gainControl();
    return wait_status_;
}

bool Process::waitUntil(std::chrono::steady_clock::time_point deadline) {
    bool had = Thread::hasControl();
    useconds_t pause = 250;
    bool ended;
    while (!(ended = done()) && std::chrono::steady_clock::now() < deadline) {
        reap();
        if ((ended = done())) break;
        Thread::loseControl();
        usleep(pause);
        pause = pause < 5000 ? pause * 2 : 10000;
    }
    if (had) Thread::gainControl();
    return ended;
}

int Process::kill(int sig) {
    if (pid_ <= 0 || done()) return -1;
    return ::kill(pid_, sig);
}
