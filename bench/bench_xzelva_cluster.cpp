// xzelva from its start to its main window mapped (watched on the root window by this program's own
// X connection) beside zvq, on one real one-machine cluster on loopback, same run; best of a few.
//
//   bench_xzelva_cluster [runs]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../zelva_monitor/tests/GuiDriver.h"
#include "Cluster.h"
// Last: its macros would change GoogleTest's names.
#include <X11/Xlib.h>

using namespace zvcluster;

namespace {

// Starts a one-machine cluster with its daemons, waits until it is usable, then in each round
// times a zvq command and an xzelva start one after the other. Alternating them exposes both to
// the same drift in machine load, and the smallest time of each is reported. The xzelva time ends
// at the first window mapped under the root window.
double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double start_to_map(const std::string &prog, const std::vector<std::string> &env) {
    Display *d = XOpenDisplay(nullptr);
    if (!d) return -1;
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    // Makes sure the server has the event selection before the fork, or an early MapNotify could
    // be lost.
    XSync(d, False);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // putenv keeps the pointer it is given, so each string is a heap copy that must not be
        // freed; exec then replaces the process.
        for (auto &e : env) putenv(strdup(e.c_str()));
        execl(prog.c_str(), "xzelva", static_cast<char *>(nullptr));
        _exit(127);
    }
    double secs = -1;
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == MapNotify) {
            secs = since(t0);
            break;
        }
    }
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
    XCloseDisplay(d);
    return secs;
}

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    std::string why = Cluster::missing();
    if (!why.empty()) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    GuiDriver x;
    if (!x.ok()) {
        fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    Cluster c;
    c.machines(1);
    // Opened and closed at once to leave an empty file at the path ADMIN_FILE names, before
    // prepare runs.
    FILE *admin = fopen((c.dir() + "/admin").c_str(), "w");
    if (admin) fclose(admin);
    c.set("ADMIN_FILE = " + c.dir() + "/admin");
    if (!c.prepare(&why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    c.startAll();
    // Holds the clock back until the daemons are up and the machine is known, so cluster start-up
    // is not measured.
    if (!c.waitFor("the daemons up", [&] { return c.allUp(); }) ||
        !c.waitFor("the machine known", [&] { return c.machinesKnown(); }))
        return 1;
    double zvq = 1e9, map = 1e9;
    for (int k = 0; k < runs; ++k) {
        auto t0 = std::chrono::steady_clock::now();
        c.command(0, {"zvq"});
        zvq = std::min(zvq, since(t0));
        double m = start_to_map(binDir() + "/xzelva", c.env(c.machine(0)));
        if (m >= 0) map = std::min(map, m);
    }
    printf("one-machine cluster, best of %d runs\n", runs);
    printf("%-32s %8.3f s\n", "zvq", zvq);
    printf("%-32s %8.3f s   x%.2f of zvq\n", "xzelva start to window mapped", map, map / zvq);
    c.stopAll();
    return 0;
}
