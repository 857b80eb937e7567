/*
 * Implements the machine record: its attribute table, expression variables, run policy, adapters,
 * resources, CPU sets and lock. Decoded attributes arrive through the table, where each row either
 * writes a member directly or goes through a setter or a converter that can refuse the value.
 * Configuration arrives through init(), which copies the default machine's settings first and then
 * lays the machine's own stanza over them. Adapters, resources and the run policy are shared by
 * reference count, while the CPU and module managers belong to the machine alone. The run policy
 * pointer has a mutex of its own, apart from the machine's read and write lock.
 */
#include "model/machine/ZvMachine.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "model/core/ContextAttrAccess.h"
#include "model/machine/CpuManager.h"
#include "model/machine/MachineRecordList.h"
#include "model/machine/McmManager.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvMcm.h"
#include "model/machine/ZvResource.h"
#include "model/machine/ZvRunpolicy.h"
#include "thread/Semaphore.h"
#include "util/zvtext.h"

namespace {

// Decoded values go through the setters, so that a program's record sees them as its own
// setters would (the execute node marks its change set there).
template <auto Setter, class V>
bool via(Context *c, Element *e) {
    // The value is decoded into a local first, so an element that cannot be stored leaves the
    // machine untouched and the setter uncalled.
    V v{};
    if (!zvattr::store(v, e)) return false;
    (static_cast<ZvMachine *>(c)->*Setter)(v);
    return true;
}

template <void (ZvMachine::*ListSetter)(Element *)>
bool viaList(Context *c, Element *e) {
    // The list setters clear the old list before they look at the element, so a null or a scalar
    // is turned away here; otherwise a malformed value would empty the list.
    if (!e || e->type() != ZV_ARRAY_TYPE) return false;
    (static_cast<ZvMachine *>(c)->*ListSetter)(e);
    return true;
}

bool setRunpolicy(Context *c, Element *e) {
    // The cast gives null both for a missing element and for one of another type, so either is
    // refused and the current policy stays. A policy taken here gets its reference in
    // setCurrentRunpolicy().
    ZvRunpolicy *p = dynamic_cast<ZvRunpolicy *>(e);
    if (!p) return false;
    static_cast<ZvMachine *>(c)->setCurrentRunpolicy(p);
    return true;
}

Element *getRunpolicy(Context *c) { return static_cast<ZvMachine *>(c)->currentRunpolicy(); }

}  // namespace

// Who writes a machine attribute: every program, the execute node (measurements, relayed by the
// central manager), the job queue daemon (its figures, relayed likewise), or the central manager
// alone (what it knows from the configuration).
constexpr unsigned short kAny = 0;
constexpr unsigned short kStartd = ZV_KINDS(ZV_KIND_STARTD, ZV_KIND_NEGOTIATOR);
constexpr unsigned short kSchedd = ZV_KINDS(ZV_KIND_SCHEDD, ZV_KIND_NEGOTIATOR);
constexpr unsigned short kCm = ZV_KINDS(ZV_KIND_NEGOTIATOR);

// A plain row reads and writes the member itself. Use it only for a field whose setter has nothing
// more to do than assign; a change made this way is not seen by a setter that a derived record
// overrides.
#define M_PLAIN(n, m, w) ZV_ATTR_ROUTED(n, m, w, 0)
// Reading takes the member, writing takes the setter. The parentheses around the template keep the
// comma between its arguments from being read as one between macro arguments.
#define M_SET(n, m, setter, V, w) ZV_ATTR_FN_ROUTED(n, &zvattr::get<m>, (&via<setter, V>), w, 0)
#define M_LIST(n, m, setter, w) ZV_ATTR_FN_ROUTED(n, &zvattr::get<m>, &viaList<setter>, w, 0)

// The most CPUs a node may report: a CPU number at or above it, or a module of more CPUs, is a
// report not taken (it would size a bit array, or overflow the count of its bits).
constexpr int kMaxCpus = 65536;
// The most modules: each is a bit array over the machine's CPUs.
constexpr int kMaxMcms = 1024;

