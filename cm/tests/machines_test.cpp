// The negotiator's machines as a program on loopback: execute-node stand-ins report their
// machines, which join the server list and show in the machine query with their free initiators;
// a machine that falls silent is written off, its running step reported once to its job queue
// daemon (one MachineDown naming all its machines), and its return asks the node once to verify
// its jobs. Bad reports are refused and the negotiator goes on.
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "LoopbackBlocks.h"
#include "NegotiatorHarness.h"
#include "model/core/spec_numbers.h"
#include "model/job/Status.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "model/request/CmdParms.h"
#include "model/request/QueryParms.h"

namespace {

// A job of the job queue daemon m2 with one step of class batch in the given state, on machines.
Job *runningJob(int n, int state, const std::vector<std::string> &machines) {
    Job *job = makeJob("m2", n, {{state}});
    UiLink<Step> *cur = nullptr;
    Step *s = job->getFirstStep(cur);
    for (const auto &m : machines) {
        Status *st = Status::allocate();
        st->machine_name = m.c_str();
        s->machines->append(st);
    }
    return job;
}

// One machine of a machine query's answer: its name and, per run class, configured and free
// initiators.
struct Seen {
    std::string name;
    std::vector<std::pair<std::string, std::pair<int, int>>> classes;
    int free(const std::string &cls) const {
        for (auto &c : classes)
            if (c.first == cls) return c.second.second;
        return -1000;
    }
};

// 32: a machine query with the given flags and hosts; the machines answered and the ending
// integer (-99 when the exchange failed).
class MachineQuery : public OutboundTransAction {
public:
    MachineQuery(unsigned int flags, std::vector<std::string> hosts, std::vector<Seen> &out, int &ending)
        : OutboundTransAction(32, SOCKET_STREAM),
          flags_(flags),
          hosts_(std::move(hosts)),
          out_(out),
          ending_(ending) {
        routeCodes(1, 3);
    }
    ~MachineQuery() override {
        if (done) done->do_post(status_);
    }
    int do_command() override {
        QueryParms *q = QueryParms::allocate();
        q->query_flags = flags_;
        for (auto &h : hosts_) q->hosts.insert(string(h.c_str()));
        stream_->encode();
        stream_->setRouteFlag(NetStream::makeRouteFlag(1, 3, 32));
        bool ok = Element::route_encode(*stream_, q) && stream_->endofrecord(true);
        zv_release_element(q);
        if (!ok) return status_ = 0;
        stream_->decode();
        stream_->setRouteFlag(0x38000020);
        for (;;) {
            Element *e = nullptr;
            if (!Element::route_decode(*stream_, e) || !e) return status_ = 0;
            int v = 0;
            if (e->type() == ZV_INT_TYPE && e->to_int(v)) {
                ending_ = v;
                zv_release_element(e);
                break;
            }
            if (ZvMachine *m = dynamic_cast<ZvMachine *>(e)) {
                Seen s;
                s.name = m->name().c_str();
                if (ZvRunpolicy *rp = m->currentRunpolicy())
                    for (int i = 0; i < rp->runclassCount(); i++)
                        if (ZvRunclass *rc = rp->runclass(i))
                            s.classes.push_back({rc->name().c_str(), {rc->starters(), rc->freeStarters()}});
                out_.push_back(s);
            }
            zv_release_element(e);
        }
        return status_ = stream_->skiprecord() ? 1 : 0;
    }
    int reInit(int) override { return 0; }
    Event *done = nullptr;

private:
    unsigned int flags_;
    std::vector<std::string> hosts_;
    std::vector<Seen> &out_;
    int &ending_;
};

// A machine query for every machine whose client sends its request, then reads nothing until the
// gate is posted, with a receive buffer kept small so the answer outgrows the socket buffers.
class StalledMachineQuery : public OutboundTransAction {
public:
    explicit StalledMachineQuery(Event &gate) : OutboundTransAction(32, SOCKET_STREAM), gate_(gate) {
        routeCodes(1, 3);
    }
    int do_command() override {
        shrinkReceiveWindow(stream_->get_fd());
        QueryParms *q = QueryParms::allocate();
        q->query_flags = QueryParms::QUERY_ALL;
        stream_->encode();
        bool ok = Element::route_encode(*stream_, q) && stream_->endofrecord(true);
        zv_release_element(q);
        if (!ok) return status_ = 0;
        stallOnAnswer(*stream_, sent, gate_);
        stream_->decode();
        stream_->setRouteFlag(0x38000020);
        for (;;) {
            Element *e = nullptr;
            if (!Element::route_decode(*stream_, e) || !e) return status_ = 0;
            ZvMachine *m = dynamic_cast<ZvMachine *>(e);
            if (!m) {
                zv_release_element(e);
                break;
            }
            ZvRunpolicy *rp = m->currentRunpolicy();
            classes.push_back(rp ? rp->runclassCount() : 0);
            zv_release_element(e);
        }
        ok_ = stream_->skiprecord();
        return status_ = 1;
    }
    int reInit(int) override { return 0; }
    bool ok() const { return ok_; }
    Event sent;
    std::vector<int> classes;  // per machine answered, its run classes

private:
    Event &gate_;
    bool ok_ = false;
};

}  // namespace

