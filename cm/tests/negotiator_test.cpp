// The negotiator as a program on loopback: started from a configuration, it takes the job queue
// daemon stand-in's reset, send-all exchange and jobs, files each step, refuses what cannot run,
// survives bad input, re-reads its limits on SIGHUP and ends with status 0 on SIGTERM.
#include <filesystem>
#include <functional>

#include "NegotiatorHarness.h"
#include "TestPaths.h"
#include "model/request/CmdParms.h"

TEST_F(NegotiatorTest, StartsRereadsAndEndsOnSigterm) {
    start();
    EXPECT_TRUE(waitLog("ZELVA_NEGOTIATOR STARTING UP"));
    kill(pid, SIGHUP);
    EXPECT_TRUE(waitLog("Min_CM_cycle_delay")) << log();
    EXPECT_TRUE(running());
    EXPECT_EQ(stop(), 0);
    EXPECT_NE(log().find("Killed by SIGTERM"), std::string::npos);
}

TEST_F(NegotiatorTest, SendAllFilesEachStepByItsState) {
    schedd->hold(onItsHost(makeJob("m2", 1,
                                   {{Step::STATE_IDLE},
                                    {Step::STATE_IDLE, Step::USER_HOLD},
                                    {Step::STATE_RUNNING},
                                    {Step::STATE_COMPLETED},
                                    {15},
                                    {Step::STATE_REMOVE_PENDING}})));
    start();
    resetAndSync();
    EXPECT_TRUE(schedd->peer().waitFor(131));
    EXPECT_TRUE(waitLog("Step m2.1.5 filed"));
    std::string l = log();
    EXPECT_NE(l.find("Step m2.1.0 filed Idle (idle)"), std::string::npos) << l;
    EXPECT_NE(l.find("Step m2.1.1 filed Hold (hold)"), std::string::npos);
    EXPECT_NE(l.find("Step m2.1.2 filed Running (running)"), std::string::npos);
    EXPECT_NE(l.find("Step m2.1.3 filed Completed (completed)"), std::string::npos);
    EXPECT_NE(l.find("Step m2.1.4 filed Idle (idle)"), std::string::npos);
    EXPECT_NE(l.find("Step m2.1.5 filed Removed (completed)"), std::string::npos);
    EXPECT_EQ(stop(), 0);
}

TEST_F(NegotiatorTest, StepThatCannotRunGetsOneJobNotRunWithBothReasons) {
    start();
    resetAndSync();
    StepSpec bad{Step::STATE_IDLE};
    bad.nodes = 2;
    bad.geometry = "{(0)(1)}";
    EXPECT_EQ(jobNew({makeJob("m2", 2, {bad, {Step::STATE_IDLE}})}), 1);
    ASSERT_TRUE(schedd->peer().waitFor(65)) << log();
    ASSERT_TRUE(waitLog("Step m2.2.1 filed"));
    auto nr = notRun();
    ASSERT_EQ(nr.size(), 1u);
    EXPECT_EQ(nr[0].strings[0], "m2.2.0");
    EXPECT_NE(nr[0].strings[1].find("2544-852"), std::string::npos) << nr[0].strings[1];
    EXPECT_NE(nr[0].strings[1].find("2544-871"), std::string::npos);
    EXPECT_NE(log().find("m2.2.0 state change Idle(old)->Idle(cur)->Not Run(new)"), std::string::npos)
        << log();
}

TEST_F(NegotiatorTest, DependencyTrueIsQueuedAndFalseIsNotRun) {
    start();
    resetAndSync();
    StepSpec done{Step::STATE_COMPLETED};
    done.completion = 3;
    StepSpec ok{Step::STATE_IDLE, Step::DEPENDENT_STEP, "step0 == 3"};
    StepSpec no{Step::STATE_IDLE, Step::DEPENDENT_STEP, "step0 == 0"};
    EXPECT_EQ(jobNew({makeJob("m2", 3, {done, ok, no})}), 1);
    ASSERT_TRUE(waitLog("Step m2.3.2 filed"));
    ASSERT_TRUE(schedd->peer().waitFor(65)) << log();
    std::string l = log();
    EXPECT_NE(l.find("Step m2.3.1 to be queued; dependency TRUE"), std::string::npos) << l;
    EXPECT_NE(l.find("Step m2.3.1 filed Idle (idle)"), std::string::npos);
    EXPECT_NE(l.find("Step m2.3.2 not run; dependency FALSE"), std::string::npos);
    auto nr = notRun();
    ASSERT_EQ(nr.size(), 1u);
    EXPECT_EQ(nr[0].strings[0], "m2.3.2");
    EXPECT_NE(nr[0].strings[1].find("2544-869 Step m2.3.2 was marked \"not runnable\""), std::string::npos);
}

