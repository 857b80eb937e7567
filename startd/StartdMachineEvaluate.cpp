// The execute node's measurements of itself, written into its machine record.
#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "config/ConfigGeneration.h"
#include "config/ConfigHold.h"
#include "config/Stanza.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/Process.h"
#include "fwork/ZvNetProcess.h"
#include "log/dprintf.h"
#include "model/core/spec_numbers.h"
#include "model/job/Status.h"
#include "model/machine/Machine.h"
#include "model/machine/MachineRecordList.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvRunpolicy.h"
#include "startd/MachineMeasure.h"
#include "startd/Startd.h"
#include "startd/StartdCpuManager.h"
#include "startd/StartdMachine.h"
#include "startd/StartdMcmManager.h"
#include "startd/step/StartdStep.h"
#include "startd/step/StarterTable.h"
#include "thread/Event.h"
#include "util/ArgList.h"
#include "util/zvversion.h"

namespace {

int now() { return static_cast<int>(time(nullptr)); }

// Memory, swap and paging into the record (the caller holds its lock).
void memoryInto(StartdMachine *m, bool withLargePages) {
    // The /proc figures are read afresh before the calc functions are called; reset keeps the same
    // order for the total memory.
    MachineMeasure::read_proc_fs();
    m->set_swap_space(MachineMeasure::calc_free_virt_mem());
    m->set_pages_paged_in(MachineMeasure::calc_pages_paged_in());
    m->set_pages_paged_out(MachineMeasure::calc_pages_paged_out());
    m->set_pages_freed(0);
    m->set_pages_scanned(0);
    m->set_free_real_memory(MachineMeasure::calc_free_real_mem());
    // Size, count and memory of large pages are set to zero only on a reset, the free count on
    // each call. Repeated zeros mark nothing, because the setters ignore an equal value.
    if (withLargePages) {
        m->set_large_page_size(0);
        m->set_large_page_count(0);
        m->set_large_page_real_memory(0);
    }
    m->set_large_page_free(0);
}

}  // namespace

// Keeps 512 blocks back from the free space reported: 10000 free blocks are recorded as 9488.
long long StartdMachine::calcDisk(const string &path) {
    return MachineMeasure::free_fs_blocks(path.c_str()) - 512;
}

void StartdMachine::reset() {
    writeLock(__PRETTY_FUNCTION__);
    MachineMeasure::read_proc_fs();
    long long real = MachineMeasure::calc_total_config_real_mem();
    // A measure that is zero or negative is replaced by 16, so the record does not show a machine
    // without memory. The total below gets the same floor.
    set_real_memory(real > 0 ? real : 16);
    // userIdleTime works from these copies, so a change of the idle devices takes effect at the
    // next reset.
    idleDevice1 = idle_device1();
    idleDevice2 = idle_device2();
    // The subnet is the machine's first address without its last part.
    string official;
    Vector<string> addrs;
    if (Machine::resolveHost(name().c_str(), official, addrs) && addrs.size() > 0) {
        string net = addrs[0];
        net.strtrunc('.');
        set_subnet(net);
    } else {
        dprintfc(D_ALWAYS, "StartdMachine: Couldn't resolve hostname %s.\n", name().c_str());
    }
    // A metric of 0 is raised to 1 here. evaluateConfig may store 0 again later, when the metric
    // program exits with status 0.
    if (custom_metric() == 0) set_custom_metric(1);
    // Starts the cap used by userIdleTime at one day: 30 seconds after a reset the idle time can
    // be at most 86430. Together with the check time below it forgets the idle time measured
    // before.
    lastIdleTime = 86400;
    lastIdleCheck = now();
    memoryInto(this, true);
    long long total = MachineMeasure::calc_total_config_real_mem();
    set_total_real_memory(total > 0 ? total : 16);
    unlock(__PRETTY_FUNCTION__);
}

void StartdMachine::memoryRealVirtual(bool takeLock) {
    // A caller that already holds the write lock passes false, as evaluateLoad does, so that the
    // lock is not taken a second time by the same thread.
    if (takeLock) writeLock(__PRETTY_FUNCTION__);
    memoryInto(this, false);
    if (takeLock) unlock(__PRETTY_FUNCTION__);
}

