// The step modification (35) against the in-process negotiator on the driven clock: the frame's
// refusals, the rules' changes to the negotiator's step, and what is forwarded to the step's job
// queue daemon.
#include <string>
#include <vector>

#include "CmInProcess.h"
#include "config/Stanza.h"
#include "machine/WallClockQueue.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/request/ZvModifyParms.h"
#include "reservation/cmReservation.h"
#include "trans/ModifyJobInboundTransaction.h"
#include "trans/ModifyJobOutboundTransaction.h"

namespace {

using Outcome = ModifyJobInboundTransaction::Outcome;

// Seconds. At -1 a limit counts as unset, and at 0x7fffffff it has no end: arrive() computes an
// end time for values between the two and above zero, and leaves the step's end times alone
// otherwise.
struct Limits {
    long long hard = -1, soft = -1;
};

class ModifyTest : public InProcessTest {
protected:
    // The clock is driven after the base set-up so that the tests can compare end times to the
    // exact second, as in expected_end_time == hard_end + 600.
    void SetUp() override {
        InProcessTest::SetUp();
        ZvClock::drive();
    }
    // A job of ann's numbered n with one step in the state, with the wall-clock limits.
    cmStep *arrive(int n, int state, Limits l = {}) {
        cmJob *j = makeJob(n, {state});
        UiLink<Step> *cur = nullptr;
        Step *s = j->getFirstStep(cur);
        StepVars *sv = static_cast<JobStep *>(s)->stepVars();
        // The limit and its original are set alike because an extension raises both, and the tests
        // check the two separately.
        sv->wallClockLimit = sv->originalWallClockLimit = l.hard;
        sv->wallClockSoftLimit = sv->originalWallClockSoftLimit = l.soft;
        if (state == Step::STATE_HOLD) {
            // A held step arrives idle with its hold mark; the filing holds it.
            s->state_code = Step::STATE_IDLE;
            s->step_flags |= Step::USER_HOLD;
        }
        // Has to precede receive(), so that the running step arrives with its dispatch time
        // already in place.
        if (state == Step::STATE_RUNNING) s->dispatch_time = static_cast<int>(ZvClock::seconds());
        jobs.push_back(n);
        receive(j);
        cmStep *cs = c->findStep(string::format("m2.%d.0", n));
        // A step filed in another state marks the test as failed but is still returned; the caller
        // goes on with it.
        if (cs && cs->state_code != state)
            ADD_FAILURE() << "filed as " << cs->state_code << ", sent " << state;
        if (cs && state == Step::STATE_RUNNING) {
            // Dispatched now: its limits run from here, timed by the negotiator's queues.
            c->lockQueues("test");
            long long now = ZvClock::seconds();
            // With {3600, 3000} the step ends at now + 3600 and reaches its soft limit at now +
            // 3000. Both end times are set before wallclockFile(), which files the step by them,
            // and all of this happens under the queue lock.
            if (l.hard > 0 && l.hard < 0x7fffffffLL) cs->expected_end_time = now + l.hard;
            if (l.soft > 0 && l.soft < 0x7fffffffLL) cs->soft_limit_end_time = now + l.soft;
            c->wallclockFile(cs);
            c->unlockQueues("test");
        }
        return cs;
    }
    // Sends a request with one code and one value for a single step, as an administrator unless
    // told otherwise. Tests of an owner's rights pass "ann" and false.
    Outcome modify(const std::string &step, int code, const std::string &value,
                   const std::string &user = "root", bool admin = true) {
        ZvModifyParms *p = ZvModifyParms::allocate();
        p->addValue(code, string(value.c_str()));
        p->steps.insert(string(step.c_str()));
        Outcome o = ModifyJobInboundTransaction::modify(p, string(user.c_str()), admin);
        if (p) zv_release_element(p);
        return o;
    }
    // The forwarded records, in order.
    std::vector<ZvModifyParms *> forwarded() {
        std::vector<ZvModifyParms *> out;
        // The lock covers the walk through the kept orders, not the use of the result. The records
        // still belong to their transactions, so callers read them and don't release them. The
        // list grows over a test: two accepted requests that change something give a size of 2.
        std::lock_guard<std::mutex> g(keptOrdersLock());
        for (OutboundTransAction *t : keptOrders())
            if (auto *m = dynamic_cast<ModifyJobOutboundTransaction *>(t)) out.push_back(m->record());
        return out;
    }
};

TEST_F(ModifyTest, RequestsThatCannotBeSetUpGetTheEmptyRefusal) {
    cmStep *s = arrive(6701, Step::STATE_IDLE);
    ASSERT_NE(s, nullptr);
    for (int code : {8, -1}) {
        Outcome o = modify(s->id().c_str(), code, "1");
        EXPECT_EQ(o.code, -1) << code;
        EXPECT_TRUE(o.no_entry) << code;
    }
    // This record is built by hand because the helper modify() pairs its code with a value, while
    // this case needs a type whose value list is empty.
    ZvModifyParms *p = ZvModifyParms::allocate();
    p->modify_types.insert(ZvModifyParms::ACCOUNT_NO);
    p->steps.insert(s->id());
    Outcome o = ModifyJobInboundTransaction::modify(p, string("root"), true);
    zv_release_element(p);
    EXPECT_TRUE(o.no_entry) << "an empty value list";
    EXPECT_TRUE(forwarded().empty());
}

// One request and the answer it must get. The name appears in failure messages, and the state is
// the one the step is sent in.
struct RefusalCase {
    const char *name;
    int state;
    int code;
    const char *value;
    const char *user;
    bool admin;
    int expect;
};

class ModifyRefusals : public ModifyTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ModifyRefusals, AreAnsweredWithTheirCodeAndNothingIsForwarded) {
    const RefusalCase &k = GetParam();
    // Static, so that rows run in one process don't share a job number: the seven rows use 6710 to
    // 6716, below the numbers of the later tests.
    static int next = 6710;
    cmStep *s = arrive(next++, k.state, {3600, 3000});
    ASSERT_NE(s, nullptr) << k.name;
    Outcome o = modify(s->id().c_str(), k.code, k.value, k.user, k.admin);
    EXPECT_EQ(o.code, k.expect) << k.name;
    EXPECT_FALSE(o.no_entry) << k.name;
    // For these refusals the text names the step. Other refusals put the class or the owner there,
    // as the class tests below check.
    EXPECT_EQ(std::string(o.text.c_str()), std::string(s->id().c_str())) << k.name;
    EXPECT_TRUE(forwarded().empty()) << k.name;
}

