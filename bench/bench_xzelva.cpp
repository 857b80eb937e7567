// The graphical interface beside zvq over one stand-in central manager, same run, under a private X
// server: xzelva from its start to its main window mapped (watched on the root window by this
// program's own connection), and the jobs pane's refresh (query, records, sort, lines, list) of many
// steps, also with 500 lines selected. Best of a few runs each.
//
//   bench_xzelva [steps] [runs]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../zelva_monitor/lists/Lists.h"
#include "../zelva_monitor/tests/GuiDriver.h"
#include "BenchCommand.h"
#include "BenchDaemons.h"
#include "TempDir.h"
#include "TestMunged.h"
#include "TestNegotiator.h"
#include "config/HostsFile.h"
#include "config/ZvCluster.h"
#include "model/job/Credential.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "model/machine/ZvMachine.h"
// The X headers last: their macros would change the library's and GoogleTest's names.
// clang-format off
#include <X11/Xlib.h>
#include <Xm/Xm.h>
#include <Xm/List.h>
#include "../zelva_monitor/frame/xzelva.h"
// clang-format on
#undef Status

using namespace zvtest;
using bench::measure;
using bench::Run;

namespace {

// Compares three costs against one set of in-memory jobs: a whole zvq run, xzelva's start until a
// window is mapped, and the refresh of its job list. Main builds the jobs, has a TestNegotiator
// answer queries from them, and writes hosts, admin and config files that lead the started
// programs to it. zvq is measured first because its time is the divisor in the ratios that follow.
// The refresh runs in a child process with xzelva's own setup, and its result lines come back as
// text for main to print.
const char *kCm = "127.65.1.1";
const char *kLocal = "127.65.1.2";

// Builds a one-step job whose owner and state follow from n: job 3 is ann's and running on zc1,
// job 4 is bob's and idle. About a third of the jobs are therefore running.
Job *makeJob(int n) {
    Job *j = Job::allocate();
    j->job_no = n;
    j->name = string::format("zc1.%d", n);
    j->schedd_host = "zc1";
    j->submit_host = "zc1";
    // Adding n gives the jobs distinct dates, one second apart in the order of their numbers.
    j->queue_date = 1767225600 + n;
    Credential *c = Credential::allocate();
    c->uname = n % 2 ? "ann" : "bob";
    c->gname = "staff";
    j->setCredential(c);
    JobStep *s = static_cast<JobStep *>(Step::allocate());
    s->step_no = 0;
    s->name = "step0";
    s->state_code = n % 3 == 0 ? Step::STATE_RUNNING : Step::STATE_IDLE;
    s->stepVars()->class_name = "batch";
    Node *node = Node::allocate();
    Task *t = Task::allocate();
    t->num_tasks = 1;
    t->taskVars()->executable = "/bin/sleep";
    node->tasks->append(t);
    s->nodes->append(node);
    // The same test as for the state above, so a step has a machine exactly when it is running;
    // change the two together.
    if (n % 3 == 0) {
        ::Status *st = ::Status::allocate();
        st->machine_name = "zc1";
        s->machines->append(st);
    }
    j->addStep(s);
    // This reference belongs to the caller; main gives it back at its end.
    j->get_ref(nullptr);
    return j;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// xzelva started as a program; the time until its top-level window is mapped on the root window.
double start_to_map(const std::string &bin, const std::string &cfg) {
    Display *d = XOpenDisplay(nullptr);
    if (!d) return -1;
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    // The server must have taken the event selection before the child can map a window. Without
    // this round trip the request could still sit in the local buffer and the MapNotify be missed.
    XSync(d, False);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Sends the program's output away so that it does not mix with the printed results.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("ZELVA_CONFIG", cfg.c_str(), 1);
        setenv("ZELVA_HOSTNAME", "zc1", 1);
        execl(bin.c_str(), "xzelva", static_cast<char *>(nullptr));
        _exit(127);
    }
    double secs = -1;
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        // Takes the first window mapped directly under the root, without checking whose it is,
        // which relies on nothing else mapping windows on this display. Other notices, such as a
        // window's creation, are read and passed over.
        if (ev.type == MapNotify) {
            secs = seconds_since(t0);
            break;
        }
    }
    // The time is already taken, so shutdown is not counted. Waiting for the child keeps runs from
    // overlapping.
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
    XCloseDisplay(d);
    return secs;
}

}  // namespace

