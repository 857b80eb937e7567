// Advance reservations through the real negotiator under backfill, the job queue daemon a stand-in
// that forwards make requests (123) and takes the orders 124 and 125: the make codes, the query
// (127) in its own framing, and removal (125) by id, "all" and lists.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "NegotiatorHarness.h"
#include "ReservationSync.h"
#include "StoreWait.h"
#include "TestUsers.h"
#include "api/JobQuery.h"
#include "model/job/Reservation.h"
#include "model/request/QueryParms.h"
#include "model/request/ZvBindParms.h"
#include "model/request/ZvChangeReservationParms.h"
#include "model/request/ZvMakeReservationParms.h"
#include "model/request/ZvRemoveReservationParms.h"
#include "stream/NetRecordStream.h"

namespace {

// 127 as the commands send it: the count record, then the reservations.
class QueryRes : public OutboundTransAction {
public:
    // The request borrows the parameters: queryEach allocates them, lets go of the transaction
    // first and releases them last, so the pointer outlives the exchange.
    explicit QueryRes(QueryParms *p) : OutboundTransAction(127, SOCKET_STREAM), parms_(p) {
        routeCodes(1, 3);
    }
    // The answer comes in two parts: a record of its own with the number, then that many
    // reservations followed by one record end. The skiprecord after the count is what moves the
    // stream on to the first reservation; without it the decode would start in the wrong place. A
    // failure at any step returns 0 and leaves what was read so far in count and got.
    int do_command() override {
        stream_->encode();
        Element *e = parms_;
        if (!stream_->route(e) || !stream_->endofrecord(true)) return status_ = 0;
        stream_->decode();
        int n = -1;
        if (!stream_->route(n) || !stream_->skiprecord()) return status_ = 0;
        // Set before the reservations are read, so a connection that breaks off halfway still
        // shows the announced number, with fewer entries in got.
        count = n;
        for (int i = 0; i < n; i++) {
            Element *r = nullptr;
            if (!Element::route_decode(*stream_, r) || !r) return status_ = 0;
            if (Reservation *res = dynamic_cast<Reservation *>(r)) got.push_back(res);
        }
        stream_->skiprecord();
        return status_ = 1;
    }
    int reInit(int) override { return 0; }
    // The decoded reservations belong to this object. They go away with the last reference to it,
    // so a caller must finish with the entries of got before it lets go of the transaction.
    ~QueryRes() override {
        for (Reservation *r : got) zv_release_element(r);
    }
    // -1 means that no count arrived, which keeps a failed query apart from an empty one: a
    // negotiator with no reservations answers 0.
    int count = -1;
    std::vector<Reservation *> got;

private:
    QueryParms *parms_;
};

// 123 as the job queue daemon sends it: the code, and after 0 the reservation as made.
class MakeRequest : public OutboundTransAction {
public:
    // As with QueryRes the parameters are borrowed; make releases them once the answer has been
    // taken out.
    explicit MakeRequest(CmdParms *p) : OutboundTransAction(123, SOCKET_STREAM), parms_(p) {
        routeCodes(2, 3);
    }
    // The answer is stored last, after the closing record end was read. Whatever goes wrong
    // earlier, even in the copy that follows a 0, therefore leaves kNoAnswer, and no row of a test
    // can mistake a half-read exchange for success.
    int do_command() override {
        stream_->encode();
        Element *e = parms_;
        if (!stream_->route(e) || !stream_->endofrecord(true)) return status_ = 0;
        stream_->decode();
        int a = 0;
        if (!stream_->route(a)) return status_ = 0;
        // The reservation follows a 0 alone. After a refusal code the record ends at once, so
        // trying to decode an element there would fail and hide the code.
        if (a == 0) {
            Element *r = nullptr;
            if (!Element::route_decode(*stream_, r) || !r) return status_ = 0;
            if (Reservation *res = dynamic_cast<Reservation *>(r))
                copy = std::string(res->reservation_id.c_str()) + " " + res->owner.c_str() + " " +
                       Reservation::reservation_state(res->reservation_state_code);
            // The test compares text, so the three fields are copied into a string and the element
            // is released here; nothing of it is kept beyond this block.
            zv_release_element(r);
        }
        if (!stream_->skiprecord()) return status_ = 0;
        answer = a;
        return status_ = 1;
    }
    int reInit(int) override { return 0; }
    // Stays kNoAnswer until the whole reply has been read, so it differs from the 0 of a request
    // that was granted.
    int answer = kNoAnswer;
    std::string copy;

private:
    CmdParms *parms_;
};

// Builds a reservation as a job queue daemon would hold it, for sending in a resync. The id
// follows from daemon and number: rid 5 with daemon "m3" gives "m3.5.r". Two arguments decide who
// wins there: count is the update count compared when both sides know the reservation, and created
// is the creation time compared when two overlap. The default creation time of 0 is older than
// that of the reservations made through parms during a test.
Reservation *held(int rid, int state, long long start, int duration, const char *host = "n1", int count = 0,
                  const char *daemon = "m2", int created = 0) {
    Reservation *r = Reservation::allocate();
    r->schedd_host = daemon;
    r->rid = rid;
    r->reservation_id = string::format("%s.%d.r", daemon, rid);
    r->creation_time = created;
    r->owner = "ann";
    r->zv_group = "staff";
    r->setReservationStartTime(static_cast<int>(start), 0);
    r->duration = duration;
    r->reservation_state_code = state;
    r->update_count = count;
    r->reserved_nodes.insert(string(host));
    return r;
}

}  // namespace

class ReservationCmTest : public NegotiatorTest {
protected:
    void SetUp() override {
        NegotiatorTest::SetUp();
        if (IsSkipped()) return;
        // The limits the tests run into: ann may hold two reservations of at most 7200 seconds
        // each. A third one is answered -7 and one of 7201 seconds -20 in MakeCodesQueryAndRemove,
        // so these numbers and that table must change together.
        writeAdmin(
            "ann: type = user\n  max_reservations = 2\n  max_reservation_duration = 7200\n"
            "bob: type = user\n  max_reservations = 5\n"
            "staff: type = group\n  max_reservations = 10\n");
        administrator = "root";
        // An answer of 0 tells the negotiator that the daemon stored the copy. Tests of the
        // failing case install this leg again with -1.
        schedd->peer().leg(124, "ChangeReservation", TestPeer::fields("e"), TestPeer::answers({0}));
        schedd->peer().leg(125, "RemoveReservation", TestPeer::fields("si"), TestPeer::answers({0}));
    }
    // A second job queue daemon stand-in, m3, beside m2 on the same port; its 125 orders recorded.
    void startTwoDaemons(const std::string &more) {
        // Replaces the last character of the negotiator's address, so that address has to end in a
        // one-digit part. The name is added to the hosts file before the launch below, so that m3
        // can be resolved from the start.
        std::string prefix = cm_addr.substr(0, cm_addr.size() - 1);
        schedd3_addr = prefix + "3";
        std::ofstream(hosts, std::ios::app) << schedd3_addr << " m3\n";
        schedd3 = std::make_unique<ScheddStandIn>("m3", schedd3_addr);
        ASSERT_EQ(schedd3->listen(schedd_port), schedd_port);
        schedd3->peer().leg(124, "ChangeReservation", TestPeer::fields("e"), TestPeer::answers({0}));
        schedd3->peer().leg(125, "RemoveReservation", TestPeer::fields("si"), TestPeer::answers({0}));
        schedd_machines.push_back("m3");
        // The configuration is written and the program launched step by step here rather than
        // through start, because the machine list must also name m3.
        writeProgramConfig("cm1 m2 m3 n1", "D_FULLDEBUG D_RESERVATION",
                           "SCHEDULER_TYPE = BACKFILL\nRESERVATION_MIN_ADVANCE_TIME = 0\n" + more);
        launch();
        resetAndSync();
        schedd3->reset(cm_addr, cm_port);
        ASSERT_TRUE(schedd3->peer().waitFor(118)) << log();
    }
    // The ids of the removal orders (125) a stand-in has taken.
    static std::vector<std::string> removals(ScheddStandIn &d) {
        // The fields of a 125 are a string and a number, the string being the reservation id. The
        // ids come in the order of arrival, and an order sent twice shows twice, which the exact
        // comparisons in ResyncWhichSideWins depend on.
        std::vector<std::string> ids;
        for (PeerRecord &r : d.peer().records())
            if (r.number == 125 && !r.strings.empty()) ids.push_back(r.strings[0]);
        return ids;
    }
    void TearDown() override {
        NegotiatorTest::TearDown();
        schedd3.reset();
    }
    std::string schedd3_addr;
    std::unique_ptr<ScheddStandIn> schedd3;

