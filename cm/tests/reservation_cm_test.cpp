// Advance reservations through the real negotiator under backfill, the job queue daemon a stand-in
// that forwards make requests (123) and takes the orders 124 and 125: the make codes, the query
// (127) in its own framing, and removal (125) by id, "all" and lists.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <vector>

#include "NegotiatorHarness.h"
#include "ReservationSync.h"
#include "model/job/Reservation.h"
#include "model/request/QueryParms.h"
#include "model/request/ZvMakeReservationParms.h"
#include "model/request/ZvRemoveReservationParms.h"

namespace {

// 127 as the commands send it: the count record, then the reservations.
class QueryRes : public OutboundTransAction {
public:
    explicit QueryRes(QueryParms *p) : OutboundTransAction(127, SOCKET_STREAM), parms_(p) {
        routeCodes(1, 3);
    }
    int do_command() override {
        stream_->encode();
        Element *e = parms_;
        if (!stream_->route(e) || !stream_->endofrecord(true)) return status_ = 0;
        stream_->decode();
        int n = -1;
        if (!stream_->route(n) || !stream_->skiprecord()) return status_ = 0;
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
    ~QueryRes() override {
        for (Reservation *r : got) zv_release_element(r);
    }
    int count = -1;
    std::vector<Reservation *> got;

private:
    QueryParms *parms_;
};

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
        writeAdmin(
            "ann: type = user\n  max_reservations = 2\n  max_reservation_duration = 7200\n"
            "bob: type = user\n  max_reservations = 5\n"
            "staff: type = group\n  max_reservations = 10\n");
        administrator = "root";
        schedd->peer().leg(124, "ChangeReservation", TestPeer::fields("e"), TestPeer::answers({0}));
        schedd->peer().leg(125, "RemoveReservation", TestPeer::fields("si"), TestPeer::answers({0}));
    }
    // A second job queue daemon stand-in, m3, beside m2 on the same port; its 125 orders recorded.
    void startTwoDaemons(const std::string &more) {
        std::string prefix = cm_addr.substr(0, cm_addr.size() - 1);
        schedd3_addr = prefix + "3";
        std::ofstream(hosts, std::ios::app) << schedd3_addr << " m3\n";
        schedd3 = std::make_unique<ScheddStandIn>("m3", schedd3_addr);
        ASSERT_EQ(schedd3->listen(schedd_port), schedd_port);
        schedd3->peer().leg(124, "ChangeReservation", TestPeer::fields("e"), TestPeer::answers({0}));
        schedd3->peer().leg(125, "RemoveReservation", TestPeer::fields("si"), TestPeer::answers({0}));
        writeProgramConfig("cm1 m2 m3 n1", "D_FULLDEBUG D_RESERVATION",
                           "SCHEDULER_TYPE = BACKFILL\nRESERVATION_MIN_ADVANCE_TIME = 0\n" + more);
        launch();
        resetAndSync();
        schedd3->reset(cm_addr, cm_port);
        ASSERT_TRUE(schedd3->peer().waitFor(118)) << log();
    }
    // The ids of the removal orders (125) a stand-in has taken.
    static std::vector<std::string> removals(ScheddStandIn &d) {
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

    void startBackfill(const std::string &more = "") {
        start(
            "SCHEDULER_TYPE = BACKFILL\nRESERVATION_MIN_ADVANCE_TIME = 0\nNEGOTIATOR_DEBUG = D_FULLDEBUG "
            "D_RESERVATION\n" +
            more);
        resetAndSync();
        node->runClass("batch", 1);
        Event done;
        node->report(cm_addr, collector_port, &done);
        ASSERT_TRUE(waitLog("set machine rescan in machine n1")) << log();
    }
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
    int make(ZvMakeReservationParms *p) {
        int a = requestAnswer(123, p, cm_addr, cm_port, schedd_addr);
        zv_release_element(p);
        return a;
    }
    std::vector<std::string> query(unsigned int flags, const std::vector<std::string> &ids = {},
                                   int *count = nullptr) {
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
        std::vector<std::string> out;
        for (Reservation *r : t->got)
            out.push_back(std::string(r->reservation_id.c_str()) + " " +
                          Reservation::reservation_state(r->reservation_state_code));
        if (count) *count = t->count;
        t->rel_ref(nullptr);
        q->rel_ref(nullptr);
        zv_release_element(p);
        return out;
    }
    // The reservations the negotiator sends back, as "id state".
    std::vector<std::string> sync(std::vector<Element *> send, const std::string &from,
                                  bool *answered = nullptr) {
        return syncReservations(std::move(send), cm_addr, cm_port, from, answered);
    }
    int removeRes(const std::vector<std::string> &ids, const std::vector<std::string> &users = {}) {
        ZvRemoveReservationParms *p = ZvRemoveReservationParms::allocate();
        for (const std::string &id : ids) p->reservation_ids.insert(string(id.c_str()));
        for (const std::string &u : users) p->users.insert(string(u.c_str()));
        int a = requestAnswer(125, p, cm_addr, cm_port, schedd_addr);
        zv_release_element(p);
        return a;
    }
};

TEST_F(ReservationCmTest, UnderHoldAndDeferEveryRequestIsRefused) {
    start();
    resetAndSync();
    EXPECT_EQ(make(parms(1, 6)), -14);
    EXPECT_EQ(removeRes({"all"}), -14);
}

TEST_F(ReservationCmTest, MakeCodesQueryAndRemove) {
    // Removed reservations stay listed in their final state until their removal is sent.
    ASSERT_NO_FATAL_FAILURE(startBackfill("NEGOTIATOR_REMOVE_COMPLETED = 3600\n"));
    int count = -1;
    EXPECT_TRUE(query(QueryParms::QUERY_ALL, {}, &count).empty());
    EXPECT_EQ(count, 0);

    struct Row {
        const char *what;
        ZvMakeReservationParms *p;
        int code;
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
             auto *p = parms(15, 6, {"n1"}, 3600, 1800, "carl");
             p->zv_group = "other";
             return p;
         }(),
         -19},
        {"another method", parms(16, 5), -13},
        {"made", parms(1, 6, {"n1"}, 3600, 7200), 0},
        {"again: answered, kept once", parms(1, 6), 0},
        {"busy host", parms(2, 6, {"n1"}, 4000), -13},
        {"by count, none free", parms(3, 4, {}, 4000), -13},
        {"by count, later", parms(4, 4, {}, 20000), 0},
        {"over the user's limit", parms(5, 4, {}, 40000), -7},
    };
    for (Row &r : rows) EXPECT_EQ(make(r.p), r.code) << r.what << "\n" << log();

    EXPECT_EQ(query(QueryParms::QUERY_ALL), (std::vector<std::string>{"m2.1.r WAITING", "m2.4.r WAITING"}));
    EXPECT_EQ(query(QueryParms::QUERY_RESERVATIONID | QueryParms::QUERY_ALL, {"m2.4.r"}),
              (std::vector<std::string>{"m2.4.r WAITING"}));
    EXPECT_TRUE(query(QueryParms::QUERY_RESERVATIONID, {"m2.4"}).empty());
    // The job queue daemon heard of both reservations as they were made.
    EXPECT_TRUE(schedd->peer().waitFor(124, 2));

    ASSERT_EQ(removeRes({"m2.1.r"}, {}), 0);
    EXPECT_TRUE(waitLog("Reservation m2.1.r has been removed from the setup(OK)")) << log();
    EXPECT_EQ(query(QueryParms::QUERY_ALL), (std::vector<std::string>{"m2.1.r CANCEL", "m2.4.r WAITING"}));
    // The count went back at once: ann may make another.
    EXPECT_EQ(make(parms(6, 6, {"n1"}, 3600)), 0);
    EXPECT_EQ(removeRes({"all"}), 0);
    EXPECT_TRUE(waitLog("the state of Reservation m2.6.r has been changed to CANCEL")) << log();
    EXPECT_TRUE(waitLog("Reservation m2.1.r is in the CANCEL state. Remove request is ignored.")) << log();
}