// Get and set functions for the rows whose travelling form differs from the member: record lists,
// and CPU sets flattened into integer arrays. They work on the machine's members directly. Each
// getter and its setter must agree on the layout, so change them as a pair.
struct MachineRows {
    static Element *getAdapters(Context *c) {
        return MachineRecordList::of(static_cast<ZvMachine *>(c)->adapters_);
    }
    static bool setAdapters(Context *c, Element *e) {
        return MachineRecordList::assign(static_cast<ZvMachine *>(c)->adapters_, e);
    }
    // The available CPUs: the set's size in bits, then its members.
    static Element *getCpuSet(Context *c) {
        ZvMachine *m = static_cast<ZvMachine *>(c);
        Vector<int> v(0, 5);
        // A named empty set, because the reference below must have something to bind to when the
        // machine has no CPU manager.
        const BitArray none;
        const BitArray &a = m->cpu_manager_ ? m->cpu_manager_->availCpusBArray() : none;
        // With CPUs 0 and 2 available out of 4, the array is 4, 0, 2. The size goes first since
        // the members alone would not tell how many CPUs there are.
        v.insert(a.size());
        for (int i = a.next_one(0); i >= 0; i = a.next_one(i + 1)) v.insert(i);
        return Element::allocate_array(v);
    }
    static bool setCpuSet(Context *c, Element *e) {
        Vector<int> v;
        // Everything that can refuse the report is tested before the machine is touched. The size
        // is bounded here because it sets the length of the bit array allocated below.
        if (!zvattr::store(v, e) || v.size() < 1 || v[0] < 0 || v[0] > kMaxCpus) return false;
        ZvMachine *m = static_cast<ZvMachine *>(c);
        // The first report of a machine may find no manager yet, so one is made on demand and then
        // belongs to the machine.
        if (!m->cpu_manager_) m->cpuManager(CpuManager::allocate());
        BitArray a(v[0]);
        // A member outside the announced size is dropped and the rest is kept: 8, 0, 2, 9 gives a
        // set of 8 bits with 0 and 2 set, and 9 is ignored.
        for (int i = 1; i < v.size(); i++)
            if (v[i] >= 0 && v[i] < v[0]) a.set(v[i]);
        // The available set is replaced whole, while the used set below is only ever grown:
        // cutting it down would lose the marks of running tasks on the higher CPUs.
        m->cpu_manager_->availCpusBArray() = a;
        // CPUs in use stay in use; the set only learns its new size.
        if (m->cpu_manager_->usedCpusBArray().real().size() < v[0])
            m->cpu_manager_->usedCpusBArray().real().resize(v[0]);
        return true;
    }
    // The modules: per module its id, the number of its CPUs, then those CPUs.
    static Element *getMcms(Context *c) {
        ZvMachine *m = static_cast<ZvMachine *>(c);
        Vector<int> v(0, 5);
        // The manager is tested in the loop condition, so a machine without one yields an empty
        // array. A module with id 3 and CPUs 8 and 9 adds 3, 2, 8, 9.
        for (int k = 0; m->mcm_manager_ && k < m->mcm_manager_->mcmCount(); k++) {
            const ZvMcm *x = m->mcm_manager_->mcm(k);
            v.insert(x->mcmId());
            v.insert(x->cpus().ones());
            for (int i = x->cpus().next_one(0); i >= 0; i = x->cpus().next_one(i + 1)) v.insert(i);
        }
        return Element::allocate_array(v);
    }
    static bool setMcms(Context *c, Element *e) {
        Vector<int> v;
        if (!zvattr::store(v, e)) return false;
        ZvMachine *m = static_cast<ZvMachine *>(c);
        // The module arrays are made at least as long as the available CPU set is at this moment,
        // or start from 0 without a CPU manager.
        int bits = m->cpu_manager_ ? m->cpu_manager_->availCpusBArray().size() : 0;
        // The new modules are built aside. The machine keeps its present ones until the whole
        // array has been accepted, so a report that turns out bad halfway changes nothing.
        McmManager *fresh = McmManager::allocate();
        fresh->machine(m);
        for (int i = 0, modules = 0; i + 1 < v.size(); modules++) {
            int id = v[i], n = v[i + 1];
            // The count is checked against what is left of the array before any CPU number is
            // read. For 3, 2, 8, 9 at i = 0 there are 4 - 0 - 2 = 2 numbers left, so a count of 2
            // fits and 3 would be refused. The scan of the numbers runs only if these tests
            // passed.
            bool bad = modules >= kMaxMcms || n < 0 || n > kMaxCpus || n > v.size() - i - 2;
            for (int k = 0; !bad && k < n; k++) bad = v[i + 2 + k] >= kMaxCpus;
            if (bad) {
                delete fresh;
                return false;
            }
            ZvMcm *x = ZvMcm::allocate();
            x->mcmId(id);
            int top = bits;
            // The array must reach one past the highest CPU named: with 4 bits known and CPUs 8
            // and 9 listed, top goes from 4 to 9 and then to 10.
            for (int k = 0; k < n; k++) top = v[i + 2 + k] >= top ? v[i + 2 + k] + 1 : top;
            x->cpus() = BitArray(top);
            // A negative CPU number is not a reason to refuse the report; it is passed over and
            // sets no bit.
            for (int k = 0; k < n; k++)
                if (v[i + 2 + k] >= 0) x->cpus().set(v[i + 2 + k]);
            // A module seen before keeps its count of tasks running.
            if (ZvMcm *old = m->mcm_manager_ ? m->mcm_manager_->getMCM(id) : nullptr)
                x->tasksRunning() = old->tasksRunning();
            fresh->addMcm(x);
            // Two header numbers and n CPUs are consumed, which puts i on the next module's id.
            i += 2 + n;
        }
        // This deletes the old manager, so the running task counts had to be copied from it before
        // this point.
        m->mcmManager(fresh);
        return true;
    }
    static Element *getResources(Context *c) {
        return MachineRecordList::of(static_cast<ZvMachine *>(c)->resources_);
    }
    static bool setResources(Context *c, Element *e) {
        return MachineRecordList::assign(static_cast<ZvMachine *>(c)->resources_, e);
    }
};

