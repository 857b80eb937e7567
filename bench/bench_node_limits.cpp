// The execute node's limit work, in one run: one usage pass over 64 running steps (each a parent
// with one child, as a starter and its task) by the process-table walk beside a bare scan of the
// same /proc (the goal: the walk within 2x); and the lateness of wall-clock expiries with 500
// limits armed beside one (the goal: p99 within 2x), with the thread count before and with 500.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/job/Rusage.h"
#include "startd/step/ProcessTable.h"
#include "startd/step/WallClockWatch.h"
#include "thread/ZvClock.h"

namespace {

double msSince(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

double pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[static_cast<size_t>(p * (v.size() - 1))];
}

int threads() {
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    int n = -1;
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "Threads:", 8) == 0) n = atoi(line + 8);
    if (f) fclose(f);
    return n;
}

// Reads every process's stat file and nothing more.
int bareScan() {
    DIR *d = opendir("/proc");
    int n = 0;
    char buf[1024];
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::string p = std::string("/proc/") + e->d_name + "/stat";
        int fd = open(p.c_str(), O_RDONLY);
        if (fd < 0) continue;
        if (read(fd, buf, sizeof buf) > 0) n++;
        close(fd);
    }
    closedir(d);
    return n;
}

}  // namespace

int main() {
    // 64 starters, each with a task below it.
    std::vector<pid_t> starters;
    for (int i = 0; i < 64; i++) {
        pid_t p = fork();
        if (p == 0) {
            if (fork() == 0) {
                pause();
                _exit(0);
            }
            pause();
            _exit(0);
        }
        starters.push_back(p);
    }
    usleep(200000);
    const int rounds = 50;
    std::vector<double> bare, walk;
    ProcessTable table;
    for (int r = 0; r < rounds; r++) {
        auto t = std::chrono::steady_clock::now();
        bareScan();
        bare.push_back(msSince(t));
        t = std::chrono::steady_clock::now();
        table.walk_tree();
        for (pid_t s : starters) {
            const ProcessTable::Entry *e = table.find(s);
            if (!e) continue;
            Rusage a, b;
            table.collect_job_usage(*e, nullptr, a, b);
        }
        table.freeNodes();
        walk.push_back(msSince(t));
    }
    for (pid_t s : starters) kill(-s, SIGKILL), kill(s, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    double mb = pct(bare, 0.5), mw = pct(walk, 0.5);
    printf(
        "usage pass over 64 steps: bare /proc scan %.3f ms, process-table walk %.3f ms (median of %d): "
        "%.2fx\n",
        mb, mw, rounds, mb > 0 ? mw / mb : 0);

    // Expiry lateness: one limit at a time, then 500 at once.
    std::mutex m;
    std::vector<double> late;
    std::vector<long long> due(600, 0);
    WallClockWatch w([&](const string &step, int) {
        long long now = ZvClock::microseconds();
        int i = atoi(step.c_str());
        std::lock_guard<std::mutex> g(m);
        late.push_back((now - due[static_cast<size_t>(i)]) / 1000.0);
    });
    int before = threads();
    for (int r = 0; r < 30; r++) {
        due[0] = ZvClock::microseconds() + 50000;
        w.arm(string::format("0.%d", r), WallClockWatch::HARD, 50);
        usleep(80000);
    }
    std::vector<double> one;
    {
        std::lock_guard<std::mutex> g(m);
        one.swap(late);
    }
    // Each due time is taken as its limit is armed, as for the single one: arming 500 takes
    // a few milliseconds, which a common base would count as lateness.
    for (int i = 1; i <= 500; i++) {
        long long ms = 300 + i;
        due[static_cast<size_t>(i)] = ZvClock::microseconds() + ms * 1000;
        w.arm(string::format("%d.x", i), WallClockWatch::HARD, ms);
    }
    int with500 = threads();
    for (int k = 0; k < 200; k++) {
        {
            std::lock_guard<std::mutex> g(m);
            if (late.size() >= 500) break;
        }
        usleep(10000);
    }
    std::lock_guard<std::mutex> g(m);
    printf(
        "expiry lateness: one armed median %.3f ms p99 %.3f ms; 500 armed median %.3f ms p99 %.3f ms (%zu "
        "fired): p99 %.2fx\n",
        pct(one, 0.5), pct(one, 0.99), pct(late, 0.5), pct(late, 0.99), late.size(),
        pct(one, 0.99) > 0 ? pct(late, 0.99) / pct(one, 0.99) : 0);
    printf("threads: %d before arming, %d with 500 armed\n", before, with500);
    return 0;
}
