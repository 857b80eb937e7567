// Queries and job commands against the real negotiator while the jobs they name end, and queries
// whose client stops reading: every request is answered, the negotiator lives on, the steps it
// ends are not reached after they go, and a reader that stalls holds up no report.
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackBlocks.h"
#include "NegotiatorHarness.h"
#include "TestChild.h"
#include "TestUsers.h"
#include "api/JobQuery.h"
#include "model/request/QueryParms.h"
#include "model/request/ZvCancelParms.h"
#include "model/request/ZvFavorjobParms.h"
#include "model/request/ZvFavoruserParms.h"
#include "model/request/ZvHoldParms.h"
#include "model/request/ZvPrioParms.h"

namespace {

// A job query whose client sends its request, then reads nothing until the gate is posted: the
// answer piles up in the socket buffers (a small receive buffer keeps them small) and the
// negotiator's write waits. Then it reads the whole answer.
class StalledQuery : public OutboundTransAction {
public:
    StalledQuery(QueryParms *p, Event &gate)
        : OutboundTransAction(31, SOCKET_STREAM), parms_(p), gate_(gate) {
        routeCodes(1, 2);
    }
    ~StalledQuery() override {
        for (Job *j : jobs) j->rel_ref(nullptr);
        zv_release_element(parms_);
    }
    int do_command() override {
        shrinkReceiveWindow(stream_->get_fd());
        stream_->encode();
        Element *e = parms_;
        if (!stream_->route(e) || !stream_->endofrecord(true)) return status_ = 0;
        stallOnAnswer(*stream_, sent, gate_);
        stream_->decode();
        if (JobQuery::decodeJobs(*stream_, jobs) < 0) return status_ = 0;
        ok = stream_->skiprecord();
        return status_ = 1;
    }
    int reInit(int) override { return 0; }
    Event sent;
    bool ok = false;
    std::vector<Job *> jobs;

private:
    QueryParms *parms_;
    Event &gate_;
};

}  // namespace

class AnswersTest : public NegotiatorProgramTest {
protected:
    inline static int block = 0;
    inline static ScopedTestUser *owner_u = nullptr, *admin_u = nullptr;

    static void SetUpTestSuite() {
        NegotiatorProgramTest::SetUpTestSuite();
        if (geteuid() != 0) return;
        if (have_munge) chmod(munged->dir().c_str(), 0711);  // the test users reach the credential socket
        owner_u = new ScopedTestUser("zvao", "/nonexistent", false);
        admin_u = new ScopedTestUser("zvaa", "/nonexistent", false);
    }
    static void TearDownTestSuite() {
        delete owner_u;
        delete admin_u;
        owner_u = admin_u = nullptr;
        NegotiatorProgramTest::TearDownTestSuite();
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the negotiator's peers are root and real users; run as root";
        if (!have_munge) GTEST_SKIP() << why;
        if (!owner_u->made() || !admin_u->made()) GTEST_SKIP() << "cannot make test users";
        owner = owner_u->name();
        admin = admin_u->name();
        administrator = admin;
        AuthSettings::setEnabled(true);
        int b = ++block;
        ASSERT_NO_FATAL_FAILURE(oneNodeCluster(zvtest::loopback_block("127.63", b % 16)));
    }
    void TearDown() override {
        stop();
        node.reset();
        schedd.reset();
        master.reset();
    }
    void start(const std::string &more = "") { startOneNode("D_ALWAYS", more); }
    int stop() {
        if (pid <= 0) return 0;
        int st = NegotiatorProgramTest::stop();
        EXPECT_EQ(st, 0) << log();
        return st;
    }
    // count one-step jobs m2.first.. of the owner, in the state given, sent in one JobNew.
    void jobs(int first, int count, int state) {
        std::vector<Job *> list;
        for (int n = first; n < first + count; n++) {
            StepSpec s{state};
            s.dispatch = 700;
            list.push_back(onItsHost(makeJob("m2", n, {s}, owner)));
        }
        Event done;
        schedd->jobNew(list, cm_addr, cm_port, &done);
        ASSERT_EQ(done.wait(), 1);
    }
    // Sends the record (taken over) as user (empty: root) from the job queue daemon's machine.
    int send(const std::string &user, int number, CmdParms *p) {
        const ScopedTestUser *u = user == owner ? owner_u : user == admin ? admin_u : nullptr;
        auto ask = [&] { return requestAnswer(number, p, cm_addr, cm_port, schedd_addr) + 100; };
        int code = u ? as_user_on_thread(u->user(), ask) : ask();
        zv_release_element(p);
        return code - 100;
    }
    // A job query as root from the job queue daemon's machine: the jobs, or -1 when unanswered.
    int query(QueryParms *p, std::vector<Job *> *keep = nullptr) {
        std::vector<Job *> got;
        JobQuery q(cm_addr, cm_port);
        q.setSourceAddress(schedd_addr);
        int n = q.query(p, got);
        zv_release_element(p);
        for (Job *j : got)
            if (keep)
                keep->push_back(j);
            else
                j->rel_ref(nullptr);
        return n;
    }
    static QueryParms *parms(unsigned int flags) {
        QueryParms *p = QueryParms::allocate();
        p->query_flags = flags;
        return p;
    }
    // The number of the jobs' steps a query shows in the state.
    int inState(int state) {
        std::vector<Job *> got;
        if (query(parms(QueryParms::QUERY_ALL), &got) < 0) return -1;
        int n = 0;
        for (Job *j : got) {
            UiLink<Step> *cur = nullptr;
            for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur))
                if (s->state_code == state) n++;
            j->rel_ref(nullptr);
        }
        return n;
    }

    std::string owner, admin;
};

