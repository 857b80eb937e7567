/*
 * Keeps the process-wide registry of machines as two maps, by name and by address, which point at
 * the same ZvMachine objects and change together under MachineSync. The public lookups take that
 * lock and call the do_ forms, which take none and so suit code already inside it. get_machine
 * looks up, resolves the host with no lock held, then looks up again under the lock before it
 * creates. The registry holds one reference per machine, tied to its name entry; address entries
 * add none.
 */
#include "model/machine/Machine.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <map>

#include "log/dprintf.h"
#include "model/core/Context.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/machine/HierarchicalCommunique.h"
#include "model/machine/MachineRecordList.h"
#include "model/machine/NodeSchedule.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvResource.h"
#include "model/machine/ZvResourceReq.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "model/machine/ZvSwitchAdapter.h"
#include "thread/LockTrace.h"
#include "thread/Semaphore.h"
#include "util/HostLookup.h"
#include "util/zvtext.h"

namespace {

const char *const kFindFn = "static Machine* Machine::find_machine(char*)";
const char *const kGetFn = "static Machine* Machine::get_machine(char*)";
const char *const kSyncName = "MachineSync";

// Map keys are equal when neither sorts before the other, so "NodeA" and "nodea" share one entry.
// Any change to nameCompare changes which names collide.
struct NoCaseLess {
    bool operator()(const string &a, const string &b) const {
        return Machine::nameCompare(a.c_str(), b.c_str()) < 0;
    }
};

// The registry's two indexes; both guarded by MachineSync. Never destroyed: a listener thread
// may still look a peer up while the process exits, and the machines stay reachable till the end.
std::map<string, ZvMachine *, NoCaseLess> &byName() {
    static auto *m = new std::map<string, ZvMachine *, NoCaseLess>;
    return *m;
}
std::map<string, ZvMachine *> &byAddress() {
    static auto *m = new std::map<string, ZvMachine *>;
    return *m;
}

// "node1.example.com" gives "node1"; a name without a dot comes back whole.
string shortOf(const char *name) {
    string s(name);
    int dot = s.find('.');
    return dot < 0 ? s : s.substr(0, dot);
}

bool looksNumeric(const char *name) {
    unsigned char buf[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, name, buf) == 1 || inet_pton(AF_INET6, name, buf) == 1;
}

}  // namespace

Semaphore Machine::MachineSync(1, 0);
Machine::AllocFcn Machine::_allocFcn = nullptr;
Machine::ResolveFcn Machine::resolveHost = &Machine::get_host_entry;

Machine::Machine()
    : addresses_(0, 5),
      last_known_version_(-1),
      protocol_lock_(new Semaphore(1, 0)),
      schedd_queue_{nullptr, nullptr},
      startd_queue_(nullptr),
      master_queue_(nullptr),
      trans_counter_(nullptr) {}

// Frees the lock alone; the queues and the counter belong to the framework.
Machine::~Machine() { delete protocol_lock_; }

string Machine::shortName() const { return shortOf(name_.c_str()); }

// Updates the machine's own list and not the address index; for a registered machine use
// add_address, which does both.
void Machine::addAddress(const string &a) {
    if (a.empty() || hasAddress(a)) return;
    addresses_.insert(a);
}

bool Machine::hasAddress(const string &a) const { return addresses_.find(a) != 0; }

// The value is copied under the lock, so the caller gets a snapshot that another thread may
// already have replaced.
int Machine::getLastKnownVersion() {
    protocol_lock_->pr();
    int v = last_known_version_;
    protocol_lock_->v();
    return v;
}

void Machine::setLastKnownVersion(int v) {
    protocol_lock_->p();
    last_known_version_ = v;
    protocol_lock_->v();
}

int Machine::nameCompare(const char *a, const char *b) { return stricmp(a, b); }

// A factory that returns null falls back to a plain ZvMachine, so get_machine need not test the
// result.
ZvMachine *Machine::allocMachine() {
    ZvMachine *m = _allocFcn ? _allocFcn() : nullptr;
    return m ? m : new ZvMachine;
}

// Tries the full name, then a numeric address, then the short name; the caller must hold
// MachineSync.
ZvMachine *Machine::do_find_machine(const char *name) {
    if (!name || !*name) return nullptr;
    auto &names = byName();
    auto it = names.find(string(name));
    if (it != names.end()) return it->second;
    if (looksNumeric(name)) return do_find_machine_by_address(name);
    // A short name finds the one machine that has it; with several it is ambiguous.
    if (!std::strchr(name, '.')) {
        // The whole map is walked, since a second match must turn the answer into none. With
        // "n1.a" and "n1.b" entered, "n1" finds nothing, but a machine entered as plain "n1" was
        // already returned by the map lookup above.
        ZvMachine *found = nullptr;
        for (auto &e : names)
            if (nameCompare(e.second->shortName().c_str(), name) == 0) {
                if (found) return nullptr;
                found = e.second;
            }
        return found;
    }
    // A dotted name must match in full: "n1.b" is not answered with "n1.a".
    return nullptr;
}

// Addresses are compared as text, so "::1" and "0:0:0:0:0:0:0:1" are different keys; look up the
// spelling that was entered.
ZvMachine *Machine::do_find_machine_by_address(const char *address) {
    if (!address) return nullptr;
    auto &addrs = byAddress();
    auto it = addrs.find(string(address));
    return it == addrs.end() ? nullptr : it->second;
}

