/*
 * Keeps two snapshots of the kernel's counters and derives memory sizes and paging rates from
 * them. read_proc_fs() flips g_current, fills the older slot and marks it valid only at the very
 * end; the calc_ functions read whichever slot is current. A rate needs both slots valid, so it
 * stays 0 until two refreshes in a row have succeeded. The load average and the free disk blocks
 * are read afresh and touch no snapshot.
 */
#include "startd/MachineMeasure.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "log/dprintf.h"
#include "util/zvfile.h"

namespace {

MachineMeasure::Snapshot g_snap[2];
int g_current = 0;
bool g_first_in = true, g_first_out = true;

MachineMeasure::Snapshot &cur() { return g_snap[g_current]; }
MachineMeasure::Snapshot &prev() { return g_snap[1 - g_current]; }

// An invalid snapshot or a negative field reads as 0, so a caller cannot tell a failed refresh
// from a true 0.
long long valueOr0(long long v) { return cur().valid != 0 || v < 0 ? 0 : v; }

}  // namespace

void MachineMeasure::clear() {
    g_snap[0] = g_snap[1] = Snapshot();
    g_current = 0;
    g_first_in = g_first_out = true;
}

void MachineMeasure::setSnapshots(const Snapshot &previous, const Snapshot &current) {
    prev() = previous;
    cur() = current;
}

int MachineMeasure::read_proc_fs() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    long long elapsed = (now.tv_sec - cur().sec) * 1000000LL + (now.tv_usec - cur().usec);
    // A call 300 ms after the last refresh reads nothing and returns 0, which also keeps the span
    // between the snapshots usable for the rates. A negative span, after the clock was set back,
    // does refresh.
    if (elapsed >= 0 && elapsed < 500000) return 0;
    g_current = 1 - g_current;
    Snapshot &s = cur();
    s.sec = now.tv_sec;
    s.usec = now.tv_usec;
    // Invalid until both files have been read: each early return below leaves a slot that the
    // readers ignore.
    s.valid = -1;
    FILE *st = fopen("/proc/stat", "r");
    if (!st) {
        dprintfc(D_ALWAYS, "%s: fopen of /proc/stat failed.\n", "int read_proc_fs()");
        return -1;
    }
    char line[1024];
    for (int i = 0; i < 100 && fgets(line, sizeof line, st); i++) {
        if (strncmp(line, "swap", 4) != 0) continue;
        char word[64];
        if (sscanf(line, "%63s %d %d", word, &s.pagesIn, &s.pagesOut) < 3) {
            fclose(st);
            return -1;
        }
        break;
    }
    fclose(st);
    FILE *mi = fopen("/proc/meminfo", "r");
    if (!mi) {
        dprintfc(D_ALWAYS, "%s: fopen of /proc/meminfo failed.\n", "int read_proc_fs()");
        return -1;
    }
    const struct {
        const char *key;
        long long Snapshot::*field;
    } keys[] = {{"MemTotal:", &Snapshot::totalReal},
                {"MemFree:", &Snapshot::freeReal},
                {"SwapTotal", &Snapshot::totalVirt},
                {"SwapFree:", &Snapshot::freeVirt}};
    while (fgets(line, sizeof line, mi)) {
        for (auto &k : keys) {
            // The key is matched as a prefix and the line's second word is stored through the
            // member pointer. A matching line without a number fails the whole refresh.
            if (strncmp(line, k.key, strlen(k.key)) != 0) continue;
            char word[64];
            if (sscanf(line, "%63s %lld", word, &(s.*k.field)) < 2) {
                fclose(mi);
                return -1;
            }
        }
    }
    fclose(mi);
    s.valid = 0;
    dprintfc(D_STARTD,
             "%s: total_real_mem: %lld KB, free_real_mem: %lld KB, total_virt_mem: %lld KB, free_virt_mem: "
             "%lld KB\n",
             "int read_proc_fs()", s.totalReal, s.freeReal, s.totalVirt, s.freeVirt);
    return 0;
}

long long MachineMeasure::calc_total_regular_real_mem() { return valueOr0(cur().totalReal); }

long long MachineMeasure::calc_total_config_real_mem() {
    // Rounds KB to the nearest MB: 1535 KB gives 2047 / 1024 = 1, 1536 KB gives 2048 / 1024 = 2.
    return (calc_total_regular_real_mem() + 512) / 1024;
}

long long MachineMeasure::calc_free_real_mem() { return valueOr0(cur().freeReal); }

long long MachineMeasure::calc_free_virt_mem() { return valueOr0(cur().freeVirt); }

long long MachineMeasure::calc_total_virt_mem() { return valueOr0(cur().totalVirt); }

long long MachineMeasure::rate(bool in) {
    bool &first = in ? g_first_in : g_first_out;
    // The first call in each direction only clears its flag and answers 0, whatever the snapshots
    // hold.
    if (first) {
        first = false;
        return 0;
    }
    if (cur().valid != 0 || prev().valid != 0) return 0;
    long long s = cur().sec - prev().sec;
    if (in)
        dprintfc(D_STARTD, "%s: seconds_incr=%d\n", "uint64_t calc_pages_paged_in()", static_cast<int>(s));
    if (s < 0) return -1;
    // Unsigned subtraction survives a wrapped counter: 4 after 0xFFFFFFFA gives 10.
    uint32_t d = in ? udiffx(static_cast<uint32_t>(cur().pagesIn), static_cast<uint32_t>(prev().pagesIn))
                    : udiffx(static_cast<uint32_t>(cur().pagesOut), static_cast<uint32_t>(prev().pagesOut));
    long long r;
    if (s >= 1000) {
        r = d / static_cast<uint64_t>(s);
    } else {
        long long e = s * 1000000LL + (cur().usec - prev().usec);
        if (e < 1) return -1;
        // Below 1000 seconds the microseconds count: 1500 pages in 2.5 s give 1500 * 1000000 /
        // 2500000 = 600 per second.
        r = static_cast<long long>(static_cast<uint64_t>(d) * 1000000ULL / static_cast<uint64_t>(e));
    }
    dprintfc(D_STARTD,
             in ? "virt_mem: Pages paged in from paging space per second = %u\n"
                : "virt_mem: Pages paged out to paging space per second = %u\n",
             static_cast<unsigned>(r));
    return r;
}

long long MachineMeasure::calc_pages_paged_in() { return rate(true); }

long long MachineMeasure::calc_pages_paged_out() { return rate(false); }

long double MachineMeasure::get_linux_load_avg() {
    FILE *f = fopen("/proc/loadavg", "r");
    if (!f) return -1;
    float a = 0, b = 0, c = 0;
    int n = fscanf(f, "%f %f %f", &a, &b, &c);
    fclose(f);
    // Only the first of the three averages, the one-minute load, is returned; all three must
    // parse, or the result is -1.
    return n == 3 ? a : -1;
}

long long MachineMeasure::free_fs_blocks(const char *path) {
    long long b = get_fs_freeblocks(path);
    return b == -1 ? 50000 : b;
}
