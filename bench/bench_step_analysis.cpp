// Whole-process run: zvq -s on one step beside zvq over the same steps, against stand-ins of a
// central manager with many machines and of job queue daemons holding the active steps. The best
// wall time of each, their ratio and the requests the analysis made are printed.
//
//   bench_step_analysis [steps] [machines] [daemons] [runs]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchCommand.h"
#include "BenchDaemons.h"
#include "FreePort.h"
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
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "model/request/QueryParms.h"
#include "stream/RouteWord.h"

using namespace zvtest;
using bench::answerOf;
using bench::measure;
using bench::Run;

namespace {

const char *kCm = "127.66.0.1";
const char *kLocal = "127.66.0.2";

// The hosts file pairs name and address by d, so zs3 is always 127.66.1.4. Above 255 daemons the
// last octet would pass 255 and no longer form an address.
std::string scheddName(int d) { return "zs" + std::to_string(d); }
std::string scheddAddr(int d) { return "127.66.1." + std::to_string(d + 1); }

// Job n of daemon d; every third step runs on a machine.
Job *makeJob(int d, int n, int machines) {
    Job *j = Job::allocate();
    j->job_no = n;
    j->name = string::format("%s.%d", scheddName(d).c_str(), n);
    j->schedd_host = scheddName(d).c_str();
    j->submit_host = scheddName(d).c_str();
    j->queue_date = 1767225600 + n;
    Credential *c = Credential::allocate();
    c->uname = "ann";
    c->gname = "staff";
    j->setCredential(c);
    JobStep *s = static_cast<JobStep *>(Step::allocate());
    s->step_no = 0;
    // Jobs 3, 6, 9 and so on run and the others wait, so job 1, the one analysed below, is idle.
    s->state_code = n % 3 == 0 ? Step::STATE_RUNNING : Step::STATE_IDLE;
    s->stepVars()->class_name = "batch";
    s->stepVars()->zv_group = "staff";
    Node *node = Node::allocate();
    node->minInstances = node->maxInstances = 1;
    Task *t = Task::allocate();
    t->num_tasks = 1;
    node->tasks->append(t);
    s->nodes->append(node);
    if (n % 3 == 0) {
        Status *st = Status::allocate();
        // The remainder keeps the index below the machine count, so the name is one that
        // QueryMachines lists: with 1000 machines, job 1500 runs on node00500 and job 3000 on
        // node00000.
        st->machine_name = string::format("node%05d", n % machines);
        s->machines->append(st);
    }
    j->addStep(s);
    // The reference taken here belongs to the caller; main drops it after the last run.
    j->get_ref(nullptr);
    return j;
}

// Each answer gets its own reference to every job it lists, on top of the one from makeJob, so
// that releasing an answer's elements can't free a job that later requests still need.
std::vector<Element *> held(const std::vector<Job *> &jobs) {
    std::vector<Element *> v;
    for (Job *j : jobs) {
        j->get_ref(nullptr);
        v.push_back(j);
    }
    return v;
}

}  // namespace

