// Usage measured while a step runs and its task CPU limits, through the real daemon and starter.
#include <algorithm>
#include <fstream>

#include "StepsHarness.h"
#include "fwork/StepLimitOutboundTransaction.h"
#include "model/job/DispatchUsage.h"
#include "model/job/Rusage.h"
#include "model/job/ZvLimit.h"
#include "model/request/CtlParms.h"
#include "starter/StepContainer.h"

using namespace zvtest;

namespace {

// 61: an administrator's accounting event, as the master relays it.
class AcctEventOrder : public OutboundTransAction {
public:
    // Keeps the bare name pointer and the event, so both must outlive the transaction. The tests
    // pass string literals and wait on the event before it leaves scope.
    AcctEventOrder(const char *name, Event *done)
        : OutboundTransAction(61, SOCKET_STREAM), name_(name), done_(done) {
        routeCodes(2, 4);
    }
    // The sender is woken from the destructor, so wait() returns once the transaction is finished
    // with, even if do_command() never ran. What is posted is the send status, not the node's
    // verdict on the event.
    ~AcctEventOrder() override { done_->do_post(status_); }
    int do_command() override {
        CtlParms *p = CtlParms::allocate();
        // Our own reference keeps the parameters alive while they are filled and encoded. The
        // matching rel_ref() has to come after route_encode().
        p->get_ref(nullptr);
        p->operation = CtlParms::CAPTURE;
        p->string_list.insert(string(name_));
        stream_->encode();
        // The status is 1 if both the element and the end of record went out. When encoding fails,
        // the end of record is not attempted.
        status_ = Element::route_encode(*stream_, p) && stream_->endofrecord(true) ? 1 : 0;
        p->rel_ref(nullptr);
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    const char *name_;
    Event *done_;
};

class StepsLimits : public StepsTest {
protected:
    // 60 with the step's usage: the state, the job user time in microseconds; the event names.
    void listenForUsage() {
        // The push order is a contract with the helpers below: strings hold the step id and then
        // the event names, ints hold the state and then the user time. userTimes() and eventSeen()
        // read them by these positions.
        schedd->leg(
            60, "AcctUpdate",
            [](ZvStream &s, PeerRecord &r) {
                s.decode();
                string id;
                Element *e = nullptr;
                if (!s.route(id) || !Element::route_decode(s, e) || !s.skiprecord()) return false;
                r.strings.push_back(id.c_str());
                // An element that is not a Status still leaves a complete record, with state -1,
                // time -1 and no names, so it matches no real state and the helpers can index it.
                Status *st = dynamic_cast<Status *>(e);
                r.ints.push_back(st ? st->state_code : -1);
                DispatchUsage *u = st ? st->dispatchUsage : nullptr;
                // Microseconds in 64 bits: 2 s and 500000 us give 2500000. The result is -1 when
                // the update carries no job usage, which keeps that case apart from a step that
                // has used no time yet.
                long long us = u && u->job_usage
                                   ? u->job_usage->ru_utime_sec * 1000000LL + u->job_usage->ru_utime_usec
                                   : -1;
                r.ints.push_back(us);
                std::string names;
                // A semicolon ends each name, the last included, as in
                // "preempt_start;preempt_end;". eventSeen() relies on it to find a name at the end
                // of the list like one in the middle.
                if (u)
                    for (int i = 0; i < u->event_names.size(); i++)
                        names += std::string(u->event_names[i].c_str()) + ";";
                r.strings.push_back(names);
                // Released last, because st and u point into the element. What the record keeps
                // has been copied out by now.
                zv_release_element(e);
                return true;
            },
            TestPeer::answers({1}));
    }
    // Collects the user times of one step's updates in one state, in the order of the peer's
    // records. The size checks come before the indexing, so a shorter record is passed over.
    std::vector<long long> userTimes(const std::string &step, int state) {
        std::vector<long long> out;
        for (auto &r : schedd->records())
            if (r.number == 60 && r.strings.size() > 1 && r.strings[0] == step && r.ints.size() > 1 &&
                r.ints[0] == state)
                out.push_back(r.ints[1]);
        return out;
    }
    // Looks for the name with its closing semicolon, so "preempt" does not match "preempt_start;".
    // The start of the name is not anchored, so pass the whole name.
    bool eventSeen(const std::string &step, const std::string &name) {
        for (auto &r : schedd->records())
            if (r.number == 60 && r.strings.size() > 1 && r.strings[0] == step &&
                r.strings[1].find(name + ";") != std::string::npos)
                return true;
        return false;
    }
    // Sets both sides of the task CPU limit, in seconds, on the job's first step. The tests pass
    // -1 for a side that is to set no limit.
    Job *limitedJob(int n, const std::string &script, long long hard, long long soft) {
        Job *j = makeJob(n, script);
        UiLink<Step> *c = nullptr;
        JobStep *s = static_cast<JobStep *>(j->steps->first(c));
        ZvLimit *l = s->stepVars()->limit(ZvLimit::TASK_CPU);
        l->hard = hard;
        l->soft = soft;
        return j;
    }
};

// The script spins because the limit counts CPU time: a sleeping step would use almost none and
// never reach 2 seconds. The soft side is -1, so the hard limit alone can end the step.
TEST_F(StepsLimits, AStepThatSpinsPastItsHardCpuLimitIsRemoved) {
    configure("JOB_LIMIT_POLICY = 1\n");
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(limitedJob(21, "while :; do :; done", 2, -1)), 1) << log();
    ASSERT_TRUE(reported("cm.21.0", Status::REMOVED)) << log() << starterLogs();
    std::string m = message("cm.21.0", Status::REMOVED);
    EXPECT_NE(m.find("Hard"), std::string::npos) << m;
    EXPECT_NE(m.find("limit exceeded"), std::string::npos) << m;
    // The message sent with the status and the node's own log are checked separately; the log has
    // to name the limit's value as well.
    EXPECT_NE(log().find("exceeded the task cpu hard limit of 2"), std::string::npos) << log();
}

// The same under each container mechanism: the CPU time the limit is held to comes from the
// v2 group, from the v1 cpuacct group, or from the processes below the starter.
class StepsLimitsByContainer : public StepsLimits, public ::testing::WithParamInterface<const char *> {};

TEST_P(StepsLimitsByContainer, AStepThatSpinsPastItsHardCpuLimitIsRemoved) {
    std::string mechanism = GetParam();
    // Asks for the mechanism in this process first. create() returns the kind it really got, and a
    // different kind means the node lacks the one asked for, so the case is skipped rather than
    // failed. "none" needs no probe and runs everywhere.
    if (mechanism != "none") {
        StepContainer probe;
        std::string why;
        // The process id in the name keeps test programs running at the same time from sharing a
        // probe container.
        StepContainer::Kind k = probe.create(mechanism, "probe." + std::to_string(getpid()), why);
        probe.remove();
        if (std::string(StepContainer::kindName(k)) != mechanism)
            GTEST_SKIP() << "this node offers no " << mechanism << ": " << why;
        // A node can offer cgroup1 containers without the cpuacct hierarchy, and then the CPU time
        // this case measures could not come from the v1 group.
        if (mechanism == "cgroup1" && probe.cpuacctDir().empty())
            GTEST_SKIP() << "this node mounts no cgroup1 cpuacct hierarchy";
    }
    configure("JOB_LIMIT_POLICY = 1\nSTEP_CONTAINER = " + mechanism + "\n");
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(limitedJob(24, "while :; do :; done", 2, -1)), 1) << log();
    ASSERT_TRUE(reported("cm.24.0", Status::REMOVED)) << log() << starterLogs();
    std::string m = message("cm.24.0", Status::REMOVED);
    EXPECT_NE(m.find("Hard"), std::string::npos) << m;
    EXPECT_NE(log().find("exceeded the task cpu hard limit of 2"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, StepsLimitsByContainer, ::testing::Values("cgroup2", "cgroup1", "none"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             // The mechanism becomes the last part of the test's name. GoogleTest
                             // accepts letters, digits and underscores there, so a new mechanism
                             // name must keep to those.
                             return std::string(i.param);
                         });

TEST_F(StepsLimits, ASoftCpuLimitReachesTheTaskAsSIGXCPU) {
    configure("JOB_LIMIT_POLICY = 1\n");
    start();
    ASSERT_TRUE(serving()) << log();
    // The trap exits with 0, so a delivered signal ends the step as completed. Without the signal
    // the loop would spin on to the hard limit of 60 seconds and the step would not be reported
    // completed.
    ASSERT_EQ(startOrder(limitedJob(22, "trap 'echo xcpu > got; exit 0' XCPU\nwhile :; do :; done", 60, 1)),
              1)
        << log();
    ASSERT_TRUE(reported("cm.22.0", Status::COMPLETED)) << log() << starterLogs();
    EXPECT_EQ(slurp(home + "/got"), "xcpu\n");
}

// A soft CPU limit acts once per step: a node restarted after it fired does not send it again.
TEST_F(StepsLimits, ASoftCpuLimitThatFiredDoesNotFireAgainAfterANodeRestart) {
    configure("JOB_LIMIT_POLICY = 1\nSTARTD_DEBUG = D_FULLDEBUG\n");
    start();
    ASSERT_TRUE(serving()) << log();
    // The trap appends and does not exit, so a second SIGXCPU would add a second line to the file.
    // The step keeps burning CPU until stop24 exists, and its hard limit of 600 seconds is far
    // off.
    ASSERT_EQ(
        startOrder(limitedJob(24, "trap 'echo xcpu >> got' XCPU\nwhile [ ! -e stop24 ]; do :; done", 600, 1)),
        1)
        << log();
    // The daemon is killed only after the trap has written its line, so the limit has certainly
    // fired before the restart.
    ASSERT_TRUE(eventually([&] { return slurp(home + "/got") == "xcpu\n"; })) << log() << starterLogs();
    kill(pid, SIGKILL);
    // waitExit() gives a death by signal as 200 plus the signal number: SIGKILL is 9, so 209 here.
    // The daemon gets no chance to tidy up before it dies.
    ASSERT_EQ(waitExit(), 200 + SIGKILL);
    // Usage lines of the killed daemon must not count as passes of the new one, so the search
    // below starts at this offset.
    size_t mark = log().size();
    start();
    ASSERT_TRUE(serving()) << log();
    // Two passes of the rebuilt node's usage check over the step, well past its soft limit.
    const std::string pass = "STARTD: cpu usage for cm.24.0";
    ASSERT_TRUE(eventually([&] {
        std::string l = log();
        // Falls back to the beginning if the log is now shorter than the mark, as it would be if
        // it had been started afresh.
        size_t first = l.find(pass, l.size() >= mark ? mark : 0);
        return first != std::string::npos && l.find(pass, first + 1) != std::string::npos;
    })) << log();
    // The temporary stream creates the empty file and closes it in the same statement; the step's
    // loop ends when it sees the file.
    std::ofstream(home + "/stop24") << "";
    ASSERT_TRUE(reported("cm.24.0", Status::COMPLETED)) << log() << starterLogs();
    EXPECT_EQ(slurp(home + "/got"), "xcpu\n") << starterLogs();
}

// The central manager's soft wall-clock order may come twice (its restart cannot know whether the
// first arrived): the task gets SIGXCPU once.
TEST_F(StepsLimits, ASoftWallClockOrderSentTwiceActsOnce) {
    configure("STARTD_DEBUG = D_FULLDEBUG\n");
    start();
    ASSERT_TRUE(serving()) << log();
    // Both CPU limits are -1, so a SIGXCPU can come only from the orders sent below. The script
    // writes up26 after setting its trap: waiting for that file matters, since an untrapped
    // SIGXCPU would kill the shell.
    ASSERT_EQ(
        startOrder(limitedJob(
            26, "trap 'echo xcpu >> got' XCPU\necho up > up26\nwhile [ ! -e stop26 ]; do sleep 0.1; done", -1,
            -1)),
        1)
        << log();
    ASSERT_TRUE(eventually([&] { return slurp(home + "/up26") == "up\n"; })) << log() << starterLogs();
    for (int i = 0; i < 2; i++) {
        auto *order =
            new StepLimitOutboundTransaction(StepLimitOutboundTransaction::SOFT_WALL_CLOCK, "cm.26.0");
        // The test's own reference keeps the order readable for ack() after the sending side is
        // done with it. It is dropped once the answer has been seen.
        order->get_ref(nullptr);
        cm->send(order, nodeAddr, startdPort);
        ASSERT_TRUE(eventually([&] { return order->ack() == 1; })) << log();
        order->rel_ref(nullptr);
        // The first signal must have been handled before the second order goes out. Two signals
        // pending together would merge into one, and a node that acted twice would look right.
        if (i == 0) {
            ASSERT_TRUE(eventually([&] { return slurp(home + "/got") == "xcpu\n"; })) << log();
        }
    }
    // Shows that the second order was recognised and dropped, so the single line in the file is
    // not just a second signal that is late.
    EXPECT_NE(log().find("the soft wall-clock limit of step cm.26.0 acted before; the order is ignored"),
              std::string::npos)
        << log();
    std::ofstream(home + "/stop26") << "";
    ASSERT_TRUE(reported("cm.26.0", Status::COMPLETED)) << log() << starterLogs();
    EXPECT_EQ(slurp(home + "/got"), "xcpu\n");
}

TEST_F(StepsLimits, UsageRisesInTheJobQueueDaemonWhileTheStepRunsWithItsEvents) {
    // Installed before the daemon starts, so that the first accounting updates are already
    // recorded in the layout userTimes() expects.
    listenForUsage();
    configure("ACCT = A_ON A_DETAIL\nJOB_ACCT_Q_POLICY = 1\nJOB_LIMIT_POLICY = 1\n");
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(makeJob(23, "while [ ! -e stop23 ]; do :; done")), 1) << log();
    ASSERT_TRUE(reported("cm.23.0", Status::RUNNING)) << log();
    // Two updates while it runs, the later with more user time.
    ASSERT_TRUE(eventually([&] {
        auto t = userTimes("cm.23.0", Status::RUNNING);
        // Compares the largest time with the first, so {0, 2000000} passes and {2000000, 2000000}
        // does not. The last condition rejects a first update without usage, whose -1 would make
        // any later value look like a rise.
        return t.size() >= 2 && *std::max_element(t.begin(), t.end()) > t.front() && t.front() >= 0;
    })) << log();
    // Preempted and resumed: both events are in the step's usage.
    order(95, "cm.23.0", {}, false);
    // The resume order waits for the preempted state, so the step has really been stopped before
    // it is continued and both events have a cause.
    ASSERT_TRUE(reported("cm.23.0", Status::PREEMPTED)) << log();
    order(96, "cm.23.0", {}, false);
    ASSERT_TRUE(eventually([&] {
        return eventSeen("cm.23.0", "preempt_start") && eventSeen("cm.23.0", "preempt_end");
    })) << log();
    // 61 from another machine is refused; from this machine's own daemons it is recorded.
    Event done;
    schedd->send(new AcctEventOrder("shift_end", &done), nodeAddr, startdPort);
    // This says the order has left the sender, not that the node accepted it. The refusal is
    // therefore looked for in the node's log.
    done.wait();
    ASSERT_TRUE(eventually([&] { return log().find("AcctEventStartd refused") != std::string::npos; }))
        << log();
    // A second peer bound to the node's own address, so the same event now arrives as from a
    // daemon of this machine.
    TestPeer master("n1", nodeAddr);
    Event done2;
    master.send(new AcctEventOrder("shift_end", &done2), nodeAddr, startdPort);
    done2.wait();
    // An expectation, not an assertion: if it fails, the test still goes on to create stop23 and
    // lets the spinning step end.
    EXPECT_TRUE(eventually([&] { return eventSeen("cm.23.0", "shift_end"); })) << log();
    std::ofstream(home + "/stop23") << "";
    EXPECT_TRUE(reported("cm.23.0", Status::COMPLETED)) << log();
}

}  // namespace