// The codes tell the reasons apart: an owner asking for an administrator's change gets -13, while
// a user who is neither owner nor administrator gets -14. Tests are named by index because the row
// names contain spaces, which GoogleTest doesn't accept in a test name.
INSTANTIATE_TEST_SUITE_P(
    Frame, ModifyRefusals,
    ::testing::Values(
        RefusalCase{"owner asks SYSPRIO", Step::STATE_IDLE, ZvModifyParms::SYSPRIO, "5", "ann", false, -13},
        RefusalCase{"owner asks WCLIMIT", Step::STATE_RUNNING, ZvModifyParms::WCLIMIT_ADD_MIN, "5", "ann",
                    false, -13},
        RefusalCase{"stranger asks ACCOUNT_NO", Step::STATE_IDLE, ZvModifyParms::ACCOUNT_NO, "a", "eve",
                    false, -14},
        RefusalCase{"memory of a running step", Step::STATE_RUNNING, ZvModifyParms::CONSUMABLE_MEMORY, "64",
                    "root", true, -12},
        RefusalCase{"WCLIMIT on Idle", Step::STATE_IDLE, ZvModifyParms::WCLIMIT_ADD_MIN, "5", "root", true,
                    -16},
        RefusalCase{"factor 99 on Hold", Step::STATE_HOLD, ZvModifyParms::EXECUTION_FACTOR, "99", "root",
                    true, -11},
        // A Pending step as a job queue daemon sends it is filed Starting here, which may take a factor.
        RefusalCase{"factor 2 on Preempted", Step::STATE_PREEMPTED, ZvModifyParms::EXECUTION_FACTOR, "2",
                    "root", true, -10}),
    [](const ::testing::TestParamInfo<RefusalCase> &i) { return "case" + std::to_string(i.index); });

