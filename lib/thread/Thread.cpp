#include "thread/Thread.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "log/dprintf.h"
#include "thread/WorkHold.h"

namespace {

const char *const START_SIGNATURE =
    "static int Thread::start(ThreadAttrs&, void (*)(void*), void*, int, char*)";

std::mutex g_run;  // the process-wide run lock
thread_local bool t_has_control = false;
thread_local Thread *t_current = nullptr;

std::atomic<int> g_next_index{1};
std::atomic<int> g_active{0};

// The bodies not yet ended, by thread name. Never destroyed: a body may end while exit runs.
std::mutex g_names_m;
std::map<std::string, int> &g_active_names = *new std::map<std::string, int>;
void countActive(const char *name, int by) {
    std::lock_guard<std::mutex> g(g_names_m);
    int &n = g_active_names[name ? name : ""];
    n += by;
    if (n == 0) g_active_names.erase(name ? name : "");
}

std::mutex g_sync_m;
// Never destroyed: a thread that has just begun may still notify while exit runs the destructors.
std::condition_variable &g_sync_cv = *new std::condition_variable;
unsigned long g_started = 0;  // threads created
unsigned long g_begun = 0;    // threads that have reached their body

std::atomic<Thread::SignalHandler> g_handlers[NSIG];

pthread_t g_main_thread = pthread_self();

}  // namespace

struct Thread::StartBlock {
    Thread *thread;
    Thread::Body body;
    Thread::Body2 body2;
    void *arg;
    void *arg2;
    std::function<void()> fn;
    bool kept = false;  // its thread waits for more bodies after this one
};

ThreadAttrs Thread::default_attrs;

namespace {
class OriginThread : public Thread {
public:
    OriginThread() : Thread(0, "main", 0) {}
};
OriginThread g_origin;
}  // namespace

Thread *Thread::origin_thread = &g_origin;

Thread::Thread(int index, const char *name, int flags)
    : index_(index), name_(name ? name : ""), flags_(flags) {}

Thread::~Thread() = default;

namespace {
// A thread whose body has ended waits a while for the next one: a connection or a start then
// costs no thread creation. Only threads of the default stack size are kept.
struct Worker {
    std::mutex m;
    std::condition_variable cv;
    void *next = nullptr;
};
// Never destroyed: a worker may wake from its wait while the process exits.
std::mutex &g_idle_m = *new std::mutex;
std::vector<Worker *> &g_idle = *new std::vector<Worker *>;  // the most recently idle last
const size_t MAX_IDLE = 64;
const int IDLE_SECONDS = 30;

// Takes an idle worker for block; false when none waits.
bool handToIdle(void *block) {
    Worker *w;
    {
        std::lock_guard<std::mutex> g(g_idle_m);
        if (g_idle.empty()) return false;
        w = g_idle.back();
        g_idle.pop_back();
    }
    {
        std::lock_guard<std::mutex> g(w->m);
        w->next = block;
    }
    w->cv.notify_one();
    return true;
}

// The worker's wait for its next body: null when it is to end.
void *nextBody(Worker *w) {
    {
        std::lock_guard<std::mutex> g(g_idle_m);
        if (g_idle.size() >= MAX_IDLE) return nullptr;
        g_idle.push_back(w);
    }
    std::unique_lock<std::mutex> lk(w->m);
    if (w->cv.wait_for(lk, std::chrono::seconds(IDLE_SECONDS), [w] { return w->next != nullptr; })) {
        void *b = w->next;
        w->next = nullptr;
        return b;
    }
    lk.unlock();
    {
        std::lock_guard<std::mutex> g(g_idle_m);
        for (auto it = g_idle.begin(); it != g_idle.end(); ++it)
            if (*it == w) {
                g_idle.erase(it);
                return nullptr;
            }
    }
    // Taken off the list meanwhile: its body is on the way.
    lk.lock();
    w->cv.wait(lk, [w] { return w->next != nullptr; });
    void *b = w->next;
    w->next = nullptr;
    return b;
}
}  // namespace

void Thread::runBody(StartBlock *block) {
    t_current = block->thread;
    char shortname[16];  // the system keeps 15 characters of a thread's name
    std::strncpy(shortname, block->thread->name(), sizeof shortname - 1);
    shortname[sizeof shortname - 1] = '\0';
    pthread_setname_np(pthread_self(), shortname);
    {
        std::lock_guard<std::mutex> lk(g_sync_m);
        ++g_begun;
    }
    g_sync_cv.notify_all();
    {
        WorkHold hold;
        if (block->body)
            block->body(block->arg);
        else if (block->body2)
            block->body2(block->arg, block->arg2);
        else
            block->fn();
    }
    loseControl();
    t_current = nullptr;
    countActive(block->thread->name(), -1);
    delete block->thread;
    delete block;
    g_active.fetch_sub(1);
}

void *Thread::trampoline(void *p) {
    StartBlock *block = static_cast<StartBlock *>(p);
    bool kept = block->kept;
    runBody(block);
    if (!kept) return nullptr;
    Worker *w = new Worker;
    while (StartBlock *next = static_cast<StartBlock *>(nextBody(w))) runBody(next);
    delete w;
    return nullptr;
}