namespace {

// 35: the step id, the seconds to add, whether to the hard and to the soft limit; no answer.
class ExtendOrder : public OutboundTransAction {
public:
    ExtendOrder(const char *step, long long inc, int hard, int soft, Event *done)
        : OutboundTransAction(35, SOCKET_STREAM),
          step_(step),
          inc_(inc),
          hard_(hard),
          soft_(soft),
          done_(done) {
        routeCodes(2, 4);
    }
    // As this order has no answer, the event reports just the outcome of sending. A test must look
    // elsewhere, such as the node's log, to see that the extension took effect.
    ~ExtendOrder() override { done_->do_post(status_); }
    int do_command() override {
        stream_->encode();
        // route() takes a variable because the same call also decodes into it, as in
        // listenForUsage(); the id therefore needs a local string.
        string id(step_);
        // The order of these calls is the order of the fields in the record, and the first failure
        // stops the rest.
        status_ = stream_->route(id) && stream_->route(inc_) && stream_->route(hard_) &&
                          stream_->route(soft_) && stream_->endofrecord(true)
                      ? 1
                      : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    const char *step_;
    long long inc_;
    int hard_, soft_;
    Event *done_;
};

// Under the outside scheduler the node times the wall-clock limits and reports each expiry once to
// the central manager; under hold-and-defer it arms nothing and says so.
class StepsWallClock : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        // The base set-up may have skipped or failed, and a return from it does not stop this
        // function. The peer is touched only when that set-up went through.
        if (IsSkipped() || HasFatalFailure()) return;
        // "si" reads a string and an integer, the step id and the kind of limit, which kinds()
        // finds at strings[0] and ints[0]. A test may install its own leg 90 in place of this one.
        cm->leg(90, "StepLimitCmd", TestPeer::fields("si"), TestPeer::answers({1}));
    }
    // The step sleeps in short turns until its own stop file appears, so wall-clock time passes
    // with little CPU use. wallJob(31, 3, 1) waits for stop31 with a hard limit of 3 seconds and a
    // soft one of 1.
    Job *wallJob(int n, long long hard, long long soft) {
        Job *j = makeJob(n, "while [ ! -e stop" + std::to_string(n) + " ]; do sleep 0.1; done");
        UiLink<Step> *c = nullptr;
        StepVars *v = static_cast<JobStep *>(j->steps->first(c))->stepVars();
        v->wallClockLimit = hard;
        v->wallClockSoftLimit = soft;
        return j;
    }
    // The kinds reported for one step, in record order: 2 is the hard limit, 3 the soft one.
    // Filtering by step keeps steps that share a daemon apart.
    std::vector<long long> kinds(const std::string &step) {
        std::vector<long long> out;
        for (auto &r : cm->records())
            if (r.number == 90 && !r.strings.empty() && r.strings[0] == step && !r.ints.empty())
                out.push_back(r.ints[0]);
        return out;
    }
};

