#include "fwork/MainDispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "fwork/Process.h"
#include "fwork/TransListener.h"
#include "log/dprintf.h"
#include "stream/FileDesc.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"

std::atomic<MainDispatcher *> MainDispatcher::current_{nullptr};

namespace {
// A driven clock moves without waking poll: look at it this often then.
const long long DRIVEN_POLL_MS = 10;
// Held by each call the signal thread (or a reaper) makes into the dispatcher in force, and by a
// dispatcher's end while it goes out of force: once it has gone, no such call is inside it. Never
// destroyed: the signal thread still runs while exit runs the static destructors.
std::mutex &g_calls = *new std::mutex;
}  // namespace

MainDispatcher::MainDispatcher() : stop_(false) {
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
    current_.store(this);
    FileDesc::register_hook = &MainDispatcher::register_fd;
}

MainDispatcher::~MainDispatcher() {
    MainDispatcher *me = this;
    bool in_force;
    {
        // Also when another one is in force now: a call may have reached this one before.
        std::lock_guard<std::mutex> g(g_calls);
        in_force = current_.compare_exchange_strong(me, nullptr);
    }
    if (in_force) {
        if (children_) Process::setReaper(nullptr);
        for (auto &s : signals_) Thread::register_signal_handler(s.first, nullptr);
    }
    if (pipe_[0] >= 0) close(pipe_[0]);
    if (pipe_[1] >= 0) close(pipe_[1]);
}

int MainDispatcher::registerFd(int fd, short events, FdCallback cb) {
    if (fd < 0 || !cb) return -1;
    fds_[fd] = std::make_pair(events, std::move(cb));
    return 0;
}

void MainDispatcher::unregisterFd(int fd) { fds_.erase(fd); }

int MainDispatcher::register_fd(int fd, void (*cb)(void *), void *arg) {
    MainDispatcher *d = current_.load();
    if (!d || !cb) return -1;
    return d->registerFd(fd, POLLIN, [d, cb, arg](int f, short) {
        d->unregisterFd(f);  // before the call: the callback may register again
        cb(arg);
    });
}

int MainDispatcher::addTimer(long long ms, Callback cb) {
    int id = next_timer_++;
    long long due = ZvClock::milliseconds() + (ms > 0 ? ms : 0);
    timers_[id] = Timer{due, std::move(cb)};
    due_.emplace(due, id);
    return id;
}

void MainDispatcher::cancelTimer(int id) { timers_.erase(id); }

int MainDispatcher::addListener(TransListener *l) {
    if (!l || l->fd() < 0) return -1;
    return registerFd(l->fd(), POLLIN, [l](int, short) { l->serveOne(); });
}

int MainDispatcher::handleSignal(int sig, std::function<void(int)> cb) {
    if (Thread::register_signal_handler(sig, &MainDispatcher::onSignal) != 0) return -1;
    signals_[sig] = std::move(cb);
    return 0;
}

void MainDispatcher::takeChildren() {
    children_ = true;
    Process::setReaper(&MainDispatcher::onChild);
}

void MainDispatcher::post(Callback cb) {
    {
        std::lock_guard<std::mutex> g(m_);
        posted_.push_back(std::move(cb));
    }
    wake();
}

void MainDispatcher::onSignal(int sig) {
    if (sig <= 0 || sig >= NSIG) return;
    std::lock_guard<std::mutex> g(g_calls);
    MainDispatcher *d = current_.load();
    if (!d) return;
    d->signals_pending_[sig].fetch_add(1);
    d->wake();
}

void MainDispatcher::onChild() {
    {
        std::lock_guard<std::mutex> g(g_calls);
        if (MainDispatcher *d = current_.load()) {
            {
                std::lock_guard<std::mutex> p(d->m_);
                d->child_pending_ = true;
            }
            d->wake();
            return;
        }
    }
    Process::reap();  // outside the lock: what a child's end runs may end a dispatcher
}

void MainDispatcher::wake() {
    char c = 1;
    if (pipe_[1] >= 0) {
        ssize_t w = write(pipe_[1], &c, 1);  // a full pipe is a wake-up already pending
        (void)w;
    }
}

void MainDispatcher::stop() {
    stop_.store(true);
    wake();
}

int MainDispatcher::run() {
    stop_.store(false);
    while (!stop_.load()) {
        Thread::nextTurn();  // each turn reads the configuration in force
        runOnce(-1);
    }
    return 0;
}

int MainDispatcher::runPosted() {
    std::vector<Callback> cbs;
    bool child;
    {
        std::lock_guard<std::mutex> g(m_);
        cbs.swap(posted_);
        child = child_pending_;
        child_pending_ = false;
    }
    int n = 0;
    for (int s = 1; s < NSIG; s++) {
        if (signals_pending_[s].load() == 0) continue;
        unsigned times = signals_pending_[s].exchange(0);
        auto it = signals_.find(s);
        if (it == signals_.end()) continue;
        std::function<void(int)> cb = it->second;
        for (unsigned i = 0; i < times; i++) cb(s);
        n += static_cast<int>(times);
    }
    if (child) {
        Process::reap();
        n++;
    }
    for (Callback &cb : cbs) {
        cb();
        n++;
    }
    return n;
}

int MainDispatcher::runDue() {
    int n = 0;
    long long now = ZvClock::milliseconds();
    while (!due_.empty() && due_.begin()->first <= now) {
        int id = due_.begin()->second;
        long long due = due_.begin()->first;
        due_.erase(due_.begin());
        auto it = timers_.find(id);
        if (it == timers_.end() || it->second.due_ms != due) continue;  // cancelled
        Callback cb = std::move(it->second.cb);
        timers_.erase(it);
        cb();
        n++;
    }
    return n;
}

int MainDispatcher::runOnce(long long wait_ms) {
    int n = runDue();
    if (n > 0) wait_ms = 0;
    long long wait = wait_ms;
    while (!due_.empty() && timers_.find(due_.begin()->second) == timers_.end()) due_.erase(due_.begin());
    if (!due_.empty()) {
        long long left = due_.begin()->first - ZvClock::milliseconds();
        if (left < 0) left = 0;
        if (wait < 0 || left < wait) wait = left;
    }
    if (ZvClock::driven() && (wait < 0 || wait > DRIVEN_POLL_MS)) wait = DRIVEN_POLL_MS;
    std::vector<struct pollfd> p;
    p.push_back(pollfd{pipe_[0], POLLIN, 0});
    for (auto &f : fds_) p.push_back(pollfd{f.first, f.second.first, 0});
    int rc = poll(p.data(), static_cast<nfds_t>(p.size()), wait < 0 ? -1 : static_cast<int>(wait));
    if (rc < 0 && errno != EINTR) {
        dprintfx(D_ALWAYS, 0, "MainDispatcher: poll failed, errno = %d\n", errno);
        return n;
    }
    if (rc > 0) {
        if (p[0].revents) {
            char buf[64];
            while (read(pipe_[0], buf, sizeof buf) > 0) {
            }
        }
        for (size_t i = 1; i < p.size(); i++) {
            if (!p[i].revents) continue;
            // Looked up again: an earlier callback of this round may have removed it.
            auto it = fds_.find(p[i].fd);
            if (it == fds_.end()) continue;
            FdCallback cb = it->second.second;
            cb(p[i].fd, p[i].revents);
            n++;
        }
    }
    n += runPosted();
    n += runDue();
    return n;
}
