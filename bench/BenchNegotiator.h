// What the in-process negotiator benchmarks share: one negotiator object on its own configuration,
// the clock driven, and machines of one class that names stand for without the name service.
#ifndef ZV_BENCH_BENCHNEGOTIATOR_H
#define ZV_BENCH_BENCHNEGOTIATOR_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../tests/support/SentJob.h"
#include "ClassRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/StepVars.h"
#include "model/machine/Machine.h"
#include "thread/ZvClock.h"

namespace bench {

inline bool noLookup(const char *, string &, Vector<string> &) { return false; }

// The negotiator of machine m0000, with the clock driven from a fixed second. With daemon_log its
// log goes to standard error with the daemon's default flags, as a running negotiator's does (a
// process without a printer pays for every line it does not print).
// More settings may follow in config (lines of their own).
inline cm *negotiator(bool daemon_log = false, const std::string &config = "") {
    if (daemon_log) Printer::setDefPrinter(new Printer(new PrinterToFile(stderr, "stderr", 0), D_ALWAYS));
    Machine::resolveHost = &noLookup;
    ConfigGeneration *g = new ConfigGeneration();
    std::string text = "MACHINE_LIST = m0000\nNEGOTIATOR_INTERVAL = 0\n" + config;
    g->loadText(text.c_str(), "default: type = user\n  maxjobs = -1\n", "m0000");
    ZvConfig::install(g);
    cm *c = new cm();
    c->init_params();
    ZvClock::drive(2000000000LL * 1000000LL);
    return c;
}

// Machine m<i> (four digits) with 4 starters, all of them the class's.
inline cmMachine *machine(int i, ClassRec *cls) {
    char name[16];
    snprintf(name, sizeof name, "m%04d", i);
    cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine(name));
    m->machineLock("bench");
    m->max_starters = 4;
    m->get_runclass(cls)->max_count = 4;
    m->machine_mode("general");
    m->machineUnlock("bench");
    return m;
}

// Job n of the job queue daemon m2 as it sends it: steps idle steps, fifty users, two classes,
// priorities spread by number; step(s, i) gives step i the rest (a wall-clock limit, its nodes).
template <class F>
Job *idleJob(int n, int steps, F step) {
    Job *job = zvtest::m2Job(n, string::format("u%d", n % 50));
    for (int i = 0; i < steps; i++) {
        JobStep *s = static_cast<JobStep *>(Step::allocate());
        s->step_no = i;
        s->_id = string::format("m2.%d.%d", n, i);
        s->name = string::format("step%d", i);
        s->state_code = Step::STATE_IDLE;
        s->q_sysprio = (n * 7 + i) % 100;
        s->stepVars()->class_name = i % 2 ? "small" : "large";
        s->stepVars()->requirements = "Memory >= 0";
        step(s, i);
        job->addStep(s);
    }
    return job;
}

// Runs this program again as name with the argument mode, its standard error to /dev/null when
// quiet; its standard output (empty when it cannot run).
inline std::string runSelf(const char *name, const char *mode, bool quiet = false) {
    int p[2];
    if (pipe(p) != 0) return std::string();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        if (quiet && freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
        execl("/proc/self/exe", name, mode, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(p[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

}  // namespace bench

#endif