// ---------------------------------------------------------------- the race table

namespace {

constexpr int kRaceJobs = 300;

std::vector<std::string> raceJobIds() {
    std::vector<std::string> ids;
    for (int n = 1; n <= kRaceJobs; n++) ids.push_back("m2." + std::to_string(n));
    return ids;
}

struct RaceRow {
    const char *name;
    // One request; kNoAnswer (or below 0 for a query) when it went unanswered.
    std::function<int(AnswersTest &, const std::string &owner, const std::string &admin)> request;
    int report;  // what ends each job: 10 completed, 8 removed
};

void PrintTo(const RaceRow &r, std::ostream *os) { *os << r.name; }

}  // namespace

class RaceTest : public AnswersTest, public ::testing::WithParamInterface<RaceRow> {
public:
    // The fixture's helpers for the table's rows.
    int doQuery(QueryParms *p) { return query(p); }
    int doSend(const std::string &user, int number, CmdParms *p) { return send(user, number, p); }
};

// 300 one-step jobs end while the command runs in a loop on its own thread.
TEST_P(RaceTest, EveryRequestAnsweredWhileTheJobsEnd) {
    start("NEGOTIATOR_REMOVE_COMPLETED = 0\n");
    jobs(1, kRaceJobs, Step::STATE_RUNNING);
    ASSERT_TRUE(eventually([&] { return inState(Step::STATE_RUNNING) == kRaceJobs; })) << log();
    std::atomic<bool> go{true};
    std::atomic<int> asked{0}, unanswered{0};
    std::thread loop([&] {
        while (go) {
            int r = GetParam().request(*this, owner, admin);
            asked++;
            if (r == kNoAnswer) unanswered++;
        }
    });
    // Ten jobs end between one request and the next, so requests meet jobs ending all along.
    for (int n = 1; n <= kRaceJobs; n += 10) {
        Event batch;
        for (int k = n; k < n + 10; k++)
            schedd->stepReport(GetParam().report, "m2." + std::to_string(k) + ".0", 700, cm_addr, cm_port, 0,
                               "", k == n + 9 ? &batch : nullptr);
        batch.wait();
        int before = asked.load();
        ASSERT_TRUE(eventually([&] { return asked.load() > before; })) << log();
    }
    bool gone = eventually([&] { return query(parms(QueryParms::QUERY_ALL)) == 0; });
    // A few more requests once every job has gone.
    int seen = asked.load();
    EXPECT_TRUE(eventually([&] { return asked.load() >= seen + 2; })) << log();
    go = false;
    loop.join();
    EXPECT_TRUE(gone) << log();
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(unanswered.load(), 0) << log();
    EXPECT_TRUE(running());
    EXPECT_EQ(stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RaceTest,
    ::testing::Values(RaceRow{"query_all",
                              [](AnswersTest &t, const std::string &, const std::string &) {
                                  QueryParms *p = QueryParms::allocate();
                                  p->query_flags = QueryParms::QUERY_ALL;
                                  return static_cast<RaceTest &>(t).doQuery(p) < 0 ? kNoAnswer : 0;
                              },
                              10},
                      RaceRow{"query_by_job_list",
                              [](AnswersTest &t, const std::string &, const std::string &) {
                                  QueryParms *p = QueryParms::allocate();
                                  p->query_flags = QueryParms::QUERY_JOBID;
                                  p->jobs = names(raceJobIds());
                                  return static_cast<RaceTest &>(t).doQuery(p) < 0 ? kNoAnswer : 0;
                              },
                              10},
                      RaceRow{"query_by_user",
                              [](AnswersTest &t, const std::string &owner, const std::string &) {
                                  QueryParms *p = QueryParms::allocate();
                                  p->query_flags = QueryParms::QUERY_USER;
                                  p->users = names({owner});
                                  return static_cast<RaceTest &>(t).doQuery(p) < 0 ? kNoAnswer : 0;
                              },
                              10},
                      RaceRow{"query_by_host",
                              [](AnswersTest &t, const std::string &, const std::string &) {
                                  QueryParms *p = QueryParms::allocate();
                                  p->query_flags = QueryParms::QUERY_HOST;
                                  p->hosts = names({"m2"});
                                  return static_cast<RaceTest &>(t).doQuery(p) < 0 ? kNoAnswer : 0;
                              },
                              10},
                      RaceRow{"remove",
                              [](AnswersTest &t, const std::string &owner, const std::string &) {
                                  ZvCancelParms *p = ZvCancelParms::allocate();
                                  p->jobs = names(raceJobIds());
                                  return static_cast<RaceTest &>(t).doSend(owner, 39, p);
                              },
                              8},
                      RaceRow{"hold",
                              [](AnswersTest &t, const std::string &owner, const std::string &) {
                                  ZvHoldParms *p = ZvHoldParms::allocate();
                                  p->hold_type = 0;
                                  p->jobs = names(raceJobIds());
                                  return static_cast<RaceTest &>(t).doSend(owner, 40, p);
                              },
                              10},
                      RaceRow{"priority",
                              [](AnswersTest &t, const std::string &owner, const std::string &) {
                                  ZvPrioParms *p = ZvPrioParms::allocate();
                                  p->prio_type = 0;
                                  p->prio_value = 40;
                                  p->jobs = names(raceJobIds());
                                  return static_cast<RaceTest &>(t).doSend(owner, 38, p);
                              },
                              10},
                      RaceRow{"favour_job",
                              [](AnswersTest &t, const std::string &, const std::string &admin) {
                                  ZvFavorjobParms *p = ZvFavorjobParms::allocate();
                                  p->favor_type = 0;
                                  p->jobs = names(raceJobIds());
                                  return static_cast<RaceTest &>(t).doSend(admin, 42, p);
                              },
                              10},
                      RaceRow{"favour_user",
                              [](AnswersTest &t, const std::string &owner, const std::string &admin) {
                                  ZvFavoruserParms *p = ZvFavoruserParms::allocate();
                                  p->favor_type = 0;
                                  p->users = names({owner});
                                  return static_cast<RaceTest &>(t).doSend(admin, 41, p);
                              },
                              10}),
    [](const ::testing::TestParamInfo<RaceRow> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- a reader that stalls

namespace {

// The stalled query on a queue and thread of its own, from the job queue daemon's machine.
struct StalledClient {
    StalledClient(const std::string &cm_addr, int cm_port, const std::string &source, QueryParms *p,
                  int timeout)
        : order(new StalledQuery(p, gate)) {
        order->get_ref(nullptr);
        queue = new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(cm_addr.c_str()), cm_port);
        queue->setSynchronous(true);
        queue->setSourceAddress(source);
        queue->setPeerTimeout(timeout);
        thread = std::thread([this] { queue->enQueue(order, nullptr); });
    }
    // Lets the client read, and waits until it has read the answer.
    void release() {
        gate.do_post(1);
        if (thread.joinable()) thread.join();
    }
    ~StalledClient() {
        release();
        order->rel_ref(nullptr);
        queue->rel_ref(nullptr);
    }
    Event gate;
    StalledQuery *order;
    MachineQueue *queue;
    std::thread thread;
};

}  // namespace

// 20,000 pending jobs; a client asks for all of them and reads nothing while the job queue daemon
// reports every one started. The reports are applied meanwhile; then the client reads one whole
// answer.
TEST_F(AnswersTest, AStalledJobQueryHoldsUpNoReport) {
    constexpr int kJobs = 20000;
    // 20,000 jobs take the negotiator a while under the sanitizers before it answers: the orders
    // of this case wait longer (the process's time-out is read by listener threads meanwhile).
    constexpr int kTimeout = 300;
    start("NEGOTIATOR_REMOVE_COMPLETED = 3600\n");
    schedd->peer().setPeerTimeout(kTimeout);
    jobs(1, kJobs, Step::STATE_PENDING);
    ASSERT_TRUE(eventually([&] { return inState(Step::STATE_STARTING) == kJobs; }, 120000)) << log();
    QueryParms *all = parms(QueryParms::QUERY_ALL);
    StalledClient stalled(cm_addr, cm_port, schedd_addr, all, kTimeout);
    ASSERT_EQ(stalled.order->sent.wait(), 1);
    // The answer goes in step id order; the reports come the other way, so they reach the steps
    // being written last.
    std::vector<std::string> ids;
    for (int n = 1; n <= kJobs; n++) ids.push_back("m2." + std::to_string(n) + ".0");
    std::sort(ids.rbegin(), ids.rend());
    Event last;
    for (const std::string &id : ids)
        schedd->stepReport(9, id, 700, cm_addr, cm_port, 0, "", id == ids.back() ? &last : nullptr);
    last.wait();
    // A second client sees them all running while the first still holds its answer unread.
    EXPECT_TRUE(eventually([&] { return inState(Step::STATE_RUNNING) == kJobs; }, 120000)) << log();
    EXPECT_FALSE(stalled.order->ok);
    stalled.release();
    ASSERT_TRUE(stalled.order->ok) << log();
    ASSERT_EQ(stalled.order->jobs.size(), static_cast<size_t>(kJobs));
    for (Job *j : stalled.order->jobs) {
        ASSERT_EQ(std::string(j->owner().c_str()), owner);
        ASSERT_EQ(j->stepCount(), 1);
        UiLink<Step> *cur = nullptr;
        Step *s = j->getFirstStep(cur);
        ASSERT_EQ(s->id(), string::format("m2.%d.0", j->job_no));
        // Each job as it was when its turn came: starting, or running once its report was in.
        ASSERT_TRUE(s->state_code == Step::STATE_STARTING || s->state_code == Step::STATE_RUNNING)
            << s->state_code;
    }
}

// ---------------------------------------------------------------- heard from, after the check

namespace {

// 32 for every machine: the names of the machines answered, or {"-"} when unanswered.
class MachineNames : public OutboundTransAction {
public:
    explicit MachineNames(std::vector<std::string> &out) : OutboundTransAction(32, SOCKET_STREAM), out_(out) {
        routeCodes(1, 3);
    }
    int do_command() override {
        QueryParms *q = QueryParms::allocate();
        q->query_flags = QueryParms::QUERY_ALL;
        stream_->encode();
        bool ok = Element::route_encode(*stream_, q) && stream_->endofrecord(true);
        zv_release_element(q);
        out_ = {"-"};
        if (!ok) return status_ = 0;
        stream_->decode();
        stream_->setRouteFlag(0x38000020);
        std::vector<std::string> got;
        for (;;) {
            Element *e = nullptr;
            if (!Element::route_decode(*stream_, e) || !e) return status_ = 0;
            ZvMachine *m = dynamic_cast<ZvMachine *>(e);
            if (!m) {
                zv_release_element(e);
                break;
            }
            got.push_back(m->name().c_str());
            zv_release_element(e);
        }
        out_ = got;
        return status_ = stream_->skiprecord() ? 1 : 0;
    }
    int reInit(int) override { return 0; }

private:
    std::vector<std::string> &out_;
};

}  // namespace

// A job queue daemon's transaction refused for its sender leaves the machine unheard; one the
// check lets through puts it in the machine query. A step report from a daemon not marked
// connected connects it (the monitor then writes off its silent machine); a shutdown notice does
// not.
TEST_F(AnswersTest, HeardFromOnlyOnceTheSenderIsChecked) {
    std::ofstream(tmp / "Zelva_admin") << "default: type = user\n  maxjobs = -1\n";
    writeProgramConfig("cm1 m2 n1", "D_ALWAYS D_MACHINE", "MACHINE_UPDATE_INTERVAL = 1\n");
    launch();
    auto machines = [&] {
        std::vector<std::string> out;
        MachineQueue *q =
            new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(cm_addr.c_str()), cm_port);
        q->setSynchronous(true);
        q->setSourceAddress(schedd_addr);
        MachineNames *o = new MachineNames(out);
        o->get_ref(nullptr);
        q->enQueue(o, nullptr);
        o->rel_ref(nullptr);
        q->rel_ref(nullptr);
        return out;
    };
    auto monitorRuns = [&](int n) {
        return waitLog("Entering Monitor Machines interval",
                       countOf(log(), "Entering Monitor Machines interval") + n);
    };
    EXPECT_EQ(machines(), std::vector<std::string>{});
    // A job list from a user of the job queue daemon's machine: refused before it runs.
    send(owner, 7, ZvCancelParms::allocate());
    ASSERT_TRUE(waitLog("Transaction 7 refused")) << log();
    EXPECT_EQ(machines(), std::vector<std::string>{});
    // The daemon's shutdown notice: heard from, not connected.
    Event down;
    schedd->shutdown(cm_addr, cm_port, &down);
    down.wait();
    ASSERT_TRUE(waitLog("SCHEDD shutdown for \"m2\"")) << log();
    EXPECT_EQ(machines(), std::vector<std::string>{"m2"});
    ASSERT_TRUE(monitorRuns(3)) << log();
    EXPECT_EQ(countOf(log(), "cm_machine m2 down"), 0) << log();
    // A step report from the daemon itself connects it; silent since, it is written off.
    Event done;
    schedd->stepReport(9, "m2.1.0", 700, cm_addr, cm_port, 0, "", &done);
    done.wait();
    EXPECT_EQ(machines(), std::vector<std::string>{"m2"});
    EXPECT_TRUE(waitLog("cm_machine m2 down")) << log();
    EXPECT_EQ(stop(), 0);
}
