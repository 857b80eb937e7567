// Whole-process run: how much a job query whose client reads nothing slows the negotiator's
// reports. A negotiator takes 20,000 pending one-step jobs and their JobStarted reports, first with
// no query running, then (once those have ended and gone, for another 20,000) with one QUERY_ALL
// client that reads nothing; prints both times and their ratio, and the jobs per second a query
// writes to a client that reads.
//
//   bench_query_stall [jobs] [negotiator binary]
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchDaemons.h"
#include "ScheddStandIn.h"
#include "SerialNode.h"
#include "TempDir.h"
#include "TestMunged.h"
#include "api/JobQuery.h"
#include "config/HostsFile.h"
#include "fwork/MachineQueue.h"
#include "model/job/Credential.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/request/QueryParms.h"
#include "security/AuthSettings.h"
#include "thread/Event.h"

using namespace zvtest;

namespace {

const char *kCm = "127.64.0.1";
const char *kSchedd = "127.64.0.2";

Job *makeJob(int n) {
    Job *job = Job::allocate();
    job->job_no = n;
    job->name = "job";
    job->schedd_host = "m2";
    job->submit_host = "m2";
    job->queue_date = 1700000000;
    Credential *c = Credential::allocate();
    c->uname = "ann";
    c->gname = "staff";
    job->setCredential(c);
    JobStep *s = static_cast<JobStep *>(Step::allocate());
    s->step_no = 0;
    s->_id = string::format("m2.%d.0", n);
    s->name = "step0";
    s->state_code = Step::STATE_PENDING;
    s->dispatch_time = 700;
    s->stepVars()->class_name = "batch";
    s->nodes->append(zvtest::serial_node());
    job->addStep(s);
    return job;
}

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A QUERY_ALL whose client sends its request and reads nothing until the gate is posted.
class StalledQuery : public OutboundTransAction {
public:
    explicit StalledQuery(Event &gate) : OutboundTransAction(31, SOCKET_STREAM), gate_(gate) {
        routeCodes(1, 2);
    }
    int do_command() override {
        int small = 4096;
        setsockopt(stream_->get_fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        QueryParms *p = QueryParms::allocate();
        p->query_flags = QueryParms::QUERY_ALL;
        stream_->encode();
        Element *e = p;
        bool ok = stream_->route(e) && stream_->endofrecord(true);
        zv_release_element(p);
        // Posted once the answer has begun to arrive: the negotiator is writing it.
        int waiting = 0;
        while (ok && ioctl(stream_->get_fd(), FIONREAD, &waiting) == 0 && waiting == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sent.do_post(1);
        if (!ok) return status_ = 0;
        gate_.wait();
        return status_ = 1;  // the connection goes unread
    }
    int reInit(int) override { return 0; }
    Event sent;

private:
    Event &gate_;
};

// Jobs first.. in one JobNew, and the time until the negotiator has them.
bool submit(ScheddStandIn &schedd, int cp, int first, int count) {
    std::vector<Job *> list;
    for (int n = first; n < first + count; n++) list.push_back(makeJob(n));
    Event done;
    schedd.jobNew(list, kCm, cp, &done);
    return done.wait() == 1;
}

// The JobStarted reports of jobs first..; answers the seconds until all were applied (they go one
// after the other on one connection, each read once the one before was applied). They go against
// the answer's step id order, so they reach the steps an answer is writing last.
double started(ScheddStandIn &schedd, int cp, int first, int count) {
    std::vector<std::string> ids;
    for (int n = first; n < first + count; n++) ids.push_back("m2." + std::to_string(n) + ".0");
    std::sort(ids.rbegin(), ids.rend());
    // A report answers before it is applied; one more for no step is read only once the last real
    // one was applied.
    ids.push_back("m2.0.0");
    auto t0 = std::chrono::steady_clock::now();
    Event last;
    for (const std::string &id : ids)
        schedd.stepReport(9, id, 700, kCm, cp, 0, "", id == ids.back() ? &last : nullptr);
    last.wait();
    return since(t0);
}

}  // namespace

int main(int argc, char **argv) {
    int jobs = argc > 1 ? atoi(argv[1]) : 20000;
    std::string bin = argc > 2 ? argv[2] : std::string(ZV_BINARY_DIR) + "/bin/Zelva_negotiator";
    TestMunged munged;
    if (!bench::startMunged(munged, "")) return 1;
    NetRecordStream::timeout_interval = 600;
    TempDir tmp("zv-bench-stall");
    std::string hosts = tmp / "hosts";
    std::ofstream(hosts) << kCm << " cm1\n" << kSchedd << " m2\n";
    HostsFile::usePath(hosts);
    ScheddStandIn schedd("m2", kSchedd);
    MasterStandIn master("cm1", kCm);
    int sp = schedd.listen(0), mp = master.listen(0);
    int cp = sp + 1, colp = sp + 2;  // near the stand-in's own free port; good enough for a run by hand
    std::ofstream(tmp / "Zelva_admin") << "default: type = user\n  maxjobs = -1\n";
    std::ofstream(tmp / "Zelva_config")
        << "MACHINE_LIST = cm1 m2\nCENTRAL_MANAGER_LIST = cm1\nHOSTS_FILE = " << hosts
        << "\nADMIN_FILE = " << (tmp / "Zelva_admin") << "\nNEGOTIATOR_STREAM_PORT = " << cp
        << "\nCOLLECTOR_STREAM_PORT = " << colp << "\nSCHEDD_STREAM_PORT = " << sp
        << "\nMASTER_STREAM_PORT = " << mp << "\nMUNGE_SOCKET = " << munged.socket()
        << "\nLOG = " << tmp.path() << "\nCOMM = " << tmp.path()
        << "\nNEGOTIATOR_LOG = " << (tmp / "NegotiatorLog")
        << "\nNEGOTIATOR_INTERVAL = 0\nNEGOTIATOR_REMOVE_COMPLETED = 0\n";
    pid_t pid = bench::startNegotiator(bin, tmp / "Zelva_config");
    if (!master.peer().waitFor(67, 1, 30000)) {
        fprintf(stderr, "the negotiator did not start\n");
        kill(pid, SIGTERM);
        return 1;
    }
    schedd.reset(kCm, cp);
    if (!schedd.peer().waitFor(118, 1, 60000) || !submit(schedd, cp, 1, jobs)) {
        fprintf(stderr, "no queue or no jobs\n");
        kill(pid, SIGTERM);
        return 1;
    }
    double quiet = started(schedd, cp, 1, jobs);

    // A client that reads: jobs per second written.
    auto t0 = std::chrono::steady_clock::now();
    std::vector<Job *> got;
    QueryParms *all = QueryParms::allocate();
    all->query_flags = QueryParms::QUERY_ALL;
    JobQuery q(kCm, cp);
    q.setSourceAddress(kSchedd);
    int n = q.query(all, got);
    double read_secs = since(t0);
    zv_release_element(all);
    for (Job *j : got) j->rel_ref(nullptr);

    // The first batch ends and goes, so the unread answer is of the second batch alone, the jobs
    // whose reports follow.
    {
        Event last;
        for (int k = 1; k <= jobs; k++)
            schedd.stepReport(10, "m2." + std::to_string(k) + ".0", 700, kCm, cp, 0, "",
                              k == jobs ? &last : nullptr);
        last.wait();
        for (;;) {
            std::vector<Job *> left;
            QueryParms *p = QueryParms::allocate();
            p->query_flags = QueryParms::QUERY_ALL;
            int c = q.query(p, left);
            zv_release_element(p);
            for (Job *j : left) j->rel_ref(nullptr);
            if (c == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // The same reports for another batch while a client holds a QUERY_ALL unread.
    submit(schedd, cp, jobs + 1, jobs);
    Event gate;
    StalledQuery *stalled = new StalledQuery(gate);
    stalled->get_ref(nullptr);
    MachineQueue *mq = new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(kCm), cp);
    mq->setSynchronous(true);
    mq->setSourceAddress(kSchedd);
    std::thread client([&] { mq->enQueue(stalled, nullptr); });
    stalled->sent.wait();
    double held = started(schedd, cp, jobs + 1, jobs);
    gate.do_post(1);
    client.join();
    stalled->rel_ref(nullptr);
    mq->rel_ref(nullptr);

    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    printf(
        "%d JobStarted reports: %.2f s with no query, %.2f s with a QUERY_ALL client that reads nothing; "
        "ratio %.2f\n",
        jobs, quiet, held, held / quiet);
    printf("QUERY_ALL read by its client: %d jobs in %.2f s, %.0f jobs/s\n", n, read_secs, n / read_secs);
    return 0;
}