int main(int argc, char **argv) {
    int steps = argc > 1 ? atoi(argv[1]) : 10000;
    int machines = argc > 2 ? atoi(argv[2]) : 1000;
    int daemons = argc > 3 ? atoi(argv[3]) : 10;
    int runs = argc > 4 ? atoi(argv[4]) : 3;
    // atoi gives 0 for text that is no number, so such an argument ends here too. The check also
    // keeps zero out of the remainders by daemons and machines and out of the division by runs.
    if (steps < 1 || machines < 1 || daemons < 1 || runs < 1) return 2;
    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/";
    TestMunged munged;
    if (!bench::startMunged(munged, "")) return 1;
    NetRecordStream::timeout_interval = 600;
    TempDir tmp("zv-bench-analysis");
    std::string hosts = tmp / "hosts";
    {
        std::ofstream h(hosts);
        h << kLocal << " zc1\n" << kCm << " zcm\n";
        for (int d = 0; d < daemons; d++) h << scheddAddr(d) << " " << scheddName(d) << "\n";
    }
    HostsFile::usePath(hosts);
    std::vector<std::vector<Job *>> by_daemon(static_cast<size_t>(daemons));
    std::vector<Job *> all;
    for (int n = 1; n <= steps; n++) {
        // Jobs are dealt out in turn: with 10 daemons job 1 goes to zs1 and job 10 to zs0. Both
        // lists hold the same pointers under the single reference from makeJob, so only one list
        // may release them.
        Job *j = makeJob(n % daemons, n, machines);
        by_daemon[static_cast<size_t>(n % daemons)].push_back(j);
        all.push_back(j);
    }
    TestNegotiator cm("zcm", kCm);
    // All jobs for the queries of all; the selected job alone for a query by job or step.
    cm.leg(31, "QueryJobs", TestPeer::fields("e"), answerOf([&](const PeerRecord &r) {
               // p is null when the request carries no element or one of another type, and such a
               // request gets all jobs. With bit 0 of the flags clear the answer is job 1, the
               // same job that zvq -s names.
               QueryParms *p = r.elements.empty() ? nullptr : dynamic_cast<QueryParms *>(r.elements[0]);
               if (p && !(p->query_flags & 1)) return held({all[0]});
               return held(all);
           }));
    cm.leg(18, "QueryClusters", TestPeer::fields("e"), answerOf([](const PeerRecord &) {
               ZvCluster *c = new ZvCluster();
               c->active_cm_name = "zcm";
               return std::vector<Element *>{c};
           }));
    // The machines are built anew for each request, so that work falls within the time of the
    // command that asks. Their names have the form makeJob uses, which ties running steps to
    // machines in this list.
    cm.leg(32, "QueryMachines", TestPeer::fields("e"), answerOf([machines](const PeerRecord &) {
               std::vector<Element *> v;
               for (int i = 0; i < machines; i++) {
                   ZvMachine *m = new ZvMachine(string::format("node%05d", i));
                   m->set_architecture("x86_64");
                   m->set_startd_state("Idle");
                   m->startd_runs_here(1);
                   m->set_disk(1 << 30);
                   m->set_swap_space(1 << 30);
                   ZvRunpolicy *pol = new ZvRunpolicy;
                   pol->max_starters(4);
                   pol->add_runclass(new ZvRunclass(string("batch"), 4));
                   m->setCurrentRunpolicy(pol);
                   v.push_back(m);
               }
               return v;
           }));
    cm.leg(127, "QueryReservations", TestPeer::fields("e"), [](ZvStream &s, const PeerRecord &, int) {
        s.encode();
        int n = 0;
        return s.route(n) && s.endofrecord(true) && s.endofrecord(true);
    });
    int port = cm.listen(0);
    std::vector<std::string> addrs;
    for (int d = 0; d < daemons; d++) addrs.push_back(scheddAddr(d));
    // The config has one SCHEDD_STREAM_PORT for all daemons, so a single number has to be free on
    // every one of their addresses.
    int sport = free_port(addrs);
    std::vector<std::unique_ptr<TestPeer>> schedds;
    for (int d = 0; d < daemons; d++) {
        auto p = std::make_unique<TestPeer>(scheddName(d), scheddAddr(d));
        // The lambda below keeps this pointer. It stays valid because by_daemon is not resized
        // after the jobs are dealt out and, being declared earlier, is destroyed after schedds.
        std::vector<Job *> *mine = &by_daemon[static_cast<size_t>(d)];
        p->leg(31, "QueryJobs", TestPeer::fields("e"),
               answerOf([mine](const PeerRecord &) { return held(*mine); }));
        if (p->listen(sport) < 0) {
            fprintf(stderr, "cannot listen on %s:%d\n", scheddAddr(d).c_str(), sport);
            return 1;
        }
        schedds.push_back(std::move(p));
    }
    std::string cfg = tmp / "Zelva_config";
    {
        std::ofstream c(cfg);
        c << "MACHINE_LIST = zc1 zcm";
        for (int d = 0; d < daemons; d++) c << " " << scheddName(d);
        c << "\nCENTRAL_MANAGER_LIST = zcm\nHOSTS_FILE = " << hosts << "\nNEGOTIATOR_STREAM_PORT = " << port
          << "\nSCHEDD_STREAM_PORT = " << sport << "\nMUNGE_SOCKET = " << munged.socket()
          << "\nLOG = " << tmp.path() << "\n";
    }
    auto requests = [&] {
        size_t n = cm.records().size();
        for (auto &p : schedds) n += p->records().size();
        return n;
    };
    printf("%d steps over %d job queue daemons, %d machines, best of %d runs\n", steps, daemons, machines,
           runs);
    Run q = measure(bin + "zvq", {"zvq"}, cfg, runs);
    printf("%-12s %8.3f s %10lld bytes %8ld KB peak\n", "zvq", q.secs, q.bytes, q.maxrss_kb);
    // Read after the plain zvq runs, so that their requests don't count toward the analysis. The
    // division below drops a remainder: 37 new records over 3 runs print as 12.
    size_t before = requests();
    Run s = measure(bin + "zvq", {"zvq", "-s", all[0]->name.c_str() + std::string(".0")}, cfg, runs);
    size_t per_run = (requests() - before) / static_cast<size_t>(runs);
    printf("%-12s %8.3f s %10lld bytes %8ld KB peak   time x%.2f (goal 3)   %zu requests per run\n", "zvq -s",
           s.secs, s.bytes, s.maxrss_kb, s.secs / q.secs, per_run);
    // The legs answer from these jobs, so they are released only once the last command has been
    // measured.
    for (Job *j : all) j->rel_ref(nullptr);
    return 0;
}