TEST_F(NegotiatorTest, MaxQueuedSetsAsideAndSighupLetsIn) {
    writeAdmin("ann: type = user\n  max_queued = 1\n");
    start();
    resetAndSync();
    EXPECT_EQ(jobNew({makeJob("m2", 4, {{Step::STATE_IDLE}, {Step::STATE_IDLE}})}), 1);
    ASSERT_TRUE(waitLog("Step m2.4.1 filed"));
    EXPECT_NE(log().find("Step m2.4.0 filed Idle (idle)"), std::string::npos) << log();
    EXPECT_NE(log().find("Step m2.4.1 filed Not Queued (notqueued)"), std::string::npos);
    writeAdmin("ann: type = user\n  max_queued = 2\n");
    kill(pid, SIGHUP);
    EXPECT_TRUE(waitLog("Found max queued step m2.4.1")) << log();
    EXPECT_TRUE(waitLog("Step m2.4.1 enqueued globalwait IDLE")) << log();
    EXPECT_EQ(stop(), 0);
}

TEST_F(NegotiatorTest, DuplicateInOneStreamAndFailureMidStream) {
    start();
    resetAndSync();
    Job *a = makeJob("m2", 5, {{Step::STATE_IDLE}});
    Job *b = makeJob("m2", 5, {{Step::STATE_IDLE}});
    EXPECT_EQ(jobNew({a, b}), 1);
    EXPECT_TRUE(waitLog("Job m2.5 is a duplicate after all"));
    EXPECT_EQ(countOf(log(), "Step m2.5.0 filed"), 1);
    // A stream that stops half way: no answer, nothing filed, and the negotiator goes on.
    EXPECT_EQ(jobNew({makeJob("m2", 6, {{Step::STATE_IDLE}}), makeJob("m2", 7, {{Step::STATE_IDLE}})}, true),
              -1);
    EXPECT_TRUE(waitLog("Cannot receive Job from schedd"));
    EXPECT_EQ(countOf(log(), "Step m2.6.0 filed"), 0);
    EXPECT_EQ(jobNew({makeJob("m2", 8, {{Step::STATE_IDLE}})}), 1);
    EXPECT_TRUE(waitLog("Step m2.8.0 filed"));
}

TEST_F(NegotiatorTest, BadStatesAndForeignIdsAreRefused) {
    start();
    resetAndSync();
    // Both orders go on one connection: each gets its own answer, the second not a stale one.
    MachineQueue *q = schedd->peer().queueTo(cm_addr, cm_port);
    ASSERT_NE(q, nullptr);
    q->blockQueue();
    Event first, second;
    schedd->jobNew({makeJob("m2", 9, {{Step::STATE_IDLE}, {40}})}, cm_addr, cm_port, &first);
    // A job named by another machine is not taken from this one.
    schedd->jobNew({makeJob("cm1", 10, {{Step::STATE_IDLE}})}, cm_addr, cm_port, &second);
    q->unBlockQueue();
    EXPECT_EQ(first.wait(), 1);
    EXPECT_EQ(second.wait(), 1) << log();
    EXPECT_TRUE(waitLog("Job m2.9 refused: step m2.9.1 arrived in unknown state 40."));
    EXPECT_TRUE(waitLog("Job cm1.10 refused: it does not belong to the schedd on m2."));
    EXPECT_EQ(countOf(log(), " filed "), 0);
    EXPECT_TRUE(running());
}

