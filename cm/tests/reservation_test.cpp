// Advance reservations in process on the driven clock: a machine's overlap and availability
// tests, and a reservation made, set up, started, ended and removed with every count back at 0
// and the machines' active and next values at each state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "CmInProcess.h"
#include "DrivenClock.h"
#include "FileText.h"
#include "GroupRec.h"
#include "SerialNode.h"
#include "TempDir.h"
#include "TestLog.h"
#include "UserRec.h"
#include "config/ZvCluster.h"
#include "config/ZvMachineConfig.h"
#include "mail/Mailer.h"
#include "model/core/ContextLockGuard.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "reservation/ReservationQueues.h"
#include "reservation/cmReservation.h"
#include "sched/Hard.h"
#include "sched/JobStartPreemptCollection.h"
#include "stream/NetRecordStream.h"
#include "stream/ZvStream.h"
#include "trans/ReservationCommands.h"

namespace {

const long long kNow = 1900000000LL;

cmMachine *mach(const char *name) { return dynamic_cast<cmMachine *>(Machine::get_machine(name)); }

cmReservation *reservationOn(cmMachine *m, int begin, int duration, const char *id, int state = 0) {
    cmReservation *r = new cmReservation();
    r->reservation_id = id;
    r->setReservationStartTime(begin, 0);
    r->duration = duration;
    r->reservation_state_code = state;
    r->get_ref("test");
    m->addReservation(r);
    return r;
}

}  // namespace

class ReservationInProcess : public InProcessTest {
protected:
    void SetUp() override {
        InProcessTest::SetUp();
        ZvClock::drive(kNow * 1000000LL);
        ZvCluster *cl = ZvConfig::this_cluster;
        saved_setup = cl->reservation_setup_time;
        saved_sched = cl->scheduler_type;
        cl->scheduler_type = BACKFILL;
    }
    void TearDown() override {
        ZvCluster *cl = ZvConfig::this_cluster;
        cl->reservation_setup_time = saved_setup;
        cl->scheduler_type = saved_sched;
        InProcessTest::TearDown();
    }
    cmMachine *onServerPath(const char *name) {
        cmMachine *m = mach(name);
        ServerPath &sp = c->serverPath();
        sp.writeLock("test");
        sp.insert(m);
        sp.unlock("test");
        return m;
    }
    int saved_setup = 0, saved_sched = 0;
};

TEST_F(ReservationInProcess, OverlapOfPeriodsOnOneMachine) {
    cmMachine *m = mach("m7");
    cmReservation *a = reservationOn(m, 1000, 100, "m2.901.r");  // [1000, 1100)
    cmReservation *b = reservationOn(m, 2000, 100, "m2.902.r");  // [2000, 2100)
    struct Row {
        long long begin, end;
        cmReservation *except, *want;
    } rows[] = {
        {900, 1000, nullptr, nullptr},   // touches the start: no overlap
        {1100, 1200, nullptr, nullptr},  // touches the end
        {1099, 1200, nullptr, a},
        {900, 2001, nullptr, a},
        {900, 2001, a, b},  // the one being changed is passed over
        {1500, 1600, nullptr, nullptr},
        {2050, 0x7fffffffLL + 10, nullptr, b},  // an end past 32 bits still compares
    };
    for (const Row &r : rows)
        EXPECT_EQ(m->overlapWithReservation(r.begin, r.end, r.except), r.want) << r.begin << " " << r.end;
    // Ordered by start whatever the order they came in; the first WAITING one gives the next setup.
    m->machineLock("test");
    m->resetReservationValues();
    EXPECT_EQ(m->_next_reservation_setup_begin_time, 1000);
    EXPECT_STREQ(m->_active_reservation.c_str(), "");
    m->machineUnlock("test");
    m->addReservation(a);  // again: nothing changes
    EXPECT_EQ(m->reservation_path.size(), 2u);
    for (cmReservation *r : {a, b}) {
        m->removeReservation(r);
        r->rel_ref("test");
    }
    EXPECT_TRUE(m->reservation_path.empty());
}