// The rows are grouped by who may write them: the name is open to every program, then come the
// execute node's figures, the job queue daemon's, and what the central manager alone knows. The
// mask in a row is what assigns it, not its place in the list.
const ContextAttr ZvMachine::attr_rows[] = {
    M_PLAIN(ZV_MACHINE_NAME, &ZvMachine::name_, kAny),
    M_SET(ZV_MACHINE_ARCHITECTURE, &ZvMachine::architecture_, &ZvMachine::set_architecture, string, kStartd),
    M_SET(ZV_MACHINE_CPUS, &ZvMachine::cpus_, &ZvMachine::set_cpus, int, kStartd),
    M_SET(ZV_MACHINE_CUSTOM_METRIC, &ZvMachine::custom_metric_, &ZvMachine::set_custom_metric, int, kStartd),
    M_SET(ZV_MACHINE_DISK, &ZvMachine::disk_, &ZvMachine::set_disk, long long, kStartd),
    M_LIST(ZV_MACHINE_FEATURES, &ZvMachine::feature_list_, &ZvMachine::set_feature_list, kStartd),
    M_SET(ZV_MACHINE_KEYBOARD_IDLE, &ZvMachine::keyboard_idle_, &ZvMachine::set_keyboard_idle, int, kStartd),
    M_SET(ZV_MACHINE_LOAD_AVERAGE, &ZvMachine::load_average_, &ZvMachine::set_load_average, double, kStartd),
    M_PLAIN(ZV_MACHINE_LEVEL, &ZvMachine::level_, kStartd),
    ZV_ATTR_FN_ROUTED(ZV_MACHINE_RUNPOLICY, &getRunpolicy, &setRunpolicy, kStartd, 0),
    M_SET(ZV_MACHINE_MACHINE_SPEED, &ZvMachine::machine_speed_, &ZvMachine::set_machine_speed, double,
          kStartd),
    M_SET(ZV_MACHINE_TMP, &ZvMachine::tmp_, &ZvMachine::set_tmp, long long, kStartd),
    M_SET(ZV_MACHINE_MASTER_NODE_EXCLUSIVE, &ZvMachine::master_node_exclusive_,
          &ZvMachine::set_master_node_exclusive, int, kStartd),
    M_SET(ZV_MACHINE_OPSYS, &ZvMachine::opsys_, &ZvMachine::set_opsys, string, kStartd),
    M_LIST(ZV_MACHINE_POOLS, &ZvMachine::pool_list_, &ZvMachine::set_pool_list, kStartd),
    M_SET(ZV_MACHINE_REAL_MEMORY, &ZvMachine::real_memory_, &ZvMachine::set_real_memory, long long, kStartd),
    M_SET(ZV_MACHINE_STARTD_CONFIGTIME, &ZvMachine::startd_configtime_, &ZvMachine::set_startd_configtime,
          int, kStartd),
    M_SET(ZV_MACHINE_STARTD_RUNNING, &ZvMachine::startd_running_, &ZvMachine::set_startd_running, int,
          kStartd),
    M_SET(ZV_MACHINE_STARTD_ZVVERSION, &ZvMachine::startd_zvversion_, &ZvMachine::set_startd_zvversion,
          string, kStartd),
    M_SET(ZV_MACHINE_STARTD_CKPTVERSION, &ZvMachine::startd_ckptversion_, &ZvMachine::set_startd_ckptversion,
          int, kStartd),
    M_SET(ZV_MACHINE_STARTD_ENTEREDSTATE, &ZvMachine::startd_enteredstate_,
          &ZvMachine::set_startd_enteredstate, int, kStartd),
    M_SET(ZV_MACHINE_STARTD_STATE, &ZvMachine::startd_state_, &ZvMachine::set_startd_state, string, kStartd),
    M_SET(ZV_MACHINE_SUBNET, &ZvMachine::subnet_, &ZvMachine::set_subnet, string, kStartd),
    M_SET(ZV_MACHINE_SWAP_SPACE, &ZvMachine::swap_space_, &ZvMachine::set_swap_space, long long, kStartd),
    M_SET(ZV_MACHINE_PAGES_PAGED_IN, &ZvMachine::pages_paged_in_, &ZvMachine::set_pages_paged_in, long long,
          kStartd),
    M_SET(ZV_MACHINE_PAGES_PAGED_OUT, &ZvMachine::pages_paged_out_, &ZvMachine::set_pages_paged_out,
          long long, kStartd),
    M_SET(ZV_MACHINE_PAGES_FREED, &ZvMachine::pages_freed_, &ZvMachine::set_pages_freed, long long, kStartd),
    M_SET(ZV_MACHINE_PAGES_SCANNED, &ZvMachine::pages_scanned_, &ZvMachine::set_pages_scanned, long long,
          kStartd),
    M_SET(ZV_MACHINE_FREE_REAL_MEMORY, &ZvMachine::free_real_memory_, &ZvMachine::set_free_real_memory,
          long long, kStartd),
    M_SET(ZV_MACHINE_HIERARCHICAL_LEVEL_DELAY, &ZvMachine::hierarchical_level_delay_,
          &ZvMachine::set_hierarchical_level_delay, double, kStartd),
    M_SET(ZV_MACHINE_LARGE_PAGE_SIZE, &ZvMachine::large_page_size_, &ZvMachine::set_large_page_size,
          long long, kStartd),
    M_SET(ZV_MACHINE_LARGE_PAGE_COUNT, &ZvMachine::large_page_count_, &ZvMachine::set_large_page_count,
          long long, kStartd),
    M_SET(ZV_MACHINE_LARGE_PAGE_FREE, &ZvMachine::large_page_free_, &ZvMachine::set_large_page_free,
          long long, kStartd),
    M_SET(ZV_MACHINE_LARGE_PAGE_REAL_MEMORY, &ZvMachine::large_page_real_memory_,
          &ZvMachine::set_large_page_real_memory, long long, kStartd),
    M_SET(ZV_MACHINE_TOTAL_REAL_MEMORY, &ZvMachine::total_real_memory_, &ZvMachine::set_total_real_memory,
          long long, kStartd),
    M_SET(ZV_MACHINE_STARTD_MICROSEC_TIME, &ZvMachine::startd_microsec_time_,
          &ZvMachine::set_startd_microsec_time, int, kStartd),
    M_PLAIN(ZV_MACHINE_RDMA_COUNT, &ZvMachine::rdma_count_, kStartd),
    ZV_ATTR_FN_ROUTED(ZV_MACHINE_RESOURCES, &MachineRows::getResources, &MachineRows::setResources, kStartd,
                      0),
    M_SET(ZV_MACHINE_MACH_OPERATING_SYSTEM, &ZvMachine::mach_operating_system_,
          &ZvMachine::set_mach_operating_system, int, kStartd),
    ZV_ATTR_FN_ROUTED(ZV_MACHINE_ADAPTERS, &MachineRows::getAdapters, &MachineRows::setAdapters, kStartd, 0),
    M_PLAIN(ZV_MACHINE_STEPS, &ZvMachine::step_list_, kStartd),
    M_PLAIN(ZV_MACHINE_CUSTOM_METRIC_COMMAND, &ZvMachine::custom_metric_command_, kStartd),
    M_PLAIN(ZV_MACHINE_IDLE_DEVICE1, &ZvMachine::idle_device1_, kStartd),
    M_PLAIN(ZV_MACHINE_IDLE_DEVICE2, &ZvMachine::idle_device2_, kStartd),
    M_PLAIN(ZV_MACHINE_EARLY_UPDATE_SUPPRESSED, &ZvMachine::early_update_suppressed_, kStartd),
    M_PLAIN(ZV_MACHINE_STARTERS_IN_USE, &ZvMachine::starters_in_use_, kStartd),
    M_PLAIN(ZV_MACHINE_RSET_SUPPORT_TYPE, &ZvMachine::rset_support_type_, kStartd),
    M_PLAIN(ZV_MACHINE_STARTD_REFUSAL, &ZvMachine::startd_refusal_, kStartd),
    ZV_ATTR_FN_ROUTED(ZV_MACHINE_CPU_MANAGEMENT, &MachineRows::getCpuSet, &MachineRows::setCpuSet, kStartd,
                      0),
    ZV_ATTR_FN_ROUTED(ZV_MACHINE_MCM, &MachineRows::getMcms, &MachineRows::setMcms, kStartd, 0),

    M_PLAIN(ZV_MACHINE_SCHEDD_STATE, &ZvMachine::schedd_state_, kSchedd),
    M_PLAIN(ZV_MACHINE_SCHEDD_COUNTS, &ZvMachine::schedd_counts_, kSchedd),
    M_PLAIN(ZV_MACHINE_SCHEDD_RUNNING, &ZvMachine::schedd_running_, kSchedd),
    M_PLAIN(ZV_MACHINE_SCHEDD_QUEUED, &ZvMachine::schedd_total_jobs_, kSchedd),
    M_PLAIN(ZV_MACHINE_SCHEDD_HELD, &ZvMachine::schedd_held_, kSchedd),
    M_PLAIN(ZV_MACHINE_SCHEDD_ARRIVED, &ZvMachine::schedd_arrived_, kSchedd),

    M_PLAIN(ZV_MACHINE_SCHEDD_FENCED, &ZvMachine::schedd_fenced_, kCm),
    M_PLAIN(ZV_MACHINE_MACHINE_MODE, &ZvMachine::machine_mode_, kCm),
    M_PLAIN(ZV_MACHINE_MAX_STARTERS, &ZvMachine::max_starters_, kCm),
    M_PLAIN(ZV_MACHINE_MAX_JOBS_SCHEDULED, &ZvMachine::max_jobs_scheduled_, kCm),
    M_PLAIN(ZV_MACHINE_RUNNING, &ZvMachine::running_, kCm),
    M_PLAIN(ZV_MACHINE_LAST_REPORT_TIME, &ZvMachine::last_report_time_, kCm),
    M_PLAIN(ZV_MACHINE_RESERVATIONS, &ZvMachine::reservations_, kCm),
    M_PLAIN(ZV_MACHINE_PUBLIC_SCHEDD, &ZvMachine::public_schedd_, kCm),
    M_PLAIN(ZV_MACHINE_SUBMIT_ONLY, &ZvMachine::submit_only_, kCm),
    M_PLAIN(ZV_MACHINE_RESERVATION_PERMITTED, &ZvMachine::reservation_permitted_, kCm),
    M_PLAIN(ZV_MACHINE_STARTD_RUNS_HERE, &ZvMachine::startd_runs_here_, kCm),
    M_PLAIN(ZV_MACHINE_SCHEDD_RUNS_HERE, &ZvMachine::schedd_runs_here_, kCm),
    M_PLAIN(ZV_MACHINE_RGM_ENABLED, &ZvMachine::rgm_enabled_, kCm),
    M_PLAIN(ZV_MACHINE_CONSUMABLES_ENFORCED, &ZvMachine::consumables_enforced_, kCm),
    M_PLAIN(ZV_MACHINE_TIME_STAMP, &ZvMachine::time_stamp_, kCm),
};
// The row count is computed from the array, so adding a row needs no second change here.
const ContextAttrTable ZvMachine::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]), nullptr};

