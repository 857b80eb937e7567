// The negotiator's job control commands through the real program on loopback: real users send
// hold, remove, priority and favour requests over authenticated connections; the job queue daemon
// stand-in records the flags, priority and terminate orders that follow.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "LoopbackBlocks.h"
#include "NegotiatorHarness.h"
#include "TestChild.h"
#include "TestUsers.h"
#include "model/request/JobActionAnswer.h"
#include "model/request/ZvCancelParms.h"
#include "model/request/ZvFavorjobParms.h"
#include "model/request/ZvFavoruserParms.h"
#include "model/request/ZvHoldParms.h"
#include "model/request/ZvMoveJobParms.h"
#include "model/request/ZvPrioParms.h"

namespace {

// A job of the job queue daemon on host m2, its steps idle unless told, owned by user.
Job *makeJob(int n, const std::string &user, std::vector<int> states = {Step::STATE_IDLE},
             unsigned int flags = 0) {
    std::vector<StepSpec> steps;
    for (int st : states) steps.emplace_back(st, flags);
    Job *j = negotiator_harness::makeJob("m2", n, steps, user);
    // A step sent running names its machine: the negotiator discards one that names none.
    UiLink<Step> *cur = nullptr;
    for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur))
        if (s->state_code == Step::STATE_RUNNING) s->host_list.insert(string("m2"));
    return j;
}

}  // namespace

class JobControlTest : public NegotiatorProgramTest {
protected:
    inline static int block = 0;
    inline static ScopedTestUser *owner_u = nullptr, *other_u = nullptr, *admin_u = nullptr;

    static void SetUpTestSuite() {
        NegotiatorProgramTest::SetUpTestSuite();
        if (geteuid() != 0) return;
        if (have_munge) chmod(munged->dir().c_str(), 0711);  // the test users reach the credential socket
        owner_u = new ScopedTestUser("zvjo", "/nonexistent", false);
        other_u = new ScopedTestUser("zvjx", "/nonexistent", false);
        admin_u = new ScopedTestUser("zvja", "/nonexistent", false);
    }
    static void TearDownTestSuite() {
        delete owner_u;
        delete other_u;
        delete admin_u;
        owner_u = other_u = admin_u = nullptr;
        NegotiatorProgramTest::TearDownTestSuite();
    }

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the negotiator's peers are root and real users; run as root";
        if (!have_munge) GTEST_SKIP() << why;
        if (!owner_u->made() || !other_u->made() || !admin_u->made())
            GTEST_SKIP() << "cannot make test users";
        owner = owner_u->name();
        other = other_u->name();
        admin = admin_u->name();
        administrator = admin;
        AuthSettings::setEnabled(true);
        int b = ++block;
        ASSERT_NO_FATAL_FAILURE(oneNodeCluster(zvtest::loopback_block("127.62", b % 16)));
    }
    void TearDown() override {
        stop();
        node.reset();
        schedd.reset();
        master.reset();
    }

    // The execute machine n1 never reports unless a test has it join.
    void start(const std::string &more = "") { startOneNode("D_FULLDEBUG D_QUEUE", more); }
    void stop() {
        if (pid <= 0) return;
        int st = NegotiatorProgramTest::stop();
        EXPECT_EQ(st, 0) << log();
    }
    void jobNew(Job *j) {
        std::string id = j->id().c_str();
        Event done;
        schedd->jobNew({j}, cm_addr, cm_port, &done);
        ASSERT_EQ(done.wait(), 1);
        ASSERT_TRUE(waitLog("Step " + id + ".0 filed")) << log();
    }

    // Sends the record (taken over) as user (empty: root) from the job queue daemon's machine;
    // answers the negotiator's answer or kNoAnswer.
    int send(const std::string &user, int number, CmdParms *p, int timeout = 10) {
        const ScopedTestUser *u = user == owner   ? owner_u
                                  : user == other ? other_u
                                  : user == admin ? admin_u
                                                  : nullptr;
        auto ask = [&] { return requestAnswer(number, p, cm_addr, cm_port, schedd_addr, timeout) + 100; };
        int code = u ? as_user_on_thread(u->user(), ask) : ask();
        zv_release_element(p);
        return code - 100;
    }
    int hold(const std::string &user, int type, Vector<string> jobs, Vector<string> steps = names({}),
             Vector<string> users = names({}), Vector<string> hosts = names({}), int cmd_type = 0) {
        ZvHoldParms *p = ZvHoldParms::allocate();
        p->hold_type = type;
        p->cmd_type = cmd_type;
        p->jobs = jobs;
        p->steps = steps;
        p->users = users;
        p->hosts = hosts;
        return send(user, 40, p);
    }
    int cancel(const std::string &user, Vector<string> jobs, Vector<string> steps = names({}),
               Vector<string> users = names({}), Vector<string> hosts = names({}), int timeout = 10) {
        ZvCancelParms *p = ZvCancelParms::allocate();
        p->jobs = jobs;
        p->steps = steps;
        p->users = users;
        p->hosts = hosts;
        return send(user, 39, p, timeout);
    }
    int prio(const std::string &user, int type, int value, Vector<string> jobs,
             Vector<string> steps = names({})) {
        ZvPrioParms *p = ZvPrioParms::allocate();
        p->prio_type = type;
        p->prio_value = value;
        p->jobs = jobs;
        p->steps = steps;
        return send(user, 38, p, type > 1 ? 2 : 10);
    }
    int favorJob(const std::string &user, int type, Vector<string> jobs) {
        ZvFavorjobParms *p = ZvFavorjobParms::allocate();
        p->favor_type = type;
        p->jobs = jobs;
        return send(user, 42, p);
    }
    int favorUser(const std::string &user, int type, Vector<string> users) {
        ZvFavoruserParms *p = ZvFavoruserParms::allocate();
        p->favor_type = type;
        p->users = users;
        return send(user, 41, p);
    }

    // The records of one order number the stand-in received.
    std::vector<PeerRecord> orders(int number) {
        std::vector<PeerRecord> out;
        for (auto &r : schedd->peer().records())
            if (r.number == number) out.push_back(r);
        return out;
    }
    // The queues the dump after the nth (from 1) line holding marker finds the step in, as
    // "User queued", "Class waiting" and the like, space separated in the dump's order.
    std::string queuesAfter(const std::string &marker, const std::string &step, int nth = 1) {
        std::string l = log();
        size_t p = std::string::npos;
        for (int i = 0; i < nth; i++) {
            p = l.find(marker, p == std::string::npos ? 0 : p + 1);
            if (p == std::string::npos) return "?";
        }
        std::string out, heading;
        size_t a = l.find('\n', p);
        while (a != std::string::npos) {
            size_t b = l.find('\n', a + 1);
            std::string line = l.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
            a = b;
            size_t t = line.find("\t\t");
            if (t == std::string::npos) break;
            std::string text = line.substr(t + 2);
            if (text.rfind("\tFound step ", 0) == 0) {
                if (text.substr(12) == step && !heading.empty()) out += (out.empty() ? "" : " ") + heading;
                continue;
            }
            // "User u class c queued queue": its kind and the queue, without the names.
            std::string kind = text.substr(0, text.find(' '));
            size_t q = text.find(kind == "Class" ? " " : " class ");
            q = text.find(' ', q + (kind == "Class" ? 1 : 7));
            heading = kind + " " + text.substr(q + 1, text.rfind(" queue") - q - 1);
        }
        return out;
    }

    std::string owner, other, admin;
};