    // Advance reservations need the backfill scheduler; under the default one requests are
    // answered -14. A minimum advance time of 0 lets tests make reservations that begin two or
    // three seconds later. The extra text comes last in the configuration.
    void startBackfill(const std::string &more = "") {
        start(
            "SCHEDULER_TYPE = BACKFILL\nRESERVATION_MIN_ADVANCE_TIME = 0\nNEGOTIATOR_DEBUG = D_FULLDEBUG "
            "D_RESERVATION\n" +
            more);
        resetAndSync();
        // The machine n1 has to be known before a reservation can name it. The wait for the log
        // line closes the gap between the report being sent and the negotiator having taken it in;
        // a make request in that gap could be refused for an unknown host.
        node->runClass("batch", 1);
        Event done;
        node->report(cm_addr, collector_port, &done);
        ASSERT_TRUE(waitLog("set machine rescan in machine n1")) << log();
    }
    // A make request with sensible defaults: one node, an hour from now, for half an hour, for
    // ann. The value of reserve_by must fit the rest: 6 goes with the host list, 4 with the node
    // count and an empty list, 9 with a job step that the caller fills in. The start is taken from
    // the clock at each call, so two calls can differ by a second. Pass the result to make, which
    // releases it.
    ZvMakeReservationParms *parms(int rid, int reserve_by, const std::vector<std::string> &hosts = {"n1"},
                                  long long start_in = 3600, int duration = 1800, const char *owner = "ann") {
        ZvMakeReservationParms *p = ZvMakeReservationParms::allocate();
        p->start_time = static_cast<int>(time(nullptr) + start_in);
        p->duration = duration;
        p->reserve_by = reserve_by;
        p->number_of_nodes = 1;
        for (const std::string &h : hosts) p->node_list.insert(string(h.c_str()));
        p->owner = owner;
        p->zv_group = "staff";
        p->schedd_host = "m2";
        p->submit_host = "m2";
        p->rid = rid;
        return p;
    }
    // The code; the copy that came with a 0 ("id owner state") in made.
    int make(ZvMakeReservationParms *p) {
        MachineQueue *q =
            new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(cm_addr.c_str()), cm_port);
        // With a synchronous queue the exchange is over when enQueue returns, which is why the
        // answer can be read straight afterwards without an event to wait on.
        q->setSynchronous(true);
        q->setSourceAddress(schedd_addr);
        MakeRequest *r = new MakeRequest(p);
        // The extra reference keeps the transaction alive after the queue is done with it; without
        // it reading the answer and the copy below could touch a deleted object.
        r->get_ref(nullptr);
        q->enQueue(r, nullptr);
        int a = r->answer;
        made = r->copy;
        r->rel_ref(nullptr);
        q->rel_ref(nullptr);
        zv_release_element(p);
        return a;
    }
    std::string made;
    // The query (127) with the flags and ids: each reservation answered; the count it announced.
    int queryEach(unsigned int flags, const std::vector<std::string> &ids,
                  const std::function<void(Reservation *)> &each) {
        // Sends the query and hands the reservations to the callback one by one in the order they
        // arrived. The return value is the number the negotiator announced, -1 when the exchange
        // failed before it, and not the number of calls made.
        QueryParms *p = QueryParms::allocate();
        p->query_flags = flags;
        for (const std::string &id : ids) p->reservations.insert(string(id.c_str()));
        MachineQueue *q =
            new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(cm_addr.c_str()), cm_port);
        q->setSynchronous(true);
        q->setSourceAddress(schedd_addr);
        QueryRes *t = new QueryRes(p);
        t->get_ref(nullptr);
        q->enQueue(t, nullptr);
        // The callback has to run before the reference is dropped, since the destructor of the
        // transaction releases the reservations. For the same reason a callback may copy fields
        // out but must not keep the pointer.
        for (Reservation *r : t->got) each(r);
        int count = t->count;
        t->rel_ref(nullptr);
        q->rel_ref(nullptr);
        zv_release_element(p);
        return count;
    }
    std::vector<std::string> query(unsigned int flags, const std::vector<std::string> &ids = {},
                                   int *count = nullptr) {
        // The common form of the query: "id STATE" per reservation, in the order of the answer.
        // The tests compare whole vectors, so that order is part of what they check.
        std::vector<std::string> out;
        int n = queryEach(flags, ids, [&](Reservation *r) {
            out.push_back(std::string(r->reservation_id.c_str()) + " " +
                          Reservation::reservation_state(r->reservation_state_code));
        });
        if (count) *count = n;
        return out;
    }
    // The reservations the negotiator sends back, as "id state".
    std::vector<std::string> sync(std::vector<Element *> send, const std::string &from,
                                  bool *answered = nullptr) {
        return syncReservations(std::move(send), cm_addr, cm_port, from, answered);
    }
    int removeRes(const std::vector<std::string> &ids, const std::vector<std::string> &users = {}) {
        // Returns the code of the removal alone. The cancelled reservation may still be listed
        // afterwards, so tests look at the query or the log to see what became of it.
        ZvRemoveReservationParms *p = ZvRemoveReservationParms::allocate();
        for (const std::string &id : ids) p->reservation_ids.insert(string(id.c_str()));
        for (const std::string &u : users) p->users.insert(string(u.c_str()));
        int a = requestAnswer(125, p, cm_addr, cm_port, schedd_addr);
        zv_release_element(p);
        return a;
    }
};

// Started without the backfill scheduler. The make request is a valid one and the removal names
// "all", yet both get -14, so the scheduler type is judged before the contents of the request.
TEST_F(ReservationCmTest, UnderHoldAndDeferEveryRequestIsRefused) {
    start();
    resetAndSync();
    EXPECT_EQ(make(parms(1, 6)), -14);
    EXPECT_EQ(removeRes({"all"}), -14);
}

// One table of make requests run in order against one negotiator, then the query and removal on
// what the table left behind. The steps build on one another: the rows leave m2.1.r and m2.4.r,
// and the later expectations name exactly those.
TEST_F(ReservationCmTest, MakeCodesQueryAndRemove) {
    // Removed reservations stay listed in their final state until their removal is sent.
    ASSERT_NO_FATAL_FAILURE(startBackfill("NEGOTIATOR_REMOVE_COMPLETED = 3600\n"));
    int count = -1;
    EXPECT_TRUE(query(QueryParms::QUERY_ALL, {}, &count).empty());
    EXPECT_EQ(count, 0);

    // Fixed once for the rows that use number 1. The retry has to carry the very same start; two
    // calls of parms could fall on either side of a second, and the retry would then be refused
    // with -18 as another period.
    const int at = static_cast<int>(time(nullptr)) + 3600;
    // The duration of 7200 is exactly ann's limit, so the row "made" shows that the limit itself
    // is allowed while 7201 is answered -20.
    auto at1 = [&](const char *owner) {
        auto *p = parms(1, 6, {"n1"}, 3600, 7200, owner);
        p->start_time = at;
        return p;
    };
    // Rows with code 0 change what later rows meet. Number 1 holds n1 from 3600 to 10800 seconds
    // from now, so a request at 4000 finds it busy (-13), by host or by count, while one by count
    // at 20000 succeeds as number 4. Ann then has two, and the next request fails with -7 although
    // its time is free. The requests are all allocated when the table is built, before the first
    // is sent.
    struct Row {
        const char *what;
        ZvMakeReservationParms *p;
        int code;
        // The expected "id owner state" of the copy that comes with a 0; null means that the copy
        // is not compared.
        const char *copy = nullptr;
    } rows[] = {
        {"no start",
         [&] {
             auto *p = parms(10, 6);
             p->start_time = 0;
             return p;
         }(),
         -18},
        {"bad mode",
         [&] {
             auto *p = parms(11, 6);
             p->mode = 4;
             return p;
         }(),
         -18},
        {"in the past", parms(12, 6, {"n1"}, -5), -2},
        {"unknown host", parms(13, 6, {"nohost"}), -11},
        {"too long", parms(14, 6, {"n1"}, 3600, 7201), -20},
        {"no grant",
         [&] {
             // Neither carl nor the group "other" has an entry in the administration file. Both
             // are changed because parms fills in the group staff, which does have a grant.
             auto *p = parms(15, 6, {"n1"}, 3600, 1800, "carl");
             p->zv_group = "other";
             return p;
         }(),
         -19},
        {"another method", parms(16, 5), -13},
        {"made", at1("ann"), 0, "m2.1.r ann WAITING"},
        {"again, its daemon's retry: answered with the copy, kept once", at1("ann"), 0, "m2.1.r ann WAITING"},
        {"the number again for another owner", at1("bob"), -18},
        {"the number again for another period", parms(1, 6, {"n1"}, 9000, 7200), -18},
        {"busy host", parms(2, 6, {"n1"}, 4000), -13},
        {"by count, none free", parms(3, 4, {}, 4000), -13},
        {"by count, later", parms(4, 4, {}, 20000), 0},
        {"over the user's limit", parms(5, 4, {}, 40000), -7},
    };
    for (Row &r : rows) {
        EXPECT_EQ(make(r.p), r.code) << r.what << "\n" << log();
        if (r.copy) {
            EXPECT_EQ(made, r.copy) << r.what;
        }
    }

    // Number 1 was sent twice with success but is listed once, and none of the refused numbers
    // left a trace.
    EXPECT_EQ(query(QueryParms::QUERY_ALL), (std::vector<std::string>{"m2.1.r WAITING", "m2.4.r WAITING"}));
    // With an id given along with QUERY_ALL the id still narrows the answer to one. The next check
    // shows that ids are compared whole: "m2.4" does not find "m2.4.r".
    EXPECT_EQ(query(QueryParms::QUERY_RESERVATIONID | QueryParms::QUERY_ALL, {"m2.4.r"}),
              (std::vector<std::string>{"m2.4.r WAITING"}));
    EXPECT_TRUE(query(QueryParms::QUERY_RESERVATIONID, {"m2.4"}).empty());
    // The job queue daemon heard of both reservations as they were made.
    EXPECT_TRUE(schedd->peer().waitFor(124, 2));

    ASSERT_EQ(removeRes({"m2.1.r"}, {}), 0);
    // Answered once its daemon holds the cancelled copy.
    bool cancelled = false;
    // Looked up without waiting: the cancelled copy has to be among the records by the time the
    // removal was answered, so an answer sent ahead of the copy makes this fail.
    for (PeerRecord &rec : schedd->peer().records())
        for (Element *e : rec.elements)
            if (Reservation *r = dynamic_cast<Reservation *>(e))
                cancelled |= rec.number == 124 && r->reservation_id == "m2.1.r" &&
                             r->reservation_state_code == Reservation::CANCEL;
    EXPECT_TRUE(cancelled) << log();
    EXPECT_TRUE(waitLog("Reservation m2.1.r has been removed from the setup(OK)")) << log();
    // Listed as CANCEL because this test keeps ended reservations for 3600 seconds; the removal
    // did not touch number 4.
    EXPECT_EQ(query(QueryParms::QUERY_ALL), (std::vector<std::string>{"m2.1.r CANCEL", "m2.4.r WAITING"}));
    // The count went back at once: ann may make another.
    EXPECT_EQ(make(parms(6, 6, {"n1"}, 3600)), 0);
    // "all" also meets the reservation already cancelled. That one is passed over with a log line
    // and does not turn the answer into an error.
    EXPECT_EQ(removeRes({"all"}), 0);
    EXPECT_TRUE(waitLog("the state of Reservation m2.6.r has been changed to CANCEL")) << log();
    EXPECT_TRUE(waitLog("Reservation m2.1.r is in the CANCEL state. Remove request is ignored.")) << log();
}