// Null until a default machine is set up; init() then copies nothing and the constructor's values
// stand.
ZvMachine *ZvMachine::default_values = nullptr;

// Most fields start at zero or empty. The exceptions carry meaning: a speed of 1.0, an execute
// node state of "Down" until it reports, daemons taken to run here, reservations permitted, and -1
// for the two limits, which marks them as not configured.
ZvMachine::ZvMachine()
    : cpus_(0),
      custom_metric_(0),
      disk_(0),
      free_real_memory_(0),
      large_page_size_(0),
      large_page_count_(0),
      large_page_free_(0),
      large_page_real_memory_(0),
      total_real_memory_(0),
      load_average_(0.0),
      machine_speed_(1.0),
      master_node_exclusive_(0),
      mach_operating_system_(0),
      pages_freed_(0),
      pages_paged_in_(0),
      pages_paged_out_(0),
      pages_scanned_(0),
      real_memory_(0),
      swap_space_(0),
      startd_configtime_(0),
      startd_microsec_time_(0),
      startd_enteredstate_(0),
      startd_running_(0),
      startd_state_("Down"),
      startd_ckptversion_(0),
      keyboard_idle_(0),
      tmp_(0),
      hierarchical_level_delay_(0.0),
      feature_list_(0, 5),
      pool_list_(0, 5),
      step_list_(0, 5),
      runpolicy_(nullptr),
      rdma_count_(0),
      schedd_state_(SCHEDD_DOWN),
      schedd_counts_(0, 5),
      schedd_running_(0),
      schedd_total_jobs_(0),
      schedd_held_(0),
      schedd_arrived_(0),
      schedd_fenced_(0),
      max_starters_(-1),
      max_jobs_scheduled_(-1),
      running_(0),
      starters_in_use_(0),
      last_report_time_(0),
      rset_support_type_(RSET_SUPPORT_ABSENT),
      public_schedd_(0),
      submit_only_(0),
      reservation_permitted_(1),
      startd_runs_here_(1),
      schedd_runs_here_(1),
      rgm_enabled_(0),
      consumables_enforced_(0),
      time_stamp_(0),
      early_update_suppressed_(0),
      reservations_(0, 5),
      config_generation_(0),
      adapters_(0, 5),
      resources_(0, 5),
      cpu_manager_(nullptr),
      mcm_manager_(nullptr) {
    // Stamps the machine with the present configuration generation, so it counts as current until
    // the global count moves on.
    config_generation_ = ZvConfig::global_config_count;
}

// Only sets the name. The default machine's settings and the stanza are not applied until init()
// is called.
ZvMachine::ZvMachine(const string &name) : ZvMachine() { name_ = name; }

// Shared objects lose the machine's reference and may live on with other holders; the two managers
// are deleted outright because the machine is their only owner.
ZvMachine::~ZvMachine() {
    if (runpolicy_) runpolicy_->rel_ref(nullptr);
    MachineRecordList::release(adapters_);
    MachineRecordList::release(resources_);
    delete cpu_manager_;
    delete mcm_manager_;
}

// The object comes from the Machine factory and not from a direct new, so the factory decides
// which type of record a decoded machine becomes.
Context *ZvMachine::allocContext() { return Machine::allocMachine(); }

Element *ZvMachine::key() { return Element::allocate_string(name_); }

bool ZvMachine::matches(Element *e) {
    // A missing key matches no machine. Otherwise the key is turned into text and nameCompare()
    // decides, so machine names follow one rule for equality and not a plain string comparison.
    if (!e) return false;
    string k;
    e->to_string(k);
    return nameCompare(k.c_str(), name_.c_str()) == 0;
}

