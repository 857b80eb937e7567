// Whole-process run: zvq's long, chosen-column and raw views beside its standard view over one
// stand-in answer of many steps, and zvstatus's long and chosen-column views beside its standard
// view over many stand-in machines. Each command runs a few times; the best wall time, the output
// bytes and the peak memory of each are printed with their ratios to the standard view.
//
//   bench_query_views [steps] [machines] [runs]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BenchCommand.h"
#include "BenchDaemons.h"
#include "TempDir.h"
#include "TestMunged.h"
#include "TestNegotiator.h"
#include "config/HostsFile.h"
#include "config/ZvCluster.h"
#include "model/core/Context.h"
#include "model/job/Credential.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "model/machine/ZvMachine.h"
#include "stream/RouteWord.h"

using namespace zvtest;
using bench::measure;
using bench::Run;

namespace {

const char *kCm = "127.65.0.1";
const char *kLocal = "127.65.0.2";

// Builds one job with a single step, holding one reference for the caller to release. Every third
// job is running and the rest are idle, so of jobs 1 to 10000, 3333 run and 6667 wait.
Job *makeJob(int n) {
    Job *j = Job::allocate();
    j->job_no = n;
    j->name = string::format("zc1.%d", n);
    j->schedd_host = "zc1";
    j->submit_host = "zc1";
    // Queue dates lie one second apart, so no two jobs share one.
    j->queue_date = 1767225600 + n;
    Credential *c = Credential::allocate();
    c->uname = "ann";
    c->gname = "staff";
    j->setCredential(c);
    JobStep *s = static_cast<JobStep *>(Step::allocate());
    s->step_no = 0;
    s->name = "step0";
    s->state_code = n % 3 == 0 ? Step::STATE_RUNNING : Step::STATE_IDLE;
    s->stepVars()->class_name = "batch";
    s->stepVars()->iwd = "/home/ann/work";
    s->stepVars()->out = "job.out";
    Node *node = Node::allocate();
    Task *t = Task::allocate();
    t->num_tasks = 1;
    t->taskVars()->executable = "/bin/sleep";
    t->taskVars()->execArgs = "60";
    node->tasks->append(t);
    s->nodes->append(node);
    // Only a running step gets a machine, by the same test that chose its state above; keep the
    // two in step, or idle steps would carry a host.
    if (n % 3 == 0) {
        Status *st = Status::allocate();
        st->machine_name = "zc1";
        s->machines->append(st);
    }
    j->addStep(s);
    j->get_ref(nullptr);
    return j;
}

// Adapts a maker that needs nothing from the request: the received record is dropped, so the
// answer is the same whatever the client asked.
TestPeer::Answer answerOf(std::function<std::vector<Element *>()> make) {
    return bench::answerOf([make](const PeerRecord &) { return make(); });
}

// Prints one view beside its base. Time per byte shows whether a slower view merely writes more: 3
// s for 6 MB against a base of 1 s for 1 MB gives time x3.00 but per byte x0.50. It is 0 when
// either side wrote nothing.
void report(const char *name, const Run &r, const Run &base) {
    double per_byte = base.bytes > 0 && r.bytes > 0 ? (r.secs / r.bytes) / (base.secs / base.bytes) : 0;
    printf("%-22s %8.3f s %10lld bytes %8ld KB peak   time x%.2f  per byte x%.2f  memory x%.2f\n", name,
           r.secs, r.bytes, r.maxrss_kb, r.secs / base.secs, per_byte,
           static_cast<double>(r.maxrss_kb) / base.maxrss_kb);
}

}  // namespace