// Idle time is the clock minus the device's last access: an access at 1000 seen at 1060 gives 60.
// A failed stat leaves the access time at 0, so the device looks idle since 1970 and hardly ever
// wins the minimum in userIdleTime. An access time in the future gives 0.
int StartdMachine::ttyIdleTime(const string &device) {
    string path = string("/dev/") + device;
    struct stat st;
    long long atime = 0;
    if (stat(path.c_str(), &st) != 0)
        dprintfc(D_STARTD, "Error on stat(%s,0x%x), errno = %d\n", path.c_str(), 0, errno);
    else
        atime = st.st_atime;
    long long idle = now() - atime;
    return idle < 0 ? 0 : idle > INT_MAX ? INT_MAX : static_cast<int>(idle);
}

// Takes the smallest idle time among the logged-in terminals, the two configured devices and the
// last reported user activity, then caps it by the previous result. The caller holds the machine
// lock, since the last result and its time are updated here. INT_MAX stands for no activity found.
int StartdMachine::userIdleTime() {
    int m = INT_MAX;
    FILE *f = fopen("/var/run/utmp", "r");
    if (!f) {
        // exchange returns the old value: both -1 (not tried yet) and 1 (readable before) bring
        // the messages, 0 keeps quiet. The recovery message further down needs exactly 0, so a
        // first successful read is not announced.
        if (utmpReadable.exchange(0) != 0) {
            dprintfc(D_ALWAYS, "fopen failure of /var/run/utmp\n");
            dprintfc(D_ALWAYS, "Cannot calculate user idle time\n");
        }
        // The console's input, as the keyboard daemon reports it, still counts.
        int t = now();
        // A clock set back behind the last activity would give a negative time, so that case
        // counts as no activity. This early return skips the two devices and leaves the stored cap
        // as it was.
        return lastUserActivity > 0 && t >= lastUserActivity ? t - lastUserActivity : INT_MAX;
    }
    if (utmpReadable.exchange(1) == 0)
        dprintfc(D_ALWAYS, "/var/run/utmp can be read again: user idle time is calculated\n");
    struct utmp u;
    while (fread(&u, sizeof u, 1, f) == 1) {
        if (u.ut_type != USER_PROCESS) continue;
        // A full ut_line has no terminating zero. The buffer is one byte longer and zeroed, so the
        // copy is a proper string in each case.
        char line[sizeof u.ut_line + 1] = {};
        memcpy(line, u.ut_line, sizeof u.ut_line);
        // A terminal line names a device under /dev, never a path elsewhere.
        if (!line[0] || strstr(line, "..")) continue;
        int t = ttyIdleTime(string(line));
        if (t < m) m = t;
    }
    fclose(f);
    for (const string *d : {&idleDevice1, &idleDevice2}) {
        if (d->empty()) continue;
        int t = ttyIdleTime(*d);
        if (t < m) m = t;
        dprintfc(D_STARTD, "/dev/%s idle %d seconds\n", d->c_str(), t);
    }
    int t = now();
    if (lastUserActivity > 0 && t - lastUserActivity < m) m = t - lastUserActivity;
    // Idle time cannot grow faster than the clock: if the last result was 20 and 30 seconds have
    // passed, a terminal claiming 500 gives 50, while one claiming 10 gives 10. The sum is formed
    // in long long, because the last result can be close to INT_MAX.
    long long bound = static_cast<long long>(lastIdleTime) + (t - lastIdleCheck);
    int r = bound < m ? static_cast<int>(bound) : m;
    lastIdleTime = r;
    lastIdleCheck = t;
    dprintfc(D_STARTD, "User Idle Time is %d seconds\n", r);
    return r;
}

namespace {
// The custom metric program runs in a process group of its own: one past its bound goes whole.
class MetricProcess : public Process {
public:
    int initialize() override {
        // Makes the program leader of a new process group whose number is its own pid. The kill of
        // -pid in forkCustomMetric relies on this to reach the program's children as well.
        setpgid(0, 0);
        return 0;
    }
    void terminated() override {
        // The flag is set under the same mutex that waitEnd tests it with, so an end that comes
        // just before the wait is not missed.
        std::lock_guard<std::mutex> g(m);
        ended = true;
        cv.notify_all();
    }
    bool waitEnd(int seconds) {
        std::unique_lock<std::mutex> lk(m);
        // The predicate looks at the flag first, so a program that has already ended returns true
        // at once, and a wakeup without an end goes on waiting. False means the time ran out.
        return cv.wait_for(lk, std::chrono::seconds(seconds), [this] { return ended; });
    }
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
};

// The time a custom metric program has: an update's interval, but never less than a few seconds.
int customMetricBound() {
    // The hold is kept for the whole function, while the cluster's figures are read through a
    // plain pointer.
    ConfigHold hold;
    const ZvCluster *c = ZvConfig::this_cluster;
    long long poll = c && c->polling_frequency > 0 ? c->polling_frequency : 5;
    long long ppu = c && c->polls_per_update > 0 ? c->polls_per_update : 24;
    // The defaults give 5 * 24 = 120 seconds. A product of 6 is raised to 10 and one of 600 cut to
    // 300. It is computed in long long, so large settings do not overflow before the clamp.
    long long b = poll * ppu;
    return static_cast<int>(b < 10 ? 10 : b > 300 ? 300 : b);
}
}  // namespace

