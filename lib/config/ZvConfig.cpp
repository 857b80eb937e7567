/*
 * Keeps one configuration generation in force behind a mutex and answers look-ups from it. load()
 * builds a complete generation on the side and gives it to install(), which swaps it in; a failed
 * read leaves the old one in place. Look-ups go through current(), which prefers the generation
 * the thread holds to the one in force. The mutex covers the fetching of that pointer, not its
 * later use, so a caller that must outlast a re-read takes a counted reference with pin() or
 * inForce().
 */
#include "config/ZvConfig.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "config/ConfigGeneration.h"
#include "config/ConfigHold.h"
#include "config/ZvCluster.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "util/zvtext.h"

#ifndef ZV_DEFAULT_CONFIG
#define ZV_DEFAULT_CONFIG "/etc/zelvane/Zelva_config"
#endif

// install() raises this before it numbers a generation, so the first one installed is number 1 and
// 0 means that nothing has been installed yet.
std::atomic<int> ZvConfig::global_config_count{0};
ZvConfig::ClusterInForce ZvConfig::this_cluster;
int ZvConfig::categories = 0;

namespace {

// Never destroyed: threads that run to the process's end (the signal thread's ticks) read the
// generation in force while the statics are torn down.
std::mutex &lockOfGeneration() {  // guards the swap of the generation in force
    static std::mutex *m = new std::mutex;
    return *m;
}
// Null until the first install(). Take lockOfGeneration() before reading or changing it.
std::shared_ptr<ConfigGeneration> &generationInForce() {
    static auto *g = new std::shared_ptr<ConfigGeneration>;
    return *g;
}
// The path of the last load that succeeded, guarded by lockOfGeneration(); empty before that.
string g_path;

}  // namespace

// The record is stamped with the count at its construction, so the next install() makes
// isCurrent() false for it.
ZvConfig::ZvConfig() : generation_(global_config_count) {}

bool ZvConfig::insert(ZV_Specification spec, Element *e) {
    bool ok = do_insert(spec, e);
    if (e) e->deallocate();
    return ok;
}

string ZvConfig::configPath() {
    const char *env = getenv("ZELVA_CONFIG");
    // A variable that is set but empty counts as unset.
    return string(env && *env ? env : ZV_DEFAULT_CONFIG);
}

string ZvConfig::localHostName() {
    const char *env = getenv("ZELVA_HOSTNAME");
    if (env && *env) return string(env);
    char buf[256];
    if (gethostname(buf, sizeof buf) != 0) return string("localhost");
    // gethostname need not terminate a name it had to cut short, so the last byte is forced to be
    // the end.
    buf[sizeof buf - 1] = '\0';
    return string(buf);
}

void ZvConfig::install(ConfigGeneration *g) {
    // Declared outside the locked block so that the last reference to the old generation is
    // dropped after the mutex is released; its destructor then never runs under the lock.
    std::shared_ptr<ConfigGeneration> old;
    {
        std::lock_guard<std::mutex> hold(lockOfGeneration());
        old = std::move(generationInForce());
        generationInForce().reset(g);
        // Numbered while the lock is still held, so a thread that fetches the generation under the
        // lock never sees it without its number.
        g->setNumber(++global_config_count);
    }
    // The re-reader goes on with what it put in force.
    ConfigHold::followInstall();
    // The old generation is freed here, or by its last holder.
}

ConfigGeneration *ZvConfig::current() {
    if (ConfigGeneration *held = ConfigHold::heldByThisThread()) return held;
    ConfigHold::checkHeld("ZvConfig::current()");
    std::lock_guard<std::mutex> hold(lockOfGeneration());
    return generationInForce().get();
}

std::shared_ptr<ConfigGeneration> ZvConfig::pin() {
    // A held generation comes first, as in current(), so both calls give the same thread the same
    // generation.
    if (std::shared_ptr<ConfigGeneration> held = ConfigHold::heldShared()) return held;
    return inForce();
}

std::shared_ptr<ConfigGeneration> ZvConfig::inForce() {
    std::lock_guard<std::mutex> hold(lockOfGeneration());
    return generationInForce();
}

// Resolved again on each access: two uses in a row can reach two different generations unless the
// thread holds one. Null until the first install().
ZvCluster *ZvConfig::ClusterInForce::get() const {
    ConfigGeneration *g = current();
    return g ? &g->cluster() : nullptr;
}

int ZvConfig::load(const char *path) {
    string p = path ? string(path) : configPath();
    ConfigGeneration *g = new ConfigGeneration();
    // The new generation is still private here, so the reading needs no lock and other threads go
    // on using the old one.
    if (g->load(p.c_str(), localHostName().c_str()) < 0) {
        dprintfx(D_ALWAYS, 0, "Cannot read the configuration file %s; the configuration is not changed.\n",
                 p.c_str());
        delete g;
        return -1;
    }
    // Counted before install(), because g is given away there and another re-read could replace
    // and free it.
    int bad = static_cast<int>(g->files().errors().size());
    {
        std::lock_guard<std::mutex> hold(lockOfGeneration());
        g_path = p;
    }
    install(g);
    return bad;
}