// Two resyncs that must change nothing, then an empty one. The one real reservation, m2.1.r, is
// the measure: it must be the sole entry after the first two, and it comes back in the third.
TEST_F(ReservationCmTest, ResyncRefusesOtherSendersAndOtherDaemonsReservations) {
    // A failed ASSERT inside a helper leaves the helper and not the test. The macro turns it into
    // an end of the test here, which would otherwise go on without a running negotiator.
    ASSERT_NO_FATAL_FAILURE(startBackfill());
    long long now = time(nullptr);
    ASSERT_EQ(make(parms(1, 6, {"n1"}, 3600, 1800)), 0);
    // From a machine that is no up job queue daemon, and with another daemon's reservation: nothing.
    std::vector<Element *> from_node = {held(30, Reservation::WAITING, now + 90000, 600)};
    // The reservation itself is a good one of m2; what is wrong is the sender, since node_addr
    // belongs to the execute machine.
    EXPECT_TRUE(sync(from_node, node_addr).empty());
    Reservation *foreign = held(31, Reservation::WAITING, now + 90000, 600);
    foreign->schedd_host = "cm1";
    foreign->reservation_id = "cm1.31.r";
    // Starts as true so that the false expected below must have been written by the exchange.
    bool answered = true;
    // One foreign entry spoils the whole list: number 32 is m2's own and free of conflicts, yet it
    // is not adopted either and the sender gets no answer.
    EXPECT_TRUE(
        sync({foreign, held(32, Reservation::WAITING, now + 90000, 600)}, schedd_addr, &answered).empty());
    EXPECT_FALSE(answered);
    EXPECT_EQ(query(QueryParms::QUERY_ALL), (std::vector<std::string>{"m2.1.r WAITING"}));
    // A daemon that holds none is sent every one it owns.
    EXPECT_EQ(sync({}, schedd_addr), (std::vector<std::string>{"m2.1.r WAITING"}));
    EXPECT_TRUE(waitLog("RES_SYNC: Updating Schedd on m2 with reservation m2.1.r, which was not received"))
        << log();
}

// A cancelled reservation still listed holds no machines: one received later over them is adopted.
TEST_F(ReservationCmTest, ResyncPassesOverACancelledReservation) {
    // Ended reservations are kept for 3600 seconds here, so that the cancelled one is still listed
    // when the resync arrives. Without that setting there might be nothing left to pass over.
    ASSERT_NO_FATAL_FAILURE(startBackfill("NEGOTIATOR_REMOVE_COMPLETED = 3600\n"));
    long long now = time(nullptr);
    ASSERT_EQ(make(parms(1, 6, {"n1"}, 3600, 1800)), 0);
    ASSERT_EQ(removeRes({"m2.1.r"}), 0);
    ASSERT_EQ(query(QueryParms::QUERY_ALL), (std::vector<std::string>{"m2.1.r CANCEL"}));
    // Made a day after the cancelled one, on its machine and in its time.
    sync({held(40, Reservation::WAITING, now + 3600, 1800, "n1", 0, "m2", static_cast<int>(now) + 86400)},
         schedd_addr);
    // Both cover n1 from about 3600 to 5400 seconds from now. Were the cancelled one counted as a
    // conflict, the received one would lose, being made later, so its creation time is what gives
    // this check its force.
    EXPECT_EQ(query(QueryParms::QUERY_ALL), (std::vector<std::string>{"m2.1.r CANCEL", "m2.40.r WAITING"}))
        << log();
}

