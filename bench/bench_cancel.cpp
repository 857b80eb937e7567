// The cost of one job while it waits and when it is cancelled, on a one-machine cluster (central
// manager and job queue daemon, no execute node) under its master:
//   - memory per held one-step job in the negotiator and in the job queue daemon: the growth of
//     each daemon's resident size from the empty queue to N jobs, over N;
//   - the cancel of the N jobs (zvcancel -u) to the last history record, beside N synced 4 KiB
//     appends to a file in the same spool directory and N loopback round trips, measured in the
//     same run;
//   - the processor time (user + system) of each daemon during the cancel, per job.
// Root only (the master runs as root). Usage: bench_cancel [jobs]; with BENCH_PROFILE=file set,
// the two daemons are sampled by perf record into that file during the cancel; BENCH_SET adds
// configuration lines (e.g. "ZV_KEEP_CONNECTION = 0").
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Resident bytes of a process.
long long rss(pid_t p) {
    std::ifstream f("/proc/" + std::to_string(p) + "/status");
    std::string l;
    while (std::getline(f, l))
        if (l.rfind("VmRSS:", 0) == 0) return atoll(l.c_str() + 6) * 1024;
    return -1;
}

// User plus system processor seconds of a process.
double cpu(pid_t p) {
    std::ifstream f("/proc/" + std::to_string(p) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = all.rfind(')');
    if (at == std::string::npos) return -1;
    std::stringstream s(all.substr(at + 2));
    std::string field;
    long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && s >> field; i++) {
        if (i == 14) ut = atoll(field.c_str());
        if (i == 15) st = atoll(field.c_str());
    }
    return double(ut + st) / sysconf(_SC_CLK_TCK);
}

// n appends of 4 KiB, each synced, to a new file in dir; seconds.
double synced_appends(const std::string &dir, int n) {
    std::string path = dir + "/bench_appends";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (fd < 0) return -1;
    std::vector<char> block(4096, 'x');
    double t0 = now_s();
    for (int i = 0; i < n; i++)
        if (write(fd, block.data(), block.size()) != (ssize_t)block.size() || fsync(fd) != 0) break;
    double t = now_s() - t0;
    close(fd);
    unlink(path.c_str());
    return t;
}

