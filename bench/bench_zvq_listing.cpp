// A real local listing: one machine runs the central manager, the job queue daemon and an execute
// node; its queue is filled with J held one-step jobs through zvsubmit as a user; then `zvq` as
// that user, R times. Printed per command: the median and best wall time, the command's own
// processor time (median) and the negotiator's processor time per listing (mean) (it encodes the
// answer), beside a loopback round trip of the same run.
// With BENCH_OTHER_ZVQ naming another zvq program, its runs alternate with the build's, against the
// same daemons (a base copy of the command beside the changed one), and their listings are compared.
// BENCH_ZVQ_OPTIONS gives the command's options (words apart by blanks; none: the standard view).
// With BENCH_PERF naming a directory, one more run of the build's zvq is profiled there (perf record -g):
// zvq.data for the command, negotiator.data for the daemon during it.
// Root only (the master runs as root).
// Usage: bench_zvq_listing [queued jobs J (11216)] [runs R (15)]
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"
#include "ClusterBench.h"

using namespace zvcluster;

namespace {

// The processor time (user + system) of a process so far, in seconds.
double cpuOf(pid_t pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t rp = stat.rfind(')');
    if (rp == std::string::npos) return 0;
    unsigned long ut = 0, st = 0;
    // Fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
    // stime.
    if (sscanf(stat.c_str() + rp + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st) != 2)
        return 0;
    return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Sample {
    double wall = 0, cpu = 0, daemon = 0;
    size_t bytes = 0;
    bool ok = false;
    std::string out;
};

// One run of the program as the user: wall time, its processor time, the negotiator's.
Sample listing(Cluster &c, const ClusterUser &u, const std::string &program, pid_t negotiator,
               const std::vector<std::string> &options) {
    Sample s;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), options.begin(), options.end());
    double d0 = cpuOf(negotiator);
    auto start = std::chrono::steady_clock::now();
    auto [pid, fd] = c.startAs(u, 0, argv);
    if (pid < 0) return s;
    s.out = drain(fd);
    s.bytes = s.out.size();
    int status = 0;
    struct rusage ru = {};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    s.daemon = cpuOf(negotiator) - d0;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

// The median of many small request/answer round trips over a loopback TCP connection, in seconds.
double loopbackRoundTrip() {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (l < 0 || bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return 0;
    pid_t echo = fork();
    if (echo == 0) {
        int c = accept(l, nullptr, nullptr);
        char b[64];
        ssize_t n;
        while ((n = read(c, b, sizeof b)) > 0)
            if (write(c, b, static_cast<size_t>(n)) != n) break;
        _exit(0);
    }
    close(l);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    std::vector<double> t;
    if (connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
        for (int i = 0; i < 2000; i++) {
            char b[16] = {};
            auto s = std::chrono::steady_clock::now();
            if (write(c, b, sizeof b) != sizeof b || read(c, b, sizeof b) <= 0) break;
            t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count());
        }
    close(c);
    waitpid(echo, nullptr, 0);
    return median(t);
}

void report(const char *name, const std::vector<Sample> &v) {
    std::vector<double> wall, cpu;
    double daemon = 0;
    int failed = 0;
    for (const Sample &s : v) {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
        daemon += s.daemon;
        failed += !s.ok;
    }
    printf(
        "%-10s median %.3f s, best %.3f s; zvq processor %.3f s; negotiator processor %.3f s per listing; "
        "%zu bytes; %d failed\n",
        name, median(wall), *std::min_element(wall.begin(), wall.end()), median(cpu),
        v.empty() ? 0 : daemon / v.size(), v.empty() ? 0 : v.back().bytes, failed);
}

}  // namespace

int main(int argc, char **argv) {
    int queue = argc > 1 ? atoi(argv[1]) : 11216;
    int runs = argc > 2 ? atoi(argv[2]) : 15;
    const char *other = getenv("BENCH_OTHER_ZVQ");
    std::string missing = Cluster::missing({"Zelva_master", "Zelva_negotiator", "zvsubmit", "zvq"});
    if (!missing.empty()) {
        fprintf(stderr, "bench_zvq_listing: %s\n", missing.c_str());
        return 1;
    }
    Cluster c;
    c.machines(1);
    ClusterUser u = c.user("bzq");
    std::string why;
    if (u.name.empty() || !c.prepare(&why)) {
        fprintf(stderr, "bench_zvq_listing: cannot prepare the cluster: %s\n", why.c_str());
        return 1;
    }
    c.startAll();
    if (!c.waitFor("the cluster up", [&] { return c.allUp(); })) return 1;
    c.writeFile(
        u, "j.cmd",
        "#!/bin/sh\n# @ hold = user\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\ntrue\n");
    auto fill0 = std::chrono::steady_clock::now();
    int refused = submitMany(c, u, "j.cmd", queue);
    size_t listed = 0;
    c.waitFor(
        "the queue listed",
        [&] {
            std::string out = c.commandAs(u, 0, {"zvq"});
            listed = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
            return static_cast<int>(listed) >= queue - refused;
        },
        300);
    double fill = std::chrono::duration<double>(std::chrono::steady_clock::now() - fill0).count();
    printf("queue: %d held jobs asked, %d refused, filled in %.1f s; listing %zu lines\n", queue, refused,
           fill, listed);
    pid_t negotiator = c.daemonPid(0, "Zelva_negotiator");
    std::string mine = binDir() + "/zvq";
    std::vector<std::string> options;
    if (const char *o = getenv("BENCH_ZVQ_OPTIONS")) {
        std::stringstream words(o);
        for (std::string w; words >> w;) options.push_back(w);
    }
    std::vector<Sample> a, b;
    for (int i = 0; i < runs; i++) {
        a.push_back(listing(c, u, mine, negotiator, options));
        if (other) b.push_back(listing(c, u, other, negotiator, options));
    }
    if (const char *dir = getenv("BENCH_PERF")) {
        std::string d = dir;
        pid_t p = fork();
        if (p == 0) {
            std::string pidText = std::to_string(negotiator);
            execl("/usr/bin/perf", "perf", "record", "-q", "-g", "-o", (d + "/negotiator.data").c_str(), "-p",
                  pidText.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // The daemon's profiler is attached once its output file is there.
        c.waitFor("the daemon's profiler",
                  [&] { return access((d + "/negotiator.data").c_str(), F_OK) == 0; });
        // The profiler runs as root (a user's may not sample), the command as the user.
        std::vector<std::string> env = c.env(c.machine(0));
        std::string out =
            runProgram({"/usr/bin/perf", "record", "-q", "--call-graph=dwarf", "-F", "2000", "-o",
                        d + "/zvq.data", "--", "/usr/bin/setpriv", "--reuid=" + std::to_string(u.uid),
                        "--regid=" + std::to_string(u.gid), "--clear-groups", mine},
                       env);
        kill(p, SIGINT);
        waitpid(p, nullptr, 0);
        printf("profiled: %s\n", out.substr(0, 400).c_str());
    }
    printf("loopback round trip %.1f us; load average %s", loopbackRoundTrip() * 1e6,
           slurp("/proc/loadavg").c_str());
    report("zvq", a);
    if (other) {
        report("other zvq", b);
        printf("the two programs' listings are %s\n", a[0].out == b[0].out ? "the same bytes" : "DIFFERENT");
    }
    c.stopAll();
    return 0;
}