TEST_F(StepsWallClock, TheOutsideSchedulersNodeReportsEachExpiryOnce) {
    // The test's central manager and the node's configuration are both set to type 2, before the
    // daemon starts.
    cmTypes[0] = 2;
    configure("SCHEDULER_TYPE = 2\nNEGOTIATOR_STREAM_PORT = " + std::to_string(collectorPort) + "\n");
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(wallJob(31, 3, 1)), 1) << log();
    ASSERT_TRUE(reported("cm.31.0", Status::RUNNING)) << log();
    ASSERT_TRUE(eventually([&] { return kinds("cm.31.0").size() >= 2; })) << log();
    // The soft limit runs out after 1 second and the hard one after 3, hence 3 before 2.
    EXPECT_EQ(kinds("cm.31.0"), (std::vector<long long>{3, 2})) << log();
    // The node ends no step itself: the central manager decides.
    EXPECT_EQ(codes("cm.31.0").back(), Status::RUNNING);
    std::ofstream(home + "/stop31") << "";
    EXPECT_TRUE(reported("cm.31.0", Status::COMPLETED)) << log();
    // Counted again after the step's end, to catch a report repeated in the meantime.
    EXPECT_EQ(kinds("cm.31.0").size(), 2u);
}

// A node restart does not lengthen a running step's limit: the rebuilt step counts from its start.
TEST_F(StepsWallClock, ARestartedNodeCountsFromTheStepsStart) {
    cmTypes[0] = 2;
    configure("SCHEDULER_TYPE = 2\nNEGOTIATOR_STREAM_PORT = " + std::to_string(collectorPort) + "\n");
    start();
    ASSERT_TRUE(serving()) << log();
    // The step writes down its own start time, which gives the test a clock that does not depend
    // on the node's.
    Job *j = makeJob(33, "date +%s > began33\nwhile [ ! -e stop33 ]; do sleep 0.1; done");
    UiLink<Step> *c = nullptr;
    static_cast<JobStep *>(j->steps->first(c))->stepVars()->wallClockLimit = 4;
    ASSERT_EQ(startOrder(j), 1) << log();
    ASSERT_TRUE(reported("cm.33.0", Status::RUNNING)) << log();
    ASSERT_TRUE(eventually([&] {
        // A missing or still empty file reads as 0, so the test waits for a real time. The daemon
        // is then killed with about 2 of the 4 seconds used.
        long long began = atoll(slurp(home + "/began33").c_str());
        return began > 0 && time(nullptr) >= began + 2;
    }));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitExit(), 200 + SIGKILL);
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_TRUE(logHas("Step cm.33.0 was rebuilt: ")) << log();
    std::string l = log();
    std::string key = "Step cm.33.0 was rebuilt: ";
    // Takes the number after the last such line, the one of the latest rebuild. At least 2 seconds
    // have passed; asking for 1 leaves room for whole-second rounding, while a clock begun anew
    // would show 0.
    long long used = atoll(l.c_str() + l.rfind(key) + key.size());
    EXPECT_GE(used, 1) << l;
    ASSERT_TRUE(eventually([&] { return !kinds("cm.33.0").empty(); })) << log();
    EXPECT_EQ(kinds("cm.33.0"), (std::vector<long long>{2}));
    std::ofstream(home + "/stop33") << "";
    EXPECT_TRUE(reported("cm.33.0", Status::COMPLETED)) << log();
}