// ---- expression variables

Element *ZvMachine::fetch(const char *name) {
    if (!name) return nullptr;
    struct Var {
        const char *name;
        Element *(*make)(ZvMachine *);
    };
    // Each entry pairs a variable name with a function that builds a new element from the current
    // field. Some names differ from their source: "VirtualMemory" reads the swap space, and
    // "Connectivity" is a constant 1.0 on every machine.
    static const Var vars[] = {
        {"Machine", [](ZvMachine *m) { return Element::allocate_string(m->name_); }},
        {"Arch", [](ZvMachine *m) { return Element::allocate_string(m->architecture_); }},
        {"OpSys", [](ZvMachine *m) { return Element::allocate_string(m->opsys_); }},
        {"Cpus", [](ZvMachine *m) { return Element::allocate_int(m->cpus_); }},
        {"Memory", [](ZvMachine *m) { return Element::allocate_int64(m->real_memory_); }},
        {"TotalMemory", [](ZvMachine *m) { return Element::allocate_int64(m->total_real_memory_); }},
        {"FreeRealMemory", [](ZvMachine *m) { return Element::allocate_int64(m->free_real_memory_); }},
        {"VirtualMemory", [](ZvMachine *m) { return Element::allocate_int64(m->swap_space_); }},
        {"Disk", [](ZvMachine *m) { return Element::allocate_int64(m->disk_); }},
        {"Tmp", [](ZvMachine *m) { return Element::allocate_int64(m->tmp_); }},
        {"LargePageMemory", [](ZvMachine *m) { return Element::allocate_int64(m->large_page_real_memory_); }},
        {"LoadAvg", [](ZvMachine *m) { return Element::allocate_float(m->load_average_); }},
        {"Speed", [](ZvMachine *m) { return Element::allocate_float(m->machine_speed_); }},
        {"KeyboardIdle", [](ZvMachine *m) { return Element::allocate_int(m->keyboard_idle_); }},
        {"CustomMetric", [](ZvMachine *m) { return Element::allocate_int(m->custom_metric_); }},
        {"Feature", [](ZvMachine *m) { return Element::allocate_array(m->feature_list_); }},
        {"Pool", [](ZvMachine *m) { return Element::allocate_array(m->pool_list_); }},
        {"ZV_Version", [](ZvMachine *m) { return Element::allocate_string(m->startd_zvversion_); }},
        {"State", [](ZvMachine *m) { return Element::allocate_string(m->startd_state_); }},
        {"Connectivity", [](ZvMachine *) { return Element::allocate_float(1.0); }},
    };
    for (const Var &v : vars)
        if (stricmp(v.name, name) == 0) return v.make(this);
    // A name not in the table goes on to the base class, so the table wins where both know a name.
    return Context::fetch(name);
}

// ---- list setters

void ZvMachine::set_feature_list(Element *e) {
    // Cleared before the null test, so passing null is the way to empty the list. The names are
    // also handed to the configuration as feature stanzas before they are stored.
    feature_list_.clear();
    if (!e) return;
    ZvConfig::add_stringlist(e, STANZA_FEATURE);
    insert_stringlist(e, feature_list_);
}

void ZvMachine::append_feature_list(Element *e) {
    // Null leaves the list as it is, unlike in set_feature_list(), where it empties it.
    if (!e) return;
    ZvConfig::add_stringlist(e, STANZA_FEATURE);
    insert_stringlist(e, feature_list_);
}

void ZvMachine::append_feature(const string &name) {
    // A feature the machine already has is left alone, and the return also skips the stanza, which
    // was asked for when the name first came in.
    for (int i = 0; i < feature_list_.size(); i++)
        if (feature_list_[i] == name) return;
    feature_list_.insert(name);
    // The stanza belongs to the configuration generation; there is no reference to give back.
    ZvConfig::add_stanza(name, STANZA_FEATURE);
}

void ZvMachine::set_pool_list(Element *e) {
    pool_list_.clear();
    if (!e) return;
    ZvConfig::add_intlist(e, STANZA_POOL);
    insert_intlist(e, pool_list_);
}

void ZvMachine::append_pool_list(Element *e) {
    if (!e) return;
    ZvConfig::add_intlist(e, STANZA_POOL);
    insert_intlist(e, pool_list_);
}

void ZvMachine::append_pool(int n) {
    // The pool number is kept once. For the configuration it becomes a stanza name, so it is
    // turned into text there.
    if (pool_list_.find(n)) return;
    pool_list_.insert(n);
    ZvConfig::add_stanza(string(n), STANZA_POOL);
}

// Step names are not stanzas, so unlike features and pools they are stored without telling the
// configuration.
void ZvMachine::set_step_list(Element *e) {
    step_list_.clear();
    if (e) insert_stringlist(e, step_list_);
}

// Unlike the others this one is handed its list as it comes; a missing list adds nothing.
void ZvMachine::append_step_list(Element *e) { insert_stringlist(e, step_list_); }

// No test for a step already listed: appending the same name twice leaves two entries.
void ZvMachine::append_step(const string &name) { step_list_.insert(name); }

namespace {
// Guards the swap of a machine's policy against a reader taking a reference to it.
std::mutex g_runpolicy_swap;
}  // namespace

// Swaps the policy under the mutex and drops the old reference after it. Passing null leaves the
// machine without a policy, and max_starters() then falls back to the machine's own limit.
void ZvMachine::setCurrentRunpolicy(ZvRunpolicy *p) {
    ZvRunpolicy *old = nullptr;
    {
        std::lock_guard<std::mutex> g(g_runpolicy_swap);
        // Setting the same policy again must do nothing: going on would make it its own
        // predecessor.
        if (p == runpolicy_) return;
        if (p && runpolicy_) {
            // Only the policy just replaced is kept: the central manager sets a new one at every
            // report of the node, and a chain of every earlier one would grow for ever.
            runpolicy_->previous(nullptr);
            p->previous(runpolicy_);
        }
        // The reference is taken before the pointer is published, so no reader can see a policy
        // the machine does not yet hold.
        if (p) p->get_ref(nullptr);
        old = runpolicy_;
        runpolicy_ = p;
    }
    // Released outside the braces, so if this was the last reference, the destruction runs without
    // the mutex held.
    if (old) old->rel_ref(nullptr);
}