int main(int argc, char **argv) {
    int steps = argc > 1 ? atoi(argv[1]) : 10000;
    int runs = argc > 2 ? atoi(argv[2]) : 3;
    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/";
    GuiDriver x;
    if (!x.ok()) {
        fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    TestMunged munged;
    if (!bench::startMunged(munged, "")) return 1;
    NetRecordStream::timeout_interval = 600;
    TempDir tmp("zv-bench-xzelva");
    std::string hosts = tmp / "hosts";
    std::ofstream(hosts) << kLocal << " zc1\n" << kCm << " zcm\n";
    // Sets the hosts file for this process; the started programs get the same path through
    // HOSTS_FILE in the config.
    HostsFile::usePath(hosts);
    TestNegotiator cm("zcm", kCm);
    std::vector<Job *> jobs;
    for (int n = 1; n <= steps; n++) jobs.push_back(makeJob(n));
    // The answer is built from jobs captured by reference, so the vector must stay in place while
    // queries can arrive.
    cm.leg(31, "QueryJobs", TestPeer::fields("e"), bench::answerOf([&](const PeerRecord &) {
               std::vector<Element *> v;
               for (Job *j : jobs) {
                   // A further reference for the answer, beside the one from makeJob, since the
                   // same jobs serve later queries too.
                   j->get_ref(nullptr);
                   v.push_back(j);
               }
               return v;
           }));
    cm.leg(32, "QueryMachines", TestPeer::fields("e"), bench::answerOf([](const PeerRecord &) {
               ZvMachine *m = new ZvMachine(string("zc1"));
               m->set_architecture("x86_64");
               m->set_opsys("Linux");
               m->set_startd_state("Idle");
               return std::vector<Element *>{m};
           }));
    // Must come before the config is written, because the port returned here goes into it.
    int port = cm.listen(0);
    std::string admin = tmp / "Zelva_admin";
    std::ofstream(admin) << "zcm: type = machine\n   central_manager = true\n";
    std::string cfg = tmp / "Zelva_config";
    // The unnamed stream is closed at the end of the statement, so the file is complete before a
    // program reads it.
    std::ofstream(cfg) << "MACHINE_LIST = zc1 zcm\nCENTRAL_MANAGER_LIST = zcm\nHOSTS_FILE = " << hosts
                       << "\nNEGOTIATOR_STREAM_PORT = " << port << "\nMUNGE_SOCKET = " << munged.socket()
                       << "\nLOG = " << tmp.path() << "\nADMIN_FILE = " << admin << "\n";

    printf("one stand-in central manager, %d steps, best of %d runs\n", steps, runs);
    Run q = measure(bin + "zvq", {"zvq"}, cfg, runs);
    printf("%-34s %8.3f s\n", "zvq (whole program)", q.secs);
    double best_map = 1e9;
    for (int k = 0; k < runs; ++k) {
        double s = start_to_map(bin + "xzelva", cfg);
        // A negative time means the display could not be opened, and that run is left out.
        if (s >= 0 && s < best_map) best_map = s;
    }
    printf("%-34s %8.3f s   x%.2f of zvq\n", "xzelva start to window mapped", best_map, best_map / q.secs);

    // A separate process keeps the toolkit's state and the changed environment out of this one.
    std::string r = GuiDriver::inChild([&] {
        setenv("ZELVA_CONFIG", cfg.c_str(), 1);
        setenv("ZELVA_HOSTNAME", "zc1", 1);
        setenv("TZ", "UTC", 1);
        // Static and writable, so the argument strings stay valid after xzelva_setup returns.
        static char prog[] = "xzelva";
        static char *args[] = {prog, nullptr};
        xzelva_setup(1, args, false, nullptr);
        auto timed = [&](const char *what) {
            double best = 1e9;
            for (int k = 0; k < runs; ++k) {
                auto t0 = std::chrono::steady_clock::now();
                // The timing goes on until no event is pending, so redrawing caused by the refresh
                // is counted along with the query and the list.
                JobRefreshNow();
                while (XtAppPending(AppContext)) XtAppProcessEvent(AppContext, XtIMAll);
                double s = seconds_since(t0);
                if (s < best) best = s;
            }
            char line[160];
            snprintf(line, sizeof line, "%-34s %8.3f s   x%.2f of zvq   (%d lines)", what, best,
                     best / q.secs, cmd_Nprocs);
            // Used here to carry a result line, not a failure: the text comes back in r.
            GuiDriver::fail(line);
        };
        timed("JobRefresh");
        int count = 0;
        XtVaGetValues(job_status, XmNitemCount, &count, nullptr);
        // Motif list positions start at 1. A list of 300 lines gets 300 selected, and False keeps
        // the selection callbacks from running.
        for (int i = 1; i <= 500 && i <= count; ++i) XmListSelectPos(job_status, i, False);
        timed("JobRefresh, 500 lines selected");
    });
    printf("%s", r.c_str());
    for (Job *j : jobs) j->rel_ref(nullptr);
    return 0;
}
