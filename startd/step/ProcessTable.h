// The node's process table: a snapshot of /proc (or of a tree laid out like it) and the usage of
// a step measured through its starter. Job totals come from the step's container where it counts
// CPU time (a v2 group's cpu.stat, a v1 cpuacct group), else from the processes below the
// starter, found by parent.
#ifndef ZV_STARTD_STEP_PROCESSTABLE_H
#define ZV_STARTD_STEP_PROCESSTABLE_H

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

class Rusage;
class StepContainer;

class ProcessTable {
public:
    // One process's stat line, ticks and counts in 64 bits.
    struct Entry {
        pid_t pid = 0;
        pid_t ppid = 0;
        char state = '?';
        unsigned long long minflt = 0, cminflt = 0, majflt = 0, cmajflt = 0;
        unsigned long long utime = 0, stime = 0, cutime = 0, cstime = 0;  // ticks
        long long rssPages = 0;
    };

    explicit ProcessTable(const std::string &procRoot = "/proc");

    // Reads a stat line: the fields after the last ')' (a name may hold blanks and parentheses).
    static bool parseStat(const std::string &line, Entry &e);
    // Ticks of the clock the stat files count in, to seconds and microseconds.
    static void ticksToTime(unsigned long long ticks, long long ticksPerSecond, int &sec, int &usec);

    // Takes a snapshot of every process. A process gone between the listing and its stat file is
    // left out. false when the directory cannot be read; the previous snapshot stays then.
    bool walk_tree();
    void freeNodes();
    const std::vector<Entry> &entries() const { return entries_; }
    const Entry *find(pid_t pid) const;

    // The starter's own usage and its step's, from the snapshot (and the container, when it has
    // one that counts CPU time). The job totals hold the processes below the starter, living and
    // reaped; faults from the members' stat files; the maximum resident size from the group's
    // memory peak where there is one, else from the largest member now.
    void collect_job_usage(const Entry &starter, const StepContainer *container, Rusage &starterUsage,
                           Rusage &jobUsage) const;

    // What a control group counted: the CPU times in microseconds (true when it counts them) and
    // the memory peak in bytes (-1 where it keeps none). cpu: a v2 group (cpu.stat) or a v1
    // cpuacct group (cpuacct.usage_user and _sys, else cpuacct.stat in ticks of hz); mem: the
    // group that keeps the peak (memory.peak, v1 memory.max_usage_in_bytes).
    static bool groupCpu(const std::string &cpu, bool v2, long long hz, unsigned long long &userUs,
                         unsigned long long &sysUs);
    static long long groupMemoryPeak(const std::string &mem);

    // The lock of the passes over the snapshot.
    std::mutex lock;

private:
    std::string root_;
    std::vector<Entry> entries_;
    long long hz_;
    long long pageSize_;
};

// A whole or a microsecond part of a time value multiplied by the machine's speed factor, clamped
// to 2^31-1; values of 2^31-1 and below 0 stay.
long long limitsUnFactor(long long v, float machineFactor);
// A limit per task made the limit of the tasks on this node; 2^63-1 and below 0 stay, overflow
// gives 2^63-1.
long long limitsFactor(long long v, int initiatorCount);
// The time scaled by the machine's speed factor, part by part, whole seconds carried until the
// microseconds are below a second.
void cpuscaleTimeval(int &sec, int &usec, float machineFactor);
void cpuscaleRusage(Rusage &r, float machineFactor);

#endif