// Which side wins, row by row: m3 has resynced first, then m2 sends its reservations to the
// restarted negotiator; the reservations sent back, the removal orders each daemon gets and the
// mails in the sink.
TEST_F(ReservationCmTest, ResyncWhichSideWins) {
    std::string box = tmp / "box";
    std::string sink = mailSink(box);
    ASSERT_NO_FATAL_FAILURE(startTwoDaemons("MAIL_PROGRAM = " + sink + "\n"));
    long long now = time(nullptr);
    const int made = static_cast<int>(now) - 86400;  // the creation time most rows share
    const int W = Reservation::WAITING, A = Reservation::ACTIVE;

    // What the negotiator holds: m3's, and m2's from before.
    Reservation *shared = held(5, Reservation::SETUP, now + 600, 600, "hP", 0, "m2", made);
    // Built ahead of the table because held has no argument for the mode. Received as SHARED, it
    // is adopted with the mode cleared, so it differs from the daemon's copy and is sent back, and
    // a mail reports the reset.
    shared->mode = Reservation::SHARED;
    // The negotiator holds nothing of m3 yet, so these are adopted and none is sent back. Their
    // creation times are set against those of the rows: m3.3 and m3.4 are made 100 seconds after
    // the common time, m3.5 and m3.7 50 seconds before it.
    std::vector<std::string> first = sync(
        {
            held(1, A, now - 600, 7200, "hA", 0, "m3", made),
            held(2, W, now + 3600, 1800, "hB", 0, "m3", made),
            held(3, W, now + 3600, 1800, "hC", 0, "m3", made + 100),
            held(4, W, now + 3600, 1800, "hE1", 0, "m3", made + 100),
            held(5, W, now + 3600, 1800, "hE2", 0, "m3", made - 50),
            held(6, W, now + 3600, 1800, "hF", 0, "m3", made),
            held(7, W, now + 10000, 600, "hH", 0, "m3", made - 50),
        },
        schedd3_addr);
    EXPECT_TRUE(first.empty());
    // m2's reservations from before, the first three with update count 3 to be set against 1, 5
    // and 3 in the rows. Number 9 is not in the rows at all, to show that the negotiator sends
    // back what it did not receive.
    EXPECT_TRUE(sync(
                    {
                        held(1, W, now + 3600, 1800, "hI", 3, "m2", made),
                        held(2, W, now + 3600, 1800, "hJ", 3, "m2", made),
                        held(3, W, now + 3600, 1800, "hK", 3, "m2", made),
                        held(9, W, now + 3600, 1800, "hL", 0, "m2", made),
                    },
                    schedd_addr)
                    .empty());

    // When two overlap, the one made earlier stays and on equal times the one already held. An
    // active one that is held stays even against one made 1000 seconds earlier. Ends count as
    // overlap: m3.7 lasts until 10600 and number 18 starts at 10600. The order of the rows
    // matters: rows[9] is picked by its position further down, and number 20 must come before 21,
    // which loses to it.
    struct Row {
        const char *what;
        Reservation *r;
        // "back" means sent back to m2 and still listed, "kept" and "adopted" listed and not sent
        // back, "removed" ordered away with a 125 and not listed as waiting. The mail is spelled
        // out since the cancelled and the ended row are removed without one.
        const char *result;  // "back", "kept", "removed", "removed, mailed", "adopted"
    } rows[] = {
        {"known to both, the daemon's count lower", held(1, W, now + 3600, 1800, "hI", 1), "back"},
        {"known to both, the daemon's count higher", held(2, W, now + 3600, 1800, "hJ", 5), "kept"},
        {"known to both, the same count", held(3, W, now + 3600, 1800, "hK", 3), "kept"},
        {"only the daemon's, cancelled", held(10, Reservation::CANCEL, now + 3600, 1800, "hM"), "removed"},
        {"only the daemon's, ended", held(11, A, now - 7200, 600, "hN"), "removed"},
        {"in the way of an active one, made earlier", held(12, W, now + 60, 600, "hA", 0, "m2", made - 1000),
         "removed, mailed"},
        {"active itself, in the way of an active one", held(13, A, now - 60, 600, "hA", 0, "m2", made - 1000),
         "removed, mailed"},
        {"in the way of one made at the same time", held(14, W, now + 3000, 1800, "hB", 0, "m2", made),
         "removed, mailed"},
        {"made earlier than the one in its way", held(15, W, now + 3000, 1800, "hC", 0, "m2", made),
         "adopted"},
        {"earlier than one, later than another", held(16, W, now + 3000, 1800, "hE1", 0, "m2", made),
         "removed, mailed"},
        {"the same time on another host", held(17, W, now + 3600, 1800, "hG", 0, "m2", made), "adopted"},
        {"touching the end of another for one second", held(18, W, now + 10600, 600, "hH", 0, "m2", made),
         "removed, mailed"},
        {"adopted with its mode cleared", shared, "back"},
        {"first of two received that overlap", held(20, W, now + 3600, 1800, "hQ", 0, "m2", made), "adopted"},
        {"second of two received that overlap", held(21, W, now + 4000, 1800, "hQ", 0, "m2", made),
         "removed, mailed"},
    };
    // m2.16 is also on hE2, where m3.5 was made earlier.
    rows[9].r->reserved_nodes.insert(string("hE2"));
    std::vector<Element *> send;
    std::vector<std::string> ids;  // the stand-in lets the records go once sent
    for (Row &r : rows) {
        send.push_back(r.r);
        ids.push_back(r.r->reservation_id.c_str());
    }
    // Number 1 comes back because the daemon's count of 1 is behind the negotiator's 3, number 5
    // because its mode was reset, number 9 because it was not received.
    std::vector<std::string> back = sync(send, schedd_addr);
    // Then the one only the negotiator holds for m2, not received.
    EXPECT_EQ(back, (std::vector<std::string>{"m2.1.r WAITING", "m2.5.r SETUP", "m2.9.r WAITING"})) << log();
    EXPECT_TRUE(
        waitLog("RES_SYNC: Reservation m2.2.r from schedd on m2 has update count 5, the negotiator's 3"))
        << log();
    // The one cancelled for m2.15 reaches its own daemon through the remove queue.
    EXPECT_TRUE(eventually([&] { return removals(*schedd3) == std::vector<std::string>{"m3.3.r"}; }))
        << log();

    // Counts the rows whose result begins with "removed", mailed or not: 10, 11, 12, 13, 14, 16,
    // 18 and 21, so eight orders are expected. Comparing rfind at position 0 with 0 is a test for
    // the beginning of the string.
    int gone = 0;
    for (Row &r : rows) gone += std::string(r.result).rfind("removed", 0) == 0;
    EXPECT_TRUE(eventually([&] { return static_cast<int>(removals(*schedd).size()) >= gone; })) << log();
    // Seven removal mails (six rejected, one cancelled) and the mode reset's.
    EXPECT_TRUE(eventually([&] {
        return std::distance(std::filesystem::directory_iterator(box),
                             std::filesystem::directory_iterator()) >= 8;
    }));
    // Read again after the waits and compared exactly. The wait above accepts eight or more, so
    // that a surplus order shows up here as a failure instead of a timeout.
    std::vector<std::string> removed = removals(*schedd);
    EXPECT_EQ(static_cast<int>(removed.size()), gone);
    std::vector<std::string> listed = query(QueryParms::QUERY_ALL);
    // Mails per reservation id. Looking up an id that got no mail gives 0, which is the value
    // expected for the rows without one.
    std::map<std::string, int> mails;
    int mode_mails = 0;
    for (auto &e : std::filesystem::directory_iterator(box)) {
        std::string text = readFile(e.path());
        if (text.find("2544-808") != std::string::npos) mode_mails++;
        size_t at = text.find("Reservation \"");
        // A mail counts as a removal only if it has both the word and a quoted id; the mode mail
        // may mention a reservation without being one.
        if (text.find(" Removed") == std::string::npos || at == std::string::npos) continue;
        EXPECT_EQ(text.rfind("To: ann\n", 0), 0u) << text;
        // The text searched for, the word, a blank and the opening quote, is 13 characters long,
        // so the id starts at at + 13 and runs to the next quote.
        mails[text.substr(at + 13, text.find('"', at + 13) - at - 13)]++;
    }
    auto has = [](const std::vector<std::string> &l, const std::string &v) {
        return std::find(l.begin(), l.end(), v) != l.end();
    };
    // Checks the three outcomes of a row together. A removed one must be neither WAITING nor
    // SETUP; SETUP is accepted for the others because number 5 is adopted in that state. Ids come
    // from the saved strings, as the elements themselves are gone.
    for (size_t i = 0; i < std::size(rows); i++) {
        const Row &r = rows[i];
        std::string id = ids[i], want = r.result;
        bool gone = want.rfind("removed", 0) == 0;
        EXPECT_EQ(has(removed, id), gone) << r.what;
        EXPECT_EQ(mails[id], want == "removed, mailed" ? 1 : 0) << r.what;
        EXPECT_EQ(has(listed, id + " WAITING") || has(listed, id + " SETUP"), !gone) << r.what;
    }
    // The owner of m3.3, which gave way to number 15, is told as well, though neither daemon asked
    // for its removal.
    EXPECT_EQ(mails["m3.3.r"], 1);
    EXPECT_EQ(mode_mails, 1);
    // m3's: the one in m2.15's way cancelled (and gone once its daemon took the removal); the one
    // m2.16 would have cancelled kept.
    for (const char *id : {"m3.1.r ACTIVE", "m3.2.r WAITING", "m3.4.r WAITING", "m3.5.r WAITING",
                           "m3.6.r WAITING", "m3.7.r WAITING"})
        EXPECT_TRUE(has(listed, id)) << id;
    // The counterpart is m3.4: also made later than its rival, number 16, but kept, because 16
    // lost to m3.5 on its other host. A received reservation that is refused on one host must not
    // cost another its place.
    EXPECT_FALSE(has(listed, "m3.3.r WAITING"));
}

// The change of a reservation (124) on four execute machines, asked for by the administrator
// (root), by the reservation's owner and by another user, both real users.
class ReservationChangeTest : public ReservationCmTest {
protected:
    // Real system users, made once for the whole suite and shared by its tests. They stay null
    // when the suite does not run as root.
    inline static ScopedTestUser *owner_u = nullptr, *other_u = nullptr;

    static void SetUpTestSuite() {
        ReservationCmTest::SetUpTestSuite();
        // Making users needs root, so without it the set-up ends here and the pointers stay null;
        // deleting a null pointer in the tear-down does nothing.
        if (geteuid() != 0) return;
        if (have_munge) chmod(munged->dir().c_str(), 0711);  // the test users reach the credential socket
        owner_u = new ScopedTestUser("zvco", "/nonexistent", false);
        other_u = new ScopedTestUser("zvcx", "/nonexistent", false);
    }
    static void TearDownTestSuite() {
        delete owner_u;
        delete other_u;
        owner_u = other_u = nullptr;
        ReservationCmTest::TearDownTestSuite();
    }
    void SetUp() override {
        ReservationCmTest::SetUp();
        if (IsSkipped()) return;
        if (!owner_u->made() || !other_u->made()) GTEST_SKIP() << "cannot make test users";
        owner = owner_u->name();
        other = other_u->name();
        schedd->peer().leg(126, "JobBind", TestPeer::fields("ss"), TestPeer::answers({0}));
        // The entries carry the names of the users just made, since a request is judged by the
        // user who sends it. The owner's limit of 7200 seconds is what the row with 7201 runs
        // into.
        writeAdmin(owner + ": type = user\n  max_reservations = 5\n  max_reservation_duration = 7200\n" +
                   other +
                   ": type = user\n  max_reservations = 5\nbob: type = user\n  max_reservations = 5\n"
                   "staff: type = group\n  max_reservations = 10\n");
        // Adds n2, n3 and n4 at addresses ending in 12, 13 and 14, formed like m3's from the
        // negotiator's address without its last character. They are put in the hosts file and
        // listen before startCluster launches the negotiator.
        std::string prefix = cm_addr.substr(0, cm_addr.size() - 1);
        for (int i = 2; i <= 4; i++) {
            std::string name = "n" + std::to_string(i), addr = prefix + std::to_string(10 + i);
            std::ofstream(hosts, std::ios::app) << addr << " " << name << "\n";
            more_nodes.push_back(std::make_unique<StartdReportStandIn>(name, addr));
            ASSERT_GT(more_nodes.back()->listen(startd_port), 0);
        }
    }
    // The extra machines are dropped after the base class has taken its part down.
    void TearDown() override {
        ReservationCmTest::TearDown();
        more_nodes.clear();
    }
    void startCluster() {
        writeProgramConfig("cm1 m2 n1 n2 n3 n4", "D_FULLDEBUG",
                           "SCHEDULER_TYPE = BACKFILL\nRESERVATION_MIN_ADVANCE_TIME = 0\nNEGOTIATOR_DEBUG = "
                           "D_FULLDEBUG D_RESERVATION\n");
        launch();
        resetAndSync();
        std::vector<StartdReportStandIn *> all = {node.get()};
        for (auto &n : more_nodes) all.push_back(n.get());
        // The four machines must have reported before the first request. Which host a change by
        // count picks depends on the machines known, so a late report would make the expected host
        // lists uncertain.
        for (StartdReportStandIn *n : all) {
            n->runClass("batch", 1);
            Event done;
            n->report(cm_addr, collector_port, &done);
            ASSERT_TRUE(waitLog("set machine rescan in machine " + n->name())) << log();
        }
    }
    // The request as user (root when empty), from the job queue daemon's machine.
    int change(const std::string &user, ZvChangeReservationParms *p) {
        // The name decides under which user the request runs; the empty name, or one that is
        // neither of the two, leaves a null pointer and the request goes out as root.
        const ScopedTestUser *u = user == owner ? owner_u : user == other ? other_u : nullptr;
        // A request by job step may wait ten seconds for its step.
        auto ask = [&] { return requestAnswer(124, p, cm_addr, cm_port, schedd_addr, 30) + 100; };
        // The code travels through as_user_on_thread raised by 100 and is lowered again on return,
        // so -21 passes as 79 and 0 as 100. Both branches use the same function, so the
        // subtraction fits either way.
        int code = u ? as_user_on_thread(u->user(), ask) : ask();
        zv_release_element(p);
        return code - 100;
    }
    // The reservation as the query shows it: "STATE nodes,... duration owner mode", or "".
    std::string shown(const std::string &id) {
        // Stays empty when the query finds nothing. The owner and the mode come last, so a test
        // can compare just the beginning, such as "WAITING n1 1800", and leave the rest open.
        std::string out;
        queryEach(QueryParms::QUERY_RESERVATIONID, {id}, [&](Reservation *r) {
            out = Reservation::reservation_state(r->reservation_state_code);
            std::string nodes;
            for (int i = 0; i < r->reserved_nodes.size(); i++)
                nodes += (i ? "," : "") + std::string(r->reserved_nodes[i].c_str());
            out += " " + nodes + " " + std::to_string(r->duration) + " " + r->owner.c_str() + " " +
                   std::to_string(r->mode);
            // A side effect callers use: the start is not part of the text but is noted here per
            // id, so start_of is as fresh as the last call for that id.
            start_of[id] = r->start_time;
        });
        return out;
    }
    // The bind orders (126) so far, "step reservation" each.
    std::vector<std::string> binds() {
        // In order of arrival and over the whole test. A test therefore compares the full list or
        // looks at its last entry, after waiting for the number it expects.
        std::vector<std::string> out;
        for (PeerRecord &r : schedd->peer().records())
            if (r.number == 126 && r.strings.size() == 2) out.push_back(r.strings[0] + " " + r.strings[1]);
        return out;
    }
    int orders124() {
        // The records are not cleared between requests, so a caller takes this number before a
        // change and waits for one more.
        int n = 0;
        for (PeerRecord &r : schedd->peer().records()) n += r.number == 124;
        return n;
    }

