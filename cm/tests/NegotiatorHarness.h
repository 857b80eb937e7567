// The negotiator as a program on loopback, for the tests that run it: a configuration, a job
// queue daemon and a master stand-in on the test's own loopback block, the program's log, and jobs
// as the job queue daemon sends them.
#ifndef ZV_CM_TESTS_NEGOTIATORHARNESS_H
#define ZV_CM_TESTS_NEGOTIATORHARNESS_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FreePort.h"
#include "LoopbackBlocks.h"
#include "ScheddStandIn.h"
#include "SerialNode.h"
#include "StartdReportStandIn.h"
#include "TempDir.h"
#include "TestChild.h"
#include "TestLog.h"
#include "TestMunged.h"
#include "TestPaths.h"
#include "config/HostsFile.h"
#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "model/job/Credential.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/Machine.h"
#include "model/request/CmdParms.h"
#include "security/AuthPeer.h"
#include "security/AuthSettings.h"
#include "stream/NetRecordStream.h"
#include "thread/Event.h"

using namespace zvtest;

namespace negotiator_harness {

// A port free on the address just now (the negotiator takes fixed ports from its configuration).
inline int freePort(const std::string &addr) { return zvtest::free_port(addr); }

inline std::string readFile(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline int countOf(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

struct StepSpec {
    StepSpec(int st, unsigned int f = 0, std::string dep = "")
        : state(st), flags(f), dependency(std::move(dep)) {}
    int state;
    unsigned int flags;
    std::string dependency;
    int completion = 0;
    int job_key = -1;
    int nodes = 1;
    std::string geometry;
    long long wall_clock = -1;  // hard limit, seconds
    int dispatch = 0;
    std::string requirements;
};

// A job of the job queue daemon on host, numbered n, owned by user.
inline Job *makeJob(const std::string &host, int n, const std::vector<StepSpec> &steps,
                    const std::string &user = "ann") {
    Job *job = Job::allocate();
    job->name = "job";
    job->job_no = n;
    job->schedd_host = host.c_str();
    job->submit_host = host.c_str();
    job->queue_date = 1700000000;
    Credential *c = Credential::allocate();
    c->uname = user.c_str();
    c->gname = "staff";
    job->setCredential(c);
    for (size_t i = 0; i < steps.size(); i++) {
        JobStep *s = static_cast<JobStep *>(Step::allocate());
        s->step_no = static_cast<int>(i);
        s->_id = string::format("%s.%d.%d", host.c_str(), n, static_cast<int>(i));
        s->name = string::format("step%d", static_cast<int>(i));
        s->state_code = steps[i].state;
        s->step_flags = steps[i].flags;
        s->dependency = steps[i].dependency.c_str();
        s->completion_code = steps[i].completion;
        s->job_key = steps[i].job_key;
        s->task_geometry = steps[i].geometry.c_str();
        s->stepVars()->class_name = "batch";
        s->stepVars()->wallClockLimit = steps[i].wall_clock;
        s->stepVars()->requirements = steps[i].requirements.c_str();
        s->dispatch_time = steps[i].dispatch;
        for (int k = 0; k < steps[i].nodes; k++) {
            s->nodes->append(zvtest::serial_node());
        }
        job->addStep(s);
    }
    return job;
}

// The job with every step sent as holding machines naming its job's host as its machine: the
// negotiator discards a pending or running step that names none.
inline bool holdsMachinesState(int st) {
    return (st >= Step::STATE_PENDING && st <= Step::STATE_VACATE_PENDING) || st >= Step::STATE_PREEMPTED;
}
inline Job *onItsHost(Job *job) {
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur))
        if (holdsMachinesState(s->state_code)) s->host_list.insert(job->schedd_host);
    return job;
}

constexpr int kNoAnswer = -99;

inline Vector<string> names(const std::vector<std::string> &l) {
    Vector<string> v(0, 5);
    for (const std::string &s : l) v.insert(string(s.c_str()));
    return v;
}

// One request record and the negotiator's one-integer answer (kNoAnswer when none came).
class Request : public OutboundTransAction {
public:
    Request(int number, CmdParms *p) : OutboundTransAction(number, SOCKET_STREAM), parms_(p) {
        routeCodes(1, 3);
    }
    int do_command() override {
        stream_->encode();
        Element *e = parms_;
        if (!stream_->route(e) || !stream_->endofrecord(true)) return status_ = 0;
        stream_->decode();
        int a = 0;
        if (!stream_->route(a) || !stream_->skiprecord()) return status_ = 0;
        answer = a;
        return status_ = 1;
    }
    int reInit(int) override { return 0; }
    int answer = kNoAnswer;

private:
    CmdParms *parms_;
};

// Sends one request record to the negotiator at cm_addr:cm_port from the address given and waits
// for its answer (kNoAnswer when none came); the record stays the caller's. timeout: seconds each
// read or write of the request may wait (0: the stream time-out of the library). It is the queue's
// own, so no other thread's connections change with it.
inline int requestAnswer(int number, CmdParms *p, const std::string &cm_addr, int cm_port,
                         const std::string &from, int timeout = 0) {
    MachineQueue *q =
        new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(cm_addr.c_str()), cm_port);
    q->setSynchronous(true);
    // The request's own bound (0: the process's), stretched on a loaded machine: the process
    // setting is read by listener threads.
    if (timeout > 0) q->setPeerTimeout(zvtest::scaled_seconds(timeout));
    q->setSourceAddress(from);
    Request *r = new Request(number, p);
    r->get_ref(nullptr);
    q->enQueue(r, nullptr);
    int a = r->answer;
    r->rel_ref(nullptr);
    q->rel_ref(nullptr);
    return a;
}