TEST_F(ReservationCmTest, ResyncRefusesOtherSendersAndOtherDaemonsReservations) {
    ASSERT_NO_FATAL_FAILURE(startBackfill());
    long long now = time(nullptr);
    ASSERT_EQ(make(parms(1, 6, {"n1"}, 3600, 1800)), 0);
    // From a machine that is no up job queue daemon, and with another daemon's reservation: nothing.
    std::vector<Element *> from_node = {held(30, Reservation::WAITING, now + 90000, 600)};
    EXPECT_TRUE(sync(from_node, node_addr).empty());
    Reservation *foreign = held(31, Reservation::WAITING, now + 90000, 600);
    foreign->schedd_host = "cm1";
    foreign->reservation_id = "cm1.31.r";
    bool answered = true;
    EXPECT_TRUE(
        sync({foreign, held(32, Reservation::WAITING, now + 90000, 600)}, schedd_addr, &answered).empty());
    EXPECT_FALSE(answered);
    EXPECT_EQ(query(QueryParms::QUERY_ALL), (std::vector<std::string>{"m2.1.r WAITING"}));
    // A daemon that holds none is sent every one it owns.
    EXPECT_EQ(sync({}, schedd_addr), (std::vector<std::string>{"m2.1.r WAITING"}));
    EXPECT_TRUE(waitLog("RES_SYNC: Updating Schedd on m2 with reservation m2.1.r, which was not received"))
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
    shared->mode = Reservation::SHARED;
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
    EXPECT_TRUE(sync(
                    {
                        held(1, W, now + 3600, 1800, "hI", 3, "m2", made),
                        held(2, W, now + 3600, 1800, "hJ", 3, "m2", made),
                        held(3, W, now + 3600, 1800, "hK", 3, "m2", made),
                        held(9, W, now + 3600, 1800, "hL", 0, "m2", made),
                    },
                    schedd_addr)
                    .empty());

    struct Row {
        const char *what;
        Reservation *r;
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
    std::vector<std::string> back = sync(send, schedd_addr);
    // Then the one only the negotiator holds for m2, not received.
    EXPECT_EQ(back, (std::vector<std::string>{"m2.1.r WAITING", "m2.5.r SETUP", "m2.9.r WAITING"})) << log();
    EXPECT_TRUE(
        waitLog("RES_SYNC: Reservation m2.2.r from schedd on m2 has update count 5, the negotiator's 3"))
        << log();
    // The one cancelled for m2.15 reaches its own daemon through the remove queue.
    EXPECT_TRUE(eventually([&] { return removals(*schedd3) == std::vector<std::string>{"m3.3.r"}; }))
        << log();

    int gone = 0;
    for (Row &r : rows) gone += std::string(r.result).rfind("removed", 0) == 0;
    EXPECT_TRUE(eventually([&] { return static_cast<int>(removals(*schedd).size()) >= gone; })) << log();
    // Seven removal mails (six rejected, one cancelled) and the mode reset's.
    EXPECT_TRUE(eventually([&] {
        return std::distance(std::filesystem::directory_iterator(box),
                             std::filesystem::directory_iterator()) >= 8;
    }));
    std::vector<std::string> removed = removals(*schedd);
    EXPECT_EQ(static_cast<int>(removed.size()), gone);
    std::vector<std::string> listed = query(QueryParms::QUERY_ALL);
    std::map<std::string, int> mails;
    int mode_mails = 0;
    for (auto &e : std::filesystem::directory_iterator(box)) {
        std::string text = readFile(e.path());
        if (text.find("2544-808") != std::string::npos) mode_mails++;
        size_t at = text.find("Reservation \"");
        if (text.find(" Removed") == std::string::npos || at == std::string::npos) continue;
        EXPECT_EQ(text.rfind("To: ann\n", 0), 0u) << text;
        mails[text.substr(at + 13, text.find('"', at + 13) - at - 13)]++;
    }
    auto has = [](const std::vector<std::string> &l, const std::string &v) {
        return std::find(l.begin(), l.end(), v) != l.end();
    };
    for (size_t i = 0; i < std::size(rows); i++) {
        const Row &r = rows[i];
        std::string id = ids[i], want = r.result;
        bool gone = want.rfind("removed", 0) == 0;
        EXPECT_EQ(has(removed, id), gone) << r.what;
        EXPECT_EQ(mails[id], want == "removed, mailed" ? 1 : 0) << r.what;
        EXPECT_EQ(has(listed, id + " WAITING") || has(listed, id + " SETUP"), !gone) << r.what;
    }
    EXPECT_EQ(mails["m3.3.r"], 1);
    EXPECT_EQ(mode_mails, 1);
    // m3's: the one in m2.15's way cancelled (and gone once its daemon took the removal); the one
    // m2.16 would have cancelled kept.
    for (const char *id : {"m3.1.r ACTIVE", "m3.2.r WAITING", "m3.4.r WAITING", "m3.5.r WAITING",
                           "m3.6.r WAITING", "m3.7.r WAITING"})
        EXPECT_TRUE(has(listed, id)) << id;
    EXPECT_FALSE(has(listed, "m3.3.r WAITING"));
}