TEST_F(ReservationInProcess, AvailabilityForANewPeriod) {
    cmMachine *m = mach("m8");
    cmReservation *a = reservationOn(m, 1000, 100, "m2.903.r");
    struct Row {
        const char *what;
        int permitted;
        long long begin, end;
        cmReservation *existing;
        int want;
    } rows[] = {
        {"not permitted", 0, 5000, 6000, nullptr, RES_NOT_PERMITTED},
        {"free", 1, 5000, 6000, nullptr, RES_FREE},
        {"reserved by another", 1, 1050, 1060, nullptr, RES_RESERVED},
        {"the one changed", 1, 1050, 1060, a, RES_FREE},
    };
    for (const Row &r : rows) {
        m->reservation_permitted(r.permitted);
        EXPECT_EQ(m->availableForReservation(r.begin, r.end, r.existing, RES_FREE), r.want) << r.what;
        EXPECT_EQ(m->RESprio, r.want) << r.what;
    }
    m->removeReservation(a);
    a->rel_ref("test");
}

TEST_F(ReservationInProcess, ThroughSetupStartEndAndRemove) {
    ZvConfig::this_cluster->reservation_setup_time = 10;
    cmMachine *m5 = onServerPath("m5");
    cmMachine *m6 = onServerPath("m6");
    for (cmMachine *m : {m5, m6}) m->startd_runs_here(1), m->set_startd_state(string("Idle"));
    ZvStream s(NetRecordStream::growable);
    MakeReservationInboundTransaction *t = new MakeReservationInboundTransaction(s, schedd());
    t->get_ref(nullptr);
    t->start_time = kNow + 60;
    t->duration = 120;
    t->reserve_by = 6;
    t->node_list = {string("m5"), string("m6")};
    t->owner = "ann";
    t->zv_group = "staff";
    t->schedd_host = "m2";
    t->submit_host = "m2";
    t->reservation_id = "m2.950.r";
    c->getUser(string("ann"))->max_reservations = 2;
    c->lockQueues("test");
    ASSERT_EQ(t->checkRequest(), 0);
    ASSERT_EQ(t->checkLimits(), 0);
    ASSERT_EQ(t->selectMachines(), 0);
    t->makeReservation();
    c->unlockQueues("test");
    t->rel_ref(nullptr);

    cmReservation *r = cmReservation::find(string("m2.950.r"));
    ASSERT_NE(r, nullptr);
    UserRec *ann = c->getUser(string("ann"));
    EXPECT_EQ(cmReservation::cur_total_reservations, 1);
    EXPECT_EQ(ann->cur_total_reservations, 1);
    auto values = [&](cmMachine *m) {
        m->machineLock("test");
        std::string v = std::string(m->_active_reservation.c_str()) + "/" +
                        std::to_string(m->_next_reservation_setup_begin_time);
        m->machineUnlock("test");
        return v;
    };
    // The setup queue's thread changes the state under the reservation's lock: read it under it.
    auto state = [&] {
        ContextLockGuard hold(r, ContextLockGuard::READ);
        return r->reservation_state_code;
    };
    const std::string waiting = "/" + std::to_string(kNow + 50);
    EXPECT_EQ(state(), Reservation::WAITING);
    EXPECT_EQ(values(m5), waiting);
    EXPECT_EQ(values(m6), waiting);

    EXPECT_TRUE(advanceUntil([&] { return state() == Reservation::SETUP; }, 60));
    EXPECT_TRUE(advanceUntil([&] { return state() == Reservation::ACTIVE; }, 20));
    EXPECT_EQ(values(m5), "m2.950.r/2147483647");
    EXPECT_EQ(values(m6), "m2.950.r/2147483647");
    EXPECT_TRUE(advanceUntil([&] { return state() == Reservation::COMPLETE; }, 130));
    EXPECT_EQ(values(m5), "/2147483647");
    EXPECT_EQ(cmReservation::cur_total_reservations, 0);
    EXPECT_EQ(ann->cur_total_reservations, 0);
    EXPECT_EQ(c->getGroup(string("staff"))->cur_total_reservations, 0);
    // Made (124), started (124), ended (124, its daemon keeps COMPLETE), and after the
    // remove-completed interval its removal (125).
    int changes = 0;
    for (OutboundTransAction *o : keptOrdersNow()) changes += o->number() == 124;
    EXPECT_EQ(changes, 3);
    // The end files it in the remove queue after it marks it COMPLETE: the clock moves on by
    // seconds until the removal goes, whichever came first. The move waits for the end's filing.
    zvtest::advance_driven(c->remove_completed_interval * 1000LL);
    EXPECT_TRUE(advanceUntil(
        [&] {
            for (OutboundTransAction *o : keptOrdersNow())
                if (o->number() == 125) return true;
            return false;
        },
        5));
    // The final copy went before the removal.
    std::vector<int> numbers;
    for (OutboundTransAction *o : keptOrdersNow()) numbers.push_back(o->number());
    EXPECT_EQ(numbers, (std::vector<int>{124, 124, 124, 125}));
    // The tree keeps it until its job queue daemon acknowledges the removal.
    EXPECT_EQ(cmReservation::count(), 1u);
    // The end queue's timer empties the list under the machine's lock.
    m5->machineLock("test");
    EXPECT_TRUE(m5->reservation_path.empty());
    m5->machineUnlock("test");
    cmReservation::removeFromTree(r);
    r->rel_ref(__PRETTY_FUNCTION__);
}