// The mutex covers only the reading of the pointer and no reference is added. A caller that must
// keep the policy across a possible swap uses heldRunpolicy().
ZvRunpolicy *ZvMachine::currentRunpolicy() const {
    std::lock_guard<std::mutex> g(g_runpolicy_swap);
    return runpolicy_;
}

// Reading the pointer and taking the reference happen under one lock, so a swap cannot release the
// policy in between. The caller gives the reference back with rel_ref(); a null result carries
// none.
ZvRunpolicy *ZvMachine::heldRunpolicy() const {
    std::lock_guard<std::mutex> g(g_runpolicy_swap);
    if (runpolicy_) runpolicy_->get_ref(nullptr);
    return runpolicy_;
}

// Builds one policy out of several: the first becomes the current one, and later ones are merged
// into it without becoming current themselves.
void ZvMachine::addCurrentRunpolicy(ZvRunpolicy *p) {
    if (!p) return;
    if (!runpolicy_) {
        setCurrentRunpolicy(p);
        return;
    }
    runpolicy_->append_runclass_list(p);
    // The starter limit is overwritten at every merge, so the last policy decides it, while a
    // start expression replaces the earlier one only if it is not empty.
    runpolicy_->max_starters(p->max_starters_setting());
    if (!p->start_expr().empty()) runpolicy_->start_expr(p->start_expr());
}

// ---- readers

const char *ZvMachine::scheddStateName(int s) {
    switch (s) {
        case SCHEDD_AVAIL:
            return "Avail";
        case SCHEDD_DRAINED:
            return "Drained";
        case SCHEDD_DRAINING:
            return "Draining";
        case SCHEDD_FLUSHED:
            return "Flushed";
        case SCHEDD_FLUSHING:
            return "Flushing";
        case SCHEDD_DOWN:
            return "Down";
        default:
            return "Unknown";
    }
}

int ZvMachine::scheddCount(int state) const {
    // A state that has no slot yet counts as 0, so readers need not know how far the vector has
    // been filled.
    if (state < 0 || state >= schedd_counts_.size()) return 0;
    const Vector<int> &c = schedd_counts_;
    return c[state];
}

void ZvMachine::scheddCount(int state, int n) {
    if (state < 0 || state > 22) return;
    // Slots between the old end and the new state are written as 0 first. With 2 counts stored and
    // state 5 set, slots 2, 3 and 4 become 0 and slot 5 gets n. This relies on the vector growing
    // when indexed past its end.
    for (int s = schedd_counts_.size(); s < state; s++) schedd_counts_[s] = 0;
    schedd_counts_[state] = n;
}

int ZvMachine::max_starters() const {
    // The policy's limit goes before the configured one. Without a policy, a negative setting
    // means no limit and is reported as INT_MAX, so callers can compare against it directly; 0
    // stays 0 and allows no starters.
    if (runpolicy_) return runpolicy_->max_starters();
    return max_starters_ < 0 ? INT_MAX : max_starters_;
}

// True while the configuration has not been reloaded since the machine was made or last went
// through init().
bool ZvMachine::isCurrent() { return config_generation_ == ZvConfig::global_config_count; }

// ---- adapters

void ZvMachine::addAdapter(ZvAdapter *a) {
    // Takes the machine's reference but does not look for an adapter of the same name; with two of
    // them, get_adapter() finds the one added first.
    if (!a) return;
    a->get_ref(nullptr);
    adapters_.insert(a);
}

// The first match wins. The pointer is the machine's own, with no reference added for the caller.
ZvAdapter *ZvMachine::get_adapter(const string &name) const {
    for (int i = 0; i < adapters_.size(); i++) {
        const SimpleVector<ZvAdapter *> &v = adapters_;
        if (v[i]->adapterName() == name) return v[i];
    }
    return nullptr;
}

ZvAdapter *ZvMachine::get_adapter_by_ifname(const string &ifname) const {
    for (int i = 0; i < adapters_.size(); i++) {
        const SimpleVector<ZvAdapter *> &v = adapters_;
        if (v[i]->interfaceName() == ifname) return v[i];
    }
    return nullptr;
}

void ZvMachine::scrubAdapterList() {
    // Runs from the back because a removal shifts the later entries down: going forward, the entry
    // after a removed one would be skipped.
    for (int i = adapters_.size() - 1; i >= 0; i--)
        if (!adapters_[i]->isCurrent()) {
            ZvAdapter *a = adapters_[i];
            adapters_.remove(i);
            a->rel_ref(nullptr);
        }
}

void ZvMachine::makeAdaptersCurrent() {
    for (int i = 0; i < adapters_.size(); i++) adapters_[i]->makeCurrent();
}

// Adds to whatever the caller's list already holds, and takes no references on the adapters it
// puts there.
void ZvMachine::getSwitchAdapters(SimpleVector<ZvAdapter *> &out) const {
    for (int i = 0; i < adapters_.size(); i++) {
        const SimpleVector<ZvAdapter *> &v = adapters_;
        if (v[i]->isType(ZV_SWITCHADAPTER_KIND)) out.insert(v[i]);
    }
}

ZvAdapter *ZvMachine::ensureIpAdapter() {
    // Any adapter at all is enough, whatever its type; the first one is then returned. A new one
    // is made only for a machine that has none, named after the machine both as adapter and as
    // interface.
    if (adapters_.size()) return adapters_[0];
    ZvAdapter *a = new ZvAdapter(name_);
    a->interfaceName(name_);
    // A machine with no known address still gets its adapter, only without an interface address.
    if (addresses_.size()) a->interfaceAddress(addresses_[0]);
    addAdapter(a);
    return a;
}

void ZvMachine::initCanService() {
    for (int i = 0; i < adapters_.size(); i++) adapters_[i]->clearReqs();
}

// ---- resources

