/*
 * Keeps the execute node's machine record together with a set of bits saying which attributes the
 * next update must carry. Setters store through the base class and mark a bit; encode walks the
 * bits in number order and routes the marked attributes when the stream carries the machine
 * update. The daemon state is worked out from the run policy, then the starter table, then whether
 * the central manager is refused. One semaphore guards the record: some methods take it
 * themselves, others, such as the plain setters, leave it to the caller.
 */
#include "startd/StartdMachine.h"

#include <sys/utsname.h>
#include <time.h>

#include <cstdlib>

#include "config/Stanza.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/core/spec_numbers.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "startd/Startd.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"
#include "util/zvversion.h"

namespace {

// Each number must lie between 25001 and 25160: setChangebit drops one outside that range without
// a word, and the attribute would then be missing from the updates.
const int DEFAULT_SET[] = {25003, 25006, 25010, 25012, 25014, 25016, 25029, 25031, 25033, 25034,
                           25035, 25037, 25041, 25054, 25056, 25059, 25083, 25086, 25088, 25089,
                           25090, 25091, 25098, 25099, 25116, 25117, 25118, 25119, 25120, 25132,
                           25134, 25135, 25136, 25137, 25138, 25149, 25150, 25157, 25159};

}  // namespace

StartdMachine::StartdMachine() : machineLock(1, 0) {
    setChangebits();
    set_level(string(zv_release()));
}

StartdMachine::StartdMachine(const string &name) : ZvMachine(name), machineLock(1, 0) {
    setChangebits();
    set_level(string(zv_release()));
}

StartdMachine::~StartdMachine() {}

ZvMachine *StartdMachine::createStartdMachine() { return new StartdMachine(); }

bool StartdMachine::encode(ZvStream &s) {
    // The change set counts only for the machine update. Another route gets the base class's
    // encoding, whatever bits are set.
    if (static_cast<unsigned int>(s.routeFlag()) != UPDATE_ROUTE) return ZvMachine::encode(s);
    for (int i = 0; i < CHANGE_BITS; i++) {
        // Bit i stands for attribute 25001 + i, so attributes go out in ascending order and the
        // end marker closes the list. A failed attribute stops the encoding before that marker.
        // The bits are left as they are; clearing them takes a call to resetChangebits.
        if (!changeSet.test(i)) continue;
        if (!route_variable(s, static_cast<ZV_Specification>(FIRST_SPEC + i))) return false;
    }
    int end = ZV_END_OF_LIST;
    return s.route(end);
}

void StartdMachine::setChangebit(int specification) {
    // For 25010 the index is 9. Attribute 25160 gives 159, the last bit, while 25161 gives 160 and
    // is ignored, so marking an attribute beyond the set does no harm.
    int i = specification - FIRST_SPEC;
    if (i >= 0 && i < CHANGE_BITS) changeSet.set(i);
}

bool StartdMachine::changebit(int specification) const {
    int i = specification - FIRST_SPEC;
    return i >= 0 && i < CHANGE_BITS && changeSet.test(i);
}

void StartdMachine::setChangebits() {
    for (int spec : DEFAULT_SET) setChangebit(spec);
}

// Clears the default attributes too, so setChangebits has to follow before an update can again
// carry the full default set.
void StartdMachine::resetChangebits() { changeSet.reset(); }

void StartdMachine::displayChangebits() {
    string line("StartdMachine: Changed members: ");
    for (int i = 0; i < CHANGE_BITS; i++)
        if (changeSet.test(i)) line += string::format("%s ", specification_name(FIRST_SPEC + i));
    dprintfc(D_FULLDEBUG, "%s\n", line.c_str());
}

// Stores a changed value and marks it; an equal value changes nothing.
#define ZV_MARKED_SETTER(fn, type, reader, spec) \
    void StartdMachine::fn(type v) {             \
        if (reader() == v) return;               \
        ZvMachine::fn(v);                        \
        setChangebit(spec);                      \
    }