// Runs the program and waits for it. The result is its exit status, or 1 when the command is
// empty, cannot be started or dies from a signal; -1 tells evaluateConfig to keep the old value.
// The wait can be long, so the machine lock must not be held here.
int StartdMachine::forkCustomMetric(const string &command) {
    const char *fn = "int StartdMachine::forkCustomMetric(char*)";
    ArgList args;
    if (args.make(command.c_str()) != 0 || args.argc() < 1) return 1;
    dprintfc(D_STARTD, "%s:Forking Custom Metric Process Command =%s\n", fn, command.c_str());
    // The event outlives the process: a process's end waits until its ending is delivered to the
    // event, which an early return (a program past its bound) would otherwise have destroyed.
    Event ended;
    MetricProcess p;
    int pid = Process::spawnv(&p, &ended, 0, nullptr, args.argv()[0], args.argv());
    if (pid < 0) {
        dprintfc(D_ALWAYS, "%s:Cannot spawn new CustomMetric Process Command =%s\n", fn, command.c_str());
        return 1;
    }
    dprintfc(D_STARTD, "%s:%s started, pid = %d\n", fn, args.argv()[0], pid);
    // The node's updates and its step policy wait on this thread: a program that does not end
    // holds them only for its bound.
    int bound = customMetricBound();
    if (!p.waitEnd(bound)) {
        dprintfc(D_ALWAYS,
                 "%s:Custom Metric Process Command =%s did not end within %d seconds; its process group %d "
                 "is killed and the custom metric keeps its value.\n",
                 fn, command.c_str(), bound, pid);
        ::kill(-pid, SIGKILL);
        // The second wait gives the killed program's end time to arrive before p and the event go
        // out of scope. An overrun can therefore hold this thread for up to twice the bound.
        if (!p.waitEnd(bound))
            dprintfc(D_ALWAYS, "%s:Custom Metric Process %d did not end after SIGKILL.\n", fn, pid);
        return -1;
    }
    int status = ended.wait();
    // The event delivers a wait status, not an exit code: it is tested for a signal before the
    // exit status is taken from it. An exit with 3 gives 3.
    if (WIFSIGNALED(status)) return 1;
    int v = WEXITSTATUS(status);
    dprintfc(D_STARTD, "%s:Setting Custom Metric Value to %d \n", fn, v);
    return v;
}

void StartdMachine::evaluateLoad(const string &executeDir) {
    writeLock(__PRETTY_FUNCTION__);
    // Memory is measured at a poll only the first time and while the node is "Idle"; otherwise the
    // figures wait for the measurement before an update. The lock is already held, hence false.
    if (firstEvaluation || startd_state() == "Idle") memoryRealVirtual(false);
    set_disk(calcDisk(executeDir));
    set_tmp(calcDisk(string("/tmp")));
    set_keyboard_idle(userIdleTime());
    set_load_average(static_cast<double>(MachineMeasure::get_linux_load_avg()));
    bool force = false;
    // The START expression is skipped on the first poll, which only fills the record with
    // measurements for later evaluations to use.
    if (!firstEvaluation) {
        ZvRunpolicy *rp = currentRunpolicy();
        string text = rp ? rp->start_expr() : string();
        int v = startExprValue;
        if (!text.empty()) {
            // A failed evaluation leaves startExprValue alone and forces an update, again at each
            // poll as long as it fails. A successful one forces an update only when the value
            // differs from the last. An empty expression does neither.
            if (!Startd::evaluateMachineBool(text, this, nullptr, v)) {
                dprintfc(D_STARTD, "Can't evaluate START expression, forcing an update");
                force = true;
            } else if (v != startExprValue) {
                dprintfc(D_STARTD, "START expression evaluation changes from %s to %s\n",
                         startExprValue ? "TRUE" : "FALSE", v ? "TRUE" : "FALSE");
                startExprValue = v;
                force = true;
            }
        }
    }
    firstEvaluation = 0;
    unlock(__PRETTY_FUNCTION__);
    // force is a local set under the lock, so the update can be requested after the unlock and
    // forceUpdate does not run with the machine lock held.
    if (force && Startd::theStartd) Startd::theStartd->forceUpdate();
}