TEST_F(JobControlTest, OwnerHoldsAndReleasesAndTheDaemonLearnsTheFlags) {
    start();
    jobNew(makeJob(1, owner));
    EXPECT_EQ(hold(owner, 0, names({"m2.1"})), 0);
    ASSERT_TRUE(schedd->peer().waitFor(4)) << log();
    EXPECT_EQ(orders(4)[0].strings[0], "m2.1.0");
    EXPECT_EQ(orders(4)[0].ints[0] & 0x10, 0x10);
    // Held, it counts against no limit and waits in none of its class's queues.
    EXPECT_EQ(queuesAfter("Queues after hold", "m2.1.0"), "User not queued Group not queued") << log();
    // A second hold changes nothing and sends nothing; the step is as asked, so it is no failure.
    EXPECT_EQ(hold(owner, 0, names({}), names({"m2.1.0"})), 0);
    EXPECT_TRUE(waitLog("Step m2.1.0 already on user hold"));
    EXPECT_EQ(hold(owner, 2, names({"m2.1"})), 0);
    ASSERT_TRUE(schedd->peer().waitFor(4, 2)) << log();
    EXPECT_EQ(orders(4).size(), 2u);
    EXPECT_EQ(orders(4)[1].ints[0] & 0x10, 0);
    EXPECT_EQ(queuesAfter("Queues after hold", "m2.1.0", 2), "User queued Group queued Class waiting")
        << log();
}