class MachinesTest : public NegotiatorProgramTest {
protected:
    inline static int block = 0;

    // Skipped here, before the test's body: a skip inside setUpCluster would return to a body
    // that goes on without its stand-ins.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "daemon transactions come from root; run as root";
        if (!have_munge) GTEST_SKIP() << why;
    }

    // n1 is written off: its report goes to the job queue daemon, and two monitor passes follow.
    void awaitN1WrittenOff() {
        ASSERT_TRUE(waitLog("cm_machine n1 down")) << log();
        ASSERT_TRUE(schedd->peer().waitFor(2)) << log();
        ASSERT_TRUE(waitLog("Entering Monitor Machines interval",
                            countOf(log(), "Entering Monitor Machines interval") + 2));
    }
    // The job queue daemon heard one machine failure (2), naming these machines.
    void expectOneMachineFailure(const std::vector<std::string> &machines) {
        auto downs = recordsOf(schedd->peer(), 2);
        ASSERT_EQ(downs.size(), 1u);
        ASSERT_EQ(downs[0].elements.size(), 2u);
        Vector<string> got(0, 5);
        ASSERT_TRUE(downs[0].elements[1]->to_vector(got));
        std::vector<std::string> seen;
        for (int i = 0; i < got.size(); i++) seen.push_back(got[i].c_str());
        EXPECT_EQ(seen, machines);
    }

    // nodes: how many execute-node stand-ins (n1, n2, ...), each on its own address.
    void setUpCluster(int nodes) {
        AuthSettings::setEnabled(true);
        int b = ++block;
        std::string prefix = zvtest::loopback_block("127.62", b % 16);
        cm_addr = prefix + "1";
        schedd_addr = prefix + "2";
        hosts = tmp / "hosts";
        std::ofstream h(hosts);
        h << cm_addr << " cm1\n" << schedd_addr << " m2\n";
        machine_list = "cm1 m2";
        for (int i = 1; i <= nodes; i++) {
            std::string name = "n" + std::to_string(i), addr = prefix + std::to_string(10 + i);
            h << addr << " " << name << "\n";
            machine_list += " " + name;
            node_addrs.push_back(addr);
        }
        h.close();
        HostsFile::usePath(hosts);
        schedd = std::make_unique<ScheddStandIn>("m2", schedd_addr);
        schedd->peer().leg(2, "MachineFailure", TestPeer::fields("ee"), TestPeer::answers({1}));
        schedd->peer().leg(133, "JobTerminate", TestPeer::fields("ssi"), TestPeer::answers({1}));
        master = std::make_unique<MasterStandIn>("cm1", cm_addr);
        schedd_port = schedd->listen(0);
        master_port = master->listen(0);
        ASSERT_GT(schedd_port, 0);
        ASSERT_GT(master_port, 0);
        startd_port = freePort(node_addrs.empty() ? cm_addr : node_addrs[0]);
        for (int i = 1; i <= nodes; i++) {
            auto n = std::make_unique<StartdReportStandIn>("n" + std::to_string(i), node_addrs[i - 1]);
            ASSERT_EQ(n->listen(startd_port), startd_port);
            n->runClass("batch", 2);
            this->nodes.push_back(std::move(n));
        }
        cm_port = freePort(cm_addr);
        collector_port = freePort(cm_addr);
        std::ofstream(tmp / "Zelva_admin") << "default: type = user\n  maxjobs = -1\n";
    }
    void TearDown() override {
        heartbeat_on = false;
        if (heartbeat.joinable()) heartbeat.join();
        stop();
        nodes.clear();
        schedd.reset();
        master.reset();
    }

    void start(const std::string &more = "") {
        writeProgramConfig(machine_list, "D_FULLDEBUG D_MACHINE D_NEGOTIATE",
                           "MAX_NEGOTIATOR_LOG = 100000000\n" + more);
        launch();
    }
    // The job queue daemon keeps in touch, as a real one reports its machine on every interval.
    void keepScheddInTouch() {
        heartbeat_on = true;
        heartbeat = std::thread([this] {
            while (heartbeat_on) {
                Event done;
                schedd->scheddInfo(0, cm_addr, cm_port, &done);
                done.wait();
                for (int i = 0; i < 20 && heartbeat_on; i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // A report, once it was delivered.
    void report(int node) {
        Event done;
        nodes[node]->report(cm_addr, collector_port, &done);
        done.wait();
    }
    std::vector<Seen> query(unsigned int flags, std::vector<std::string> hosts = {}, int *ending = nullptr) {
        std::vector<Seen> out;
        int end = -99;
        Event done;
        auto *q = new MachineQuery(flags, std::move(hosts), out, end);
        q->done = &done;
        schedd->peer().send(q, cm_addr, cm_port);
        done.wait();
        if (ending) *ending = end;
        return out;
    }
    std::vector<PeerRecord> recordsOf(TestPeer &p, int number) {
        std::vector<PeerRecord> out;
        for (auto &r : p.records())
            if (r.number == number) out.push_back(r);
        return out;
    }

    std::string machine_list;
    std::vector<std::string> node_addrs;
    std::vector<std::unique_ptr<StartdReportStandIn>> nodes;
    std::atomic<bool> heartbeat_on{false};
    std::thread heartbeat;
};

// A node's report puts its machine on the server list and in the machine query with its free
// initiators; a silent machine is written off, the step the job queue daemon sent as running on
// it and a second machine gets one MachineDown naming both, and the return gets one VerifyJobs.
TEST_F(MachinesTest, ReportJoinsSilenceWritesOffReturnVerifies) {
    setUpCluster(2);
    schedd->hold(runningJob(1, Step::STATE_RUNNING, {"n1", "n2"}));
    start("MACHINE_UPDATE_INTERVAL = 2\n");
    // The job queue daemon keeps reporting from the start, so the monitor never writes it off.
    keepScheddInTouch();
    schedd->reset(cm_addr, cm_port);
    ASSERT_TRUE(schedd->peer().waitFor(118)) << log();
    ASSERT_TRUE(waitLog("Step m2.1.0 filed Running")) << log();
    nodes[0]->runClass("batch", 2, 1);
    nodes[1]->runClass("batch", 2, 1);
    report(0);
    report(1);
    ASSERT_TRUE(waitLog("Adding machine n1 to server list")) << log();
    ASSERT_TRUE(waitLog("Adding machine n2 to server list")) << log();

    int ending = -99;
    auto seen = query(QueryParms::QUERY_ALL, {}, &ending);
    EXPECT_EQ(ending, 0);
    bool found = false;
    for (auto &s : seen)
        if (s.name == "n1") {
            found = true;
            EXPECT_EQ(s.free("batch"), 1);  // two initiators, one used by the running step
        }
    EXPECT_TRUE(found) << log();

    // Both nodes fall silent; the monitor writes them off and reports the step once.
    nodes[0]->mute(true);
    nodes[1]->mute(true);
    ASSERT_NO_FATAL_FAILURE(awaitN1WrittenOff());
    expectOneMachineFailure({"n1", "n2"});
    EXPECT_TRUE(waitLog("Deleting machine n1 from server list")) << log();

    // n1 comes back: one VerifyJobs.
    nodes[0]->mute(false);
    report(0);
    ASSERT_TRUE(nodes[0]->peer().waitFor(50)) << log();
    int passes = countOf(log(), "Entering Monitor Machines interval");
    ASSERT_TRUE(waitLog("Entering Monitor Machines interval", passes + 3));
    EXPECT_EQ(recordsOf(nodes[0]->peer(), 50).size(), 1u);
    EXPECT_TRUE(running());
    EXPECT_EQ(stop(), 0);
}

// Re-reads of the configuration keep every configured machine current: the machine query lists
// them all after any number of SIGHUPs, and the monitor still writes a silent one off, with one
// MachineDown for the step that ran on it.
TEST_F(MachinesTest, AfterReReadsEveryMachineIsListedAndASilentOneWrittenOff) {
    setUpCluster(2);
    schedd->hold(runningJob(1, Step::STATE_RUNNING, {"n1"}));
    start("MACHINE_UPDATE_INTERVAL = 2\n");
    keepScheddInTouch();
    schedd->reset(cm_addr, cm_port);
    ASSERT_TRUE(schedd->peer().waitFor(118)) << log();
    ASSERT_TRUE(waitLog("Step m2.1.0 filed Running")) << log();
    nodes[0]->runClass("batch", 2, 1);
    report(0);
    report(1);
    ASSERT_TRUE(waitLog("Adding machine n2 to server list")) << log();
    for (int i = 1; i <= 3; i++) {
        ASSERT_EQ(kill(pid, SIGHUP), 0);
        ASSERT_TRUE(waitLog("Re reading config file", i)) << log();
    }
    report(0);
    report(1);
    std::vector<Seen> seen;
    ASSERT_TRUE(eventually([&] {
        seen = query(QueryParms::QUERY_ALL);
        int found = 0;
        for (auto &s : seen) found += s.name == "n1" || s.name == "n2";
        return found == 2;
    })) << log();

    nodes[0]->mute(true);
    ASSERT_NO_FATAL_FAILURE(awaitN1WrittenOff());
    expectOneMachineFailure({"n1"});
    EXPECT_TRUE(running());
    EXPECT_EQ(stop(), 0);
}

// A report that cannot be read, names another machine or carries what only the central manager
// sets is refused and changes nothing; the negotiator goes on and takes the next good report.
TEST_F(MachinesTest, BadReportsAreRefusedAndChangeNothing) {
    setUpCluster(2);
    start();
    struct Case {
        const char *what;
        std::function<void(StartdReportStandIn &)> make;
        const char *line;
    } cases[] = {
        {"not a record", [](StartdReportStandIn &) {}, "Cannot receive update info from startd at n1"},
        {"cut short", [](StartdReportStandIn &n) { n.cutShort(true); },
         "Cannot receive update info from startd at n1"},
        {"another machine", [](StartdReportStandIn &n) { n.claimName("n2"); },
         "Report from the startd at n1 refused: it names machine \"n2\""},
        {"a central manager's field", [](StartdReportStandIn &n) { n.carryFenced(true); },
         "values a startd may not set"},
        {"the most negative figure", [](StartdReportStandIn &n) { n.memory(INT64_MIN); },
         "Report from the startd at n1 refused: Memory -9223372036854775808 is out of range."},
        {"a module's CPU beyond every machine's", [](StartdReportStandIn &n) { n.mcmCpu(70000); },
         "Report from the startd at n1 refused: it carries 1 values out of bounds."},
    };
    std::map<std::string, int> refusals;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        StartdReportStandIn &n = *nodes[0];
        c.make(n);
        Event done;
        if (std::string(c.what) == "not a record")
            n.garbage(cm_addr, collector_port, &done);
        else
            n.report(cm_addr, collector_port, &done);
        done.wait();
        EXPECT_TRUE(waitLog(c.line, ++refusals[c.line])) << log();
        n.cutShort(false);
        n.claimName("");
        n.carryFenced(false);
        n.memory(2048);
        n.mcmCpu(-1);
    }
    // Nothing of n1 was taken: it is in no machine answer (its daemon's reports were all refused
    // but it was heard from) and not on the server list.
    EXPECT_EQ(countOf(log(), "Adding machine n1 to server list"), 0);
    EXPECT_EQ(countOf(log(), "Marking startd available in machine object for n1"), 0);
    // A machine query for an unknown machine answers empty, once the job queue daemon's jobs are
    // in (before, its ending says the counts are not ready yet).
    int ending = -99;
    EXPECT_TRUE(query(QueryParms::QUERY_HOST, {"nosuch"}, &ending).empty());
    EXPECT_EQ(ending, QueryParms::NOT_READY);
    schedd->reset(cm_addr, cm_port);
    ASSERT_TRUE(schedd->peer().waitFor(118)) << log();
    EXPECT_TRUE(query(QueryParms::QUERY_HOST, {"nosuch"}, &ending).empty());
    EXPECT_EQ(ending, 0);
    report(0);
    EXPECT_TRUE(waitLog("Adding machine n1 to server list")) << log();
    EXPECT_TRUE(running());
    EXPECT_EQ(stop(), 0);
}

// The machine query's answer for one idle and one busy machine: each with its run class and the
// free initiators the negotiator counts (the busy one's steps use them up).
TEST_F(MachinesTest, MachineQueryShowsIdleAndBusyMachines) {
    setUpCluster(2);
    schedd->hold(runningJob(1, Step::STATE_RUNNING, {"n2"}));
    schedd->hold(runningJob(2, Step::STATE_RUNNING, {"n2"}));
    start();
    schedd->reset(cm_addr, cm_port);
    ASSERT_TRUE(schedd->peer().waitFor(118)) << log();
    ASSERT_TRUE(waitLog("Step m2.2.0 filed Running")) << log();
    nodes[1]->runClass("batch", 2, 2);
    nodes[1]->state("Busy");
    report(0);
    report(1);
    ASSERT_TRUE(waitLog("Adding machine n1 to server list")) << log();
    ASSERT_TRUE(waitLog("All initiators accounted for; machine n2")) << log();
    int ending = -99;
    auto seen = query(QueryParms::QUERY_HOST, {"n1", "n2"}, &ending);
    EXPECT_EQ(ending, 0);
    ASSERT_EQ(seen.size(), 2u) << log();
    EXPECT_EQ(seen[0].name, "n1");
    EXPECT_EQ(seen[0].free("batch"), 2);
    EXPECT_EQ(seen[1].name, "n2");
    EXPECT_EQ(seen[1].free("batch"), 0);
    EXPECT_EQ(stop(), 0);
}

// Forty execute nodes come and go (reports, shutdowns, reports again) at once: the server list
// never meets a broken invariant and the negotiator keeps running.
TEST_F(MachinesTest, FortyNodesComingAndGoing) {
    setUpCluster(40);
    start();
    std::vector<std::thread> threads;
    for (int i = 0; i < 40; i++)
        threads.emplace_back([this, i] {
            for (int round = 0; round < 3; round++) {
                Event a, b;
                nodes[i]->report(cm_addr, collector_port, &a);
                a.wait();
                nodes[i]->shutdown(cm_addr, collector_port, &b);
                b.wait();
            }
            Event c;
            nodes[i]->report(cm_addr, collector_port, &c);
            c.wait();
        });
    for (auto &t : threads) t.join();
    for (int i = 1; i <= 40; i++) {
        std::string n = "n" + std::to_string(i);
        ASSERT_TRUE(eventually([&] {
            auto seen = query(QueryParms::QUERY_HOST, {n});
            return seen.size() == 1;
        })) << n;
    }
    EXPECT_TRUE(eventually([&] { return countOf(log(), "STARTD shutdown for") >= 120; })) << log();
    EXPECT_EQ(countOf(log(), "cm/cmMachine:"), 0) << log();
    EXPECT_TRUE(running());
    EXPECT_EQ(stop(), 0);
}

// Which reporting machines join the server list: one with a usable class, and one whose MACHPRIO
// cannot be evaluated (it joins, last); not one without a class, one whose starters in use are not
// accounted for, one suspended, one whose START is false.
TEST_F(MachinesTest, ServerListEntryTable) {
    setUpCluster(6);
    struct Case {
        const char *what;
        std::function<void(StartdReportStandIn &)> make;
        bool joins;
        const char *priority;
    } cases[] = {
        {"usable", [](StartdReportStandIn &) {}, true, "with priority 1"},
        {"no class", [](StartdReportStandIn &n) { n.runClass("batch", 0); }, false, nullptr},
        {"not verified", [](StartdReportStandIn &n) { n.runClass("batch", 2, 1); }, false, nullptr},
        {"suspended", [](StartdReportStandIn &n) { n.state("Suspend"); }, false, nullptr},
        {"START false", [](StartdReportStandIn &n) { n.startExpr("(Cpus < 0)"); }, false, nullptr},
        {"MACHPRIO failing", [](StartdReportStandIn &n) { n.cpus(4); }, true, "with priority -1000000000"},
    };
    for (auto &n : nodes) n->cpus(8);
    start("MACHPRIO = 4 / (Cpus - 4)\n");
    for (size_t i = 0; i < nodes.size(); i++) {
        cases[i].make(*nodes[i]);
        report(static_cast<int>(i));
    }
    for (size_t i = 0; i < nodes.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        std::string n = nodes[i]->name();
        ASSERT_TRUE(waitLog("machine " + n + " previously not on server path")) << log();
        if (cases[i].joins) {
            EXPECT_TRUE(waitLog("Adding machine " + n + " to server list " + cases[i].priority)) << log();
        }
    }
    for (size_t i = 0; i < nodes.size(); i++) {
        if (!cases[i].joins) {
            EXPECT_EQ(countOf(log(), "Adding machine " + nodes[i]->name() + " to server list"), 0)
                << cases[i].what;
        }
    }
    EXPECT_EQ(stop(), 0);
}

// RunScheduler: a cycle on an administrator's request when cycles run on request only; refused
// with -4 while an interval runs them, and with -7 for a sender who is not an administrator.
TEST_F(MachinesTest, RunSchedulerAnswersByIntervalAndRights) {
    setUpCluster(0);
    struct Case {
        const char *config;
        int answer;
    } cases[] = {
        {"ZELVA_ADMIN = root\n", 0},
        {"", -7},
        {"ZELVA_ADMIN = root\nNEGOTIATOR_INTERVAL = 300\n", -4},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.config);
        start(c.config);
        int dispatched = countOf(log(), "Dispatching.");
        Event done;
        auto *o = new StandInOrder(
            134,
            [](ZvStream &s) {
                CmdParms *p = CmdParms::allocate();
                s.setRouteFlag(NetStream::makeRouteFlag(1, 3, 134));
                bool ok = Element::route_encode(s, p);
                zv_release_element(p);
                return ok;
            },
            true);
        o->watch(&done);
        schedd->peer().send(o, cm_addr, cm_port);
        EXPECT_EQ(done.wait(), c.answer) << log();
        if (c.answer == 0) {
            EXPECT_TRUE(waitLog("Dispatching.", dispatched + 1)) << log();
        }
        EXPECT_EQ(stop(), 0);
    }
}

// CleanMach: a listed unknown machine is skipped; the known ones are written off, and a step
// running on two of them gets one MachineDown naming both, in list order.
TEST_F(MachinesTest, CleanMachWritesOffListedMachines) {
    setUpCluster(2);
    schedd->hold(runningJob(1, Step::STATE_RUNNING, {"n1", "n2"}));
    start();
    schedd->reset(cm_addr, cm_port);
    ASSERT_TRUE(schedd->peer().waitFor(118)) << log();
    ASSERT_TRUE(waitLog("Step m2.1.0 filed Running")) << log();
    nodes[0]->runClass("batch", 2, 1);
    nodes[1]->runClass("batch", 2, 1);
    report(0);
    report(1);
    // Both reports applied before the write-off, not only the later one.
    ASSERT_TRUE(waitLog("Adding machine n1 to server list")) << log();
    ASSERT_TRUE(waitLog("Adding machine n2 to server list")) << log();
    Event done;
    auto *o = new StandInOrder(
        21,
        [](ZvStream &s) {
            Vector<string> names(0, 5);
            names.insert(string("nosuch"));
            names.insert(string("n1"));
            names.insert(string("n2"));
            Element *e = Element::allocate_array(names);
            bool ok = Element::route_encode(s, e);
            zv_release_element(e);
            return ok;
        },
        false);
    o->watch(&done);
    schedd->peer().send(o, cm_addr, cm_port);
    done.wait();
    ASSERT_TRUE(schedd->peer().waitFor(2)) << log();
    EXPECT_TRUE(waitLog("Machine nosuch not found")) << log();
    EXPECT_TRUE(waitLog("Startd on machine n2 is down")) << log();
    expectOneMachineFailure({"n1", "n2"});
    EXPECT_EQ(stop(), 0);
}

namespace {
// 120: a node's adapter list in one block; the answer's specification numbers and values.
class AdaptersOrder : public OutboundTransAction {
public:
    AdaptersOrder(ZvMachine *m, std::vector<std::pair<int, int>> &answer)
        : OutboundTransAction(120, SOCKET_STREAM), m_(m), answer_(answer) {
        routeCodes(4, 3);
    }
    ~AdaptersOrder() override {
        zv_release_element(m_);
        if (done) done->do_post(status_);
    }
    int do_command() override {
        ZvStream mem(NetRecordStream::growable);
        mem.setRouteFlag(NetStream::makeRouteFlag(NetStream::ROUTE_STARTD, NetStream::ROUTE_CM, 120));
        mem.encode();
        if (!Element::route_encode(mem, m_)) return status_ = 0;
        datum d;
        d.dptr = const_cast<char *>(mem.bufferData());
        d.dsize = static_cast<int>(mem.bufferSize());
        stream_->encode();
        if (!stream_->route(d) || !stream_->endofrecord(true)) return status_ = 0;
        stream_->decode();
        for (;;) {
            int spec = 0;
            if (!stream_->route(spec)) return status_ = 0;
            if (spec == ZV_END_OF_LIST) break;
            Element *e = nullptr;
            if (!Element::route_decode(*stream_, e) || !e) return status_ = 0;
            int v = -1;
            e->to_int(v);
            zv_release_element(e);
            answer_.push_back({spec, v});
        }
        return status_ = stream_->skiprecord() ? 1 : 0;
    }
    int reInit(int) override { return 0; }
    Event *done = nullptr;

private:
    ZvMachine *m_;
    std::vector<std::pair<int, int>> &answer_;
};
}  // namespace

// SendAllAdapters: the node's adapters are taken on its report queue and the answer names the
// configured scheduler and preemption kinds, then closes its list.
TEST_F(MachinesTest, SendAllAdaptersAnswersTheSchedulerKinds) {
    setUpCluster(1);
    start("SCHEDULER_TYPE = HOLD_AND_DEFER\n");
    std::vector<std::pair<int, int>> answer;
    Event done;
    auto *o = new AdaptersOrder(nodes[0]->record(), answer);
    o->done = &done;
    nodes[0]->peer().send(o, cm_addr, collector_port);
    ASSERT_EQ(done.wait(), 1) << log();
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0].first, ZV_CLUSTER_SCHEDULER_TYPE);
    EXPECT_EQ(answer[1].first, ZV_CLUSTER_PREEMPTION_SUPPORT);
    EXPECT_TRUE(waitLog("Got SendAllAdapters command from n1")) << log();
    EXPECT_EQ(stop(), 0);
}

