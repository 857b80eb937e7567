// The gang executor: the order it keeps matrices in and the commit pass (in process, on a driven
// clock), and, in the real daemon with the real starter, the slices it stops and continues the
// steps' tasks by, as /proc shows them, with a stand-in central manager sending chosen matrices.
#include "startd/step/Gee.h"

#include <gtest/gtest.h>

#include <functional>

#include "StepsHarness.h"
#include "TestEnv.h"
#include "TestPaths.h"
#include "model/answer/CkptUpdateData.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/machine/NodeSchedule.h"
#include "thread/ZvClock.h"

using namespace zvtest;

namespace {

// A matrix of slice length len committing at commit: cells are (node, cpu, level, step).
struct Cell {
    const char *node;
    int cpu, level;
    const char *step;
};
GangSchedulingMatrix *matrix(long commit, int len, std::vector<Cell> cells, int key = 0) {
    // The caller holds one reference.
    GangSchedulingMatrix *m = new GangSchedulingMatrix(len, commit);
    m->get_ref(nullptr);
    m->orderKey(key);
    for (const Cell &c : cells) {
        NodeSchedule *s = m->getNodeSchedule(c.node);
        if (!s) {
            s = new NodeSchedule(c.node);
            m->addNode(c.node, s);
        }
        s->setTimeSlice(c.step, 1, c.level, c.cpu);
    }
    return m;
}

}  // namespace

TEST(GangMatrixSlices, TheSliceRunsTheLevelsThatNameAStepInTurnFromTheCommitTime) {
    // n1 has A at level 0 and nothing at level 2; n2 has B at level 2; level 1 is empty everywhere.
    GangSchedulingMatrix *m = matrix(1000, 10, {{"n1", 0, 0, "A"}, {"n2", 0, 2, "B"}, {"n1", 0, 2, ""}});
    m->localNode("n1");
    EXPECT_EQ(m->getTimeSliceCount(), 2);
    EXPECT_EQ(m->cpuCount(), 1);
    struct {
        long long at_ms;
        int level;
        long long left_ms;
    } rows[] = {
        {999000, -1, 1000}, {1000000, 0, 10000}, {1009999, 0, 1}, {1010000, 2, 10000}, {1025000, 0, 5000},
    };
    for (auto &r : rows) {
        EXPECT_EQ(m->currentLevel(r.at_ms), r.level) << r.at_ms;
        EXPECT_EQ(m->msTimeLeft(r.at_ms), r.left_ms) << r.at_ms;
    }
    TimeSlice *t = nullptr;
    ASSERT_EQ(m->getTimeSlice(t, 0, 1000500), 0);
    EXPECT_EQ(std::string(t->step.c_str()), "A");
    delete t;
    // n1 is idle in the slice of level 2.
    ASSERT_EQ(m->getTimeSlice(t, 0, 1010500), 0);
    EXPECT_TRUE(t->step.empty());
    delete t;
    EXPECT_EQ(m->getTimeSlice(t, 0, 999000), -1);
    EXPECT_EQ(t, nullptr);
    // A setting below 1 is one second.
    GangSchedulingMatrix *z = matrix(0, 0, {{"n1", 0, 0, "A"}});
    EXPECT_EQ(z->sliceLength(), 1);
    m->rel_ref(nullptr);
    z->rel_ref(nullptr);
}