TEST_F(JobControlTest, AnotherUsersJobIsLeftAlone) {
    start();
    jobNew(makeJob(2, owner));
    EXPECT_EQ(hold(other, 0, names({"m2.2"})), JOB_ACTION_REFUSED);
    EXPECT_TRUE(waitLog("User " + other + " cannot hold or release step m2.2.0")) << log();
    EXPECT_EQ(cancel(other, names({"m2.2"})), JOB_ACTION_REFUSED);
    EXPECT_TRUE(waitLog("User " + other + " cannot remove step m2.2.0"));
    EXPECT_EQ(prio(other, 0, 50, names({"m2.2"})), JOB_ACTION_REFUSED);
    EXPECT_TRUE(waitLog("User " + other + " cannot change priority of step m2.2.0"));
    // By user list too: the other user's request selects nothing of the owner's.
    EXPECT_EQ(cancel(other, names({}), names({}), names({owner.c_str()})), JOB_ACTION_REFUSED);
    // A name in the record is not who acts: the request is refused whole.
    ZvCancelParms *p = ZvCancelParms::allocate();
    p->user_name = owner.c_str();
    p->jobs = names({"m2.2"});
    EXPECT_EQ(send(other, 39, p), kNoAnswer);
    EXPECT_TRUE(waitLog("Error found processing Remove command."));
    // The owner's own request still works afterwards: nothing was changed by the refused ones.
    EXPECT_EQ(cancel(owner, names({"m2.2"})), 0);
    ASSERT_TRUE(schedd->peer().waitFor(133)) << log();
    EXPECT_EQ(orders(133).size(), 1u);
    EXPECT_TRUE(orders(4).empty());
    EXPECT_TRUE(orders(5).empty());
}

TEST_F(JobControlTest, RemoveTerminatesOnceAndAGoneJobIsNotFound) {
    start();
    jobNew(makeJob(3, owner, {Step::STATE_IDLE, Step::STATE_RUNNING}));
    EXPECT_EQ(cancel(owner, names({}), names({"m2.3.1"})), 0);
    ASSERT_TRUE(schedd->peer().waitFor(133)) << log();
    auto t = orders(133);
    EXPECT_EQ(t[0].strings, (std::vector<std::string>{"m2.3.1", owner}));
    EXPECT_EQ(t[0].ints[0], 0);
    // The order goes under the library's default route codes, as the job queue daemon takes it.
    EXPECT_EQ(t[0].route, 133u);
    EXPECT_TRUE(waitLog("m2.3.1 state change Idle(old)->Running(cur)->Remove Pending(new)")) << log();
    // Again: it is remove pending already, and no second order goes out.
    EXPECT_EQ(cancel(owner, names({}), names({"m2.3.1"})), JOB_ACTION_REFUSED);
    EXPECT_TRUE(waitLog("Step m2.3.1 is completed or removed")) << log();
    // The whole job: only the step still waiting is removed.
    EXPECT_EQ(cancel(owner, names({"m2.3"})), 0);
    ASSERT_TRUE(schedd->peer().waitFor(133, 2)) << log();
    EXPECT_EQ(orders(133)[1].strings[0], "m2.3.0");
    // Both stay remove pending until the job queue daemon reports them removed.
    schedd->stepReport(8, "m2.3.1", 0, cm_addr, cm_port);
    schedd->stepReport(8, "m2.3.0", 0, cm_addr, cm_port);
    // The job has finished by now: a request for it is not found, and the command is told so.
    ASSERT_TRUE(waitLog("Terminating step m2.3.0.")) << log();
    EXPECT_EQ(cancel(owner, names({"m2.3"})), JOB_ACTION_REFUSED);
    EXPECT_TRUE(waitLog("Job m2.3 does not exist"));
    EXPECT_EQ(prio(owner, 0, 10, names({}), names({"m2.3.0"})), JOB_ACTION_REFUSED);
    EXPECT_TRUE(waitLog("Step m2.3.0 does not exist"));
    EXPECT_EQ(orders(133).size(), 2u);
    EXPECT_TRUE(orders(5).empty());
}

// A removal the job queue daemon stored before it was killed, unanswered: the change holds once
// the daemon reports the step removed, or once its list after the restart lacks the step, and the
// command is told it is done.
TEST_F(JobControlTest, ARemovalTheDaemonStoredButDidNotAnswerCountsStored) {
    start();
    // The daemon ends every terminate exchange before its answer.
    schedd->peer().leg(133, "JobTerminate", TestPeer::fields("ssi"),
                       [](ZvStream &, const PeerRecord &, int) { return false; });
    struct Case {
        const char *name;
        int job;
        bool restart;  // else the daemon reports the step removed
    };
    // The restart comes last: the daemon's list then holds no job at all.
    for (const Case &k : {Case{"reported removed", 8, false}, Case{"not listed after a restart", 9, true}}) {
        SCOPED_TRACE(k.name);
        std::string job = "m2." + std::to_string(k.job), step = job + ".0";
        jobNew(makeJob(k.job, owner, {Step::STATE_IDLE}, Step::USER_HOLD));
        int code = kNoAnswer, before = static_cast<int>(orders(133).size());
        std::thread cancelling(
            [&] { code = cancel(owner, names({job.c_str()}), names({}), names({}), names({}), 120); });
        bool sent = schedd->peer().waitFor(133, before + 1);
        if (k.restart) {
            // Restarted: the removed job is in its history, not in the jobs it sends.
            schedd->forget();
            schedd->reset(cm_addr, cm_port);
        } else {
            schedd->stepReport(8, step, 0, cm_addr, cm_port);
        }
        cancelling.join();
        ASSERT_TRUE(sent) << log();
        EXPECT_TRUE(waitLog("Terminating step " + step + ".")) << log();
        EXPECT_EQ(code, 0) << log();
    }
}