// For a client that stalls on its answer: a small receive window keeps the socket buffers small.
inline void shrinkReceiveWindow(int fd) {
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

// Waits for the answer to begin (the negotiator is writing it), posts sent, reads nothing until
// the gate is posted, then opens the window to read the rest at full speed (4 KiB takes minutes).
inline void stallOnAnswer(ZvStream &stream, Event &sent, Event &gate) {
    int waiting = 0;
    while (ioctl(stream.get_fd(), FIONREAD, &waiting) == 0 && waiting == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sent.do_post(1);
    gate.wait();
    int large = 4 << 20;
    setsockopt(stream.get_fd(), SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
    stream.setTimeout(60);
}

}  // namespace negotiator_harness
using namespace negotiator_harness;

// The program's life for every fixture that runs it: the suite's munged, the configuration's
// common lines, the start (up to the master's notice), the end by SIGTERM with its stderr and log
// scanned, and the log.
class NegotiatorProgramTest : public ::testing::Test {
protected:
    inline static TestMunged *munged = nullptr;
    inline static bool have_munge = false;
    inline static std::string why;

    static void SetUpTestSuite() {
        if (geteuid() != 0) return;
        munged = new TestMunged;
        have_munge = munged->start(&why);
        if (have_munge) AuthSettings::setMungeSocket(munged->socket().c_str());
        MachineQueue::retry_base_ms = 20;
        MachineQueue::retry_max_ms = 200;
        NetRecordStream::timeout_interval = zvtest::scaled_seconds(10);
    }
    static void TearDownTestSuite() {
        // The registry lives as long as the process; the stand-ins' machines are held from a root.
        static SimpleVector<ZvMachine *> *held = new SimpleVector<ZvMachine *>;
        Machine::machineList(*held);
        delete munged;
        munged = nullptr;
        AuthSettings::reset();
        HostsFile::usePath("");
    }

    // The configuration: the lines every run shares, then the fixture's and the test's.
    void writeProgramConfig(const std::string &machine_list, const std::string &debug,
                            const std::string &more) {
        std::ofstream f(tmp / "Zelva_config");
        f << "MACHINE_LIST = " << machine_list << "\nCENTRAL_MANAGER_LIST = cm1\nHOSTS_FILE = " << hosts
          << "\n"
          << "ADMIN_FILE = " << (tmp / "Zelva_admin") << "\n";
        if (!administrator.empty()) f << "ZELVA_ADMIN = " << administrator << "\n";
        f << "NEGOTIATOR_STREAM_PORT = " << cm_port << "\nCOLLECTOR_STREAM_PORT = " << collector_port << "\n"
          << "SCHEDD_STREAM_PORT = " << schedd_port << "\nMASTER_STREAM_PORT = " << master_port << "\n";
        if (startd_port > 0) f << "STARTD_STREAM_PORT = " << startd_port << "\n";
        f << "MUNGE_SOCKET = " << munged->socket() << "\n"
          << "LOG = " << tmp.path() << "\nCOMM = " << tmp.path() << "\n"
          << "NEGOTIATOR_LOG = " << (tmp / "NegotiatorLog") << "\nNEGOTIATOR_DEBUG = " << debug << "\n"
          << "OUTBOUND_RETRY_BASE = 1\nOUTBOUND_RETRY_CAP = 1\n"
          << "NEGOTIATOR_INTERVAL = 0\n"
          << more << "\n";
        // As an installed cluster says which machines run a job queue daemon: only the stand-ins'
        // do here, and a restarted negotiator waits for their jobs alone.
        std::istringstream list(machine_list);
        for (std::string m; list >> m;)
            if (std::find(schedd_machines.begin(), schedd_machines.end(), m) == schedd_machines.end())
                f << m << ": type = machine\n\tSCHEDD_RUNS_HERE = false\n";
    }
    // Starts the program on the written configuration, up to its notice to the master.
    void launch() {
        std::string cfg = tmp / "Zelva_config";
        // Never outlives the test, and keeps off the test's output.
        pid = zvtest::spawn_program(zvTestBinDir() + "/Zelva_negotiator", {"Zelva_negotiator", "-f"},
                                    {"ZELVA_CONFIG=" + cfg, "ZELVA_HOSTNAME=cm1"}, "/dev/null",
                                    tmp / "stderr", SIGTERM);
        ASSERT_GT(pid, 0);
        // A loaded machine under the sanitizers can take long to start the daemon.
        ASSERT_TRUE(master->peer().waitFor(67, ++notices, 90000)) << zvtest::child_state(pid) << "\n"
                                                                  << readFile(tmp / "stderr") << log();
    }
    // The one-node cluster's program, every user let in without a job limit, up to its reset of
    // the job queue daemon stand-in (118).
    void startOneNode(const std::string &debug, const std::string &more) {
        std::ofstream(tmp / "Zelva_admin") << "default: type = user\n  maxjobs = -1\n";
        writeProgramConfig("cm1 m2 n1", debug, more);
        launch();
        schedd->reset(cm_addr, cm_port);
        ASSERT_TRUE(schedd->peer().waitFor(118)) << log();
    }
    // Ends the negotiator with SIGTERM; answers its exit status. A sanitizer's report or a lock
    // taken out of order (debug builds check) fails the test.
    int stop() {
        if (pid <= 0) return -1;
        kill(pid, SIGTERM);
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        std::string err = readFile(tmp / "stderr");
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
        if (countOf(log(), "LOCK ORDER:")) {
            std::string l = log(), lines;
            for (size_t p = l.find("LOCK ORDER:"); p != std::string::npos; p = l.find("LOCK ORDER:", p + 1))
                lines += l.substr(p, l.find('\n', p) - p + 1);
            ADD_FAILURE() << lines;
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : 200 + WTERMSIG(st);
    }
    bool running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

    // The hosts on the block prefix: cm1 (.1, the central manager), m2 (.2, the job queue daemon
    // stand-in) and n1 (.11, an execute machine stand-in that reports only when told); the master
    // stand-in on cm1; the negotiator's ports.
    void oneNodeCluster(const std::string &prefix) {
        cm_addr = prefix + "1";
        schedd_addr = prefix + "2";
        node_addr = prefix + "11";
        hosts = tmp / "hosts";
        std::ofstream(hosts) << cm_addr << " cm1\n" << schedd_addr << " m2\n" << node_addr << " n1\n";
        HostsFile::usePath(hosts);
        // The negotiator connects from cm1's address, which no machine of this program's own
        // configuration has: unknown, each of its connections to a stand-in would walk that
        // configuration's machines, and each name the hosts file lacks is a name-service lookup
        // (seconds each when the name service is slow), before the stand-in reads the request.
        // Known, it is the machine the walk ends with, found at once.
        Machine::add_address(AuthPeer::localMachine(), cm_addr.c_str());
        schedd = std::make_unique<ScheddStandIn>("m2", schedd_addr);
        master = std::make_unique<MasterStandIn>("cm1", cm_addr);
        node = std::make_unique<StartdReportStandIn>("n1", node_addr);
        startd_port = node->listen(0);
        schedd_port = schedd->listen(0);
        master_port = master->listen(0);
        ASSERT_GT(schedd_port, 0);
        ASSERT_GT(master_port, 0);
        cm_port = freePort(cm_addr);
        collector_port = freePort(cm_addr);
    }

    // A mail program that files each message in a file of its own in the directory box (made
    // here); its path, for MAIL_PROGRAM.
    std::string mailSink(const std::string &box) {
        mkdir(box.c_str(), 0755);
        std::string sink = tmp / "sink";
        std::ofstream(sink) << "#!/bin/sh\nn=$(mktemp \"" << box << "/msg.XXXXXX\")\ncat > \"$n\"\n";
        chmod(sink.c_str(), 0755);
        return sink;
    }

    std::string log() { return readFile(tmp / "NegotiatorLog"); }
    bool waitLog(const std::string &line, int count = 1) {
        return eventually([&] { return countOf(log(), line) >= count; });
    }

    TempDir tmp{"zv-cm"};
    std::string hosts, cm_addr, schedd_addr;
    std::string administrator;                       // ZELVA_ADMIN when not empty
    std::vector<std::string> schedd_machines{"m2"};  // the machines with a job queue daemon stand-in
    std::unique_ptr<ScheddStandIn> schedd;
    std::unique_ptr<MasterStandIn> master;
    int schedd_port = 0, master_port = 0, cm_port = 0, collector_port = 0;
    int startd_port = 0;  // STARTD_STREAM_PORT when positive
    std::string node_addr;
    std::unique_ptr<StartdReportStandIn> node;  // the execute machine n1 of oneNodeCluster
    pid_t pid = -1;
    int notices = 0;
};

class NegotiatorTest : public NegotiatorProgramTest {
protected:
    inline static int block = 0;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "daemon transactions come from root; run as root";
        if (!have_munge) GTEST_SKIP() << why;
        AuthSettings::setEnabled(true);
        // A loopback block per test (16 in turn): .1 is the central manager, .2 the schedd.
        int b = ++block;
        ASSERT_NO_FATAL_FAILURE(oneNodeCluster(zvtest::loopback_block("127.61", b % 16)));
        writeAdmin("");
    }
    void TearDown() override {
        stop();
        node.reset();
        schedd.reset();
        master.reset();
    }

    void writeAdmin(const std::string &users) {
        std::ofstream(tmp / "Zelva_admin") << "default: type = user\n  maxjobs = -1\n" << users;
    }
    void writeConfig(const std::string &more) { writeProgramConfig("cm1 m2 n1", "D_FULLDEBUG", more); }

    void start(const std::string &more = "") {
        writeConfig(more);
        launch();
    }
    // A reset and the send-all exchange that follows it, up to the enabled queue.
    void resetAndSync(int times = 1) {
        schedd->reset(cm_addr, cm_port);
        ASSERT_TRUE(schedd->peer().waitFor(118, times)) << log();
    }
    int jobNew(const std::vector<Job *> &jobs, bool broken = false) {
        Event done;
        schedd->jobNew(jobs, cm_addr, cm_port, &done, broken);
        return done.wait();
    }
    // An order from the job queue daemon stand-in's machine to the negotiator.
    void sendFromSchedd(OutboundTransAction *t) { schedd->peer().send(t, cm_addr, cm_port); }
    std::vector<PeerRecord> notRun() {
        std::vector<PeerRecord> out;
        for (auto &r : schedd->peer().records())
            if (r.number == 65) out.push_back(r);
        return out;
    }
};

#endif