    std::string owner, other;
    std::vector<std::unique_ptr<StartdReportStandIn>> more_nodes;
    std::map<std::string, long long> start_of;
};

namespace {
using Edit = std::function<void(ZvChangeReservationParms *)>;
// The kind of node change: 4 sets the count, 5 changes it by a signed number, 6 replaces the host
// list, 7 adds the hosts and 8 deletes them. Hosts and count are copied into the function, so an
// edit can be kept in a table and applied later.
Edit nodes(int op, std::vector<std::string> hosts, int count = 0) {
    return [op, hosts, count](ZvChangeReservationParms *p) {
        p->node_op = op;
        p->number_of_nodes = count;
        for (const std::string &h : hosts) p->node_list_input.insert(string(h.c_str()));
    };
}
// Node change 9 takes the nodes from what the named step needs instead of from a list or a count.
Edit byStep(const char *step) {
    return [step](ZvChangeReservationParms *p) {
        p->node_op = 9;
        p->job_step = step;
    };
}
// Kind 2 sets the duration and kind 3 adds to it: 3 with 600 turns 600 seconds into 1200, and 3
// with -1800 turns 1800 into 0, which is refused.
Edit durationBy(int op, int seconds) {
    return [op, seconds](ZvChangeReservationParms *p) {
        p->duration_op = op;
        p->duration = seconds;
    };
}
// Kind 0 takes a point in time, kind 1 a number of seconds by which the present start moves.
Edit startBy(int op, long long t) {
    return [op, t](ZvChangeReservationParms *p) {
        p->start_time_op = op;
        p->start_time = static_cast<int>(t);
    };
}
// Applies two edits to one request, which the negotiator must then judge as a whole, for example a
// longer period together with fewer nodes.
Edit both(Edit a, Edit b) {
    return [a, b](ZvChangeReservationParms *p) {
        a(p);
        b(p);
    };
}
}  // namespace

// Two reservations of the same owner, one waiting and one active, go through a table of changes
// sent by root, by the owner and by another user. The refused rows come first and must leave both
// as they were; the rows after them succeed, each starting from the state the one before it left.
TEST_F(ReservationChangeTest, RefusalsAndChangesOfAWaitingAndAnActiveReservation) {
    ASSERT_NO_FATAL_FAILURE(startCluster());
    const std::string W = "m2.1.r", A = "m2.2.r";
    // W waits on n1 and n2 an hour from now; A is active on n3 and n4, and a step bound to it runs
    // on n3.
    ASSERT_EQ(make(parms(1, 6, {"n1", "n2"}, 3600, 1800, owner.c_str())), 0) << log();
    // Starts three seconds from now, so the test can wait for it to turn ACTIVE instead of having
    // to fake the state. It stays active for ten minutes, longer than the table should take.
    ASSERT_EQ(make(parms(2, 6, {"n3", "n4"}, 3, 600, owner.c_str())), 0) << log();
    ASSERT_TRUE(eventually([&] { return shown(A).rfind("ACTIVE ", 0) == 0; })) << log();
    StepSpec running(Step::STATE_RUNNING);
    running.wall_clock = 600;
    Job *bound = makeJob("m2", 5, {running}, owner);
    UiLink<Step> *cur = nullptr;
    Step *run = bound->getFirstStep(cur);
    // The step is given as running on n3 under A. That makes n3 the host A cannot give up (-19)
    // while n4, on which nothing of A runs, can be deleted.
    run->host_list.insert(string("n3"));
    run->reservation_id = A.c_str();
    // Idle, and kept so: its run would reach into a reservation on every free machine.
    StepSpec idle(Step::STATE_IDLE);
    // Two hours from now reach past the start of W in one hour on n1 and n2, while n3 and n4
    // belong to A, so backfill finds no place for the step.
    idle.wall_clock = 7200;
    ASSERT_EQ(jobNew({bound, makeJob("m2", 6, {idle}, other)}), 1);
    ASSERT_TRUE(waitLog("Step m2.6.0 filed")) << log();
    long long now = time(nullptr);

    // The empty name, which change sends as root, the administrator of this cluster.
    const std::string root;
    // In the successful part W goes from n1,n2 to n1,n2,n4 with one node more, back to n1,n2 with
    // one fewer, to n1 with n2 deleted, to n1,n4 with n4 added, to n1 again and at last to the new
    // list n1,n2. Moving or leaving out one of these rows changes what the following ones must
    // show.
    struct Row {
        const char *what;
        std::string user, id;
        Edit edit;
        int code;
        const char *after;  // what the query shows afterwards (nothing when null)
    } rows[] = {
        {"no such reservation", root, "m2.9.r", durationBy(3, 60), -17, nullptr},
        {"a new start once active", root, A, startBy(1, 60), -21, nullptr},
        {"a new node count once active", root, A, nodes(4, {}, 1), -21, nullptr},
        {"fewer nodes once active", root, A, nodes(5, {}, -1), -21, nullptr},
        {"a node change of no known kind", root, W, nodes(12, {}), -18, nullptr},
        {"the same once active", root, A, nodes(12, {}), -18, nullptr},
        {"a duration of nothing", root, W, durationBy(3, -1800), -18, nullptr},
        {"every host deleted", root, W, nodes(8, {"n1", "n2"}), -18, nullptr},
        {"a host deleted it does not hold", root, W, nodes(8, {"n3"}), -18, nullptr},
        {"a host added it holds", root, W, nodes(7, {"n2"}), -18, nullptr},
        {"an unknown host added", root, W, nodes(7, {"nohost"}), -11, nullptr},
        {"as many nodes fewer as it holds", root, W, nodes(5, {}, -2), -18, nullptr},
        {"an empty new owner", root, W,
         [](ZvChangeReservationParms *p) {
             p->owner_op = 1;
             p->new_owner = "";
         },
         -18, nullptr},
        {"an empty user list", root, W, [](ZvChangeReservationParms *p) { p->user_list_op = 11; }, -18,
         nullptr},
        {"a start in the past", root, W, startBy(0, now - 60), -2, nullptr},
        {"longer than the owner may", root, W, durationBy(2, 7201), -20, nullptr},
        {"an owner and group granted nothing", root, W,
         [](ZvChangeReservationParms *p) {
             p->owner_op = p->group_op = 1;
             p->new_owner = "carl";
             p->new_group = "other";
         },
         -19, nullptr},
        {"the host a bound step runs on deleted", root, A, nodes(8, {"n3"}), -19, nullptr},
        {"the same with a longer period", root, A, both(durationBy(3, 60), nodes(8, {"n3"})), -19, nullptr},
        {"by a running step", root, W, byStep("m2.5.0"), -16, nullptr},
        {"by a step that never comes", root, W, byStep("m2.99.0"), -15, nullptr},
        {"another user's reservation", other, W,
         [](ZvChangeReservationParms *p) { p->remove_on_idle_change = 1; }, -19, nullptr},
        {"the owner gives it away", owner, W,
         [](ZvChangeReservationParms *p) {
             p->owner_op = 1;
             p->new_owner = "bob";
         },
         -19, nullptr},
        {"the owner lengthens a started one", owner, A, durationBy(3, 60), -2, nullptr},
        {"the owner by another user's step", owner, W, byStep("m2.6.0"), -19, nullptr},

        {"another host of the active one deleted", root, A, nodes(8, {"n4"}), 0, "ACTIVE n3 600"},
        {"the administrator lengthens the active one", root, A, durationBy(3, 600), 0, "ACTIVE n3 1200"},
        {"the owner turns on remove on idle", owner, W,
         [](ZvChangeReservationParms *p) { p->remove_on_idle_change = 1; }, 0, "WAITING n1,n2 1800"},
        {"the same owner: no change", root, W,
         [&](ZvChangeReservationParms *p) {
             p->owner_op = 1;
             p->new_owner = owner.c_str();
         },
         0, "WAITING n1,n2 1800"},
        {"one node more", root, W, nodes(5, {}, 1), 0, "WAITING n1,n2,n4 1800"},
        {"one node fewer: the last", root, W, nodes(5, {}, -1), 0, "WAITING n1,n2 1800"},
        {"a listed host deleted", root, W, nodes(8, {"n2"}), 0, "WAITING n1 1800"},
        {"a listed host added", owner, W, nodes(7, {"n4"}), 0, "WAITING n1,n4 1800"},
        {"later, on the same machines", root, W, startBy(1, 600), 0, "WAITING n1,n4 1800"},
        {"later again and one node fewer", root, W, both(startBy(1, 60), nodes(5, {}, -1)), 0,
         "WAITING n1 1800"},
        {"a new host list", owner, W, nodes(6, {"n1", "n2"}), 0, "WAITING n1,n2 1800"},
        {"a new owner from the administrator", root, W,
         [](ZvChangeReservationParms *p) {
             p->owner_op = 1;
             p->new_owner = "bob";
         },
         0, "WAITING n1,n2 1800 bob"},
    };
    // Called for its side effect: it notes the start of W in start_of before the table moves it.
    shown(W);
    long long w_start = start_of[W];
    for (Row &r : rows) {
        ZvChangeReservationParms *p = ZvChangeReservationParms::allocate();
        p->reservation_id = r.id.c_str();
        r.edit(p);
        int before = orders124();
        int code = change(r.user, p);
        EXPECT_EQ(code, r.code) << r.what << "\n" << log();
        // A granted change reaches the daemon as one more 124, and that holds for the row that
        // changes nothing too. Both codes are looked at so that a row that was wrongly refused
        // does not also wait for an order that will not come.
        if (r.code == 0 && code == 0) {
            EXPECT_TRUE(schedd->peer().waitFor(124, before + 1)) << r.what;
        }
        if (r.after) {
            // Compares the beginning of the text, so owner and mode stay open except in the last
            // row, which names the new owner.
            EXPECT_EQ(shown(r.id).rfind(r.after, 0), 0u) << r.what << ": " << shown(r.id);
        }
    }
    // Left by the row that sets the owner W already has: it is answered 0 but counts as no change.
    EXPECT_TRUE(waitLog("number_of_requested_changes == 0")) << log();
    // Moved by ten minutes and one, its setup queue entry with it.
    EXPECT_EQ(start_of[W], w_start + 660);
    // The mode is the last field of the text. The owner turned it on near the start of the
    // successful rows, so this also shows that the later changes kept it.
    EXPECT_EQ(shown(W).substr(shown(W).size() - 1), "2");  // REMOVE_ON_IDLE
}

