// The execute node's own machine record: a machine lock and a change set of 160 bits (bit i is the
// attribute numbered 25001 + i). Every setter marks its attribute when the value changes; the
// machine update (20) carries exactly the marked attributes.
#ifndef ZV_STARTD_STARTDMACHINE_H
#define ZV_STARTD_STARTDMACHINE_H

#include <atomic>
#include <bit>
#include <bitset>
#include <cstdint>
#include <vector>

#include "model/machine/ZvMachine.h"
#include "stream/Vector.h"
#include "text/zvstring.h"
#include "thread/Semaphore.h"
#include "util/SimpleVector.h"

// A set of bits each marked by one atomic operation: the machine's changes are marked by threads
// that hold only its read lock (a request for an update, the context sent, a re-read).
template <int N>
class AtomicBits {
public:
    void set(int i) { w_[i / 64].fetch_or(uint64_t(1) << (i % 64), std::memory_order_relaxed); }
    bool test(int i) const { return (w_[i / 64].load(std::memory_order_relaxed) >> (i % 64)) & 1; }
    void reset() {
        for (auto &w : w_) w.store(0, std::memory_order_relaxed);
    }
    int count() const {
        int n = 0;
        for (auto &w : w_) n += std::popcount(w.load(std::memory_order_relaxed));
        return n;
    }

private:
    std::atomic<uint64_t> w_[(N + 63) / 64] = {};
};

class StartdMachine : public ZvMachine {
public:
    enum { FIRST_SPEC = 25001, CHANGE_BITS = 160 };
    // Route word of the machine update: execute node to central manager, transaction 20.
    static constexpr unsigned int UPDATE_ROUTE = 0x43000014;

    StartdMachine();
    explicit StartdMachine(const string &name);
    ~StartdMachine() override;
    static ZvMachine *createStartdMachine();

    bool encode(ZvStream &s) override;

    void set_cpus(int v) override;
    void set_custom_metric(int v) override;
    void set_disk(long long v) override;
    void set_free_real_memory(long long kilobytes) override;
    void set_large_page_size(long long v) override;
    void set_large_page_count(long long v) override;
    void set_large_page_free(long long v) override;
    void set_large_page_real_memory(long long v) override;
    void set_total_real_memory(long long v) override;
    void set_load_average(double v) override;
    void set_machine_speed(double v) override;
    void set_master_node_exclusive(int v) override;
    void set_mach_operating_system(int v) override;
    void set_pages_freed(long long v) override;
    void set_pages_paged_in(long long v) override;
    void set_pages_paged_out(long long v) override;
    void set_pages_scanned(long long v) override;
    void set_real_memory(long long v) override;
    void set_swap_space(long long v) override;
    void set_startd_configtime(int v) override;
    void set_startd_microsec_time(int v) override;
    void set_startd_enteredstate(int v) override;
    void set_startd_running(int v) override;
    void set_startd_ckptversion(int v) override;
    void set_keyboard_idle(int v) override;
    void set_tmp(long long v) override;
    void set_hierarchical_level_delay(double d) override;
    void set_feature_list(Element *e) override;
    void append_feature_list(Element *e) override;
    void set_pool_list(Element *e) override;
    void append_pool_list(Element *e) override;
    void append_pool(int n) override;
    void setCurrentRunpolicy(ZvRunpolicy *p) override;
    // Texts compared and marked (the base's setters of these store without marking).
    void set_subnet(const string &v) override;
    void set_startd_state(const string &v) override;
    void set_startd_zvversion(const string &v) override;
    void set_level(const string &v);

    void setChangebit(int specification);
    // Marks the 39 attributes every update carries.
    void setChangebits();
    void resetChangebits();
    void displayChangebits();
    bool changebit(int specification) const;
    int changebitCount() const { return static_cast<int>(changeSet.count()); }

    // "None", "Idle", "Running" or "Busy" from the run policy's starters.
    void getStateInfo(string &text);
    // Computes and stores the daemon state and the time it was entered.
    void initState();
    // The administrator's drain and resume of run classes by name; "allclasses" first names all.
    void drain_class(const Vector<string> &list);
    void resume_class(const Vector<string> &list);
    // The daemon state: the machine's, unless the node is suspended, flushed or drained.
    string nodeState();
    // Architecture and operating system: the ARCH and OPSYS settings, else this host's uname.
    // The caller holds the lock.
    void setPlatform();
    void timeStamp(int t);

    // Measurements. reset runs whenever the configuration is read, evaluateLoad at every poll,
    // memoryRealVirtual and evaluateConfig before each update (the first also at each step start).
    void reset();
    void memoryRealVirtual(bool takeLock = true);
    void evaluateLoad(const string &executeDir);
    void evaluateConfig();
    // The RDMA windows that the jobs with these keys hold on this node's adapters.
    static int getRDMA(const std::vector<int> &jobKeys);
    // The CPUs the daemon may use and the NUMA nodes (under numaRoot) into the managers, marking
    // 25155 and 25156 when they change; cpus follows the CPU count. The caller holds the lock.
    void evaluateCPU();
    void evaluateMCM();
    // The resource-set support from the setting: module affinity without a readable NUMA node
    // falls back to consumable CPUs. The caller holds the lock, after evaluateMCM.
    void setRSetSupport(int configured);
    // The adapter list from the machine's adapter stanzas: IP adapters only, else one for the
    // machine's own address. The caller holds the lock.
    void setAdapters(const SimpleVector<string> &stanzas);
    int userIdleTime();
    int ttyIdleTime(const string &device);
    // The program's exit status, or -1 when it gave none within its bound (it is killed then).
    int forkCustomMetric(const string &command);
    long long calcDisk(const string &path);

    // Lock lines name the record as "Machine <name>".
    void writeLock(const char *fn);
    void readLock(const char *fn);
    void unlock(const char *fn);

    Semaphore machineLock;
    string idleDevice1;
    string idleDevice2;
    // Whether the login records could be read at the last measure (-1 before the first): a node
    // without them says so once, and again only when that changes.
    std::atomic<int> utmpReadable{-1};
    int firstEvaluation = 1;
    int lastUserActivity = 0;
    int lastIdleTime = 0;
    int lastIdleCheck = 0;
    int startExprValue = 1;
    string numaRoot;
    AtomicBits<CHANGE_BITS> changeSet;
};

#endif