// With cpus at 8, set_cpus(8) returns at once, while set_cpus(16) stores the value and marks bit
// 9. A mark is not taken back when a later call restores the old value. Doubles are compared
// exactly, so the smallest difference counts as a change.
ZV_MARKED_SETTER(set_cpus, int, cpus, 25010)
ZV_MARKED_SETTER(set_custom_metric, int, custom_metric, 25012)
ZV_MARKED_SETTER(set_disk, long long, disk, 25014)
ZV_MARKED_SETTER(set_large_page_size, long long, large_page_size, 25134)
ZV_MARKED_SETTER(set_large_page_count, long long, large_page_count, 25135)
ZV_MARKED_SETTER(set_large_page_free, long long, large_page_free, 25136)
ZV_MARKED_SETTER(set_large_page_real_memory, long long, large_page_real_memory, 25137)
ZV_MARKED_SETTER(set_total_real_memory, long long, total_real_memory, 25138)
ZV_MARKED_SETTER(set_load_average, double, load_average, 25031)
ZV_MARKED_SETTER(set_machine_speed, double, machine_speed, 25035)
ZV_MARKED_SETTER(set_master_node_exclusive, int, master_node_exclusive, 25041)
ZV_MARKED_SETTER(set_mach_operating_system, int, mach_operating_system, 25159)
ZV_MARKED_SETTER(set_pages_freed, long long, pages_freed, 25118)
ZV_MARKED_SETTER(set_pages_paged_in, long long, pages_paged_in, 25116)
ZV_MARKED_SETTER(set_pages_paged_out, long long, pages_paged_out, 25117)
ZV_MARKED_SETTER(set_pages_scanned, long long, pages_scanned, 25119)
ZV_MARKED_SETTER(set_real_memory, long long, real_memory, 25059)
ZV_MARKED_SETTER(set_swap_space, long long, swap_space, 25099)
ZV_MARKED_SETTER(set_startd_configtime, int, startd_configtime, 25083)
ZV_MARKED_SETTER(set_startd_microsec_time, int, startd_microsec_time, 25149)
ZV_MARKED_SETTER(set_startd_enteredstate, int, startd_enteredstate, 25090)
ZV_MARKED_SETTER(set_startd_running, int, startd_running, 25086)
ZV_MARKED_SETTER(set_startd_ckptversion, int, startd_ckptversion, 25089)
ZV_MARKED_SETTER(set_keyboard_idle, int, keyboard_idle, 25029)
ZV_MARKED_SETTER(set_tmp, long long, tmp, 25037)
ZV_MARKED_SETTER(set_subnet, const string &, subnet, 25098)
ZV_MARKED_SETTER(set_startd_state, const string &, startd_state, 25091)
ZV_MARKED_SETTER(set_startd_zvversion, const string &, startd_zvversion, 25088)

#undef ZV_MARKED_SETTER

void StartdMachine::set_level(const string &v) {
    if (level() == v) return;
    level(v);
    setChangebit(25033);
}

void StartdMachine::set_free_real_memory(long long kilobytes) {
    if (kilobytes == free_real_memory()) return;
    long long mb = 0;
    if (kilobytes > 0) {
        // Kilobytes become megabytes rounded to the nearest: 1535 gives 1 (remainder 511), 1536
        // gives 2 (remainder 512). Zero and negative input are stored as 0.
        mb = kilobytes / 1024 + (kilobytes % 1024 >= 512 ? 1 : 0);
        if (mb <= 0) mb = 0;
    }
    ZvMachine::set_free_real_memory(mb);
    setChangebit(25120);
}

void StartdMachine::set_hierarchical_level_delay(double d) {
    double old = hierarchical_level_delay();
    // Each new delay is averaged with the stored one, so older samples fade by half every time:
    // 4.0 followed by 2.0 gives 3.0. The first sample, with nothing positive stored, is taken as
    // it is, and a negative result is stored as 0.
    double v = old > 0.0 ? (old + d) / 2.0 : d;
    ZvMachine::set_hierarchical_level_delay(v > 0.0 ? v : 0.0);
    setChangebit(25132);
}