// A soft wall-clock limit whose report the manager acknowledged is reported once: the restarted
// node does not arm it again.
TEST_F(StepsWallClock, ASoftLimitReportedBeforeARestartIsNotReportedAgain) {
    cmTypes[0] = 2;
    configure("SCHEDULER_TYPE = 2\nNEGOTIATOR_STREAM_PORT = " + std::to_string(collectorPort) + "\n");
    start();
    ASSERT_TRUE(serving()) << log();
    // The hard limit of an hour cannot run out during the test, so any report for this step is
    // about the soft one.
    ASSERT_EQ(startOrder(wallJob(35, 3600, 1)), 1) << log();
    ASSERT_TRUE(reported("cm.35.0", Status::RUNNING)) << log();
    ASSERT_TRUE(eventually([&] { return !kinds("cm.35.0").empty(); })) << log();
    // Kept only once the answer is read: a kill before that reports it again.
    ASSERT_TRUE(logHas("Step cm.35.0: the central manager has the report of its soft wall-clock limit"))
        << log();
    kill(pid, SIGKILL);
    ASSERT_EQ(waitExit(), 200 + SIGKILL);
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_TRUE(
        logHas("The soft wall-clock limit of step cm.35.0 was reached before; it is not armed again."))
        << log();
    std::ofstream(home + "/stop35") << "";
    EXPECT_TRUE(reported("cm.35.0", Status::COMPLETED)) << log();
    EXPECT_EQ(kinds("cm.35.0"), (std::vector<long long>{3})) << log();
}