// Just after the start, a node's report taken in while its machine is still to join the
// serverpath (its update thread waits for the serverpath's lock): a make by count that finds too
// few machines then is not ready, never refused, unless the nodes still to come cannot make the
// count up; once the machine has joined, the make finds it.
TEST_F(ReservationInProcess, AMakeByCountWhileAReportedMachineJoinsTheServerPathIsNotReady) {
    const long long saved_start = c->start_time;
    c->start_time = ZvClock::seconds();
    // The execute nodes are m5 and m6, on the serverpath, and m7, whose report comes; no other
    // machine an earlier case made runs one.
    const unsigned kReportFlags =
        cmMachine::STARTD_SEEN | cmMachine::ON_SERVERPATH | cmMachine::SERVERPATH_CHANGE;
    std::vector<std::pair<cmMachine *, unsigned>> seen;
    std::vector<std::pair<ZvMachineConfig *, int>> runs;
    for (const char *n : {"m5", "m6", "m7"}) {
        cmMachine *m = mach(n);
        // A case that put a configuration of its own in force left these of an older one: they
        // take the one in force again, as a re-read gives it to the machines it lists.
        m->machineLock("test");
        if (!m->isCurrent()) m->init(m->name());
        m->machineUnlock("test");
        ASSERT_TRUE(m->isCurrent()) << n;
        ASSERT_NE(ZvConfig::machine(n), nullptr) << n;
    }
    // Each machine the program knows, with its configuration when it is one of the configuration
    // in force (else none).
    auto machines = [] {
        std::vector<std::pair<cmMachine *, ZvMachineConfig *>> out;
        SimpleVector<ZvMachine *> ms;
        Machine::machineList(ms);
        for (int i = 0; i < ms.size(); i++)
            if (cmMachine *m = dynamic_cast<cmMachine *>(ms[i]))
                out.push_back({m, m->isCurrent() ? ZvConfig::machine(m->name().c_str()) : nullptr});
        return out;
    };
    for (auto [m, mc] : machines()) {
        std::string n = m->name().c_str();
        if (!mc) continue;
        runs.push_back({mc, mc->startd_runs_here});
        bool node = n == "m5" || n == "m6" || n == "m7";
        mc->startd_runs_here = node;
        m->machineLock("test");
        seen.push_back({m, m->cm_flags & kReportFlags});
        // m5 and m6 joined the serverpath long ago; an earlier case's machine may still be joining.
        bool joined = n == "m5" || n == "m6";
        m->set(cmMachine::STARTD_SEEN | cmMachine::ON_SERVERPATH, joined);
        m->set(cmMachine::SERVERPATH_CHANGE, false);
        m->machineUnlock("test");
    }
    onServerPath("m5");
    onServerPath("m6");
    cmMachine *m7 = mach("m7");
    ZvStream s(NetRecordStream::growable);
    int rid = 960;
    // Selects count machines for a period of its own; the code, and whether it is not ready (and
    // for want of which reports).
    std::string which;
    auto make = [&](int count, bool &early) {
        MakeReservationInboundTransaction *t = new MakeReservationInboundTransaction(s, schedd());
        t->get_ref(nullptr);
        t->start_time = kNow + 600 + 200 * rid;
        t->duration = 60;
        t->reserve_by = 4;
        t->number_of_nodes = count;
        t->owner = "ann";
        t->zv_group = "staff";
        t->schedd_host = "m2";
        t->submit_host = "m2";
        t->reservation_id = string::format("m2.%d.r", rid++);
        c->lockQueues("test");
        int rc = t->selectMachines();
        which.clear();
        early = t->notReadyYet(which);
        c->unlockQueues("test");
        t->rel_ref(nullptr);
        return rc;
    };
    ServerPath &sp = c->serverPath();
    // m7's report, taken as the report handler takes it: under the serverpath's read lock.
    sp.readLock("test");
    m7->machineLock("test");
    const int starters = m7->max_starters;
    const string state = m7->startd_state();
    const bool verified = !m7->has(cmMachine::NOT_VERIFIED), heard = m7->has(cmMachine::HEARD_FROM);
    const int reported = m7->last_report_time();
    m7->max_starters = 1;
    m7->set_startd_state(string("Idle"));
    m7->last_report_time(static_cast<int>(ZvClock::seconds()));
    m7->set(cmMachine::STARTD_UP | cmMachine::STARTD_SEEN | cmMachine::HEARD_FROM, true);
    m7->set(cmMachine::NOT_VERIFIED, false);  // its initiators accounted for
    m7->update_serverpath();
    EXPECT_TRUE(m7->has(cmMachine::SERVERPATH_CHANGE)) << "m7 not joining";
    m7->machineUnlock("test");
    bool early = false;
    EXPECT_EQ(make(3, early), -13);
    EXPECT_TRUE(early) << "three asked for, two found and m7 still joining";
    EXPECT_EQ(make(4, early), -13);
    // The machines as the count sees them, for a failure.
    auto census = [&] {
        std::string out;
        for (auto [m, mc] : machines())
            out += string::format(" %s(current %d node %d flags %x)", m->name().c_str(),
                                  m->isCurrent() ? 1 : 0, mc ? mc->startd_runs_here : -1, m->cm_flags.load())
                       .c_str();
        return out;
    };
    EXPECT_FALSE(early) << "four asked for: m7 cannot make them up; pending: " << which << census();
    sp.unlock("test");
    EXPECT_TRUE(zvtest::eventually([&] {
        m7->machineLock("test");
        bool on = m7->onServerPath();
        m7->machineUnlock("test");
        return on;
    }));
    EXPECT_EQ(make(3, early), 0);
    EXPECT_EQ(make(4, early), -13);
    EXPECT_FALSE(early) << which;

    sp.writeLock("test");
    sp.remove(m7);
    sp.unlock("test");
    m7->machineLock("test");
    m7->set(cmMachine::ON_SERVERPATH | cmMachine::STARTD_UP | cmMachine::SERVERPATH_CHANGE, false);
    m7->set(cmMachine::NOT_VERIFIED, !verified);
    m7->set(cmMachine::HEARD_FROM, heard);
    m7->last_report_time(reported);
    m7->max_starters = starters;
    m7->set_startd_state(state);
    m7->machineUnlock("test");
    for (auto &e : seen) {
        e.first->machineLock("test");
        e.first->set(kReportFlags, false);
        e.first->set(e.second, true);
        e.first->machineUnlock("test");
    }
    for (auto &e : runs) e.first->startd_runs_here = e.second;
    c->start_time = saved_start;
}