// No job arrives in this test, so the answer can take the name from nothing but the request.
TEST_F(ModifyTest, AnUnknownStepIsRefusedWithItsName) {
    Outcome o = modify("m2.6799.0", ZvModifyParms::ACCOUNT_NO, "a");
    EXPECT_EQ(o.code, -15);
    EXPECT_EQ(std::string(o.text.c_str()), "m2.6799.0");
}

TEST_F(ModifyTest, TenMinutesExtendBothLimitsAndTheirEndTimes) {
    cmStep *s = arrive(6720, Step::STATE_RUNNING, {3600, 3000});
    ASSERT_NE(s, nullptr);
    long long hard_end = s->expected_end_time, soft_end = s->soft_limit_end_time;
    // Makes sure the step has a real end time; without one, the comparison with hard_end + 600
    // would prove nothing.
    ASSERT_LT(hard_end, 0x7fffffffLL);
    Outcome o = modify(s->id().c_str(), ZvModifyParms::WCLIMIT_ADD_MIN, "10");
    EXPECT_EQ(o.code, 0);
    StepVars *sv = s->stepVars();
    // Ten minutes are 600 s: the hard limit goes from 3600 to 4200 and the soft one from 3000 to
    // 3600.
    EXPECT_EQ(sv->wallClockLimit, 4200);
    EXPECT_EQ(sv->originalWallClockLimit, 4200);
    EXPECT_EQ(sv->wallClockSoftLimit, 3600);
    EXPECT_EQ(sv->originalWallClockSoftLimit, 3600);
    EXPECT_EQ(s->expected_end_time, hard_end + 600);
    EXPECT_EQ(s->soft_limit_end_time, soft_end + 600);
    c->lockQueues("test");
    EXPECT_TRUE(c->wallclockHard().holds(s)) << "back in the hard queue under its new end";
    c->unlockQueues("test");
    std::vector<ZvModifyParms *> f = forwarded();
    ASSERT_EQ(f.size(), 1u);
    // Both limits moved, so both addends are present. In APreemptedStepMayBeExtended, where the
    // soft limit is unset, 0x100000 is missing.
    EXPECT_EQ(f[0]->modify_types[0], 3 + 0x10000 + 0x100000);
}

TEST_F(ModifyTest, ExtensionsThatReachNoLimitChangeNothingAndAreNotForwarded) {
    cmStep *s = arrive(6721, Step::STATE_RUNNING, {0x7fffffffLL, 3000});
    ASSERT_NE(s, nullptr);
    // With the hard limit unlimited and the soft one already reached, the request has nothing left
    // to extend. It still succeeds with 0.
    s->soft_limit_reached = 1;
    EXPECT_EQ(modify(s->id().c_str(), ZvModifyParms::WCLIMIT_ADD_MIN, "10").code, 0);
    EXPECT_EQ(s->stepVars()->wallClockSoftLimit, 3000);
    cmStep *t = arrive(6722, Step::STATE_RUNNING, {3600, 3000});
    ASSERT_NE(t, nullptr);
    long long end = t->expected_end_time;
    // A negative extension is answered with 0 too, but it doesn't shorten the limit or move the
    // end time.
    EXPECT_EQ(modify(t->id().c_str(), ZvModifyParms::WCLIMIT_ADD_MIN, "-5").code, 0);
    EXPECT_EQ(t->stepVars()->wallClockLimit, 3600);
    EXPECT_EQ(t->expected_end_time, end);
    EXPECT_TRUE(forwarded().empty());
}

TEST_F(ModifyTest, APreemptedStepMayBeExtended) {
    cmStep *s = arrive(6723, Step::STATE_PREEMPTED, {3600, -1});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(modify(s->id().c_str(), ZvModifyParms::WCLIMIT_ADD_MIN, "1").code, 0);
    EXPECT_EQ(s->stepVars()->wallClockLimit, 3660);
    std::vector<ZvModifyParms *> f = forwarded();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0]->modify_types[0], 3 + 0x10000) << "the soft limit is not set";
}