// No reference is taken for the caller, and the lock is free again on return, so the pointer
// relies on the machine staying registered.
ZvMachine *Machine::find_machine(const char *name) {
    LockTrace::write_lock(kFindFn, kSyncName, MachineSync);
    ZvMachine *m = do_find_machine(name);
    LockTrace::release(kFindFn, kSyncName, MachineSync);
    return m;
}

ZvMachine *Machine::find_machine_by_address(const char *address) {
    LockTrace::write_lock(kFindFn, kSyncName, MachineSync);
    ZvMachine *m = do_find_machine_by_address(address);
    LockTrace::release(kFindFn, kSyncName, MachineSync);
    return m;
}

// On failure both outputs are left as they were. On success addresses are added to what addrs
// already holds, skipping duplicates.
bool Machine::get_host_entry(const char *name, string &official, Vector<string> &addrs) {
    if (!name || !*name) return false;
    std::string off;
    std::vector<std::string> list;
    if (!systemHostLookup(name, off, list)) return false;
    official = off.c_str();
    for (const auto &a : list)
        if (!addrs.find(string(a.c_str()))) addrs.insert(string(a.c_str()));
    return true;
}

// The name test and the entry happen under one hold of the lock, so two threads cannot both enter
// a name. Adding the same machine twice also returns false and takes no second reference.
bool Machine::add_machine(ZvMachine *m) {
    if (!m || m->name().empty()) return false;
    LockTrace::write_lock(kGetFn, kSyncName, MachineSync);
    auto &names = byName();
    bool ok = names.find(m->name()) == names.end();
    if (ok) {
        m->get_ref(nullptr);
        names[m->name()] = m;
        for (int i = 0; i < m->addresses().size(); i++) {
            const Vector<string> &a = m->addresses();
            // emplace keeps an existing entry, so an address shared by two machines stays with the
            // one entered first.
            byAddress().emplace(a[i], m);
        }
        m->registered();
    }
    LockTrace::release(kGetFn, kSyncName, MachineSync);
    return ok;
}

void Machine::add_address(ZvMachine *m, const char *address) {
    if (!m || !address || !*address) return;
    LockTrace::write_lock(kGetFn, kSyncName, MachineSync);
    m->addAddress(address);
    byAddress().emplace(string(address), m);
    LockTrace::release(kGetFn, kSyncName, MachineSync);
}

ZvMachine *Machine::get_machine(const char *name) {
    if (!name || !*name) return nullptr;
    ZvMachine *m = find_machine(name);
    if (m) return m;

    // Resolve before taking the lock: a slow name service must not hold up every lookup.
    string official;
    Vector<string> addrs(0, 5);
    // A name that does not resolve still gets a machine, under the name as given.
    if (!resolveHost || !resolveHost(name, official, addrs)) official = name;

    LockTrace::write_lock(kGetFn, kSyncName, MachineSync);
    // The search is repeated because another thread may have entered the machine during the
    // resolving, and because an alias may lead to a known host: if "db" resolves to "n1.a", the
    // machine "n1.a" is returned.
    m = do_find_machine(official.c_str());
    if (!m) m = do_find_machine(name);
    if (!m) {
        m = allocMachine();
        m->init(official);
        for (int i = 0; i < addrs.size(); i++) m->addAddress(addrs[i]);
        m->get_ref(nullptr);
        byName()[m->name()] = m;
        for (int i = 0; i < addrs.size(); i++) byAddress().emplace(addrs[i], m);
        // Called with MachineSync still held and both indexes filled.
        m->registered();
        dprintfx(D_MACHINE, 0, "Machine::get_machine: new machine %s\n", m->name().c_str());
    }
    LockTrace::release(kGetFn, kSyncName, MachineSync);
    return m;
}

void Machine::remove_machine(ZvMachine *m) {
    if (!m) return;
    bool held = false;
    LockTrace::write_lock(kGetFn, kSyncName, MachineSync);
    auto &names = byName();
    auto it = names.find(m->name());
    // The pointer is compared too, so a different machine registered under the same name is not
    // thrown out.
    if (it != names.end() && it->second == m) {
        names.erase(it);
        held = true;
    }
    auto &addrs = byAddress();
    // Entries are matched by pointer over the whole index, so none is left pointing at m, whatever
    // its own address list says.
    for (auto a = addrs.begin(); a != addrs.end();) {
        if (a->second == m)
            a = addrs.erase(a);
        else
            ++a;
    }
    LockTrace::release(kGetFn, kSyncName, MachineSync);
    // Released after the lock, so that if this was the last reference the machine is not destroyed
    // inside MachineSync. A machine that was not entered by name has no registry reference to give
    // back.
    if (held) m->rel_ref(nullptr);
}

// Machines are added to out without clearing it, and no references are taken for the caller.
void Machine::machineList(SimpleVector<ZvMachine *> &out, const char *fn) {
    if (!fn) fn = "static void Machine::machineList(Vector<ZvMachine*>&)";
    LockTrace::read_lock(fn, kSyncName, MachineSync);
    for (auto &e : byName()) out.insert(e.second);
    LockTrace::release(fn, kSyncName, MachineSync);
}

int Machine::machineCount() {
    const char *fn = "static int Machine::machineCount()";
    LockTrace::read_lock(fn, kSyncName, MachineSync);
    int n = static_cast<int>(byName().size());
    LockTrace::release(fn, kSyncName, MachineSync);
    return n;
}