void StartdMachine::set_feature_list(Element *e) {
    // Lists are not compared with their old content: each call marks the attribute, even if the
    // same list is stored again. The append methods and the pool list work the same way.
    ZvMachine::set_feature_list(e);
    setChangebit(25016);
}

void StartdMachine::append_feature_list(Element *e) {
    ZvMachine::append_feature_list(e);
    setChangebit(25016);
}

void StartdMachine::set_pool_list(Element *e) {
    ZvMachine::set_pool_list(e);
    setChangebit(25056);
}

void StartdMachine::append_pool_list(Element *e) {
    ZvMachine::append_pool_list(e);
    setChangebit(25056);
}

void StartdMachine::append_pool(int n) {
    ZvMachine::append_pool(n);
    setChangebit(25056);
}

void StartdMachine::setCurrentRunpolicy(ZvRunpolicy *p) {
    ZvMachine::setCurrentRunpolicy(p);
    // The policy is read back from the record, and may be null: the log line then shows zeros.
    ZvRunpolicy *rp = currentRunpolicy();
    dprintfc(D_STARTD, "%s: The max_starters  are (%d) and the starters in use are (%d).\n",
             __PRETTY_FUNCTION__, rp ? rp->max_starters() : 0, rp ? rp->startersInUse() : 0);
    setChangebit(25034);
}

namespace {
void markClasses(StartdMachine *m, const Vector<string> &list, bool drain) {
    dprintfc(D_ALWAYS, drain ? "Got DRAIN_CLASS command.\n" : "Got RESUMECLASS command.\n");
    // An empty list is logged but changes nothing, and no update is forced.
    if (list.size() == 0) return;
    m->writeLock(__PRETTY_FUNCTION__);
    ZvRunpolicy *rp = m->currentRunpolicy();
    auto mark = [drain](ZvRunclass *c) {
        if (!c) return;
        c->flags(drain ? c->flags() | ZvRunclass::DRAINED : c->flags() & ~ZvRunclass::DRAINED);
    };
    if (rp) {
        // Only the first name is tested for "allclasses"; elsewhere in the list it is looked up
        // like a class name. A name that yields no class is skipped by mark, and the rest are
        // still handled.
        if (list[0] == "allclasses") {
            for (int i = 0; i < rp->runclassCount(); i++) mark(rp->runclass(i));
        } else {
            for (int i = 0; i < list.size(); i++) mark(rp->get_runclass(list[i]));
        }
    }
    dprintfc(D_STARTD, "%s: The max_starters  are (%d) and the starters in use are (%d).\n",
             __PRETTY_FUNCTION__, rp ? rp->max_starters() : 0, rp ? rp->startersInUse() : 0);
    m->setChangebit(25034);
    m->unlock(__PRETTY_FUNCTION__);
    // The update is asked for after the unlock, so that forceUpdate does not run while this thread
    // holds the machine lock. The bit is marked before that, so the forced update can carry the
    // new flags.
    if (Startd *s = Startd::theStartd) s->forceUpdate();
}
}  // namespace

void StartdMachine::drain_class(const Vector<string> &list) { markClasses(this, list, true); }

void StartdMachine::resume_class(const Vector<string> &list) { markClasses(this, list, false); }

void StartdMachine::getStateInfo(string &text) {
    ZvRunpolicy *rp = currentRunpolicy();
    // Without a run policy the record's own figures stand in (negative: no limit).
    long long most = rp ? rp->max_starters() : max_starters();
    long long used = rp ? rp->startersInUse() : startersInUse();
    // The order of the tests matters: a limit of 0 gives "None" even if starters are in use. With
    // a limit of 4, no starters give "Idle", 2 give "Running" and 4 give "Busy".
    if (most == 0)
        text = "None";
    else if (used <= 0)
        text = "Idle";
    else if (used < most)
        text = "Running";
    else
        text = "Busy";
}