// The counts a job queue daemon sends are bounded before they enter the placement's arithmetic: a
// job whose step asks for more tasks than any cluster holds, or gives a negative or inverted count,
// is refused with a line naming its sender; the negotiator goes on and files the next good job.
TEST_F(NegotiatorTest, AStepWhoseCountsAreOutOfBoundsIsRefusedNamingItsSender) {
    start();
    resetAndSync();
    const struct {
        const char *what;
        std::function<void(Node *, Task *)> garble;
    } rows[] = {
        {"machines near the largest int",
         [](Node *n, Task *) { n->minInstances = n->maxInstances = 0x7ffffffe; }},
        {"a negative task count", [](Node *, Task *t) { t->num_tasks = -3; }},
        {"a minimum above the maximum", [](Node *n, Task *) { n->minInstances = 5; }},
        {"tasks near the largest int", [](Node *, Task *t) { t->num_tasks = 0x7fffffff; }},
    };
    int n = 30;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Job *j = makeJob("m2", n, {{Step::STATE_IDLE}});
        UiLink<Step> *sc = nullptr;
        Step *st = j->getFirstStep(sc);
        UiLink<Node> *nc = nullptr;
        Node *node = st->nodes->first(nc);
        UiLink<Task> *tc = nullptr;
        r.garble(node, node->getFirstTask(tc));
        EXPECT_EQ(jobNew({j}), 1);
        EXPECT_TRUE(waitLog(string::format("Job m2.%d from m2 refused: step m2.%d.0 asks for", n, n).c_str()))
            << log();
        EXPECT_EQ(countOf(log(), string::format("Step m2.%d.0 filed", n).c_str()), 0);
        n++;
    }
    EXPECT_EQ(jobNew({makeJob("m2", n, {{Step::STATE_IDLE}})}), 1);
    EXPECT_TRUE(waitLog(string::format("Step m2.%d.0 filed", n).c_str())) << log();
    EXPECT_TRUE(running());
}

TEST_F(NegotiatorTest, RestartTakesResentStepsAndTheirKeysAndTerminatesUnconfirmed) {
    StepSpec held{Step::STATE_IDLE, Step::USER_HOLD};
    held.job_key = 77;
    StepSpec run{Step::STATE_RUNNING};
    run.job_key = 77;  // a key two steps carry
    schedd->hold(onItsHost(makeJob("m2", 11, {held, run})));
    schedd->hold(makeJob("m2", 12, {{Step::STATE_IDLE}}));
    start();
    resetAndSync();
    ASSERT_TRUE(waitLog("Step m2.12.0 filed"));
    EXPECT_EQ(stop(), 0);
    // After a restart the daemon sends them again; the keys are recorded again.
    start();
    resetAndSync(2);
    ASSERT_TRUE(waitLog("Step m2.12.0 filed", 2));
    std::string l = log();
    EXPECT_GE(countOf(l, "Step m2.11.0 filed Hold (hold)"), 2);
    EXPECT_GE(countOf(l, "Step m2.11.1 filed Running (running)"), 2);
    EXPECT_GE(countOf(l, "Job key 77 is assigned to more than one step."), 2);
    // A later send-all without job 12: its step was not confirmed and is terminated.
    schedd->forget();
    schedd->hold(onItsHost(makeJob("m2", 11, {held, run})));
    resetAndSync(3);
    EXPECT_TRUE(waitLog("Step m2.12.0 is no longer known to the schedd on m2; it is terminated.")) << log();
    EXPECT_EQ(countOf(log(), "Step m2.11.0 is no longer known"), 0);
}

TEST_F(NegotiatorTest, BrokenSendAllIsRetriedAndShutdownSetsStepsAside) {
    schedd->hold(makeJob("m2", 13, {{Step::STATE_IDLE}}));
    schedd->hold(makeJob("m2", 14, {{Step::STATE_IDLE}}));
    schedd->breakSendAll(true);
    start();
    schedd->reset(cm_addr, cm_port);
    ASSERT_TRUE(schedd->peer().waitFor(25, 1)) << log();
    EXPECT_TRUE(waitLog("Cannot receive Job from schedd"));
    schedd->breakSendAll(false);
    ASSERT_TRUE(schedd->peer().waitFor(118)) << log();
    EXPECT_TRUE(waitLog("Step m2.14.0 filed Idle (idle)"));
    schedd->shutdown(cm_addr, cm_port);
    EXPECT_TRUE(waitLog("Moving step m2.13.0 because schedd is down."));
    EXPECT_TRUE(running());
}