int Thread::do_start(ThreadAttrs &attrs, StartBlock *block) {
    pthread_attr_t pa;
    pthread_attr_init(&pa);
    pthread_attr_setdetachstate(&pa, PTHREAD_CREATE_DETACHED);
    if (attrs.stacksize > 0) pthread_attr_setstacksize(&pa, attrs.stacksize);
    int index = block->thread->index_;
    g_active.fetch_add(1);
    countActive(block->thread->name(), 1);
    {
        std::lock_guard<std::mutex> lk(g_sync_m);
        ++g_started;
    }
    // An idle worker of the default stack size takes it; otherwise a new thread, which is kept
    // for later bodies when it has that size.
    if (attrs.stacksize == 0 && handToIdle(block)) {
        pthread_attr_destroy(&pa);
        dprintfx(D_THREAD, 0, "%s: Reused an idle thread, running thread count = %d\n", START_SIGNATURE,
                 active_thread_count());
        return index;
    }
    block->kept = attrs.stacksize == 0;
    pthread_t tid;
    int rc = pthread_create(&tid, &pa, trampoline, block);
    pthread_attr_destroy(&pa);
    if (rc != 0) {
        {
            std::lock_guard<std::mutex> lk(g_sync_m);
            --g_started;
        }
        g_sync_cv.notify_all();
        g_active.fetch_sub(1);
        countActive(block->thread->name(), -1);
        delete block->thread;
        delete block;
        dprintfx(D_ALWAYS, 0, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n",
                 START_SIGNATURE, active_thread_count(), strerror(rc));
        return -rc;
    }
    dprintfx(D_THREAD, 0, "%s: Allocated new thread, running thread count = %d\n", START_SIGNATURE,
             active_thread_count());
    return index;
}

int Thread::start(ThreadAttrs &attrs, Body body, void *arg, int flags, const char *name) {
    if (!body) return START_REFUSED;
    Thread *t = new Thread(g_next_index.fetch_add(1), name, flags);
    return do_start(attrs, new StartBlock{t, body, nullptr, arg, nullptr, {}});
}

int Thread::start(ThreadAttrs &attrs, Body2 body, void *arg, void *arg2, int flags, const char *name) {
    if (!body) return START_REFUSED;
    Thread *t = new Thread(g_next_index.fetch_add(1), name, flags);
    return do_start(attrs, new StartBlock{t, nullptr, body, arg, arg2, {}});
}

int Thread::start(std::function<void()> body, const char *name, int flags) {
    if (!body) return START_REFUSED;
    Thread *t = new Thread(g_next_index.fetch_add(1), name, flags);
    return do_start(default_attrs, new StartBlock{t, nullptr, nullptr, nullptr, nullptr, std::move(body)});
}

void Thread::nextTurn() { WorkHold::renew(); }

int Thread::active_thread_count() { return g_active.load(); }

std::vector<std::string> Thread::active_names() {
    std::lock_guard<std::mutex> g(g_names_m);
    std::vector<std::string> out;
    for (const auto &e : g_active_names) out.insert(out.end(), static_cast<size_t>(e.second), e.first);
    return out;
}

int Thread::idle_thread_count() {
    std::lock_guard<std::mutex> g(g_idle_m);
    return static_cast<int>(g_idle.size());
}

void Thread::synchronize() {
    bool had = hasControl();
    if (had) loseControl();
    {
        std::unique_lock<std::mutex> lk(g_sync_m);
        unsigned long target = g_started;
        g_sync_cv.wait(lk, [target] { return g_begun >= target; });
    }
    if (had) gainControl();
}

Thread *Thread::current() {
    if (t_current) return t_current;
    if (pthread_equal(pthread_self(), g_main_thread)) return origin_thread;
    return nullptr;
}

void Thread::gainControl() {
    if (t_has_control) return;
    g_run.lock();
    t_has_control = true;
}

void Thread::loseControl() {
    if (!t_has_control) return;
    t_has_control = false;
    g_run.unlock();
}

bool Thread::hasControl() { return t_has_control; }

bool Thread::tryGainControl() {
    if (t_has_control) return true;
    if (!g_run.try_lock()) return false;
    t_has_control = true;
    return true;
}

int Thread::register_signal_handler(int sig, SignalHandler handler) {
    if (sig <= 0 || sig >= NSIG) return -1;
    g_handlers[sig].store(handler);
    return 0;
}

Thread::SignalHandler Thread::signal_handler(int sig) {
    if (sig <= 0 || sig >= NSIG) return nullptr;
    return g_handlers[sig].load();
}

void Thread::registered_signals(sigset_t *set) {
    sigemptyset(set);
    for (int s = 1; s < NSIG; ++s)
        if (g_handlers[s].load()) sigaddset(set, s);
}

int Thread::deliver_signal(int sig) {
    SignalHandler h = signal_handler(sig);
    if (!h) return 0;
    h(sig);
    return 1;
}

int Thread::take_signal(int sig) {
    if (sig <= 0 || sig >= NSIG) return -1;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    return sigaction(sig, &sa, nullptr) == 0 ? 0 : -1;
}