namespace {

// The job keys of the node's steps that hold their resources (a preempted one has given them up).
class CollectJobkeys : public StarterTable::StepFunctor {
public:
    int operator()(StartdStep *step) override {
        // A step without a status counts as holding its resources; only one known to be preempted
        // is left out.
        if (!step->status || step->status->state_code != Status::PREEMPTED) keys.push_back(step->job_key);
        return 1;
    }
    std::vector<int> keys;
};

}  // namespace

int StartdMachine::getRDMA(const std::vector<int> &) {
    // Windows are held only on switch adapters with RDMA, which these nodes do not have.
    return 0;
}

// Refreshes the record before an update in two parts. The steps are collected and the metric
// program is run first, without the lock, because the program may take minutes; then the lock is
// taken and the results are stored in one go.
void StartdMachine::evaluateConfig() {
    CollectJobkeys collect;
    if (Startd *d = Startd::theStartd) {
        d->starterTable.display_table();
        d->starterTable.traverse(collect);
    }
    // The program is the configuration's; the record carries what was run.
    ZvMachineConfig *mc = ZvConfig::localMachine();
    // Without a local machine configuration the command already in the record is used again.
    string command = mc ? mc->custom_metric_command : custom_metric_command();
    int metric = command.empty() ? 0 : forkCustomMetric(command);
    writeLock(__PRETTY_FUNCTION__);
    custom_metric_command(command);
    set_startd_zvversion(string(zv_release()));
    set_startd_ckptversion(2);
    // evaluateCPU has to come first: evaluateMCM passes the available CPUs it has just read on to
    // the NUMA evaluation.
    evaluateCPU();
    evaluateMCM();
    set_machine_speed(ZvNetProcess::getMachineSpeed());
    // The negotiator builds the node's initiators again only when this pair changes.
    if (ConfigGeneration *g = ZvConfig::current()) {
        set_startd_configtime(g->readSeconds());
        set_startd_microsec_time(g->readMicroseconds());
    }
    // Steps start and end between updates: the state follows the starters in use.
    string state = nodeState();
    set_startd_state(state);
    dprintfc(D_FULLDEBUG, "%s: set state to %s\n", "void StartdMachine::evaluateConfig()", state.c_str());
    ZvRunpolicy *rp = currentRunpolicy();
    set_startd_running(rp ? rp->startersInUse() : 0);
    // -1 from a program past its bound leaves the old metric in place, and so does an empty
    // command, whose 0 is only a filler.
    if (!command.empty() && metric >= 0) set_custom_metric(metric);
    dprintfc(D_FULLDEBUG, "%s: Checking for RDMA resource. %d known jobs\n",
             "void StartdMachine::evaluateConfig()", static_cast<int>(collect.keys.size()));
    int rdma = getRDMA(collect.keys);
    if (rdma != rdma_count()) {
        // The record carries the new count to the central manager with the mark.
        rdma_count(rdma);
        setChangebit(ZV_MACHINE_RDMA_COUNT);
    }
    unlock(__PRETTY_FUNCTION__);
}

void StartdMachine::evaluateCPU() {
    // The manager is allocated on first use and then kept. If it is not a StartdCpuManager, its
    // affinity is not read here and the count below comes from what it already holds.
    if (!cpuManager()) cpuManager(CpuManager::allocate());
    StartdCpuManager *cm = dynamic_cast<StartdCpuManager *>(cpuManager());
    if (cm && cm->evaluate()) setChangebit(ZV_MACHINE_CPU_MANAGEMENT);
    // The CPUs this daemon may use; the processors online when its affinity cannot be read.
    int n = cpuManager()->availCpusBArray().ones();
    if (n <= 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        // The count never falls below 1, even if sysconf fails. With a readable affinity of CPUs 0
        // to 3 on a 16-CPU host this branch is not reached and cpus becomes 4.
        n = online > 0 ? static_cast<int>(online) : 1;
    }
    set_cpus(n);
}

void StartdMachine::evaluateMCM() {
    if (!mcmManager()) mcmManager(McmManager::allocate());
    StartdMcmManager *mm = dynamic_cast<StartdMcmManager *>(mcmManager());
    if (!mm) return;
    BitArray avail = cpuManager() ? cpuManager()->availCpusBArray() : BitArray();
    // The conditional yields a temporary string in both cases; binding it to a const reference
    // keeps it alive until the function returns.
    const string &root = numaRoot.empty() ? string(StartdMcmManager::DEFAULT_ROOT) : numaRoot;
    if (mm->evaluate(root, avail)) setChangebit(ZV_MACHINE_MCM);
}