TEST_F(ModifyTest, AFixedSystemPriorityOutlastsAClassChange) {
    // The class needs a stanza before the step can move to it, or the change would be refused with
    // UNKNOWN_CLASS.
    ASSERT_NE(ZvConfig::add_stanza(string("other"), STANZA_CLASS), nullptr);
    cmStep *s = arrive(6730, Step::STATE_IDLE);
    ASSERT_NE(s, nullptr);
    // Sent as root, since an owner who asks for SYSPRIO is refused with -13. The class change
    // below comes from the owner.
    EXPECT_EQ(modify(s->id().c_str(), ZvModifyParms::SYSPRIO, "-42").code, 0);
    EXPECT_EQ(s->q_sysprio, -42);
    EXPECT_TRUE(s->step_flags & Step::SYSPRIO_FIXED);
    EXPECT_EQ(modify(s->id().c_str(), ZvModifyParms::JOB_CLASS, "other", "ann", false).code, 0);
    EXPECT_EQ(std::string(s->stepVars()->class_name.c_str()), "other");
    EXPECT_EQ(s->q_sysprio, -42);
    EXPECT_EQ(c->queueOf(s), "idle");
    EXPECT_EQ(forwarded().size(), 2u);
    EXPECT_EQ(modify(s->id().c_str(), ZvModifyParms::ACCOUNT_NO, "acct7", "ann", false).code, 0);
    EXPECT_EQ(std::string(s->stepVars()->account.c_str()), "acct7");
}

// A class with no stanza of its own is refused by its name; the step keeps its class and its job
// queue daemon hears nothing.
TEST_F(ModifyTest, AClassTheConfigurationDoesNotDefineIsRefused) {
    cmStep *s = arrive(6732, Step::STATE_IDLE);
    ASSERT_NE(s, nullptr);
    std::string before = s->stepVars()->class_name.c_str();
    for (const char *bad : {"nosuchclass", "default", "small;touch x"}) {
        SCOPED_TRACE(bad);
        Outcome o = modify(s->id().c_str(), ZvModifyParms::JOB_CLASS, bad, "ann", false);
        EXPECT_EQ(o.code, ZvModifyParms::UNKNOWN_CLASS);
        // Here the text carries the refused class, not the step's name.
        EXPECT_EQ(std::string(o.text.c_str()), bad);
        EXPECT_EQ(std::string(s->stepVars()->class_name.c_str()), before);
    }
    EXPECT_TRUE(forwarded().empty());
}

TEST_F(ModifyTest, AClassThatAdmitsNeitherUserNorGroupNamesTheOwner) {
    Stanza *closed = ZvConfig::add_stanza(string("closedclass"), STANZA_CLASS);
    ASSERT_NE(closed, nullptr);
    // Both lists are filled with names other than the owner's, so that neither the user nor the
    // group can admit ann.
    closed->set("include_users", "somebody", 0);
    closed->set("include_groups", "somegroup", 0);
    cmStep *s = arrive(6731, Step::STATE_IDLE);
    ASSERT_NE(s, nullptr);
    Outcome o = modify(s->id().c_str(), ZvModifyParms::JOB_CLASS, "closedclass", "ann", false);
    EXPECT_EQ(o.code, -17);
    EXPECT_EQ(std::string(o.text.c_str()), "ann");
    EXPECT_NE(std::string(s->stepVars()->class_name.c_str()), "closedclass");
}

TEST_F(ModifyTest, AFactorForAHeldStepIsStoredAndForwarded) {
    cmStep *s = arrive(6740, Step::STATE_HOLD);
    ASSERT_NE(s, nullptr);
    // A held step takes the factor 2, while 99 in the same state is refused with -11 in the table
    // above.
    EXPECT_EQ(modify(s->id().c_str(), ZvModifyParms::EXECUTION_FACTOR, "2").code, 0);
    EXPECT_EQ(s->execution_factor, 2);
    EXPECT_EQ(forwarded().size(), 1u);
    EXPECT_EQ(modify(s->id().c_str(), ZvModifyParms::PREEMPTABLE, "0").code, 0);
    EXPECT_EQ(s->preemptable, 0);
}