TEST(GangMatrixSlices, MatricesOfOneOriginTakeTheTurnsOnWhereTheFormerLeftThem) {
    // The same rows committing at 1000 and, from a restarted manager, at 1030: from the origin 0
    // both run level 0 in even slices of ten seconds and level 2 in odd ones.
    std::vector<Cell> cells = {{"n1", 0, 0, "A"}, {"n1", 0, 2, "B"}};
    GangSchedulingMatrix *first = matrix(1000, 10, cells), *later = matrix(1030, 10, cells);
    for (GangSchedulingMatrix *m : {first, later}) {
        m->localNode("n1");
        m->phaseOrigin(0);
    }
    struct {
        long long at_ms;
        int first, later;
        long long left_ms;
    } rows[] = {
        {1000000, 0, -1, 10000},
        {1015000, 2, -1, 5000},
        {1030000, 2, 2, 10000},
        {1041000, 0, 0, 9000},
    };
    for (auto &r : rows) {
        EXPECT_EQ(first->currentLevel(r.at_ms), r.first) << r.at_ms;
        EXPECT_EQ(later->currentLevel(r.at_ms), r.later) << r.at_ms;
        EXPECT_EQ(first->msTimeLeft(r.at_ms), r.left_ms) << r.at_ms;
    }
    // Before its commit a matrix counts to it, as one without an origin does.
    EXPECT_EQ(later->msTimeLeft(1025000), 5000);
    // The origin travels with the matrix and its copies.
    GangSchedulingMatrix copy(*later, 0);
    EXPECT_EQ(copy.phaseOrigin(), 0);
    EXPECT_EQ(GangSchedulingMatrix().phaseOrigin(), -1);
    first->rel_ref(nullptr);
    later->rel_ref(nullptr);
}

class GeeOrder : public ::testing::Test {
protected:
    void SetUp() override {
        ZvClock::drive(250LL * 1000000);
        gee = Gee::get();
    }
    void TearDown() override {
        gee->rel_ref("test");
        ZvClock::release();
    }
    void add(long commit, int key = 0) {
        gee->newGangSchedulingMatrix(matrix(commit, 60, {{"n1", 0, 0, "A"}}, key));
    }
    std::vector<int> order() { return gee->matrixOrder(); }
    std::vector<std::pair<int, int>> held() { return gee->matrixKeys(); }
    Gee *gee = nullptr;
};

TEST_F(GeeOrder, MatricesAreKeptByKeyAndACommittedOneDropsThoseBehindIt) {
    // Equal keys, arriving 100, 300, 200: the later received goes first, so 200 (in force from
    // its arrival) drops those behind it at its commit pass.
    add(100);
    add(300);
    add(200);
    EXPECT_TRUE(eventually([&] { return order() == std::vector<int>({200}); }))
        << testing::PrintToString(order());
    // A higher order key goes first whatever its commit time.
    add(280, 1);
    EXPECT_EQ(order(), std::vector<int>({280, 200}));
    ZvClock::advance_ms(31 * 1000);
    EXPECT_TRUE(eventually([&] { return order() == std::vector<int>({280}); }))
        << testing::PrintToString(order());
}