// A removal that found its daemon away waits out a back-off (here far past the command's wait);
// the daemon's notice that it is up again sends it at once, and the command is told it is done.
TEST_F(JobControlTest, ARemovalThatFoundTheDaemonAwayGoesWhenItIsBackUp) {
    const int wait = zvtest::scaled_seconds(60);
    start("OUTBOUND_RETRY_BASE = 36000\nOUTBOUND_RETRY_CAP = 36000\nNEGOTIATOR_STORE_WAIT = " +
          std::to_string(wait) + "\n");
    // Exchanges end before their answer (the daemon went) until it is back; then it stores.
    auto back = std::make_shared<std::atomic<bool>>(false);
    schedd->peer().leg(133, "JobTerminate", TestPeer::fields("ssi"),
                       [back](ZvStream &s, const PeerRecord &, int) {
                           if (!*back) return false;
                           int v = 1;
                           s.encode();
                           return s.route(v) && s.endofrecord(true);
                       });
    jobNew(makeJob(30, owner, {Step::STATE_IDLE}, Step::USER_HOLD));
    // Back up, the daemon still holds the job.
    schedd->hold(makeJob(30, owner, {Step::STATE_IDLE}, Step::USER_HOLD));
    int code = kNoAnswer;
    std::thread cancelling(
        [&] { code = cancel(owner, names({"m2.30"}), names({}), names({}), names({}), wait + 60); });
    bool sent = schedd->peer().waitFor(133);
    EXPECT_TRUE(waitLog("failed (attempt 1): the exchange failed")) << log();
    *back = true;
    schedd->reset(cm_addr, cm_port);
    cancelling.join();
    ASSERT_TRUE(sent) << log();
    EXPECT_EQ(code, JOB_ACTION_DONE) << log();
    EXPECT_EQ(log().find("did not confirm storing it"), std::string::npos) << log();
}

// What the command is told follows the order's last answer: a change the daemon stores when the
// order goes again after "not stored yet" (0) is confirmed; one it never stores is told "may be
// lost" at the wait's bound; a refusal ends the wait at once and is told so, not as a time-out.
TEST_F(JobControlTest, ACommandIsToldWhatTheOrdersLastAnswerSays) {
    const int wait = zvtest::scaled_seconds(6);
    start("NEGOTIATOR_STORE_WAIT = " + std::to_string(wait) + "\n");
    enum Kind { REMOVE, HOLD, PRIO };
    struct Case {
        const char *name;
        Kind kind;
        std::vector<int> answers;
        int code;
        std::string told;  // the line that follows "did not confirm storing it", "" for none
    };
    const std::string within = " within " + std::to_string(wait) + " seconds (1 of 1 orders)";
    const std::string refused = " (1 of 1 orders were refused or given up unanswered)";
    const Case cases[] = {
        {"remove stored when sent again", REMOVE, {0, 1}, JOB_ACTION_DONE, ""},
        {"hold stored when sent again", HOLD, {0, 1}, JOB_ACTION_DONE, ""},
        {"priority stored when sent again", PRIO, {0, 1}, JOB_ACTION_DONE, ""},
        {"remove refused", REMOVE, {-1, 1}, JOB_ACTION_NOT_CONFIRMED, refused},
        {"remove never stored", REMOVE, {0}, JOB_ACTION_NOT_CONFIRMED, within},
    };
    int job = 20;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        int order = k.kind == REMOVE ? 133 : k.kind == HOLD ? 4 : 5;
        schedd->peer().leg(order,
                           k.kind == REMOVE ? "JobTerminate"
                           : k.kind == HOLD ? "JobFlags"
                                            : "JobPrio",
                           TestPeer::fields(k.kind == REMOVE ? "ssi" : "si"), TestPeer::answers(k.answers));
        std::string id = "m2." + std::to_string(++job);
        jobNew(makeJob(job, owner));
        size_t before = orders(order).size();
        int lines = countOf(log(), "did not confirm storing it");
        CmdParms *p = nullptr;
        int number = 0;
        if (k.kind == REMOVE) {
            ZvCancelParms *c = ZvCancelParms::allocate();
            c->jobs = names({id.c_str()});
            p = c, number = 39;
        } else if (k.kind == HOLD) {
            ZvHoldParms *h = ZvHoldParms::allocate();
            h->jobs = names({id.c_str()});
            p = h, number = 40;
        } else {
            ZvPrioParms *r = ZvPrioParms::allocate();
            r->prio_value = 10;
            r->jobs = names({id.c_str()});
            p = r, number = 38;
        }
        EXPECT_EQ(send(owner, number, p, wait + zvtest::scaled_seconds(30)), k.code) << log();
        // An answer of 0 has the order sent again before the command is answered.
        EXPECT_GE(orders(order).size(), before + (k.answers[0] == 0 ? 2 : 1)) << log();
        if (!k.told.empty()) {
            EXPECT_TRUE(waitLog("did not confirm storing it" + k.told)) << log();
        }
        EXPECT_EQ(countOf(log(), "did not confirm storing it"), lines + (k.told.empty() ? 0 : 1)) << log();
    }
}