// A soft limit whose report the manager never acknowledged is not kept: the node restarted after
// it reports it again.
TEST_F(StepsWallClock, ASoftLimitWhoseReportWasNotAnsweredIsReportedAgainAfterARestart) {
    // Replaces the answering leg from SetUp(): the report is received and recorded, but the node
    // gets no answer to it.
    cm->leg(90, "StepLimitCmd", TestPeer::fields("si"), TestPeer::noAnswer());
    cmTypes[0] = 2;
    configure("SCHEDULER_TYPE = 2\nNEGOTIATOR_STREAM_PORT = " + std::to_string(collectorPort) + "\n");
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(wallJob(36, 3600, 1)), 1) << log();
    ASSERT_TRUE(reported("cm.36.0", Status::RUNNING)) << log();
    ASSERT_TRUE(eventually([&] { return !kinds("cm.36.0").empty(); })) << log();
    kill(pid, SIGKILL);
    ASSERT_EQ(waitExit(), 200 + SIGKILL);
    EXPECT_EQ(log().find("Step cm.36.0: the central manager has the report"), std::string::npos) << log();
    // Changed while the daemon is down, so the restarted node's first report already meets a
    // manager that answers.
    cm->leg(90, "StepLimitCmd", TestPeer::fields("si"), TestPeer::answers({1}));
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_TRUE(logHas("Step cm.36.0: the central manager has the report of its soft wall-clock limit"))
        << log();
    EXPECT_EQ(log().find("The soft wall-clock limit of step cm.36.0 was reached before"), std::string::npos);
    std::ofstream(home + "/stop36") << "";
    EXPECT_TRUE(reported("cm.36.0", Status::COMPLETED)) << log();
    // One report from each daemon: the first went unanswered, the second was taken.
    EXPECT_EQ(kinds("cm.36.0"), (std::vector<long long>{3, 3})) << log();
}