// Each step may overwrite the one before, so the last has the final word: "Down" hides whatever
// the starters would show. Before the daemon object exists, only the machine's own state is given.
string StartdMachine::nodeState() {
    string state;
    getStateInfo(state);
    // The node's own state, from the starter table, comes over the machine's.
    if (Startd::theStartd) Startd::theStartd->starterTable.getGlobalStateInfo(state);
    // A node that refuses the central manager says so in every record it still sends it.
    if (Startd::theStartd && Startd::theStartd->refusesCm()) state = "Down";
    return state;
}

void StartdMachine::initState() {
    // Takes the write lock itself, so a caller must not hold it already. evaluateConfig, which
    // does hold it, calls nodeState directly and leaves the entry time alone.
    writeLock(__PRETTY_FUNCTION__);
    string state = nodeState();
    set_startd_state(state);
    dprintfc(D_FULLDEBUG, "StartdMachine: set state to %s\n", state.c_str());
    set_startd_enteredstate(static_cast<int>(time(nullptr)));
    unlock(__PRETTY_FUNCTION__);
}

void StartdMachine::setPlatform() {
    struct utsname u;
    bool known = uname(&u) == 0;
    char *arch = param("ARCH");
    char *opsys = param("OPSYS");
    // The settings are copied into strings before their buffers are freed; an unset one becomes an
    // empty string. The uname fields are used only if the call succeeded, since the structure
    // holds nothing usable otherwise.
    string a = arch ? config_unquote(arch) : string();
    string o = opsys ? config_unquote(opsys) : string();
    free(arch);
    free(opsys);
    if (a.empty() && known) a = u.machine;
    if (o.empty() && known) o = u.sysname;
    // The default set carries both in every update: no change bit to mark.
    ZvMachine::set_architecture(a);
    ZvMachine::set_opsys(o);
    // 1: this node stops and continues a step's processes, so its steps can be suspended.
    set_mach_operating_system(1);
    dprintfc(D_STARTD, "StartdMachine: architecture %s, operating system %s\n", a.c_str(), o.c_str());
}

void StartdMachine::timeStamp(int t) {
    writeLock(__PRETTY_FUNCTION__);
    set_startd_enteredstate(t);
    unlock(__PRETTY_FUNCTION__);
}

void StartdMachine::writeLock(const char *fn) {
    dprintfc(D_LOCKING, "%s: Attempting to lock Machine %s for write, value = %d\n", fn, name().c_str(),
             machineLock.value());
    // The lock order is noted before the wait on the semaphore, and unlock drops it only after
    // giving the semaphore up, so the note covers the whole time the lock is held. Each acquire
    // needs its matching release, or the order kept for this thread no longer fits.
    LockOrder::acquire(LockOrder::STARTD_MACHINE, fn);
    machineLock.p();
    dprintfc(D_LOCKING, "%s : Got Machine write lock, value = %d\n", fn, machineLock.value());
}

void StartdMachine::readLock(const char *fn) {
    dprintfc(D_LOCKING, "%s: Attempting to lock Machine %s for read, value = %d\n", fn, name().c_str(),
             machineLock.value());
    LockOrder::acquire(LockOrder::STARTD_MACHINE, fn);
    machineLock.pr();
    dprintfc(D_LOCKING, "%s : Got Machine read lock, value = %d\n", fn, machineLock.value());
}

// Ends both a write and a read lock; callers need not say which kind they hold.
void StartdMachine::unlock(const char *fn) {
    dprintfc(D_LOCKING, "%s: Releasing lock on Machine %s , value = %d\n", fn, name().c_str(),
             machineLock.value());
    machineLock.v();
    LockOrder::release(LockOrder::STARTD_MACHINE);
}