int main(int argc, char **argv) {
    int steps = argc > 1 ? atoi(argv[1]) : 10000;
    int machines = argc > 2 ? atoi(argv[2]) : 2000;
    int runs = argc > 3 ? atoi(argv[3]) : 3;
    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/";
    TestMunged munged;
    if (!bench::startMunged(munged, "")) return 1;
    NetRecordStream::timeout_interval = 600;
    TempDir tmp("zv-bench-views");
    std::string hosts = tmp / "hosts";
    std::ofstream(hosts) << kLocal << " zc1\n" << kCm << " zcm\n";
    // This process resolves names from the same file that the commands get through HOSTS_FILE
    // below.
    HostsFile::usePath(hosts);
    TestNegotiator cm("zcm", kCm);
    std::vector<Job *> jobs;
    // The jobs are built once, before any command is timed, so building them is not part of a
    // measurement.
    for (int n = 1; n <= steps; n++) jobs.push_back(makeJob(n));
    cm.leg(31, "QueryJobs", TestPeer::fields("e"), answerOf([&] {
               std::vector<Element *> v;
               for (Job *j : jobs) {
                   // One more reference per job for each answer, beside the one makeJob took, so
                   // the same jobs can serve every run.
                   j->get_ref(nullptr);
                   v.push_back(j);
               }
               return v;
           }));
    cm.leg(18, "QueryClusters", TestPeer::fields("e"), answerOf([] {
               ZvCluster *c = new ZvCluster();
               c->machine_list[0] = "zc1";
               c->central_managers[0] = "zcm";
               c->active_cm_name = "zcm";
               c->negotiator_interval = 60;
               return std::vector<Element *>{c};
           }));
    // Unlike the jobs, the machines are created afresh each time this maker runs.
    cm.leg(32, "QueryMachines", TestPeer::fields("e"), answerOf([machines] {
               std::vector<Element *> v;
               for (int i = 0; i < machines; i++) {
                   ZvMachine *m = new ZvMachine(string::format("node%05d", i));
                   m->set_architecture("x86_64");
                   m->set_opsys("Linux");
                   // Every seventh machine, from 0 on, is running: 286 of the default 2000. Load
                   // cycles from 0 to 1.75 and the job total from 0 to 12, so the rows vary.
                   m->set_startd_state(i % 7 ? "Idle" : "Running");
                   m->set_load_average(0.25 * (i % 8));
                   m->set_cpus(8);
                   m->set_real_memory(16000);
                   m->scheddTotalJobs(i % 13);
                   v.push_back(m);
               }
               return v;
           }));
    int port = cm.listen(0);
    std::string cfg = tmp / "Zelva_config";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first command reads it.
    std::ofstream(cfg) << "MACHINE_LIST = zc1 zcm\nCENTRAL_MANAGER_LIST = zcm\nHOSTS_FILE = " << hosts
                       << "\nNEGOTIATOR_STREAM_PORT = " << port << "\nMUNGE_SOCKET = " << munged.socket()
                       << "\nLOG = " << tmp.path() << "\n";
    printf("zvq over %d steps, best of %d runs\n", steps, runs);
    Run q = measure(bin + "zvq", {"zvq"}, cfg, runs);
    // The standard view is its own base, so its ratios print as 1.00.
    report("zvq", q, q);
    report("zvq -l", measure(bin + "zvq", {"zvq", "-l"}, cfg, runs), q);
    report("zvq -f",
           measure(bin + "zvq", {"zvq", "-f", "%id", "%o", "%st", "%dq", "%p", "%c", "%h"}, cfg, runs), q);
    // Same columns as the -f run, so the two differ only in the form of the output.
    report("zvq -r",
           measure(bin + "zvq", {"zvq", "-r", "%id", "%o", "%st", "%dq", "%p", "%c", "%h"}, cfg, runs), q);
    printf("zvstatus over %d machines, best of %d runs\n", machines, runs);
    // From here the base is the standard zvstatus run; ratios of the two commands are not
    // comparable with each other.
    Run s = measure(bin + "zvstatus", {"zvstatus"}, cfg, runs);
    report("zvstatus", s, s);
    report("zvstatus -l", measure(bin + "zvstatus", {"zvstatus", "-l"}, cfg, runs), s);
    report("zvstatus -f",
           measure(bin + "zvstatus", {"zvstatus", "-f", "%n", "%sts", "%r", "%l", "%a", "%o", "%cpu", "%m"},
                   cfg, runs),
           s);
    // Gives back the reference makeJob took for each job.
    for (Job *j : jobs) j->rel_ref(nullptr);
    return 0;
}