int ZvConfig::reread() {
    string p;
    {
        std::lock_guard<std::mutex> hold(lockOfGeneration());
        // Copied out and the lock released before load() is called, since load() takes the same
        // non-recursive mutex and would deadlock.
        p = g_path;
    }
    return load(p.empty() ? nullptr : p.c_str());
}

// Tries the configuration files (machines through machineStanza), then the names registered at run
// time, then "default". A name that is not known therefore still yields a stanza; compare the
// label to tell a real match from the fallback.
Stanza *ZvConfig::find_stanza(const string &name, int type) {
    ConfigGeneration *g = current();
    if (!g) return nullptr;
    Stanza *s =
        type == STANZA_MACHINE ? g->machineStanza(name.c_str()) : g->files().stanza(name.c_str(), type);
    if (!s) s = g->registeredStanza(name.c_str(), type);
    if (!s) s = g->files().stanza("default", type);
    return s;
}

std::vector<Stanza *> ZvConfig::select_tree(int type) {
    std::vector<Stanza *> out;
    ConfigGeneration *g = current();
    if (!g) return out;
    for (Stanza *s : g->files().stanzas(type))
        if (!s->isDefault()) out.push_back(s);
    for (Stanza *s : g->registered(type)) out.push_back(s);
    // File stanzas and registered ones were collected one after the other, so they need a common
    // sort to come out in label order.
    std::sort(out.begin(), out.end(),
              [](Stanza *a, Stanza *b) { return strcmpx(a->label(), b->label()) < 0; });
    return out;
}

Stanza *ZvConfig::add_stanza(const string &name, int type) {
    // Called from the machine records' setters on any thread while the configuration is shared.
    ConfigGeneration *g = current();
    return g ? g->registerStanza(name.c_str(), type) : nullptr;
}

void ZvConfig::add_stringlist(const SimpleVector<string> &names, int type) {
    for (int k = 0; k < names.size(); k++) add_stanza(names[k], type);
}

void ZvConfig::add_intlist(const SimpleVector<int> &numbers, int type) {
    for (int k = 0; k < numbers.size(); k++) add_stanza(string(numbers[k]), type);
}

void ZvConfig::add_stringlist(Element *e, int type) {
    Vector<string> names;
    if (insert_stringlist(e, names)) add_stringlist(names, type);
}

void ZvConfig::add_intlist(Element *e, int type) {
    Vector<int> numbers;
    if (insert_intlist(e, numbers)) add_intlist(numbers, type);
}

bool ZvConfig::insert_stringlist(Element *e, Vector<string> &out) {
    if (!e) return false;
    if (e->type() == ZV_STRING_TYPE) {
        string s;
        e->to_string(s);
        out.insert(s);
        return true;
    }
    Vector<string> got;
    // Decoded into a local list first, so a failure part way leaves the caller's list as it was.
    if (!e->to_vector(got)) return false;
    for (int i = 0; i < got.size(); i++) out.insert(got[i]);
    return true;
}

bool ZvConfig::insert_intlist(Element *e, Vector<int> &out) {
    if (!e) return false;
    int one;
    // Arrays are kept away from to_int and go to to_vector below, so that all their numbers are
    // taken.
    if (e->type() != ZV_ARRAY_TYPE && e->to_int(one)) {
        out.insert(one);
        return true;
    }
    Vector<int> got;
    if (!e->to_vector(got)) return false;
    for (int i = 0; i < got.size(); i++) out.insert(got[i]);
    return true;
}

ZvMachineConfig *ZvConfig::localMachine() {
    ConfigGeneration *g = current();
    return g ? g->localMachine() : nullptr;
}

ZvMachineConfig *ZvConfig::machine(const char *host) {
    ConfigGeneration *g = current();
    return g ? g->machine(host) : nullptr;
}

void ZvConfig::print_CM_btree_info() {
    dprintfx(D_FULLDEBUG, 0, "CONFIG - B-tree node fan-out %d, minimum fill %d\n", 64, 32);
}
void ZvConfig::print_SCHEDD_btree_info() { print_CM_btree_info(); }
void ZvConfig::print_MASTER_btree_info() { print_CM_btree_info(); }
void ZvConfig::print_STARTD_btree_info() { print_CM_btree_info(); }

char *param(const char *keyword) {
    ConfigGeneration *g = ZvConfig::current();
    if (!g || !keyword) return nullptr;
    // value() already falls back from the stanza to the file; the direct look-up below serves when
    // there is no local machine record.
    const char *v = g->localMachine() ? g->localMachine()->value(keyword) : nullptr;
    if (!v) {
        const ConfigSetting *s = g->files().setting(keyword);
        v = s ? s->value.c_str() : nullptr;
    }
    // v points into the generation, which a re-read may free, so the caller gets a copy.
    return v ? strdupx(v) : nullptr;
}

bool param_has_value_ic(const char *keyword, const char *value) {
    char *v = param(keyword);
    if (!v) return false;
    string t = config_unquote(v);
    // Freed before the null test on value, so neither outcome leaks the copy.
    free(v);
    return value && strcasecmp(t.c_str(), value) == 0;
}