// A report counts as delivered only when the manager takes it for the step: a manager that does
// not hold the step (0), or is not ready (-2, just restarted), has both reports sent again, and the
// soft limit is kept only once taken; a refusal (-1) is final and keeps nothing.
TEST_F(StepsWallClock, ALimitReportIsDeliveredOnlyWhenTheManagerTakesIt) {
    struct Row {
        std::vector<int> script;
        bool taken;
    };
    // The answers are given in turn to the reports as they arrive, whichever limit they are for,
    // and the last one goes on being given. In the first row four answers do not take a report,
    // and then 1 takes both.
    const Row rows[] = {{{0, 0, -2, -2, 1}, true}, {{-1}, false}};
    cmTypes[0] = 2;
    configure("SCHEDULER_TYPE = 2\nNEGOTIATOR_STREAM_PORT = " + std::to_string(collectorPort) + "\n");
    start();
    ASSERT_TRUE(serving()) << log();
    int n = 37;
    for (const Row &row : rows) {
        SCOPED_TRACE(n);
        // Installed anew for each row, so the row starts at the beginning of its own script. The
        // daemon is shared, and the new step number keeps the rows' reports apart.
        cm->leg(90, "StepLimitCmd", TestPeer::fields("si"), TestPeer::answers(row.script));
        std::string step = "cm." + std::to_string(n) + ".0";
        ASSERT_EQ(startOrder(wallJob(n, 3, 1)), 1) << log();
        ASSERT_TRUE(reported(step, Status::RUNNING)) << log();
        auto count = [&](long long kind) {
            std::vector<long long> k = kinds(step);
            return std::count(k.begin(), k.end(), kind);
        };
        const std::string kept = "Step " + step + ": the central manager has the report of its soft";
        if (row.taken) {
            ASSERT_TRUE(logHas("Step " + step + ": the central manager took the report of its soft"))
                << log();
            ASSERT_TRUE(logHas("Step " + step + ": the central manager took the report of its hard"))
                << log();
            std::string l = log();
            size_t held = l.find("Step " + step + ": the central manager does not hold the step");
            ASSERT_NE(held, std::string::npos) << l;
            // Kept after the answers that did not take it, never before.
            EXPECT_GT(l.find(kept), held) << l;
            // The soft report goes first and meets a 0, so it must be sent at least once more.
            EXPECT_GE(count(3), 2) << l;
            // Five scripted answers plus one: the fifth takes one of the two reports, and the
            // other needs a sixth sending to be taken. The split between the limits is left open,
            // as it depends on how the resends interleave.
            EXPECT_EQ(count(2) + count(3), static_cast<long>(row.script.size()) + 1) << l;
        } else {
            // Refusing the soft report must not keep the hard one from being sent when its own
            // time comes.
            ASSERT_TRUE(eventually([&] { return count(2) >= 1 && count(3) >= 1; })) << log();
            ASSERT_TRUE(logHas("Step " + step + ": the central manager refused the report of its hard"))
                << log();
        }
        std::ofstream(home + "/stop" + std::to_string(n)) << "";
        EXPECT_TRUE(reported(step, Status::COMPLETED)) << log();
        // Nothing is sent once taken or refused.
        if (row.taken) {
            EXPECT_EQ(count(2) + count(3), static_cast<long>(row.script.size()) + 1) << log();
        } else {
            EXPECT_EQ(kinds(step), (std::vector<long long>{3, 2})) << log();
            EXPECT_EQ(log().find(kept), std::string::npos) << log();
        }
        n++;
    }
}