// A node that reports to a negotiator that has not had its adapters (one started since the node
// sent them) is asked for them once; one that sent them is not asked.
TEST_F(MachinesTest, ANodeWhoseAdaptersAreNotKnownIsAskedForThemOnce) {
    setUpCluster(2);
    start("MACHINE_UPDATE_INTERVAL = 2\n");
    std::vector<std::pair<int, int>> answer;
    Event done;
    auto *o = new AdaptersOrder(nodes[1]->record(), answer);
    o->done = &done;
    nodes[1]->peer().send(o, cm_addr, collector_port);
    ASSERT_EQ(done.wait(), 1) << log();
    ASSERT_TRUE(waitLog("Got SendAllAdapters command from n2")) << log();
    report(0);
    report(1);
    ASSERT_TRUE(nodes[0]->peer().waitFor(80)) << log();
    report(0);
    ASSERT_TRUE(waitLog("STARTD update for \"n1\"", 2)) << log();
    int passes = countOf(log(), "Entering Monitor Machines interval");
    ASSERT_TRUE(waitLog("Entering Monitor Machines interval", passes + 1));
    EXPECT_EQ(recordsOf(nodes[0]->peer(), 80).size(), 1u);
    EXPECT_EQ(recordsOf(nodes[1]->peer(), 80).size(), 0u);
    EXPECT_EQ(countOf(log(), "Asking the startd on n1 for its adapters"), 1) << log();
    EXPECT_EQ(stop(), 0);
}