// The make is stored normally and the leg is replaced afterwards, so the -1 answers concern the
// changes alone. The owner gets -8, which is neither a refusal nor a success.
TEST_F(ReservationChangeTest, AChangeItsDaemonDidNotStoreIsAnsweredNotConfirmed) {
    ASSERT_NO_FATAL_FAILURE(startCluster());
    const std::string W = "m2.1.r";
    ASSERT_EQ(make(parms(1, 6, {"n1", "n2"}, 3600, 1800, owner.c_str())), 0) << log();
    // From now on the daemon answers that it could not store the copy.
    schedd->peer().leg(124, "ChangeReservation", TestPeer::fields("e"), TestPeer::answers({-1}));
    // Two kinds of change, one of the period and one of the machines, must both report the missing
    // confirmation.
    for (Edit edit : {durationBy(3, 60), nodes(7, {"n4"})}) {
        ZvChangeReservationParms *p = ZvChangeReservationParms::allocate();
        p->reservation_id = W.c_str();
        edit(p);
        EXPECT_EQ(change(owner, p), -8) << log();
    }
    EXPECT_TRUE(waitLog("the Schedd did not confirm storing reservation " + W)) << log();
    // The negotiator's log must not hold a report of locks taken in the wrong order; waiting for
    // the daemon's answer in the middle of a change is where one could show.
    EXPECT_EQ(log().find("LOCK ORDER"), std::string::npos) << log();
}

// Reservations made and changed by naming a step. Besides the codes it checks which steps get
// bound and that the daemon hears of it, by comparing the recorded 126 orders in full.
TEST_F(ReservationChangeTest, MadeAndChangedByJobStepTheStepsAreBound) {
    ASSERT_NO_FATAL_FAILURE(startCluster());
    // Every machine is reserved an hour from now: no step of two hours starts meanwhile.
    ASSERT_EQ(make(parms(1, 6, {"n1", "n2", "n3", "n4"}, 3600, 1800, owner.c_str())), 0) << log();
    StepSpec idle(Step::STATE_IDLE), running(Step::STATE_RUNNING);
    // Two hours against a reservation of the four machines in one hour: the idle steps cannot
    // start and stay available for binding.
    idle.wall_clock = running.wall_clock = 7200;
    Job *both = makeJob("m2", 7, {idle, idle}, owner), *alone = makeJob("m2", 8, {idle}, owner);
    UiLink<Step> *cur = nullptr;
    // Both steps of job 7 carry this mark and so are bound together when the reservation is made
    // from the first. The step of job 8 lacks it and is bound just by being named.
    for (Step *st = both->getFirstStep(cur); st; st = both->getNextStep(cur))
        st->requested_reservation_id = "MAKERES";
    Job *runs = makeJob("m2", 9, {running}, owner);
    cur = nullptr;
    runs->getFirstStep(cur)->host_list.insert(string("n1"));
    ASSERT_EQ(jobNew({both, alone, runs, makeJob("m2", 6, {idle}, other)}), 1);
    ASSERT_TRUE(waitLog("Step m2.6.0 filed")) << log();

    // Method 9 with an empty host list: the nodes come from the step. The start at 20000 seconds
    // lies well after the reservation of the four machines, which ends at 5400.
    auto byStepParms = [&](int rid, const char *step, const std::string &who) {
        ZvMakeReservationParms *p = parms(rid, 9, {}, 20000, 1800, who.c_str());
        p->job_step = step;
        return p;
    };
    // Three steps that cannot be used: one the negotiator does not know (-15), one that is running
    // already (-16) and one of another user (-19).
    EXPECT_EQ(make(byStepParms(20, "m2.99.0", owner)), -15);
    EXPECT_EQ(make(byStepParms(21, "m2.9.0", owner)), -16);
    EXPECT_EQ(make(byStepParms(22, "m2.6.0", owner)), -19);
    // Made from the job's first step: both steps that asked so are bound, each told to its daemon.
    EXPECT_EQ(make(byStepParms(2, "m2.7.0", owner)), 0) << log();
    EXPECT_TRUE(eventually([&] { return binds().size() >= 2; })) << log();
    // Waiting for two and then comparing the whole list also catches a third order, for instance
    // one for a step that did not ask.
    EXPECT_EQ(binds(), (std::vector<std::string>{"m2.7.0 m2.2.r", "m2.7.1 m2.2.r"}));
    EXPECT_EQ(shown("m2.2.r").rfind("WAITING n", 0), 0u) << shown("m2.2.r");
    // Named alone: bound alone, and bound again elsewhere by a change for it.
    EXPECT_EQ(make(byStepParms(3, "m2.8.0", owner)), 0) << log();
    EXPECT_TRUE(eventually([&] { return binds().size() >= 3; })) << log();
    EXPECT_EQ(binds().back(), "m2.8.0 m2.3.r");
    // The step is already bound to m2.3.r. The change names it for m2.1.r, which binds it there
    // instead and resizes that reservation from four machines to what the step needs.
    ZvChangeReservationParms *p = ZvChangeReservationParms::allocate();
    p->reservation_id = "m2.1.r";
    byStep("m2.8.0")(p);
    EXPECT_EQ(change(owner, p), 0) << log();
    EXPECT_TRUE(eventually([&] { return binds().size() >= 4; })) << log();
    EXPECT_EQ(binds().back(), "m2.8.0 m2.1.r");
    // Its machines are now the one the step needs.
    std::string w = shown("m2.1.r");
    // "WAITING " takes positions 0 to 7, so the search for a blank from 8 on finds the end of the
    // host list. No comma in that part means a single host, whichever one was chosen.
    EXPECT_EQ(w.substr(0, w.find(' ', 8)).find(','), std::string::npos) << w;
}