void ZvMachine::addResource(ZvResource *r) {
    // Resource names are unique on a machine: a resource with a known name takes the place of the
    // earlier one.
    if (!r) return;
    ZvResource *had = findResource(r->name());
    // Adding the same object again must not take a second reference, since the machine gives back
    // only one.
    if (had == r) return;
    r->get_ref(nullptr);
    if (had) {
        for (int i = 0; i < resources_.size(); i++)
            if (resources_[i] == had) {
                // The new resource takes over the slot, so the order seen by a walk does not
                // change, and the old one is released only once nothing in the list points to it.
                resources_[i] = r;
                had->rel_ref(nullptr);
                return;
            }
    }
    resources_.insert(r);
}

ZvResource *ZvMachine::findResource(const string &name) const {
    for (int i = 0; i < resources_.size(); i++) {
        const SimpleVector<ZvResource *> &v = resources_;
        if (v[i]->name() == name) return v[i];
    }
    return nullptr;
}

// The position lives in the caller's cursor and not in the machine, so several walks can run side
// by side.
ZvResource *ZvMachine::getFirstResource(int &cursor) {
    cursor = 0;
    return getNextResource(cursor);
}

ZvResource *ZvMachine::getNextResource(int &cursor) {
    // Null ends the walk and leaves the cursor alone, so further calls keep returning null.
    if (cursor < 0 || cursor >= resources_.size()) return nullptr;
    const SimpleVector<ZvResource *> &v = resources_;
    return v[cursor++];
}

void ZvMachine::scrubResourceList() {
    for (int i = resources_.size() - 1; i >= 0; i--) {
        ZvResource *r = resources_[i];
        // A total of 0 alone does not prove a resource useless: one set to ALL waits for the
        // node's amount, and one with recorded use still has something to account for. Only when
        // neither holds is it dropped.
        if (r->total() == 0 && !r->isAll() && r->get_max_used() == 0) {
            resources_.remove(i);
            r->rel_ref(nullptr);
        }
    }
}

void ZvMachine::initResolveResources() {
    for (int i = 0; i < resources_.size(); i++) resources_[i]->clearResolved();
}

// The presence of the resource decides, not its amount: a total of 0 still counts as enabled.
bool ZvMachine::isConsumableCpusEnabled() const { return findResource("ConsumableCpus") != nullptr; }

namespace {

// Bytes of one unit of a memory amount; 0 for a unit that is none.
long long memoryUnit(const string &u) {
    // An amount without a unit is in megabytes. Units ending in w count words of 4 bytes, so "kw"
    // is 4 * 1024 = 4096 bytes. Upper and lower case are the same.
    static const struct {
        const char *name;
        long long factor;
    } units[] = {{"", 1LL << 20},   {"b", 1},          {"w", 4},          {"kb", 1LL << 10},
                 {"kw", 4LL << 10}, {"mb", 1LL << 20}, {"mw", 4LL << 20}, {"gb", 1LL << 30},
                 {"gw", 4LL << 30}, {"tb", 1LL << 40}, {"tw", 4LL << 40}, {"pb", 1LL << 50},
                 {"pw", 4LL << 50}, {"eb", 1LL << 60}};
    for (const auto &x : units)
        if (u.compare_nocase(x.name) == 0) return x.factor;
    return 0;
}

bool isMemoryName(const string &n) {
    return n.compare_nocase("ConsumableMemory") == 0 || n.compare_nocase("ConsumableVirtualMemory") == 0;
}

// One entry's amount: a count, ALL, or for memory a size in megabytes (rounded up).
bool parseAmount(const string &name, const string &text, long long &amount, bool &all) {
    // Works on a copy so that the caller's text survives for the log message. On a false result
    // the amount must not be used.
    string v = text;
    v.strip();
    all = v.compare_nocase("ALL") == 0;
    if (all) {
        amount = 0;
        return true;
    }
    int n = 0;
    while (n < v.length() && v[n] >= '0' && v[n] <= '9') n++;
    // At least one digit is needed, which also refuses a sign such as "-1". Up to 18 digits fit in
    // a long long, so the conversion below cannot overflow.
    if (n == 0 || n > 18) return false;
    long long num = atoll(v.substr(0, n).c_str());
    string unit = v.substr(n, v.length() - n);
    unit.strip();
    if (!isMemoryName(name)) {
        // Only the two memory resources take a unit; "4" is a count for any other name, but "4 kb"
        // is refused.
        if (!unit.empty()) return false;
        amount = num;
        return true;
    }
    long long f = memoryUnit(unit);
    if (f == 0) return false;
    long long bytes;
    // A product too large for 64 bits is capped at the largest value, so a huge size stays huge
    // and does not wrap to a small or negative one.
    if (__builtin_mul_overflow(num, f, &bytes)) bytes = LLONG_MAX;
    // 1500 kb is 1536000 bytes, which is 1 whole megabyte and a remainder, so the amount is 2. The
    // remainder is tested separately because adding to the byte count first could overflow at the
    // cap.
    amount = bytes / (1LL << 20) + (bytes % (1LL << 20) ? 1 : 0);
    return true;
}

}  // namespace