// A completed step's queues are dumped before and after its move, when queue dumps are on.
TEST_F(JobControlTest, ACompletionDumpsTheQueuesAroundIt) {
    start();
    jobNew(makeJob(4, owner, {Step::STATE_RUNNING}));
    schedd->stepReport(10, "m2.4.0", 0, cm_addr, cm_port);
    ASSERT_TRUE(waitLog("Queues after completing step")) << log();
    std::string l = log();
    size_t a = l.find("Completing step m2.4.0"), b = l.find("Queues before completing step"),
           c = l.find("Running(cur)->Completed(new)"), d = l.find("Queues after completing step");
    ASSERT_NE(a, std::string::npos) << l;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
    EXPECT_NE(l.find("User " + owner + " class", b), std::string::npos) << l;
}

TEST_F(JobControlTest, PriorityIsHeldToItsRange) {
    start();
    jobNew(makeJob(4, owner));
    struct Case {
        int type, value, expect;
    } cases[] = {{0, 150, 100}, {0, 5, 5}, {1, -20, 0}, {1, 95, 95}, {1, 20, 100}, {0, -3, 0}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(string::format("type %d value %d", c.type, c.value).c_str());
        EXPECT_EQ(prio(owner, c.type, c.value, names({"m2.4"})), 0);
        ASSERT_TRUE(schedd->peer().waitFor(5, ++n)) << log();
        auto o = orders(5);
        EXPECT_EQ(o.back().strings[0], "m2.4.0");
        EXPECT_EQ(o.back().ints[0], c.expect);
    }
    // An unknown type gets no answer and changes nothing.
    EXPECT_EQ(prio(owner, 2, 50, names({"m2.4"})), kNoAnswer);
    EXPECT_TRUE(waitLog("Unknown priority command type"));
    EXPECT_EQ(orders(5).size(), std::size(cases));
}

TEST_F(JobControlTest, SystemHoldAndFavourAreForAdministrators) {
    start();
    jobNew(makeJob(5, owner));
    // Refused before any step is looked at.
    EXPECT_EQ(hold(owner, 1, names({"m2.5"})), -1);
    EXPECT_TRUE(waitLog("User " + owner + " cannot place steps in system hold"));
    // The daemon's own kind of request from a user is an ordinary one.
    EXPECT_EQ(hold(owner, 1, names({"m2.5"}), names({}), names({}), names({}), 2), -1);
    EXPECT_EQ(favorJob(owner, 0, names({"m2.5"})), -1);
    EXPECT_TRUE(waitLog("Zelvane administrator must issue ORDER_JOB command"));
    EXPECT_EQ(favorUser(owner, 0, names({owner.c_str()})), -1);
    EXPECT_TRUE(waitLog("Zelvane administrator must issue ORDER_USER command"));
    EXPECT_TRUE(orders(4).empty());

    EXPECT_EQ(hold(admin, 1, names({"m2.5"})), 0);
    ASSERT_TRUE(schedd->peer().waitFor(4)) << log();
    EXPECT_EQ(orders(4)[0].ints[0] & 0x18, 0x08);
    // The owner cannot release a system hold; the administrator can.
    EXPECT_EQ(hold(owner, 2, names({"m2.5"})), JOB_ACTION_REFUSED);
    EXPECT_TRUE(waitLog("User " + owner + " cannot release step m2.5.0 from system hold"));
    EXPECT_EQ(hold(admin, 2, names({"m2.5"})), 0);
    ASSERT_TRUE(schedd->peer().waitFor(4, 2)) << log();
    EXPECT_EQ(orders(4)[1].ints[0] & 0x18, 0);

    EXPECT_EQ(favorJob(admin, 0, names({"m2.5"})), 0);
    ASSERT_TRUE(schedd->peer().waitFor(4, 3)) << log();
    EXPECT_EQ(orders(4)[2].ints[0] & 0x4, 0x4);
    // Favoured, it waits where it did, now first among its user's.
    EXPECT_EQ(queuesAfter("Queues after order step", "m2.5.0"), "User queued Group queued Class waiting")
        << log();
    EXPECT_EQ(favorJob(admin, 0, names({"m2.5"})), JOB_ACTION_REFUSED);
    EXPECT_TRUE(waitLog("Step m2.5.0 already ordered"));
    EXPECT_EQ(favorJob(admin, 1, names({"m2.5"})), 0);
    ASSERT_TRUE(schedd->peer().waitFor(4, 4)) << log();
    EXPECT_EQ(orders(4)[3].ints[0] & 0x4, 0);
    // Users: the mark lives in the negotiator; no order goes out.
    EXPECT_EQ(favorUser(admin, 0, names({owner.c_str(), "nobody-yet"})), 0);
    EXPECT_TRUE(waitLog("Ordered user nobody-yet"));
    EXPECT_EQ(favorUser(admin, 1, names({"never-seen"})), 0);
    EXPECT_TRUE(waitLog("User never-seen not ordered"));
    EXPECT_EQ(orders(4).size(), 4u);
}