TEST_F(ReservationInProcess, SetupMailNamesTheUnavailableMachinesInOrder) {
    zvtest::TempDir tmp("zv-resmail");
    std::string box = tmp / "mail";
    std::string prog = tmp / "mailer";
    std::ofstream(prog) << "#!/bin/sh\ncat >> " << box << "\n";
    chmod(prog.c_str(), 0755);
    Mailer::setProgram(prog.c_str());
    cmMachine *m4 = mach("m4"), *m5 = mach("m5"), *m6 = mach("m6");
    for (cmMachine *m : {m4, m5, m6}) m->startd_runs_here(1), m->set_startd_state(string("Idle"));
    m5->set_startd_state(string("Down"));
    cmJob *j = makeJob(960, {Step::STATE_IDLE});
    jobs.push_back(960);
    receive(j);
    cmStep *s = c->findStep(string("m2.960.0"));
    ASSERT_NE(s, nullptr);
    s->preemptable = 0;
    c->lockQueues("test");
    m6->running_steps.insert(s);
    c->unlockQueues("test");

    cmReservation *r = new cmReservation();
    r->get_ref("test");
    r->reservation_id = "m2.961.r";
    r->owner = "ann";
    r->start_time = static_cast<int>(kNow + 100);
    for (const char *h : {"m4", "nohost", "m5", "m6"}) r->reserved_nodes.insert(string(h));
    c->lockQueues("test");
    r->setReservationStatus(Reservation::SETUP);
    m6->running_steps.erase(s);
    c->unlockQueues("test");
    Mailer::setProgram(nullptr);
    std::string mail = zvtest::read_file(box);
    size_t a = mail.find("   nohost:\t2544-802"), b = mail.find("   m5:\t2544-803"),
           d = mail.find("   m6:\t2544-804");
    EXPECT_NE(a, std::string::npos) << mail;
    EXPECT_NE(b, std::string::npos) << mail;
    EXPECT_NE(d, std::string::npos) << mail;
    EXPECT_TRUE(a < b && b < d) << mail;
    EXPECT_EQ(mail.find("   m4:"), std::string::npos) << mail;
    EXPECT_NE(mail.find("2544-800 Action Required for Reservation m2.961.r"), std::string::npos) << mail;
    r->rel_ref("test");
}