// Steps and their bindings through the real negotiator: the step's state and binding after each
// event, and the bind orders (126) its job queue daemon gets, one per change.
class BindingCmTest : public ReservationCmTest {
protected:
    // Raises ann's limit to 50, since the event table alone makes 24 reservations and most of them
    // are not removed, and adds the leg for the bind orders. The table of limits from the base
    // class would refuse the third.
    void SetUp() override {
        ReservationCmTest::SetUp();
        if (IsSkipped()) return;
        writeAdmin(
            "ann: type = user\n  max_reservations = 50\nstaff: type = group\n  max_reservations = 50\n");
        schedd->peer().leg(126, "JobBind", TestPeer::fields("ss"), TestPeer::answers({0}));
    }
    // The reservation of row k: its own hour on n1, so the rows never overlap.
    int makeRow(int k) { return make(parms(k, 6, {"n1"}, 3600L * (k + 1), 1800)); }
    // The id under which the negotiator lists the reservation that makeRow sent with this number,
    // as the requests name m2 as their daemon.
    static std::string rid(int k) { return "m2." + std::to_string(k) + ".r"; }
    // One step of a ten-minute limit (backfill wants one) in the state given.
    static Job *oneStep(int n, int state) {
        StepSpec spec(state);
        spec.wall_clock = 600;
        return makeJob("m2", n, {spec});
    }
    int bind(const std::vector<std::string> &steps, const std::string &res, bool unbind = false,
             const std::vector<std::string> &jobs = {}, int timeout = 0) {
        // Steps can be named singly or through their job. Unbinding goes with an empty reservation
        // id and the flag set. The timeout matters when the daemon does not confirm, as the answer
        // is then held back for longer than usual.
        ZvBindParms *p = ZvBindParms::allocate();
        for (const std::string &s : steps) p->steps.insert(string(s.c_str()));
        for (const std::string &j : jobs) p->jobs.insert(string(j.c_str()));
        p->reservation_id = res.c_str();
        p->unbind = unbind ? 1 : 0;
        int a = requestAnswer(126, p, cm_addr, cm_port, schedd_addr, timeout);
        zv_release_element(p);
        return a;
    }
    // The bind orders for the step, their reservation ids in order.
    std::vector<std::string> orders(const std::string &step) {
        // An empty string in the result is an order too: it tells the daemon that the step is no
        // longer bound. The list is complete from the start of the test.
        std::vector<std::string> out;
        for (PeerRecord &r : schedd->peer().records())
            if (r.number == 126 && r.strings.size() == 2 && r.strings[0] == step) out.push_back(r.strings[1]);
        return out;
    }
    // The step as the job query shows it: "state reservation_id requested_id".
    std::string seen(int job) {
        // Asks the negotiator anew at each call, so it can be polled. The result is "gone" when
        // the job is not in the answer; otherwise it describes the first step of the job, the one
        // the tests use.
        QueryParms *p = QueryParms::allocate();
        p->query_flags = QueryParms::QUERY_ALL;
        JobQuery q(cm_addr, cm_port);
        q.setSourceAddress(schedd_addr);
        std::vector<Job *> jobs;
        q.query(p, jobs);
        zv_release_element(p);
        std::string out = "gone";
        for (Job *j : jobs) {
            if (j->job_no != job) continue;
            UiLink<Step> *cur = nullptr;
            if (Step *s = j->getFirstStep(cur))
                out = std::string(Step::stateName(s->state_code)) + " [" + s->reservation_id.c_str() + "] [" +
                      s->requested_reservation_id.c_str() + "]";
        }
        for (Job *j : jobs) j->rel_ref(nullptr);
        return out;
    }
};

// For each row a fresh step and fresh reservations, one event, then the step's state and binding
// and the orders sent for it. Completed steps have to remain in the query to be checked, hence the
// long removal time.
TEST_F(BindingCmTest, StateBindingAndEventTable) {
    ASSERT_NO_FATAL_FAILURE(startBackfill("NEGOTIATOR_REMOVE_COMPLETED = 3600\n"));
    // ASKS sets the requested id and BOUND the reservation id of the step before it is sent, so
    // the negotiator receives it that way. A step that asked and was bound shows its id in the
    // first pair of brackets and the second empty.
    enum Binding { NONE, ASKS, BOUND };
    enum Event { MADE, REMOVED, BIND, UNBIND, REBIND };
    struct Row {
        int state;
        Binding binding;
        Event event;
        const char *after;                // the step as the query shows it ("R" the row's reservation)
        std::vector<std::string> orders;  // its bind orders ("R", "R2" the other reservation)
    } rows[] = {
        // A reservation made after the step arrived: a step asking for it is bound to it.
        {Step::STATE_IDLE, NONE, MADE, "Idle [] []", {}},
        {Step::STATE_IDLE, ASKS, MADE, "Idle [R] []", {"R"}},
        {Step::STATE_IDLE, BOUND, MADE, "Idle [R] []", {}},
        {Step::STATE_RUNNING, ASKS, MADE, "Running [R] []", {"R"}},
        {Step::STATE_RUNNING, BOUND, MADE, "Running [R] []", {}},
        {Step::STATE_COMPLETED, BOUND, MADE, "Completed [R] []", {}},
        // Removed: waiting and running steps are unbound and told; a completed one is left.
        {Step::STATE_IDLE, ASKS, REMOVED, "Idle [] []", {"R", ""}},
        {Step::STATE_IDLE, BOUND, REMOVED, "Idle [] []", {""}},
        {Step::STATE_RUNNING, BOUND, REMOVED, "Running [] []", {""}},
        {Step::STATE_COMPLETED, BOUND, REMOVED, "Completed [R] []", {}},
        // Bind: only idle-like steps; one already bound there is left.
        {Step::STATE_IDLE, NONE, BIND, "Idle [R] []", {"R"}},
        {Step::STATE_IDLE, ASKS, BIND, "Idle [R] []", {"R"}},
        {Step::STATE_IDLE, BOUND, BIND, "Idle [R] []", {}},
        {Step::STATE_RUNNING, NONE, BIND, "Running [] []", {}},
        {Step::STATE_COMPLETED, NONE, BIND, "Completed [] []", {}},
        // Unbind: whatever the state, one order with an empty id.
        {Step::STATE_IDLE, NONE, UNBIND, "Idle [] []", {}},
        {Step::STATE_IDLE, ASKS, UNBIND, "Idle [] []", {"R", ""}},
        {Step::STATE_IDLE, BOUND, UNBIND, "Idle [] []", {""}},
        {Step::STATE_RUNNING, BOUND, UNBIND, "Running [] []", {""}},
        {Step::STATE_COMPLETED, BOUND, UNBIND, "Completed [] []", {""}},
        // Rebind to another reservation: a waiting step moves, a running one stays.
        {Step::STATE_IDLE, BOUND, REBIND, "Idle [R2] []", {"R2"}},
        {Step::STATE_RUNNING, BOUND, REBIND, "Running [R] []", {}},
    };
    int k = 0;
    for (Row &r : rows) {
        k++;
        // Two numbers per row, so rows share no reservation: row 1 uses 2 and 3, starting 10800
        // and 14400 seconds from now. With a length of 1800 each ends half an hour before the next
        // begins, and n1 is never asked for twice.
        int res = 2 * k, other = 2 * k + 1;
        std::string R = rid(res), R2 = rid(other), step = "m2." + std::to_string(k) + ".0";
        SCOPED_TRACE(std::string("row ") + std::to_string(k) + ": " + Step::stateName(r.state));
        // For MADE the reservation must not exist when the step arrives; it is made as the event
        // further down. In the other rows it must exist first, or a step that names it would be
        // set aside on arrival.
        if (r.event != MADE) {
            ASSERT_EQ(makeRow(res), 0) << log();
        }
        if (r.event == REBIND) {
            ASSERT_EQ(makeRow(other), 0) << log();
        }
        Job *job = oneStep(k, r.state);
        UiLink<Step> *cur = nullptr;
        Step *s = job->getFirstStep(cur);
        if (r.binding == ASKS) s->requested_reservation_id = R.c_str();
        if (r.binding == BOUND) s->reservation_id = R.c_str();
        ASSERT_EQ(jobNew({onItsHost(job)}), 1);
        ASSERT_TRUE(waitLog("Step " + step + " filed")) << log();
        if (r.binding != NONE && r.event == MADE) {
            // Orphaned until its reservation comes: an idle queued one set aside.
            std::string was = seen(k);
            // The state is cut at the first blank, so "Not Queued" becomes "Not". Idle steps alone
            // are set aside this way; a running or completed one keeps its state while its
            // reservation is unknown.
            EXPECT_EQ(was.substr(0, was.find(' ')),
                      r.state == Step::STATE_IDLE ? "Not" : Step::stateName(r.state))
                << was;
        }
        switch (r.event) {
            case MADE:
                ASSERT_EQ(makeRow(res), 0) << log();
                break;
            case REMOVED:
                ASSERT_EQ(removeRes({R}), 0);
                // The removal is answered before this line is certain to be in the log, so the
                // wait marks the point at which the steps have been dealt with.
                ASSERT_TRUE(waitLog("Unbind all steps from reservation " + R)) << log();
                break;
            case BIND:
                ASSERT_EQ(bind({step}, R), 0);
                break;
            case UNBIND:
                ASSERT_EQ(bind({step}, "", true), 0);
                break;
            case REBIND:
                ASSERT_EQ(bind({}, R2, false, {"m2." + std::to_string(k)}), 0);
                break;
        }
        std::string want = r.after;
        // The brackets belong to the search text: they keep the R of "Running" out of it and keep
        // "[R]" from matching "[R2]". The loop ends because the inserted id, such as "[m2.2.r]",
        // does not contain the mark.
        for (auto at = want.find("[R]"); at != std::string::npos; at = want.find("[R]"))
            want.replace(at, 3, "[" + R + "]");
        for (auto at = want.find("[R2]"); at != std::string::npos; at = want.find("[R2]"))
            want.replace(at, 4, "[" + R2 + "]");
        std::vector<std::string> want_orders;
        // The marks turn into the ids of this row, and the empty string of an unbind order passes
        // through unchanged.
        for (const std::string &o : r.orders) want_orders.push_back(o == "R" ? R : o == "R2" ? R2 : o);
        EXPECT_TRUE(eventually([&] { return seen(k) == want && orders(step).size() >= want_orders.size(); }))
            << seen(k) << "\n"
            << log();
        // One order per change, each with the id of its moment: no more come.
        EXPECT_EQ(orders(step), want_orders) << log();
    }
}

