// What the benchmarks that run a real daemon share: munged with authentication on, and the
// daemon as a child that dies with the benchmark.
#ifndef ZV_BENCH_BENCHDAEMONS_H
#define ZV_BENCH_BENCHDAEMONS_H

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SerialNode.h"
#include "TestMunged.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "security/AuthSettings.h"

namespace bench {

// A one-step job of nobody's, numbered as the daemon gave it, referenced for the caller; the
// comment, when given, tells its steps apart.
inline Job *oneStepJob(int number, const std::string &comment = "") {
    Job *j = Job::allocate();
    j->job_no = number;
    j->name = "bench";
    Credential *c = Credential::allocate();
    c->uname = "nobody";
    c->uid = 65534;
    j->setCredential(c);
    Step *s = Step::allocate();
    j->addStep(s);
    if (!comment.empty())
        if (auto *js = dynamic_cast<JobStep *>(s)) js->stepVars()->comment = comment.c_str();
    j->executables = 1;
    j->get_ref(nullptr);
    return j;
}

// An idle job of root's as job queue daemon m2 announces it: one step, m2.<n>.0, of class batch on
// one node, with the wall-clock limit given (0: none).
inline Job *idleRootJob(int n, int wall_clock_limit = 0) {
    Job *job = Job::allocate();
    job->name = "job";
    job->job_no = n;
    job->schedd_host = "m2";
    job->submit_host = "m2";
    job->queue_date = 1700000000;
    Credential *c = Credential::allocate();
    c->uname = "root";
    c->gname = "root";
    job->setCredential(c);
    JobStep *s = static_cast<JobStep *>(Step::allocate());
    s->step_no = 0;
    s->_id = string::format("m2.%d.0", n);
    s->name = "step0";
    s->state_code = Step::STATE_IDLE;
    s->stepVars()->class_name = "batch";
    if (wall_clock_limit > 0) s->stepVars()->wallClockLimit = wall_clock_limit;
    s->nodes->append(zvtest::serial_node());
    job->addStep(s);
    return job;
}

// Starts munged and turns authentication on with it; says why on stderr (after prefix) when not.
inline bool startMunged(zvtest::TestMunged &munged, const char *prefix) {
    std::string why;
    if (!munged.start(&why)) {
        fprintf(stderr, "%s%s\n", prefix, why.c_str());
        return false;
    }
    AuthSettings::setMungeSocket(munged.socket().c_str());
    AuthSettings::setEnabled(true);
    return true;
}

// The negotiator program bin in the foreground on configuration file cfg, as host cm1.
inline pid_t startNegotiator(const std::string &bin, const std::string &cfg) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ZELVA_CONFIG", cfg.c_str(), 1);
        setenv("ZELVA_HOSTNAME", "cm1", 1);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execl(bin.c_str(), "Zelva_negotiator", "-f", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// The job queue daemon program bin on configuration file cfg, as host zs1, with nothing else in
// its environment.
inline pid_t startSchedd(const std::string &bin, const std::string &cfg) {
    std::string config = "ZELVA_CONFIG=" + cfg;
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        char *envp[] = {config.data(), const_cast<char *>("ZELVA_HOSTNAME=zs1"), nullptr};
        execle(bin.c_str(), "Zelva_schedd", static_cast<char *>(nullptr), envp);
        _exit(127);
    }
    return child;
}

}  // namespace bench

#endif