// n round trips of 8 bytes over one loopback TCP connection; seconds.
double loopback_round_trips(int n) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (ls < 0 || bind(ls, (sockaddr *)&a, sizeof a) != 0 || listen(ls, 1) != 0 ||
        getsockname(ls, (sockaddr *)&a, &len) != 0)
        return -1;
    std::thread echo([ls, n] {
        int c = accept(ls, nullptr, nullptr);
        char b[8];
        for (int i = 0; i < n && c >= 0; i++)
            if (recv(c, b, sizeof b, MSG_WAITALL) != (ssize_t)sizeof b ||
                send(c, b, sizeof b, 0) != (ssize_t)sizeof b)
                break;
        if (c >= 0) close(c);
    });
    int c = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    double t = -1;
    if (connect(c, (sockaddr *)&a, sizeof a) == 0) {
        char b[8] = {};
        double t0 = now_s();
        int i = 0;
        for (; i < n; i++)
            if (send(c, b, sizeof b, 0) != (ssize_t)sizeof b ||
                recv(c, b, sizeof b, MSG_WAITALL) != (ssize_t)sizeof b)
                break;
        if (i == n) t = now_s() - t0;
    }
    close(c);
    echo.join();
    close(ls);
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    int jobs = argc > 1 ? atoi(argv[1]) : 2000;
    std::string why = Cluster::missing();
    if (!why.empty()) {
        printf("bench_cancel: skipped: %s\n", why.c_str());
        return 0;
    }
    for (const char *p : {"zvsubmit", "zvcancel", "zvq"})
        if (access((binDir() + "/" + p).c_str(), X_OK) != 0) {
            printf("bench_cancel: skipped: %s is not built\n", p);
            return 0;
        }
    Cluster c;
    c.machines(1);
    c.machine(0).startd = false;
    // BENCH_SET: configuration lines (separated by ';') for a run beside the default one.
    if (const char *extra = getenv("BENCH_SET")) {
        std::stringstream lines(extra);
        std::string line;
        while (std::getline(lines, line, ';'))
            if (!line.empty()) c.set(line);
    }
    if (!c.prepare(&why)) {
        printf("bench_cancel: %s\n", why.c_str());
        return 1;
    }
    ClusterUser u = c.user("zvbc");
    if (u.name.empty()) {
        printf("bench_cancel: useradd failed\n");
        return 1;
    }
    c.writeFile(u, "held.cmd", "#!/bin/sh\n# @ job_name = held\n# @ hold = user\n# @ queue\nexit 0\n");
    c.startAll();
    if (!c.waitFor(
            "the cluster up", [&] { return c.allUp(); }, 120))
        return 1;
    pid_t schedd = c.daemonPid(0, "Zelva_schedd"), cm = c.daemonPid(0, "Zelva_negotiator");
    auto listed = [&] {
        std::stringstream q(c.commandAs(u, 0, {"zvq"}));
        std::string l;
        int n = 0;
        while (std::getline(q, l)) n += l.rfind("zm1.", 0) == 0;
        return n;
    };
    // One job first, so that what every daemon makes once (tables, threads, buffers) is not counted.
    c.runAs(u, 0, {binDir() + "/zvsubmit", "held.cmd"});
    c.waitFor(
        "the first job listed", [&] { return listed() == 1; }, 60);
    // Two halves: the first also fills what is bounded (the store's page cache, the log's buffers),
    // the second shows what each further job costs.
    long long s0 = rss(schedd), c0 = rss(cm), sh = 0, ch = 0;
    int half = jobs / 2;
    auto submit = [&](int from, int to) {
        std::vector<std::pair<pid_t, int>> running;
        int started = from;
        while (started < to || !running.empty()) {
            while (started < to && running.size() < 8) {
                running.push_back(c.startAs(u, 0, {binDir() + "/zvsubmit", "held.cmd"}));
                started++;
            }
            drain(running.front().second);
            waitpid(running.front().first, nullptr, 0);
            running.erase(running.begin());
        }
        return c.waitFor(
            "every job listed", [&] { return listed() >= to + 1; }, 600);
    };
    bool listed_all = submit(0, half);
    sh = rss(schedd);
    ch = rss(cm);
    listed_all = listed_all && submit(half, jobs);
    if (!listed_all) {
        printf("bench_cancel: not every job was listed\n");
        c.stopAll();
        return 1;
    }
    long long s1 = rss(schedd), c1 = rss(cm);
    int rest = jobs - half;
    printf(
        "memory per held one-step job (resident growth): negotiator %.2f KB over %d jobs, %.2f KB over the "
        "last %d; job queue daemon %.2f KB, %.2f KB (goal 2.7 KB each)\n",
        (c1 - c0) / 1000.0 / jobs, jobs, (c1 - ch) / 1000.0 / rest, rest, (s1 - s0) / 1000.0 / jobs,
        (s1 - sh) / 1000.0 / rest);

    int total = jobs + 1;
    pid_t perf = -1;
    if (const char *out = getenv("BENCH_PROFILE")) {
        std::string pids = std::to_string(schedd) + "," + std::to_string(cm);
        perf = fork();
        if (perf == 0) {
            execlp("perf", "perf", "record", "-q", "-g", "-F", "2000", "-p", pids.c_str(), "-o", out,
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        usleep(300000);  // perf attaches before the cancel starts
    }
    double sc0 = cpu(schedd), cc0 = cpu(cm);
    double t0 = now_s();
    int code = -1;
    c.runAs(u, 0, {binDir() + "/zvcancel", "-q", "-u", u.name}, &code);
    double answered = now_s();
    bool all = c.waitFor(
        "every job in the history", [&] { return c.historyRecords(0) >= total; }, 600);
    double t1 = now_s();
    double sc1 = cpu(schedd), cc1 = cpu(cm);
    if (perf > 0) {
        kill(perf, SIGINT);
        waitpid(perf, nullptr, 0);
    }
    double appends = synced_appends(c.machine(0).spool(), total);
    double trips = loopback_round_trips(total);
    printf(
        "cancel of %d held jobs: %.2f s to the last history record (zvcancel answered after %.2f s, exit "
        "%d)%s\n",
        total, t1 - t0, answered - t0, code, all ? "" : " [not all in the history]");
    printf("%d synced 4 KiB appends in the same spool, same run: %.2f s; cancel / appends = %.2f (goal 2)\n",
           total, appends, (t1 - t0) / appends);
    printf("%d loopback round trips (one per removal order), same run: %.2f s\n", total, trips);
    printf("processor time during the cancel, per job: job queue daemon %.3f ms, negotiator %.3f ms\n",
           (sc1 - sc0) * 1000 / total, (cc1 - cc0) * 1000 / total);
    c.stopAll();
    return 0;
}