TEST_F(JobControlTest, SelectionByUserAndHostAndBadRecords) {
    start();
    jobNew(makeJob(6, owner));
    jobNew(makeJob(7, other));
    // A host list alone, from an ordinary user: only what the user owns is touched.
    EXPECT_EQ(hold(owner, 0, names({}), names({}), names({}), names({"m2"})), 0);
    ASSERT_TRUE(schedd->peer().waitFor(4)) << log();
    EXPECT_TRUE(waitLog("User " + owner + " cannot hold or release step m2.7.0"));
    // A user list narrowed by a host list that holds no job's host selects nothing.
    EXPECT_EQ(cancel(owner, names({}), names({}), names({owner.c_str()}), names({"cm1"})), 0);
    // No list at all: no answer.
    EXPECT_EQ(cancel(owner, names({})), kNoAnswer);
    EXPECT_TRUE(waitLog("Unknown remove command type."));
    // A hold type out of range: no answer.
    EXPECT_EQ(hold(owner, 7, names({"m2.6"})), kNoAnswer);
    EXPECT_TRUE(waitLog("Unknown hold command type"));
    // A record of another kind is no request of this number.
    ZvFavoruserParms *p = ZvFavoruserParms::allocate();
    EXPECT_EQ(send(owner, 40, p), kNoAnswer);
    EXPECT_TRUE(waitLog("Error found processing Hold command"));
    EXPECT_EQ(orders(4).size(), 1u);
    EXPECT_EQ(orders(4)[0].strings[0], "m2.6.0");
    EXPECT_TRUE(orders(133).empty());
}

// The execute machine n1 joins with one slot for class batch, and cycles run on request.
class OneSlotTest : public JobControlTest {
protected:
    static constexpr const char *kCycles =
        "NEGOTIATOR_INTERVAL = 60\nNEGOTIATOR_DEBUG = D_FULLDEBUG D_QUEUE D_NEGOTIATE\n";
    void machineJoins() {
        node->runClass("batch", 1);
        Event done;
        node->report(cm_addr, collector_port, &done);
        ASSERT_TRUE(waitLog("set machine rescan in machine n1")) << log();
    }
    // The step of the first start order the job queue daemon got.
    std::string firstStarted() {
        EXPECT_TRUE(schedd->peer().waitFor(3)) << log();
        auto o = orders(3);
        return o.empty() || o[0].strings.empty() ? "" : o[0].strings[0];
    }
};

// Two jobs wait, the second maybe another user's; a command changes the second; the machine
// joins and one of the two starts first.
struct OrderCase {
    const char *name;
    bool other_user;  // the second job is the other user's
    enum Change { NONE, FAVOUR_JOB, FAVOUR_USER, PRIO } change;
    const char *settings;
    bool second_first;
};