void StartdMachine::setRSetSupport(int configured) {
    int t = configured;
    // The range test relies on module affinity being the lowest value and absent the highest.
    if (t < RSET_SUPPORT_MCM_AFFINITY || t > RSET_SUPPORT_ABSENT) {
        dprintfc(D_ALWAYS, "RSET_SUPPORT value %d is not one of 0 to 3; resource sets are not used.\n", t);
        t = RSET_SUPPORT_ABSENT;
    }
    StartdMcmManager *mm = dynamic_cast<StartdMcmManager *>(mcmManager());
    // A missing NUMA manager counts as unreadable, so calling this before evaluateMCM has created
    // one would turn module affinity into consumable CPUs.
    if (t == RSET_SUPPORT_MCM_AFFINITY && !(mm && mm->readable())) {
        dprintfc(D_ALWAYS,
                 "RSET_SUPPORT asks for module affinity, but no NUMA node of this machine can be read under "
                 "%s; consumable CPUs are used instead.\n",
                 numaRoot.empty() ? StartdMcmManager::DEFAULT_ROOT : numaRoot.c_str());
        t = RSET_SUPPORT_CONSUMABLE_CPUS;
    }
    rset_support_type(t);
}

namespace {

// Adapter kinds this hardware does not have: switch networks with windows.
bool isSwitchKind(const char *type, const char *adapter_type) {
    static const char *const kinds[] = {"switch", "kcs0", "kcss", "sn_single", "sn_all"};
    // The network type is compared without regard to case, so "SWITCH" matches too, but the
    // adapter type must match exactly. A stanza with neither value is not taken for a switch.
    for (const char *k : kinds)
        if (type && strcasecmp(type, k) == 0) return true;
    return adapter_type && strcmp(adapter_type, "Switch_Network_Interface_For_TFS") == 0;
}

}  // namespace

void StartdMachine::setAdapters(const SimpleVector<string> &stanzas) {
    // The list is built anew on each call: the old adapters are released first, so adapters whose
    // stanzas have gone do not linger. A stanza that cannot be used is logged and skipped without
    // stopping the others.
    MachineRecordList::release(adapters_);
    for (int i = 0; i < stanzas.size(); i++) {
        // The cast drops const only for the indexing; the element is read and not changed.
        const string &label = const_cast<SimpleVector<string> &>(stanzas)[i];
        // The lookup falls back on the default stanza: that is no stanza of this name.
        Stanza *st = ZvConfig::find_stanza(label, STANZA_ADAPTER);
        if (!st || st->label() != label) {
            dprintfc(D_ALWAYS,
                     "StartdMachine: adapter stanza %s of machine %s is not in the administration file.\n",
                     label.c_str(), name_.c_str());
            continue;
        }
        const char *type = st->value("network_type");
        if (isSwitchKind(type, st->value("adapter_type"))) {
            dprintfc(D_ALWAYS,
                     "StartdMachine: adapter %s is a switch adapter; only IP adapters are used here.\n",
                     label.c_str());
            continue;
        }
        const char *name = st->value("adapter_name");
        const char *ifname = st->value("interface_name");
        const char *addr = st->value("interface_address");
        // A missing or empty adapter_name falls back on the stanza label, and a missing
        // interface_name on the adapter name. A stanza labelled eth0 with neither gives eth0 for
        // both.
        ZvAdapter *a = new ZvAdapter(name && *name ? string(name) : label);
        a->networkType(type ? string(type) : string());
        a->interfaceName(ifname && *ifname ? string(ifname) : a->adapterName());
        // Without an address of its own the adapter takes the machine's first one; if the machine
        // has none either, the address is not set here.
        if (addr && *addr)
            a->interfaceAddress(string(addr));
        else if (addresses_.size())
            a->interfaceAddress(addresses_[0]);
        a->makeCurrent();
        addAdapter(a);
    }
    // This covers both a machine without adapter stanzas and one whose stanzas were all skipped
    // above.
    if (adapters_.size() == 0) ensureIpAdapter();
    for (int i = 0; i < adapters_.size(); i++)
        dprintfc(D_STARTD, "StartdMachine: adapter %s interface %s address %s\n",
                 adapters_[i]->adapterName().c_str(), adapters_[i]->interfaceName().c_str(),
                 adapters_[i]->interfaceAddress().c_str());
}