// The machine report of a job queue daemon, as a block (19) or on the connection itself (23), each
// applied alike.
class ScheddInfoReports : public NegotiatorTest, public ::testing::WithParamInterface<int> {};

TEST_P(ScheddInfoReports, ReportsDownAndUp) {
    const int number = GetParam();
    start();
    resetAndSync();
    EXPECT_EQ(jobNew({makeJob("m2", 15, {{Step::STATE_IDLE}})}), 1);
    ASSERT_TRUE(waitLog("Step m2.15.0 filed Idle (idle)"));
    // A report of a down daemon while it is thought up sets its steps aside.
    schedd->scheddInfo(7, cm_addr, cm_port, nullptr, number);
    EXPECT_TRUE(waitLog("Schedd on machine m2 is down")) << log();
    EXPECT_TRUE(waitLog("Moving step m2.15.0 because schedd is down."));
    // An available one while it is thought down resets it: a new send-all, which brings the step back.
    schedd->hold(makeJob("m2", 15, {{Step::STATE_IDLE}}));
    schedd->scheddInfo(0, cm_addr, cm_port, nullptr, number);
    ASSERT_TRUE(schedd->peer().waitFor(118, 2)) << log();
    EXPECT_TRUE(waitLog("Moving step m2.15.0 to queued queue."));
    EXPECT_EQ(log().find("not handled by this daemon"), std::string::npos) << log();
    EXPECT_TRUE(running());
}

INSTANTIATE_TEST_SUITE_P(Numbers, ScheddInfoReports, ::testing::Values(19, 23),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return "tx" + std::to_string(i.param);
                         });