// The clock stands at 250 s. Each row: matrices (commit, key) in arrival order, the list right
// after the last arrival, and the list once the clock is at the later time and the commit pass ran.
TEST_F(GeeOrder, KeysDecideWhichMatrixRules) {
    struct Row {
        const char *what;
        std::vector<std::pair<long, int>> arrivals;
        std::vector<std::pair<int, int>> after;  // (commit, key)
        long at;
        std::vector<std::pair<int, int>> then;
    } rows[] = {
        // A lower key after a higher one in force: dropped, however late its commit.
        {"lower key after a higher", {{200, 50}, {300, 40}}, {{200, 50}}, 310, {{200, 50}}},
        // A lower key than one still to come is kept until that one commits.
        {"lower key before a higher commits",
         {{200, 50}, {400, 60}, {300, 55}},
         {{400, 60}, {300, 55}, {200, 50}},
         310,
         {{400, 60}, {300, 55}}},
        // Equal keys: the later received wins, also with an earlier commit.
        {"equal keys",
         {{200, 50}, {400, 60}, {300, 60}},
         {{300, 60}, {400, 60}, {200, 50}},
         410,
         {{300, 60}}},
        // A newer matrix of the same commit replaces the pending one.
        {"same commit", {{200, 50}, {300, 60}, {300, 61}}, {{300, 61}, {200, 50}}, 310, {{300, 61}}},
        // A copy resent after a failure keeps its key and commits later: it takes over.
        {"resend copy",
         {{200, 50}, {300, 60}, {330, 60}},
         {{330, 60}, {300, 60}, {200, 50}},
         340,
         {{330, 60}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ZvClock::drive(250LL * 1000000);
        for (auto [commit, key] : r.arrivals) add(commit, key);
        EXPECT_EQ(held(), r.after);
        ZvClock::advance_ms((r.at - 250) * 1000);
        EXPECT_TRUE(eventually([&] {
            if (held() == r.then) return true;
            gee->commitNow();
            return false;
        })) << testing::PrintToString(held());
        // A fresh executor for the next row.
        gee->rel_ref("test");
        gee = Gee::get();
    }
}

TEST_F(GeeOrder, OnlyAMatrixNotYetCommittedIsCancelled) {
    add(200);
    add(400);
    gee->cancelGangSchedulingMatrix(200);  // in force: stays
    gee->cancelGangSchedulingMatrix(999);  // unknown: nothing
    EXPECT_EQ(order(), std::vector<int>({400, 200}));
    gee->cancelGangSchedulingMatrix(400);
    EXPECT_EQ(order(), std::vector<int>({200}));
}

namespace {

// A transaction the stand-in central manager writes with a body of the test's; the node's int
// answer is read when answered.
class MatrixOrder : public OutboundTransAction {
public:
    MatrixOrder(int number, std::function<bool(ZvStream &)> body, bool answered, Event *done)
        : OutboundTransAction(number, SOCKET_STREAM),
          body_(std::move(body)),
          answered_(answered),
          done_(done) {
        routeCodes(3, 4);
    }
    ~MatrixOrder() override { done_->do_post(answer_); }
    int do_command() override {
        stream_->encode();
        bool ok = body_(*stream_) && stream_->endofrecord(true);
        if (ok && answered_) {
            stream_->decode();
            int a = -100;
            ok = stream_->route(a) && stream_->skiprecord();
            if (ok) answer_ = a;
        } else if (ok) {
            answer_ = 0;
        }
        status_ = ok ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    std::function<bool(ZvStream &)> body_;
    bool answered_;
    Event *done_;
    int answer_ = -100;
};

// The elements in one block, as 105 and 109 carry them.
datum block(const std::vector<Element *> &elements, unsigned int route) {
    ZvStream s(NetRecordStream::growable);
    s.encode();
    s.setRouteFlag(route);
    for (Element *e : elements) Element::route_encode(s, e);
    datum d{nullptr, 0};
    s.bufferFlush(d);
    return d;
}

}  // namespace

class GeeTest : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The node's 108 reaches the stand-in collector's port, which answers it.
        cm->leg(108, "RequestMatrixCmd", TestPeer::fields(""), TestPeer::answers({1}));
        cmTypes[0] = 0;
    }
    void startGang(const std::string &extra = "") {
        configure("SCHEDULER_TYPE = 0\nNEGOTIATOR_STREAM_PORT = " + std::to_string(collectorPort) + "\n" +
                  extra);
        start();
        ASSERT_TRUE(serving()) << log();
    }
    // Sends matrices as one 105 (answered) or 109 (not) from the central manager.
    int sendList(std::vector<GangSchedulingMatrix *> ms, int number = 105, TestPeer *from = nullptr) {
        std::vector<Element *> es(ms.begin(), ms.end());
        unsigned int route = (3u << 28) | (4u << 24) | static_cast<unsigned>(number);
        datum d = block(es, route);
        for (GangSchedulingMatrix *m : ms) m->rel_ref(nullptr);
        int count = static_cast<int>(ms.size());
        Event done;
        (from ? from : cm.get())
            ->send(
                new MatrixOrder(
                    number,
                    [d, count](ZvStream &s) mutable { return s.route(count) && (count <= 0 || s.route(d)); },
                    number != 109, &done),
                nodeAddr, startdPort);
        int a = done.wait();
        free(d.dptr);
        return a;
    }
    int sendOne(GangSchedulingMatrix *m, TestPeer *from = nullptr) {
        Event done;
        (from ? from : cm.get())
            ->send(new MatrixOrder(
                       104, [m](ZvStream &s) { return Element::route_encode(s, m); }, true, &done),
                   nodeAddr, startdPort);
        int a = done.wait();
        m->rel_ref(nullptr);
        return a;
    }
    int cancel(int commit) {
        Event done;
        cm->send(new MatrixOrder(
                     106, [commit](ZvStream &s) mutable { return s.route(commit); }, true, &done),
                 nodeAddr, startdPort);
        return done.wait();
    }
    // 'T' when every process below the step's starter is stopped, 'R' when none is, '?' else.
    char stateOf(const std::string &step) {
        int starter = starterOf(step);
        if (starter <= 0) return '?';
        std::map<int, int> parent;
        std::map<int, char> state;
        for (auto &e : std::filesystem::directory_iterator("/proc")) {
            int p = atoi(e.path().filename().c_str());
            if (p <= 1) continue;
            std::string st = slurp("/proc/" + std::to_string(p) + "/stat");
            size_t close = st.rfind(')');
            if (close == std::string::npos || close + 4 >= st.size()) continue;
            state[p] = st[close + 2];
            parent[p] = atoi(st.c_str() + close + 4);
        }
        std::set<int> below = {starter};
        for (bool grew = true; grew;) {
            grew = false;
            for (auto &[p, pp] : parent)
                if (below.count(pp) && !below.count(p)) {
                    below.insert(p);
                    grew = true;
                }
        }
        below.erase(starter);
        int stopped = 0, live = 0;
        for (int p : below) {
            if (state[p] == 'Z') continue;
            live++;
            if (state[p] == 'T' || state[p] == 't' || zvtest::stop_state(p) == 'T') stopped++;
        }
        if (live == 0) return '?';
        return stopped == live ? 'T' : stopped == 0 ? 'R' : '?';
    }
    bool becomes(const std::string &step, char s) {
        return eventually([&] { return stateOf(step) == s; }, 30000);
    }
    // Starts a step that runs until told to stop, and waits until the executor has it.
    void run(int job) {
        ASSERT_EQ(startOrder(makeJob(job, "while [ ! -f stop ]; do sleep 1; done")), 1) << log();
        std::string id = "cm." + std::to_string(job) + ".0";
        ASSERT_TRUE(logHas("Step " + id + " recorded by Gee, added to started list.", 60000)) << log();
    }
    static long now() { return static_cast<long>(time(nullptr)); }
    int requests() {
        int n = 0;
        for (auto &r : cm->records()) n += r.number == 108;
        return n;
    }
};

TEST_F(GeeTest, TwoStepsOnOneCpuRunByTurnsAndAStepStartedOutsideItsSliceStopsAtOnce) {
    startGang();
    // The node asks for its matrices as it starts.
    EXPECT_TRUE(eventually([&] { return requests() >= 1; })) << log();
    run(1);
    run(2);
    // No matrix yet: both run.
    EXPECT_EQ(stateOf("cm.1.0"), 'R');
    EXPECT_EQ(stateOf("cm.2.0"), 'R');
    // A hour-long slice of level 0 (cm.1.0) in force.
    ASSERT_EQ(sendList({matrix(now() - 5, 3600, {{"n1", 0, 0, "cm.1.0"}, {"n1", 0, 1, "cm.2.0"}})}), 1);
    EXPECT_TRUE(becomes("cm.2.0", 'T')) << log();
    EXPECT_EQ(stateOf("cm.1.0"), 'R');
    // A newer matrix with the levels swapped: the turn of cm.2.0.
    ASSERT_EQ(sendOne(matrix(now() - 2, 3600, {{"n1", 0, 1, "cm.1.0"}, {"n1", 0, 0, "cm.2.0"}})), 1);
    EXPECT_TRUE(becomes("cm.1.0", 'T')) << log();
    EXPECT_TRUE(becomes("cm.2.0", 'R')) << log();
    // Short slices: both run in turn, each stopped while the other runs.
    ASSERT_EQ(sendOne(matrix(now(), 2, {{"n1", 0, 0, "cm.1.0"}, {"n1", 0, 1, "cm.2.0"}})), 1);
    for (int turn = 0; turn < 2; turn++) {
        EXPECT_TRUE(eventually([&] { return stateOf("cm.1.0") == 'R' && stateOf("cm.2.0") == 'T'; }))
            << log();
        EXPECT_TRUE(eventually([&] { return stateOf("cm.1.0") == 'T' && stateOf("cm.2.0") == 'R'; }))
            << log();
    }
    // A step the slices stopped is continued to take its end and ends; it leaves the executor.
    std::ofstream(home + "/stop").close();
    ASSERT_TRUE(reported("cm.1.0", Status::COMPLETED)) << log();
    ASSERT_TRUE(reported("cm.2.0", Status::COMPLETED)) << log();
    EXPECT_TRUE(logHas("Step cm.1.0 left Gee with the starter table.")) << log();
    EXPECT_TRUE(logHas("Step cm.2.0 left Gee with the starter table.")) << log();
}

TEST_F(GeeTest, SlicesOfOneMatrixIdleBothAndTwoCpuSlicesAndAPreemptedStepThatStaysStopped) {
    startGang();
    run(1);
    run(2);
    // cm.1.0 in both levels, cm.2.0 on two CPUs of level 0; level 1 of n1's second CPU idle.
    ASSERT_EQ(sendList({matrix(now() - 5, 3600,
                               {{"n1", 0, 0, "cm.1.0"},
                                {"n1", 0, 1, "cm.1.0"},
                                {"n1", 1, 0, "cm.2.0"},
                                {"n1", 2, 0, "cm.2.0"},
                                {"n2", 0, 1, "cm.9.0"}})}),
              1);
    EXPECT_TRUE(logHas("Step cm.2.0 running on cpu 2")) << log();
    EXPECT_EQ(stateOf("cm.1.0"), 'R');
    EXPECT_EQ(stateOf("cm.2.0"), 'R');
    // The level-1 slice: cm.1.0 runs on, cm.2.0 stops.
    ASSERT_EQ(
        sendOne(matrix(
            now() - 3601, 3600,
            {{"n1", 0, 0, "cm.1.0"}, {"n1", 0, 1, "cm.1.0"}, {"n1", 1, 0, "cm.2.0"}, {"n2", 0, 1, "cm.9.0"}},
            1)),
        1);
    EXPECT_TRUE(becomes("cm.2.0", 'T')) << log();
    EXPECT_EQ(stateOf("cm.1.0"), 'R');
    EXPECT_TRUE(logHas("Step cm.1.0 will continue running")) << log();
    // A slice where n1 is idle: every step stops.
    ASSERT_EQ(sendOne(matrix(now() - 5, 3600,
                             {{"n2", 0, 0, "cm.9.0"}, {"n1", 0, 1, "cm.1.0"}, {"n1", 0, 2, "cm.2.0"}}, 2)),
              1);
    EXPECT_TRUE(becomes("cm.1.0", 'T')) << log();
    EXPECT_EQ(stateOf("cm.2.0"), 'T');
    // cm.1.0 preempted while stopped by the slice: its slice comes and it stays stopped.
    order(95, "cm.1.0", {}, false);
    ASSERT_TRUE(logHas("Sending preempt trans to starter")) << log();
    ASSERT_EQ(sendOne(matrix(now() - 5, 3600, {{"n1", 0, 0, "cm.1.0"}, {"n1", 0, 1, "cm.2.0"}}, 3)), 1);
    EXPECT_TRUE(logHas("Step cm.1.0 is held stopped, not resumed by Gee")) << log();
    EXPECT_EQ(stateOf("cm.1.0"), 'T');
    std::ofstream(home + "/stop").close();
    order(53, "cm.1.0", {}, false);
    order(53, "cm.2.0", {}, false);
    EXPECT_TRUE(reported("cm.1.0", Status::REMOVED)) << log();
    EXPECT_TRUE(reported("cm.2.0", Status::REMOVED)) << log();
}

TEST_F(GeeTest, BadMatrixInputIsLoggedAndNothingApplied) {
    startGang();
    run(1);
    // From the node's own machine, root but not the central manager: refused.
    TestPeer other("n1", nodeAddr);
    EXPECT_EQ(sendOne(matrix(now() - 5, 3600, {{"n1", 0, 1, "cm.1.0"}, {"n1", 0, 0, "cm.8.0"}}), &other), 0);
    EXPECT_TRUE(logHas("DeliverGangSchedulingMatrixCmd refused")) << log();
    // A matrix without nodes and one without this node: dropped.
    EXPECT_EQ(sendOne(matrix(now() - 5, 3600, {})), 1);
    EXPECT_EQ(sendOne(matrix(now() - 5, 3600, {{"n2", 0, 1, "cm.1.0"}, {"n2", 0, 0, "cm.8.0"}})), 1);
    EXPECT_TRUE(logHas("names no node or not this one; dropped")) << log();
    // An unknown cancellation.
    EXPECT_EQ(cancel(12345), 1);
    EXPECT_TRUE(logHas("Couldn't find matrix")) << log();
    EXPECT_EQ(stateOf("cm.1.0"), 'R');
    // A 109 block with one element that is no matrix: the others are read.
    {
        std::vector<Element *> es = {
            matrix(now() - 5, 3600, {{"n1", 0, 1, "cm.1.0"}, {"n1", 0, 0, "cm.8.0"}}),
            Element::allocate_int(7), matrix(now() - 4, 3600, {{"n1", 0, 0, "cm.8.0"}})};
        unsigned int route = (3u << 28) | (4u << 24) | 109u;
        datum d = block(es, route);
        static_cast<GangSchedulingMatrix *>(es[0])->rel_ref(nullptr);
        static_cast<GangSchedulingMatrix *>(es[2])->rel_ref(nullptr);
        zv_release_element(es[1]);
        int count = 3;
        Event done;
        cm->send(
            new MatrixOrder(
                109, [d, count](ZvStream &s) mutable { return s.route(count) && s.route(d); }, false, &done),
            nodeAddr, startdPort);
        done.wait();
        free(d.dptr);
    }
    EXPECT_TRUE(logHas("Unexpected type")) << log();
    // Both matrices were taken; once the older one is dropped no held matrix names the step: the
    // node asks the central manager for its matrices, and the step runs meanwhile.
    EXPECT_TRUE(logHas("no held matrix names step cm.1.0")) << log();
    EXPECT_TRUE(eventually([&] { return requests() >= 2; })) << log();
    EXPECT_TRUE(becomes("cm.1.0", 'R')) << log();
    order(53, "cm.1.0", {}, false);
    EXPECT_TRUE(reported("cm.1.0", Status::REMOVED)) << log();
}

// Under the gang scheduler the node asks the gang executor whether a step may be checkpointed,
// which it never may on this system: the order is refused as not running, "TERMINATED", with its
// log line, and never reaches the starter.
TEST_F(GeeTest, ACheckpointOrderIsRefusedUnderTheGangScheduler) {
    schedd->leg(93, "CkptUpdate", TestPeer::fields("e"), TestPeer::noAnswer());
    startGang("STARTD_DEBUG = D_FULLDEBUG D_STARTD D_CKPT\n");
    run(1);
    Event sent;
    schedd->send(new CkptOrderOut("cm.1.0", &sent), nodeAddr, startdPort);
    ASSERT_EQ(sent.wait(), 1);
    ASSERT_TRUE(schedd->waitFor(93)) << log();
    CkptUpdateData *u = nullptr;
    for (auto &r : schedd->records())
        if (r.number == 93 && !r.elements.empty()) u = dynamic_cast<CkptUpdateData *>(r.elements[0]);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->event, CkptUpdateData::START_FAILED);
    EXPECT_NE(
        std::string(u->message.c_str())
            .find("Request to checkpoint job step cm.1.0 is ignored because the job step is not running, "
                  "current state = TERMINATED"),
        std::string::npos)
        << u->message.c_str();
    EXPECT_TRUE(logHas("cm.1.0 Checkpoint request is ignored, current state = TERMINATED.")) << log();
    EXPECT_EQ(log().find("cm.1.0 Checkpoint order passed to the starter"), std::string::npos) << log();
    std::ofstream(home + "/stop").close();
    ASSERT_TRUE(reported("cm.1.0", Status::COMPLETED)) << log();
}
