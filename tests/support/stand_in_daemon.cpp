// A stand-in for a daemon the master runs. It takes the daemons' command line and keeps its
// record in the communication directory (-c):
//   <comm>/<argv0>.events  one line per event: "<pid> start <args...>", "<pid> hup", "<pid> term"
//   <comm>/<argv0>.order   read at each start: "run" (the default), "exit N", "signal N", "deaf";
//                          "exit N after D": exit N once daemon D has noted its start
// It runs until SIGTERM, which it answers with exit status 0 (a deaf one notes it and runs on). With -v it
// prints a version line.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
std::string g_events;
volatile sig_atomic_t g_hup = 0, g_term = 0;

void note(const std::string &what) {
    FILE *f = fopen(g_events.c_str(), "a");
    if (!f) return;
    fprintf(f, "%d %s\n", static_cast<int>(getpid()), what.c_str());
    fclose(f);
}

bool started(const std::string &events) {
    FILE *f = fopen(events.c_str(), "r");
    if (!f) return false;
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) found = strstr(line, " start") != nullptr;
    fclose(f);
    return found;
}

void onHup(int) { g_hup = 1; }
void onTerm(int) { g_term = 1; }
}  // namespace

int main(int argc, char **argv) {
    // Held until the wait below: a signal that comes early (the master may stop it at once) is
    // neither lost before the first wait nor taken by the default action.
    sigset_t held, waiting;
    sigemptyset(&held);
    sigaddset(&held, SIGHUP);
    sigaddset(&held, SIGTERM);
    sigprocmask(SIG_BLOCK, &held, &waiting);
    sigdelset(&waiting, SIGHUP);
    sigdelset(&waiting, SIGTERM);
    std::string comm = ".";
    std::string args;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-v")) {
            printf("stand-in daemon %s -v\n", argv[0]);
            return 0;
        }
        if (!strcmp(argv[i], "-c") && i + 1 < argc) comm = argv[i + 1];
        args += " ";
        args += argv[i];
    }
    const char *slash = strrchr(argv[0], '/');
    std::string name = slash ? slash + 1 : argv[0];
    g_events = comm + "/" + name + ".events";
    signal(SIGHUP, onHup);
    signal(SIGTERM, onTerm);
    const char *env = getenv("PATH");
    note("start" + args + " PATH=" + (env ? env : ""));
    char order[64] = "run";
    if (FILE *f = fopen((comm + "/" + name + ".order").c_str(), "r")) {
        if (!fgets(order, sizeof order, f)) strcpy(order, "run");
        fclose(f);
    }
    int n = 0;
    bool deaf = !strncmp(order, "deaf", 4);
    char after[32] = "";
    if (sscanf(order, "exit %d after %31s", &n, after) == 2) {
        // D is then surely running with its signals caught: a stop it gets is one it notes.
        for (int waited = 0; waited < 120000 && !started(comm + "/" + after + ".events"); waited += 10)
            usleep(10000);
        return n;
    }
    if (sscanf(order, "exit %d", &n) == 1) return n;
    if (sscanf(order, "signal %d", &n) == 1) {
        signal(n, SIG_DFL);
        sigprocmask(SIG_SETMASK, &waiting, nullptr);
        raise(n);
    }
    for (;;) {
        sigsuspend(&waiting);
        if (g_hup) {
            g_hup = 0;
            note("hup");
        }
        if (g_term) {
            g_term = 0;
            note("term");
            if (!deaf) return 0;
        }
    }
}