// A preempted step's clock stands still while it is stopped; an extension lengthens the limit.
TEST_F(StepsWallClock, APreemptedStepsClockStandsAndAnExtensionLengthensIt) {
    cmTypes[0] = 2;
    configure("SCHEDULER_TYPE = 2\nNEGOTIATOR_STREAM_PORT = " + std::to_string(collectorPort) + "\n");
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(wallJob(34, 3, -1)), 1) << log();
    ASSERT_TRUE(reported("cm.34.0", Status::RUNNING)) << log();
    order(95, "cm.34.0", {}, false);
    ASSERT_TRUE(reported("cm.34.0", Status::PREEMPTED)) << log() << starterLogs();
    long long t0 = time(nullptr);
    // Waits a second longer than the whole 3-second limit, counted from when the preemption was
    // reported. A clock that still ran would have expired by now.
    ASSERT_TRUE(eventually([&] { return time(nullptr) >= t0 + 4; }));
    EXPECT_TRUE(kinds("cm.34.0").empty()) << "the clock ran while the step was stopped";
    Event done;
    // Adds 2 seconds to the hard limit alone while the step is stopped: 3 becomes 5. The log lines
    // below confirm both the new limit and the lengthened timer.
    schedd->send(new ExtendOrder("cm.34.0", 2, 1, 0, &done), nodeAddr, startdPort);
    done.wait();
    EXPECT_TRUE(logHas("Current Hard Wall Clock Limit: old:  3 sec. new: 5 sec.")) << log();
    EXPECT_TRUE(logHas("_hard_wall_clock_timer prolonged by 2 sec.")) << log();
    order(96, "cm.34.0", {}, false);
    ASSERT_TRUE(eventually([&] { return !kinds("cm.34.0").empty(); })) << log();
    // One hard report after the resume: the extended limit still expires, and the soft one, set to
    // -1, never does.
    EXPECT_EQ(kinds("cm.34.0"), (std::vector<long long>{2}));
    std::ofstream(home + "/stop34") << "";
    EXPECT_TRUE(reported("cm.34.0", Status::COMPLETED)) << log();
}

TEST_F(StepsWallClock, UnderHoldAndDeferTheNodeArmsNothing) {
    // Neither the node nor the test's manager is given type 2 here, which leaves the
    // hold-and-defer scheduler in force.
    configure("NEGOTIATOR_STREAM_PORT = " + std::to_string(collectorPort) + "\n");
    start();
    ASSERT_TRUE(serving()) << log();
    ASSERT_EQ(startOrder(wallJob(32, 1, 1)), 1) << log();
    ASSERT_TRUE(reported("cm.32.0", Status::RUNNING)) << log();
    // This line shows that the node left the limits alone on purpose; the absence of reports by
    // itself could also mean that the step ended too early.
    EXPECT_TRUE(logHas("are timed by the central manager under the hold-and-defer scheduler")) << log();
    std::ofstream(home + "/stop32") << "";
    EXPECT_TRUE(reported("cm.32.0", Status::COMPLETED)) << log();
    // Checked after the step has completed, so the whole run is covered.
    EXPECT_TRUE(kinds("cm.32.0").empty());
}

}  // namespace