// Forty machines of 2000 run classes each (an answer beyond any socket buffer); a client asks for all of them
// and reads nothing while every machine reports again with one initiator more. The reports are applied
// meanwhile (a second query sees them), then the client reads one whole answer.
TEST_F(MachinesTest, AStalledMachineQueryHoldsUpNoReport) {
    constexpr int kNodes = 40, kClasses = 2000;
    setUpCluster(kNodes);
    for (auto &n : nodes)
        for (int c = 0; c < kClasses; c++) n->runClass("class" + std::to_string(c), 2);
    start();
    for (int i = 0; i < kNodes; i++) report(i);
    auto batchStarters = [&](int want) {
        auto seen = query(QueryParms::QUERY_ALL);
        int n = 0;
        for (auto &m : seen)
            for (auto &c : m.classes)
                if (c.first == "batch" && c.second.first == want) n++;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return batchStarters(2) == kNodes; })) << log();
    Event gate;
    auto *stalled = new StalledMachineQuery(gate);
    stalled->get_ref(nullptr);
    MachineQueue *q =
        new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(cm_addr.c_str()), cm_port);
    q->setSynchronous(true);
    q->setSourceAddress(schedd_addr);
    std::thread client([&] { q->enQueue(stalled, nullptr); });
    ASSERT_EQ(stalled->sent.wait(), 1);
    // The answer goes in name order; the reports come the other way, so they reach the machines
    // being written last.
    std::vector<std::pair<std::string, int>> order;
    for (int i = 0; i < kNodes; i++) order.push_back({"n" + std::to_string(i + 1), i});
    std::sort(order.rbegin(), order.rend());
    for (auto &n : nodes) n->runClass("batch", 3);
    for (auto &o : order) report(o.second);
    EXPECT_TRUE(eventually([&] { return batchStarters(3) == kNodes; }, 60000)) << log();
    EXPECT_FALSE(stalled->ok());
    gate.do_post(1);
    client.join();
    EXPECT_TRUE(stalled->ok()) << log();
    EXPECT_EQ(stalled->classes, std::vector<int>(kNodes, kClasses + 1));
    stalled->rel_ref(nullptr);
    q->rel_ref(nullptr);
    EXPECT_TRUE(running());
    EXPECT_EQ(stop(), 0);
}