TEST_F(NegotiatorTest, StepDumpFollowsNoLinkAndIsPrivate) {
    std::string dump = tmp / "CM.ZvStep";
    std::string target = tmp / "elsewhere";
    std::ofstream(target) << "keep\n";
    ASSERT_EQ(symlink(target.c_str(), dump.c_str()), 0);
    start("print_btree_info = true\n");
    EXPECT_TRUE(eventually([&] {
        return (log() + readFile(tmp / "stderr")).find("Cannot open " + dump + " for the step dump") !=
               std::string::npos;
    })) << readFile(tmp / "stderr");
    EXPECT_EQ(readFile(target), "keep\n");
    unlink(dump.c_str());
    resetAndSync();
    EXPECT_EQ(jobNew({makeJob("m2", 16, {{Step::STATE_IDLE}})}), 1);
    ASSERT_TRUE(waitLog("Step m2.16.0 filed"));
    kill(pid, SIGHUP);
    ASSERT_TRUE(
        eventually([&] { return readFile(dump).find("Step m2.16.0 state Idle") != std::string::npos; }));
    EXPECT_EQ(readFile(dump).substr(0, 2), "\n\n");
    struct stat st;
    ASSERT_EQ(lstat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Under backfill every step needs a hard wall-clock limit: one without gets 2544-851 and Not Run.
TEST_F(NegotiatorTest, BackfillStartsAndRefusesAStepWithoutWallClockLimit) {
    start("SCHEDULER_TYPE = BACKFILL\n");
    resetAndSync();
    StepSpec limited{Step::STATE_IDLE};
    limited.wall_clock = 600;
    EXPECT_EQ(jobNew({makeJob("m2", 40, {{Step::STATE_IDLE}, limited})}), 1);
    ASSERT_TRUE(schedd->peer().waitFor(65)) << log();
    ASSERT_TRUE(waitLog("Step m2.40.1 filed"));
    auto nr = notRun();
    ASSERT_EQ(nr.size(), 1u);
    EXPECT_EQ(nr[0].strings[0], "m2.40.0");
    EXPECT_NE(nr[0].strings[1].find("2544-851 Wall_clock_limit not specified"), std::string::npos)
        << nr[0].strings[1];
    EXPECT_NE(log().find("Step m2.40.1 filed Idle (idle)"), std::string::npos) << log();
    EXPECT_EQ(stop(), 0);
}

// A backfill negotiator takes jobs of a job queue daemon older than protocol 90 as unpreemptable
// and tells the administrators once per machine.
TEST_F(NegotiatorTest, BackfillMarksABacklevelScheddsStepsUnpreemptableAndMailsOnce) {
    std::string box = tmp / "box";
    std::string sink = mailSink(box);
    administrator = "root";
    schedd->peer().setProtocolVersion(89);
    start("SCHEDULER_TYPE = BACKFILL\nMAIL_PROGRAM = " + sink + "\n");
    resetAndSync();
    StepSpec limited{Step::STATE_IDLE};
    limited.wall_clock = 600;
    EXPECT_EQ(jobNew({makeJob("m2", 41, {limited})}), 1);
    EXPECT_EQ(jobNew({makeJob("m2", 42, {limited})}), 1);
    ASSERT_TRUE(waitLog("Step m2.42.0 filed")) << log();
    std::string l = log();
    EXPECT_EQ(
        countOf(l,
                "2544-880 Jobs have been received from machine m2 which is using a backlevel protocol (89)"),
        2)
        << l;
    int mails = 0;
    std::string text;
    for (int i = 0; i < 200 && mails == 0; i++) {
        mails = 0;
        for (auto &e : std::filesystem::directory_iterator(box)) {
            mails++;
            text = readFile(e.path());
        }
        if (!mails) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(mails, 1);
    EXPECT_NE(text.find("2544-880"), std::string::npos) << text;
    EXPECT_EQ(stop(), 0);
}

namespace {
// A user command record (the daemon information's data mask) from the stand-in's machine; the
// negotiator's one-integer answer.
int userRequest(const std::function<void(OutboundTransAction *)> &send, int number, int mask) {
    Event done;
    auto *o = new StandInOrder(
        number,
        [number, mask](ZvStream &s) {
            CmdParms *p = CmdParms::allocate();
            p->data_mask = mask;
            s.setRouteFlag(NetStream::makeRouteFlag(1, 3, number));
            bool ok = Element::route_encode(s, p);
            zv_release_element(p);
            return ok;
        },
        true);
    o->watch(&done);
    send(o);
    return done.wait();
}
}  // namespace

// The daemon information is an administrator's: the analysis, the collection, the steps and the
// inventory go to the log, with no mismatch; anyone else and another data type are refused.
TEST_F(NegotiatorTest, BackfillDaemonInfoIsWrittenForAnAdministratorOnly) {
    struct Case {
        const char *config;
        int mask;
        int answer;
        const char *logged;
    } cases[] = {
        {"ZELVA_ADMIN = root\n", 0x80, 0, "BF PR: inventory, START"},
        {"ZELVA_ADMIN = root\n", 0x1, -1, "DAEMON_INFO: Request for unknown data type."},
        {"", 0x80, -7, "has no permissions to ask for daemon info"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.logged);
        size_t before = log().size();  // one log for every start
        start(std::string("SCHEDULER_TYPE = BACKFILL\n") + k.config);
        resetAndSync();
        StepSpec limited{Step::STATE_IDLE};
        limited.wall_clock = 600;
        EXPECT_EQ(jobNew({makeJob("m2", 43, {limited})}), 1);
        ASSERT_TRUE(waitLog("Step m2.43.0 filed")) << log();
        EXPECT_EQ(userRequest([this](OutboundTransAction *o) { sendFromSchedd(o); }, 82, k.mask), k.answer)
            << log();
        EXPECT_TRUE(waitLog(k.logged)) << log();
        std::string l = log().substr(before);
        EXPECT_EQ(l.find("ERROR!!!"), std::string::npos) << l;
        if (k.answer == 0) {
            EXPECT_NE(l.find("BF PR: Analysis for machine n1:"), std::string::npos) << l;
            EXPECT_NE(l.find("BF PR:   - m2.43.0(r) Idle"), std::string::npos) << l;
        } else {
            EXPECT_EQ(l.find("BF PR: inventory, START"), std::string::npos);
        }
        EXPECT_EQ(stop(), 0);
    }
}

// An immediate step the cycle does not place is refused with 2544-870 and ends Not Run.
TEST_F(NegotiatorTest, BackfillRefusesAnImmediateStepItCannotPlace) {
    administrator = "root";
    start("SCHEDULER_TYPE = BACKFILL\n");
    resetAndSync();
    StepSpec now{Step::STATE_IDLE, Step::IMMEDIATE};
    now.wall_clock = 600;
    now.nodes = 3;  // more than the one execute machine
    EXPECT_EQ(jobNew({makeJob("m2", 44, {now})}), 1);
    ASSERT_TRUE(waitLog("Added Step m2.44.0 to immediate_steps_list")) << log();
    EXPECT_EQ(userRequest([this](OutboundTransAction *o) { sendFromSchedd(o); }, 134, 0), 0) << log();
    ASSERT_TRUE(schedd->peer().waitFor(65)) << log();
    auto nr = notRun();
    ASSERT_EQ(nr.size(), 1u);
    EXPECT_EQ(nr[0].strings[0], "m2.44.0");
    EXPECT_NE(
        nr[0].strings[1].find("2544-870 Step m2.44.0 was not considered to be run in this scheduling cycle"),
        std::string::npos)
        << nr[0].strings[1];
    EXPECT_TRUE(waitLog("m2.44.0 state change Idle(old)->Idle(cur)->Not Run(new)")) << log();
    EXPECT_EQ(stop(), 0);
}

// A cycle that considers a waiting step names it in its lines and leaves the program running.
TEST_F(NegotiatorTest, BackfillCycleConsidersAWaitingStep) {
    administrator = "root";
    writeProgramConfig("cm1 m2 n1", "D_FULLDEBUG D_NEGOTIATE", "SCHEDULER_TYPE = BACKFILL\n");
    launch();
    resetAndSync();
    StepSpec limited{Step::STATE_IDLE};
    limited.wall_clock = 600;
    EXPECT_EQ(jobNew({makeJob("m2", 45, {limited})}), 1);
    ASSERT_TRUE(waitLog("Step m2.45.0 filed")) << log();
    EXPECT_EQ(userRequest([this](OutboundTransAction *o) { sendFromSchedd(o); }, 134, 0), 0) << log();
    EXPECT_TRUE(waitLog("BF PR: do_dispatching considering m2.45.0")) << log();
    EXPECT_TRUE(waitLog("Do_hard_dispatching_time")) << log();
    EXPECT_TRUE(running());
    EXPECT_EQ(stop(), 0);
}

// The scheduler is built once per process: a re-read that names another one is told in the log
// and waits for the restart, which then builds it.
TEST_F(NegotiatorTest, SchedulerSwitchIsToldAtTheRereadAndAppliedAtTheRestart) {
    start();
    EXPECT_TRUE(waitLog("The Hold_and_Defer scheduler will be used.")) << log();
    std::ofstream(tmp / "Zelva_config", std::ios::app) << "SCHEDULER_TYPE = BACKFILL\n";
    kill(pid, SIGHUP);
    EXPECT_TRUE(
        waitLog("SCHEDULER_TYPE now names the BACKFILL scheduler; the change takes effect when the "
                "negotiator restarts. The ZV_DEFAULT scheduler stays in use."))
        << log();
    EXPECT_EQ(stop(), 0);
    launch();
    EXPECT_TRUE(waitLog("The BACKFILL scheduler will be used")) << log();
    int rereads = countOf(log(), "Min_CM_cycle_delay");
    int told = countOf(log(), "SCHEDULER_TYPE now names");
    kill(pid, SIGHUP);
    EXPECT_TRUE(waitLog("Min_CM_cycle_delay", rereads + 1)) << log();
    EXPECT_EQ(countOf(log(), "SCHEDULER_TYPE now names"), told) << log();
    EXPECT_EQ(stop(), 0);
}