class StartOrderTest : public OneSlotTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(StartOrderTest, TheChangedLaterJobStartsFirst) {
    const OrderCase &k = GetParam();
    start(std::string(kCycles) + k.settings);
    jobNew(makeJob(20, owner));
    const std::string &second_owner = k.other_user ? other : owner;
    jobNew(makeJob(21, second_owner));
    switch (k.change) {
        case OrderCase::NONE:
            break;
        case OrderCase::FAVOUR_JOB:
            EXPECT_EQ(favorJob(admin, 0, names({"m2.21"})), 0);
            ASSERT_TRUE(waitLog("Ordered step m2.21.0")) << log();
            break;
        case OrderCase::FAVOUR_USER:
            EXPECT_EQ(favorUser(admin, 0, names({second_owner.c_str()})), 0);
            ASSERT_TRUE(waitLog("Ordered user " + second_owner)) << log();
            break;
        case OrderCase::PRIO:
            EXPECT_EQ(prio(second_owner, 0, 40, names({"m2.21"})), 0);
            ASSERT_TRUE(waitLog("Changed priority of step m2.21.0 to 40")) << log();
            if (k.other_user && k.second_first) {
                // The command leaves the system priority; the recalculation moves the step.
                ASSERT_TRUE(waitLog("Sysprio of step m2.21.0 has changed from 0 to 40")) << log();
                ASSERT_TRUE(waitLog("Changed sysprio of step m2.21.0 to 40")) << log();
                EXPECT_EQ(countOf(log(), "Changed sysprio of step m2.20.0"), 0);
            }
            break;
    }
    machineJoins();
    EXPECT_EQ(firstStarted(), k.second_first ? "m2.21.0" : "m2.20.0") << log();
}

// Among one user's steps the user's priority decides at once; across users the system priority
// does, here an expression over the user priority recalculated on the interval.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartOrderTest,
    ::testing::Values(
        OrderCase{"unchanged", false, OrderCase::NONE, "", false},
        OrderCase{"favoured_job", false, OrderCase::FAVOUR_JOB, "", true},
        OrderCase{"favoured_user", true, OrderCase::FAVOUR_USER, "", true},
        OrderCase{"user_priority", false, OrderCase::PRIO, "", true},
        OrderCase{"other_users_priority_unweighed", true, OrderCase::PRIO,
                  "SYSPRIO = 0 - UserRunningJobs\nNEGOTIATOR_RECALCULATE_SYSPRIO_INTERVAL = 1\n", false},
        OrderCase{"other_users_priority_recalculated", true, OrderCase::PRIO,
                  "SYSPRIO = UserPrio - UserRunningJobs\nNEGOTIATOR_RECALCULATE_SYSPRIO_INTERVAL = 1\n",
                  true}),
    [](const ::testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

// A removed step's start order, which its job queue daemon keeps failing, is taken off the queue:
// it is not tried again, while the terminate order that follows the removal is delivered.
TEST_F(OneSlotTest, ARemovedStepsWaitingOrdersArePurged) {
    schedd->startAnswer(ScheddStandIn::DROP);
    // The recalculation's passes are the clock that shows no later attempt.
    start(std::string(kCycles) + "NEGOTIATOR_RECALCULATE_SYSPRIO_INTERVAL = 1\n");
    machineJoins();
    jobNew(makeJob(30, owner));
    ASSERT_TRUE(waitLog("JOB_START: Job m2.30.0 retrying on m2.", 2)) << log();
    EXPECT_EQ(cancel(owner, names({"m2.30"})), 0);
    ASSERT_TRUE(waitLog("Step m2.30.0 purging 1 transactions before terminating.")) << log();
    ASSERT_TRUE(schedd->peer().waitFor(133)) << log();
    EXPECT_EQ(orders(133)[0].strings[0], "m2.30.0");
    std::string at = log();
    size_t purged = at.find("Step m2.30.0 purging");
    int passes = countOf(at, "Entering Rebalancing waiting jobs interval");
    ASSERT_TRUE(waitLog("Entering Rebalancing waiting jobs interval", passes + 3)) << log();
    std::string after = log().substr(purged);
    EXPECT_EQ(countOf(after, "JOB_START: Job m2.30.0 retrying"), 0) << after;
    EXPECT_TRUE(running());
}

// Under the outside scheduler, the remove of an idle interactive step it will not run tells the
// job queue daemon the step was not run (65), with the reason, instead of a terminate order.
TEST_F(JobControlTest, ExternalSchedulerRefusesAnInteractiveStepAsNotRun) {
    start("SCHEDULER_TYPE = 2\n");
    Job *j = makeJob(40, owner);
    j->job_type = Job::INTERACTIVE;
    jobNew(j);
    EXPECT_EQ(cancel(admin, names({"m2.40"})), 0);
    ASSERT_TRUE(schedd->peer().waitFor(65)) << log();
    auto o = orders(65);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].strings[0], "m2.40.0");
    EXPECT_NE(o[0].strings[1].find("The job step was canceled by the external scheduler"), std::string::npos)
        << o[0].strings[1];
    EXPECT_TRUE(orders(133).empty());
    EXPECT_TRUE(waitLog("m2.40.0 state change Idle(old)->Idle(cur)->Not Run(new)")) << log();
}