// At setup, with the switch on, the steps running on a reserved machine are preempted by the
// configured method when they may be: preemptable, bound to no reservation, and (for suspend)
// suspendable; a step the collection is about to start there leaves it.
TEST_F(ReservationInProcess, SetupPreemptsTheStepsInTheWay) {
    Mailer::setProgram("/bin/true");
    ZvCluster *cl = ZvConfig::this_cluster;
    int saved_on = cl->reservation_setup_preemption, saved_method = cl->reservation_setup_preemption_method;
    cmMachine *m5 = mach("m5"), *m6 = mach("m6");
    for (cmMachine *m : {m5, m6}) m->startd_runs_here(1), m->set_startd_state(string("Idle"));
    // A step of its own job in state, with one node; then a running one on machine on.
    int n = 980;
    auto received = [&](int state) {
        cmJob *j = makeJob(++n, {state});
        jobs.push_back(n);
        UiLink<Step> *cur = nullptr;
        j->getFirstStep(cur)->nodes->append(zvtest::serial_node());
        receive(j);
        return c->findStep(string::format("m2.%d.0", n));
    };
    auto runningOn = [&](cmMachine *on, int preemptable, int suspendable) {
        cmStep *s = received(Step::STATE_RUNNING);
        c->lockQueues("test");
        UiLink<Node> *nc = nullptr;
        s->getFirstNode(nc)->addMachine(on)->count = 1;
        s->preemptable = preemptable;
        s->suspendable = suspendable;
        c->unlockQueues("test");
        return s;
    };
    struct Row {
        const char *what;
        int on, method, preemptable, suspendable;
        bool elsewhere;
        int state;  // after setup
    } rows[] = {
        {"the switch off", 0, 0, 1, 1, false, Step::STATE_RUNNING},
        {"suspended", 1, 0, 1, 1, false, Step::STATE_PREEMPT_PENDING},
        {"not suspendable, to be suspended", 1, 0, 1, 0, false, Step::STATE_RUNNING},
        {"not suspendable, vacated", 1, 1, 1, 0, false, Step::STATE_VACATE_PENDING},
        {"not preemptable", 1, 1, 0, 1, false, Step::STATE_RUNNING},
        {"on another machine", 1, 0, 1, 1, true, Step::STATE_RUNNING},
    };
    JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
    // A reservation of m5 through setup (under "Update Queues"), check run meanwhile; then what
    // the preemption left of step s in the collection goes, as with the step's end.
    int k = 0;
    auto setupOfM5 = [&](cmStep *s, const std::function<void()> &check) {
        cmReservation *r = new cmReservation();
        r->get_ref("test");
        r->reservation_id = string::format("m2.%d.r", 970 + k++);
        r->owner = "ann";
        r->start_time = static_cast<int>(kNow + 100);
        r->addMachines(std::vector<cmMachine *>{m5});
        c->lockQueues("test");
        r->setReservationStatus(Reservation::SETUP);
        check();
        col->lock("test");
        auto p = col->findPreemptPendingStep(s);
        if (p != col->preemptPendingSet().end()) col->erasePreemptPending(p);
        col->unlock("test");
        c->unlockQueues("test");
        r->removeAllMachines();
        r->rel_ref("test");
    };
    for (const Row &row : rows) {
        cl->reservation_setup_preemption = row.on;
        cl->reservation_setup_preemption_method = row.method;
        cmStep *s = runningOn(row.elsewhere ? m6 : m5, row.preemptable, row.suspendable);
        setupOfM5(s, [&] {
            EXPECT_EQ(s->state_code, row.state) << row.what << ": " << Step::stateName(s->state_code);
        });
    }

    // A step the collection is to start on m5 once a step on m6 has gone leaves the collection,
    // idle and placed nowhere.
    cl->reservation_setup_preemption = 1;
    cl->reservation_setup_preemption_method = 0;
    cmStep *x = runningOn(m6, 1, 1);
    cmStep *st = received(Step::STATE_IDLE);
    // The backfill scheduler takes it out of its virtual assignment.
    Hard hard;
    Hard *saved_scheduler = col->scheduler;
    col->scheduler = &hard;
    c->lockQueues("test");
    UiLink<Node> *nc = nullptr;
    st->getFirstNode(nc)->addMachine(m5)->count = 1;
    st->preemptable = 1;
    col->lock("test");
    st->contextLock();
    std::vector<cmStep *> direct{x}, indirect;
    col->addStartingCMStep(st, direct, indirect);
    st->contextUnLock();
    col->unlock("test");
    c->unlockQueues("test");
    ASSERT_NE(col->findStartingStep(st), col->startingEnd());
    setupOfM5(x, [&] {
        EXPECT_EQ(col->findStartingStep(st), col->startingEnd());
        EXPECT_EQ(st->state_code, Step::STATE_IDLE);
        EXPECT_FALSE(st->usesMachine(m5));
    });
    col->scheduler = saved_scheduler;

    cl->reservation_setup_preemption = saved_on;
    cl->reservation_setup_preemption_method = saved_method;
    Mailer::setProgram(nullptr);
}