// The step is idle and bindable throughout, so the refusals come from the request: no or an
// unknown reservation gives -17, a cancelled one -21, an unknown step -18 whether binding or
// unbinding.
TEST_F(BindingCmTest, RefusalsOfTheBindRequest) {
    ASSERT_NO_FATAL_FAILURE(startBackfill("NEGOTIATOR_REMOVE_COMPLETED = 3600\n"));
    ASSERT_EQ(makeRow(1), 0);
    ASSERT_EQ(makeRow(2), 0);
    // Cancelled but still listed, thanks to the removal time of 3600 seconds. Otherwise it could
    // be taken for an unknown one and answered -17.
    ASSERT_EQ(removeRes({rid(2)}), 0);
    ASSERT_TRUE(waitLog("the state of Reservation " + rid(2) + " has been changed to CANCEL")) << log();
    ASSERT_EQ(jobNew({oneStep(1, Step::STATE_IDLE)}), 1);
    ASSERT_TRUE(waitLog("Step m2.1.0 filed")) << log();
    EXPECT_EQ(bind({"m2.1.0"}, ""), -17);
    EXPECT_EQ(bind({"m2.1.0"}, "m2.99.r"), -17);
    EXPECT_EQ(bind({"m2.1.0"}, rid(2)), -21);
    EXPECT_EQ(bind({"m2.7.0"}, rid(1)), -18);
    EXPECT_EQ(bind({"m2.7.0"}, "", true), -18);
    // A request of another kind does not set a bind up.
    ZvRemoveReservationParms *p = ZvRemoveReservationParms::allocate();
    EXPECT_EQ(requestAnswer(126, p, cm_addr, cm_port, schedd_addr), -5);
    zv_release_element(p);
    // Nothing was bound on the way.
    EXPECT_TRUE(orders("m2.1.0").empty());
    // The same step is bound at the end, which shows that the refusals did not come from the step
    // and that none of them left anything behind.
    EXPECT_EQ(bind({"m2.1.0"}, rid(1)), 0);
    EXPECT_TRUE(eventually([&] { return orders("m2.1.0") == std::vector<std::string>{rid(1)}; })) << log();
}

// Without backfill a step may still arrive asking for a reservation. It is kept and stays idle,
// but the id is dropped, a bind request gets -14 and the daemon receives no order.
TEST_F(BindingCmTest, UnderHoldAndDeferTheIdsAreDroppedAndBindingIsRefused) {
    start("NEGOTIATOR_DEBUG = D_FULLDEBUG D_RESERVATION\n");
    resetAndSync();
    schedd->peer().leg(126, "JobBind", TestPeer::fields("ss"), TestPeer::answers({0}));
    Job *job = oneStep(1, Step::STATE_IDLE);
    UiLink<Step> *cur = nullptr;
    job->getFirstStep(cur)->requested_reservation_id = "m2.1.r";
    ASSERT_EQ(jobNew({job}), 1);
    ASSERT_TRUE(waitLog("step m2.1.0: Advance Reservation does not support the")) << log();
    EXPECT_EQ(seen(1), "Idle [] []");
    EXPECT_EQ(bind({"m2.1.0"}, "m2.1.r"), -14);
    EXPECT_TRUE(orders("m2.1.0").empty());
}

TEST_F(BindingCmTest, ABindOrderTheDaemonDidNotStoreIsSentAgain) {
    ASSERT_NO_FATAL_FAILURE(startBackfill());
    // The daemon answers once its job queue holds the binding: -1 when it could not store it.
    schedd->peer().leg(126, "JobBind", TestPeer::fields("ss"), TestPeer::answers({-1, 0}));
    ASSERT_EQ(makeRow(1), 0);
    ASSERT_EQ(jobNew({oneStep(1, Step::STATE_IDLE)}), 1);
    ASSERT_TRUE(waitLog("Step m2.1.0 filed")) << log();
    ASSERT_EQ(bind({"m2.1.0"}, rid(1)), 0);
    // The same order twice: the first was answered -1, the second 0. The request itself is
    // answered 0, since the binding was stored in the end.
    EXPECT_TRUE(eventually([&] {
        return orders("m2.1.0") == std::vector<std::string>{rid(1), rid(1)};
    })) << log();
    EXPECT_TRUE(waitLog("Schedd did not store the binding of step m2.1.0 (ack=-1)")) << log();
}

// The leg has -1 as its single answer, so however often the order is repeated it is not confirmed,
// in contrast to the test before.
TEST_F(BindingCmTest, ABindingTheDaemonNeverStoresIsAnsweredNotConfirmed) {
    ASSERT_NO_FATAL_FAILURE(startBackfill());
    schedd->peer().leg(126, "JobBind", TestPeer::fields("ss"), TestPeer::answers({-1}));
    ASSERT_EQ(makeRow(1), 0);
    ASSERT_EQ(jobNew({oneStep(1, Step::STATE_IDLE)}), 1);
    ASSERT_TRUE(waitLog("Step m2.1.0 filed")) << log();
    // Bound at the negotiator, never stored: the answer says so, not "bound". The answer comes
    // after the whole bound: the request's stream waits longer than the test's usual one.
    EXPECT_EQ(bind({"m2.1.0"}, rid(1), false, {}, StoreWait::kSeconds + 60), -8) << log();
    EXPECT_TRUE(waitLog("new bindings not confirmed stored")) << log();
    EXPECT_EQ(log().find("LOCK ORDER"), std::string::npos) << log();
}

// Steps arrive already bound to m2.40.r, which the negotiator does not know yet. The idle one has
// to wait outside the queue, the running one goes on, and the resync then brings the reservation
// that joins them up.
TEST_F(BindingCmTest, StepsThatComeBackBeforeTheirReservationAreBoundOnceItIsAdopted) {
    ASSERT_NO_FATAL_FAILURE(startBackfill());
    // As after a restart of the negotiator: the job queue daemon's jobs come before its 132.
    std::vector<Job *> list;
    for (int k : {1, 2}) {
        Job *job = oneStep(k, k == 1 ? Step::STATE_IDLE : Step::STATE_RUNNING);
        UiLink<Step> *cur = nullptr;
        // Set as the held id and not as the requested one: the binding was made earlier and is
        // merely reported again.
        job->getFirstStep(cur)->reservation_id = "m2.40.r";
        list.push_back(onItsHost(job));
    }
    ASSERT_EQ(jobNew(list), 1);
    ASSERT_TRUE(waitLog("Step m2.2.0 filed")) << log();
    EXPECT_EQ(seen(1), "Not Queued [m2.40.r] []");
    EXPECT_EQ(seen(2), "Running [m2.40.r] []");
    long long now = time(nullptr);
    sync({held(40, Reservation::WAITING, now + 3600, 600)}, schedd_addr);
    // The adoption goes on after the resync was answered, so the log lines are awaited before the
    // steps are looked at.
    for (const char *s : {"m2.1.0", "m2.2.0"})
        EXPECT_TRUE(waitLog(std::string("RES: cmReservation::enqueue_step: ") + s +
                            " has been added to bound_steps of reservation m2.40.r"))
            << log();
    EXPECT_EQ(seen(1), "Idle [m2.40.r] []");
    EXPECT_EQ(seen(2), "Running [m2.40.r] []");
    // The binding did not change: the job queue daemon is told nothing.
    EXPECT_TRUE(orders("m2.1.0").empty());
    EXPECT_TRUE(orders("m2.2.0").empty());
}

// A bound step longer than what is left of its reservation waits, unless RESERVATION_OVERRUN.
class OverrunCmTest : public BindingCmTest, public ::testing::WithParamInterface<bool> {};

// Run once with the overrun setting and once without. A step of 3600 seconds is bound to a
// reservation of 1800, so it cannot end in time whenever it starts.
TEST_P(OverrunCmTest, ABoundStepThatWouldRunPastTheEnd) {
    bool overrun = GetParam();
    // Cycles run when asked for (the reservation's start asks for one).
    ASSERT_NO_FATAL_FAILURE(startBackfill(std::string("NEGOTIATOR_INTERVAL = 60\n") +
                                          (overrun ? "RESERVATION_OVERRUN = true\n" : "")));
    // Active in two seconds, for half an hour; the step asks for an hour.
    ASSERT_EQ(make(parms(1, 6, {"n1"}, 2, 1800)), 0);
    Job *job = oneStep(1, Step::STATE_IDLE);
    UiLink<Step> *cur = nullptr;
    Step *s = job->getFirstStep(cur);
    s->reservation_id = "m2.1.r";
    // Replaces the ten minutes that oneStep sets, which would have fitted into the reservation.
    static_cast<JobStep *>(s)->stepVars()->wallClockLimit = 3600;
    ASSERT_EQ(jobNew({job}), 1);
    // Reached in both cases: the reservation has become active and its one bound step is being
    // considered. What follows depends on the setting alone.
    ASSERT_TRUE(waitLog("RES: Calling do_dispatching for reservation m2.1.r with 1 steps")) << log();
    if (overrun) {
        EXPECT_TRUE(waitLog("Step m2.1.0 enqueued PENDING")) << log();
    } else {
        EXPECT_TRUE(waitLog("RES: Step m2.1.0 end time is beyond its reservation's end time")) << log();
        // Checked after the line that gives the reason for the refusal, so the decision has been
        // made by the time the log is searched for a start.
        EXPECT_EQ(countOf(log(), "Step m2.1.0 enqueued PENDING"), 0) << log();
    }
}

// Bool gives the parameter the values false and true.
INSTANTIATE_TEST_SUITE_P(Flag, OverrunCmTest, ::testing::Bool());