TEST_F(ModifyTest, ConsumablesOfEveryTaskAreSet) {
    cmStep *s = arrive(6750, Step::STATE_IDLE);
    ASSERT_NE(s, nullptr);
    // The value is larger than 32 bits can hold, so a narrowing anywhere on its way to the tasks
    // would show in the comparison below.
    EXPECT_EQ(modify(s->id().c_str(), ZvModifyParms::CONSUMABLE_MEMORY, "5000000000", "ann", false).code, 0);
    UiLink<Node> *nc = nullptr;
    int tasks = 0;
    for (Node *n = s->nodes->first(nc); n; n = s->nodes->next(nc)) {
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->tasks->first(tc); t; t = n->tasks->next(tc)) {
            EXPECT_EQ(t->resourceReq("consumablememory"), 5000000000LL);
            tasks++;
        }
    }
    EXPECT_EQ(s->recreate_step_vector, 1);
    (void)tasks;
}

TEST_F(ModifyTest, AReservationAheadRefusesALongerLimitAndAnUnpreemptableStep) {
    cmStep *s = arrive(6760, Step::STATE_RUNNING, {3600, -1});
    ASSERT_NE(s, nullptr);
    ASSERT_FALSE(s->run_mach.empty());
    cmMachine *m = s->run_mach[0];
    long long now = ZvClock::seconds();
    // A cycle planning a top dog on another thread has the planners' clock at a later point
    // meanwhile: the modify judges at the process clock all the same.
    c->lockQueues("test");
    ResourceAmountTime::reset(static_cast<int>(now));
    // The planners' time is put far beyond both reservations, the later of which ends at now +
    // 4000. A check made from that point would look past them and miss the conflicts expected
    // below.
    ResourceAmountTime::setTimeAt(1, static_cast<int>(now + 100000));
    ResourceAmountTime::currentVirtualSpace = 1;
    c->unlockQueues("test");
    // A reservation that begins 300 s after the step's end: ten more minutes run into it.
    cmReservation *later = new cmReservation();
    later->reservation_id = "m2.961.r";
    later->setReservationStartTime(static_cast<int>(now + 3900), 0);
    later->duration = 100;
    // The test holds its own reference, so the pointer stays valid after removeReservation() until
    // rel_ref() at the end.
    later->get_ref("test");
    m->addReservation(later);
    // The step would end at now + 4200, past the reservation's start at now + 3900. Four minutes,
    // asked next, end it at now + 3840, which leaves 60 s.
    Outcome o = modify(s->id().c_str(), ZvModifyParms::WCLIMIT_ADD_MIN, "10");
    EXPECT_EQ(o.code, -19);
    EXPECT_EQ(s->stepVars()->wallClockLimit, 3600) << "nothing changed";
    EXPECT_EQ(modify(s->id().c_str(), ZvModifyParms::WCLIMIT_ADD_MIN, "4").code, 0)
        << "four minutes still fit";
    // A preemptable step that runs into a reservation stays preemptable.
    s->preemptable = 1;
    EXPECT_EQ(modify(s->id().c_str(), ZvModifyParms::PREEMPTABLE, "0").code, 0) << "the step ends before it";
    // The accepted request has just cleared the mark, so it is set again to give the next refusal
    // something to preserve.
    s->preemptable = 1;
    cmReservation *now_r = new cmReservation();
    now_r->reservation_id = "m2.962.r";
    // This reservation starts at now + 1000, well inside the step's run until now + 3840, so the
    // same request that passed a moment ago is now refused.
    now_r->setReservationStartTime(static_cast<int>(now + 1000), 0);
    now_r->duration = 100;
    now_r->get_ref("test");
    m->addReservation(now_r);
    EXPECT_EQ(modify(s->id().c_str(), ZvModifyParms::PREEMPTABLE, "0").code, -21);
    EXPECT_EQ(s->preemptable, 1);
    m->removeReservation(later);
    m->removeReservation(now_r);
    later->rel_ref("test");
    now_r->rel_ref("test");
    EXPECT_EQ(forwarded().size(), 2u) << "the four minutes and the first PREEMPTABLE";
    c->lockQueues("test");
    // The planners' clock is static and would carry its shifted time into later tests of the same
    // process.
    ResourceAmountTime::reset(ResourceAmountTime::NO_TIME);
    c->unlockQueues("test");
}

}  // namespace
