// What the execute node measures of itself from /proc: real and virtual memory, the paging rates
// between two snapshots, the load average and free disk blocks. The two snapshots are shared by
// the daemon; every caller that refreshes them holds the machine record's lock for writing.
#ifndef ZV_STARTD_MACHINEMEASURE_H
#define ZV_STARTD_MACHINEMEASURE_H

#include <cstdint>

class MachineMeasure {
public:
    // Refreshes the snapshot from /proc (at most once per half second); 0, or -1 on a failure.
    static int read_proc_fs();
    static long long calc_total_regular_real_mem();
    static long long calc_total_config_real_mem();
    static long long calc_free_real_mem();
    static long long calc_free_virt_mem();
    static long long calc_total_virt_mem();
    static long long calc_pages_paged_in();
    static long long calc_pages_paged_out();
    static long double get_linux_load_avg();
    static long long free_fs_blocks(const char *path);
    static uint32_t udiffx(uint32_t a, uint32_t b) { return a - b; }
    // Forgets both snapshots and the first-call flags (tests).
    static void clear();

    struct Snapshot {
        long long totalReal = 0, freeReal = 0, totalVirt = 0, freeVirt = 0;
        int pagesIn = 0, pagesOut = 0;
        long long sec = 0, usec = 0;
        int valid = -1;
    };
    // For tests: the snapshots as a refresh would leave them.
    static void setSnapshots(const Snapshot &previous, const Snapshot &current);

private:
    static long long rate(bool in);
};

#endif
