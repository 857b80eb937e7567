#include "config/ConfigHold.h"

#include <atomic>

#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "log/zvexcept.h"
#include "thread/Thread.h"
#include "thread/WorkHold.h"

namespace {
thread_local std::shared_ptr<ConfigGeneration> t_held;
// What a re-reader held before it put a new generation in force: kept until its turn ends.
thread_local std::shared_ptr<ConfigGeneration> t_before;
thread_local int t_lock = 0;
thread_local int t_scopes = 0;     // hold objects alive on this thread
thread_local bool t_turn = false;  // a turn's hold (Thread::nextTurn), also before the first load
std::atomic<bool> g_armed{false};

void *takeHold() { return new ConfigHold(); }
void giveHold(void *h) { delete static_cast<ConfigHold *>(h); }

// The library's work holds are the configuration's.
const bool g_hooks_installed = [] {
    WorkHold::install({&takeHold, &giveHold, &ConfigHold::renew});
    return true;
}();
}  // namespace

ConfigHold::ConfigHold() : outer_(t_held == nullptr) {
    (void)g_hooks_installed;
    t_scopes++;
    // The outer hold's generation is the thread's (a turn renews it); an inner one keeps its own
    // alive until it ends, whatever a renewal does meanwhile.
    if (outer_)
        t_held = ZvConfig::inForce();
    else
        held_ = t_held;
}

ConfigGeneration *ConfigHold::generation() const { return outer_ ? t_held.get() : held_.get(); }

ConfigHold::~ConfigHold() {
    t_scopes--;
    if (!outer_) return;
    t_held.reset();
    t_before.reset();
}

ConfigGeneration *ConfigHold::heldByThisThread() { return t_held.get(); }

std::shared_ptr<ConfigGeneration> ConfigHold::heldShared() { return t_held; }

void ConfigHold::renew() {
    t_turn = true;
    t_before.reset();
    t_held = ZvConfig::inForce();
}

void ConfigHold::followInstall() {
    if (!t_held) return;
    if (!t_before) t_before = t_held;
    t_held = ZvConfig::inForce();
}

void ConfigHold::noteLock(int delta) {
    t_lock += delta;
    if (t_lock < 0) t_lock = 0;
}

bool ConfigHold::threadHoldsLock() { return t_lock > 0; }

void ConfigHold::arm() { g_armed = true; }

bool ConfigHold::armed() { return g_armed.load(); }

void ConfigHold::checkHeld(const char *call) {
#ifdef NDEBUG
    (void)call;
#else
    // A hold taken before the first load holds nothing, and rightly: there is nothing to free.
    if (!g_armed.load(std::memory_order_relaxed) || t_held || t_lock > 0 || t_scopes > 0 || t_turn) return;
    Thread *t = Thread::current();
    ZVEXCEPT(
        "Assertion `configuration held' failed: %s on thread %s, which holds neither the "
        "configuration lock nor a hold",
        call, t ? t->name() : "(not started by the library)");
#endif
}