// Brings the machine's resources in line with the configured list: each readable entry updates or
// creates its resource, then those not listed are dropped or set to nothing. An entry that cannot
// be read is logged and skipped, and the rest still apply.
void ZvMachine::configureResources(const SimpleVector<string> &entries) {
    // The list is split on blanks; a unit written apart from its number is put back.
    string text;
    for (int i = 0; i < entries.size(); i++) {
        const SimpleVector<string> &e = entries;
        // "ConsumableMemory(2" and "gb)" arrive as two entries and become "ConsumableMemory(2 gb)"
        // again.
        if (i) text += " ";
        text += e[i];
    }
    std::vector<ZvResource *> listed;
    int i = 0;
    while (i < text.length()) {
        if (text[i] == ' ' || text[i] == '\t' || text[i] == ',') {
            i++;
            continue;
        }
        int open = text.find('(', i);
        int close = open < 0 ? -1 : text.find(')', open);
        int blank = text.find(' ', i);
        // A blank before the parenthesis means the word has no amount of its own. In "foo bar(3)"
        // the blank at 3 comes before the parenthesis at 7, so "foo" alone is reported and the
        // scan goes on with "bar(3)". A blank after the parenthesis belongs to the amount.
        if (open < 0 || close < 0 || (blank >= 0 && blank < open)) {
            int end = blank < 0 ? text.length() : blank;
            dprintfx(D_ALWAYS, 0,
                     "Machine %s: resource \"%s\" is not of the form name(amount); it is ignored.\n",
                     name_.c_str(), text.substr(i, end - i).c_str());
            i = end;
            continue;
        }
        string rname = text.substr(i, open - i);
        string value = text.substr(open + 1, close - open - 1);
        i = close + 1;
        long long amount = 0;
        bool all = false;
        if (rname.empty() || !parseAmount(rname, value, amount, all)) {
            dprintfx(D_ALWAYS, 0,
                     "Machine %s: resource %s has amount \"%s\", which is not a count of 0 or more; it is "
                     "ignored.\n",
                     name_.c_str(), rname.c_str(), value.c_str());
            continue;
        }
        // An existing resource is changed in place, so what it records about its use survives a
        // reconfiguration.
        ZvResource *r = findResource(rname);
        if (!r) {
            r = new ZvResource(rname, 0);
            addResource(r);  // the machine's reference is the first
        }
        if (all) {
            // The node's next report gives the amount.
            r->flags(r->flags() | ZvResource::ALL);
        } else {
            // An explicit amount ends the ALL state and clears the marks of an earlier value or
            // report along with it.
            r->flags(r->flags() & ~(ZvResource::ALL | ZvResource::INITIAL_VALUE | ZvResource::REPORTED));
            r->total(static_cast<unsigned long long>(amount));
        }
        ZvCluster *cl = ZvConfig::this_cluster;
        // Set anew at each configuration, so a resource no longer preemptable in the cluster loses
        // the mark. Without a cluster nothing is preemptable.
        r->preemptKind(cl && cl->isPreemptable(rname) ? ZvResource::PREEMPTABLE : 0);
        // A name listed twice finds the same resource again; the later amount stands and the
        // double entry here does no harm.
        listed.push_back(r);
    }
    // Walked from the back because entries may be removed on the way.
    for (int k = resources_.size() - 1; k >= 0; k--) {
        ZvResource *r = resources_[k];
        if (std::find(listed.begin(), listed.end(), r) != listed.end()) continue;
        if (r->get_max_used() != 0) {
            // Still in use: it stays, with nothing more to give.
            r->total(0);
            r->flags(r->flags() & ~ZvResource::ALL);
            continue;
        }
        resources_.remove(k);
        r->rel_ref(nullptr);
    }
}

void ZvMachine::cpuManager(CpuManager *m) {
    // The same manager again must be left alone, since the delete below would destroy the one
    // about to be kept. Any other manager becomes the machine's property and learns which machine
    // it serves; null just removes the present one.
    if (m == cpu_manager_) return;
    delete cpu_manager_;
    cpu_manager_ = m;
    if (m) m->machine(this);
}

void ZvMachine::mcmManager(McmManager *m) {
    // Ownership works as for the CPU manager, so pointers to modules of the previous manager are
    // invalid after this call.
    if (m == mcm_manager_) return;
    delete mcm_manager_;
    mcm_manager_ = m;
    if (m) m->machine(this);
}

// ---- configuration

void ZvMachine::init(const string &name) {
    // The default machine is itself set up through here, so it must not copy from itself. These
    // copies come first because the stanza below overrides some of them.
    ZvMachine *d = default_values;
    if (d && d != this) {
        machine_mode_ = d->machine_mode_;
        max_starters_ = d->max_starters_;
        max_jobs_scheduled_ = d->max_jobs_scheduled_;
        master_node_exclusive_ = d->master_node_exclusive_;
        schedd_fenced_ = d->schedd_fenced_;
        reservation_permitted_ = d->reservation_permitted_;
        startd_runs_here_ = d->startd_runs_here_;
        schedd_runs_here_ = d->schedd_runs_here_;
        submit_only_ = d->submit_only_;
        public_schedd_ = d->public_schedd_;
        custom_metric_command_ = d->custom_metric_command_;
        feature_list_ = d->feature_list_;
        pool_list_ = d->pool_list_;
    }
    // Set before the resources are read, since their log messages name the machine.
    name_ = name;
    config_generation_ = ZvConfig::global_config_count;
    // An empty name has no stanza to look up. Without a stanza the copied defaults stand and the
    // resources are not touched.
    if (ZvMachineConfig *mc = name.empty() ? nullptr : ZvConfig::machine(name.c_str())) {
        configureResources(mc->resources);
        // The machine's own stanza says which steps it takes (batch, interactive or both).
        if (!mc->machine_mode.empty()) machine_mode_ = mc->machine_mode;
        // Which daemons the machine runs, for those who cannot read this configuration (another
        // cluster's listing).
        startd_runs_here_ = mc->startd_runs_here;
        schedd_runs_here_ = mc->schedd_runs_here;
    }
}

// Applies the configuration again under the machine's present name. Where isHybrid() holds for
// this type nothing is done and the call still succeeds; without initialized defaults it fails and
// leaves the machine as it was.
bool ZvMachine::reInit() {
    if (ZvConfig::isHybrid(sub_type())) return true;
    if (!default_is_initialized()) return false;
    init(name_);
    return true;
}

// ---- lock

void ZvMachine::contextLock() {
    Semaphore &s = objectLock();
    // The flag is tested first so that the message arguments, among them the semaphore's value,
    // are not evaluated on every lock when lock logging is off.
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "%s: Attempting to lock Machine %s for write, value = %d\n",
                 __PRETTY_FUNCTION__, name_.c_str(), s.value());
    s.p();
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "%s : Got Machine write lock, value = %d\n", __PRETTY_FUNCTION__, s.value());
}

// The shared counterpart of contextLock(): same semaphore, but taken with pr() for reading. Either
// kind is given back through contextUnLock().
void ZvMachine::contextReadLock() {
    Semaphore &s = objectLock();
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "%s: Attempting to lock Machine %s for read, value = %d\n",
                 __PRETTY_FUNCTION__, name_.c_str(), s.value());
    s.pr();
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "%s : Got Machine read lock, value = %d\n", __PRETTY_FUNCTION__, s.value());
}

void ZvMachine::contextUnLock() {
    Semaphore &s = objectLock();
    // Logged before the release, while the caller still holds the lock and the name cannot change
    // under a writer.
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "%s: Releasing lock on Machine %s , value = %d\n", __PRETTY_FUNCTION__,
                 name_.c_str(), s.value());
    s.v();
}