namespace {

ZvMoveJobParms *moveRequest(const char *job, const char *cluster = "B") {
    ZvMoveJobParms *p = ZvMoveJobParms::allocate();
    p->job_id = job;
    p->target_cluster = cluster;
    return p;
}

}  // namespace

TEST_F(JobControlTest, AnAdministratorsMoveHoldsTheStepsAndGoesToTheirDaemonOnce) {
    start();
    jobNew(makeJob(50, owner, {Step::STATE_IDLE, Step::STATE_IDLE}));
    // The owner is no administrator; an unknown job is not found.
    EXPECT_EQ(send(owner, 143, moveRequest("m2.50")), -1);
    EXPECT_TRUE(waitLog("Zelvane administrator must issue MoveJob command")) << log();
    EXPECT_EQ(send(admin, 143, moveRequest("m2.99")), -2);
    EXPECT_TRUE(waitLog("Job m2.99 does not exist.")) << log();

    EXPECT_EQ(send(admin, 143, moveRequest("m2.50")), 0);
    ASSERT_TRUE(schedd->peer().waitFor(143)) << log();
    auto o = orders(143);
    ASSERT_EQ(o.size(), 1u);
    ASSERT_EQ(o[0].elements.size(), 1u);
    auto *sent = dynamic_cast<ZvMoveJobParms *>(o[0].elements[0]);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(std::string(sent->job_id.c_str()), "m2.50");
    EXPECT_EQ(std::string(sent->target_cluster.c_str()), "B");
    EXPECT_EQ(o[0].route, (3u << 28) | (2u << 24) | 143u);
    EXPECT_TRUE(waitLog("User " + admin + " requested to move job m2.50 to cluster B")) << log();

    // Moving already: the second request is answered, then refused, and nothing more goes out.
    EXPECT_EQ(send(admin, 143, moveRequest("m2.50")), 0);
    EXPECT_TRUE(
        waitLog("2512-388 Cannot move job m2.50 because the job is already in the process of being moved."))
        << log();
    // An administrator's release leaves the move hold: only the daemon's own request clears it.
    EXPECT_EQ(hold(admin, 2, names({"m2.50"})), 0);
    ASSERT_TRUE(schedd->peer().waitFor(4, 2)) << log();
    for (auto &f : orders(4)) EXPECT_EQ(f.ints[0] & 0x2, 0x2) << f.strings[0];
    EXPECT_EQ(send(admin, 143, moveRequest("m2.50")), 0);
    EXPECT_TRUE(waitLog("2512-388 Cannot move job m2.50", 2)) << log();
    EXPECT_EQ(orders(143).size(), 1u);

    // The daemon's own release (type 3) does clear it, and the job may be moved again.
    size_t flags = orders(4).size();
    EXPECT_EQ(hold("", 3, names({"m2.50"}), names({}), names({}), names({}), 2), 0);
    ASSERT_TRUE(schedd->peer().waitFor(4, flags + 2)) << log();
    auto f = orders(4);
    EXPECT_EQ(f[flags].ints[0] & 0x2, 0);
    EXPECT_EQ(send(admin, 143, moveRequest("m2.50")), 0);
    ASSERT_TRUE(schedd->peer().waitFor(143, 2)) << log();
}

TEST_F(JobControlTest, AMoveIsRefusedAfterItsAnswerForABusyJob) {
    start();
    jobNew(makeJob(51, owner, {Step::STATE_IDLE, Step::STATE_RUNNING}));
    EXPECT_EQ(send(admin, 143, moveRequest("m2.51")), 0);
    EXPECT_TRUE(
        waitLog("2512-383 Cannot move job m2.51 because step m2.51.1 is not in an idle state, current state "
                "is Running."))
        << log();
    EXPECT_TRUE(orders(143).empty());
    // Nothing was held: the idle step may still be held and released by its owner.
    EXPECT_EQ(hold(owner, 0, names({"m2.51"})), 0);
    ASSERT_TRUE(schedd->peer().waitFor(4)) << log();
    EXPECT_EQ(orders(4)[0].ints[0] & 0x2, 0);
}

TEST_F(JobControlTest, AMoveOfAnInteractiveJobIsRefused) {
    // The external scheduler keeps interactive steps (the default one declares them not runnable).
    start("SCHEDULER_TYPE = 2\n");
    Job *j = makeJob(52, owner);
    j->job_type = Job::INTERACTIVE;
    jobNew(j);
    EXPECT_EQ(send(admin, 143, moveRequest("m2.52")), 0);
    EXPECT_TRUE(waitLog("2512-385 Cannot move job m2.52 because interactive jobs cannot be moved.")) << log();
    EXPECT_TRUE(orders(143).empty());
}
