// The job queue daemon's reservations with the negotiator stand-in: a make request numbered,
// forwarded and answered (with its number and host also on failure), given up after three
// attempts, the negotiator's copies kept through kill -9 and sent back in the resync, and a
// removal for an id it does not hold.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "ScheddFixture.h"
#include "ScheddReservations.h"
#include "api/ClientExchange.h"
#include "model/job/Reservation.h"
#include "model/request/ZvMakeReservationParms.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"
#include "thread/Event.h"
#include "trans/ReservationRequests.h"

using namespace zvtest;

namespace {

// An order of the negotiator: write puts the body, the answer is one int.
class CmOrder : public OutboundTransAction {
public:
    CmOrder(int number, std::function<bool(ZvStream &)> write, Event *done)
        : OutboundTransAction(number, SOCKET_STREAM), write_(std::move(write)), done_(done) {
        routeCodes(3, 2);
    }
    int do_command() override {
        stream_->encode();
        bool ok = write_(*stream_) && stream_->endofrecord(true);
        stream_->decode();
        ok = ok && stream_->route(answer) && stream_->skiprecord();
        done_->do_post(ok ? 1 : 0);
        return status_ = ok ? 1 : 0;
    }
    int reInit(int) override {
        done_->do_post(0);
        return 0;
    }
    int answer = -99;

private:
    std::function<bool(ZvStream &)> write_;
    Event *done_;
};

Reservation *reservation(int rid, int state) {
    Reservation *r = Reservation::allocate();
    r->schedd_host = "zs1";
    r->rid = rid;
    r->reservation_id = string::format("zs1.%d.r", rid);
    r->owner = "root";
    r->zv_group = "No_Group";
    r->start_time = 2000000000;
    r->duration = 600;
    r->reservation_state_code = state;
    r->reserved_nodes.insert(string("zsub"));
    return r;
}

// The negotiator's answer to 123 in turn from the script: a code, and after 0 the reservation
// as made (from the request's number and host); "copy" false leaves the copy out.
TestPeer::Answer madeAnswers(std::vector<int> script, bool copy = true) {
    return [script, copy](ZvStream &s, const PeerRecord &rec, int index) {
        if (s.get_fd() < 0 || script.empty()) return true;
        int v = script[static_cast<size_t>(index) < script.size() ? index : script.size() - 1];
        s.encode();
        if (!s.route(v)) return false;
        ZvMakeReservationParms *p =
            rec.elements.empty() ? nullptr : dynamic_cast<ZvMakeReservationParms *>(rec.elements[0]);
        if (v == 0 && copy && p) {
            Reservation *r = reservation(p->rid, Reservation::WAITING);
            Element *e = r;
            bool ok = s.route(e);
            zv_release_element(r);
            if (!ok) return false;
        }
        return s.endofrecord(true);
    };
}

// 49 of the reservation kind as the accounting merge sends it: the size, the file, the ack.
class ResHistoryOrder : public OutboundTransAction {
public:
    ResHistoryOrder(Event *done, const std::string &into)
        : OutboundTransAction(49, SOCKET_STREAM), done_(done), into_(into) {
        routeCodes(1, 2);
    }
    int do_command() override {
        stream_->encode();
        int kind = 1, ok = 0;
        if (stream_->route(kind) && stream_->endofrecord(true)) {
            stream_->decode();
            if (stream_->route(size) && stream_->skiprecord()) {
                ok = 1;
                if (size > 0) {
                    FileDesc *fd = FileDesc::open(into_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    NetFile nf(string(into_.c_str()), fd, stream_);
                    nf.receive();
                    delete fd;
                    stream_->skiprecord();
                    if (beforeAck) beforeAck();
                    stream_->encode();
                    int ack = 1;
                    stream_->route(ack);
                    stream_->endofrecord(true);
                }
            }
        }
        done_->do_post(1);
        return status_ = ok;
    }
    int reInit(int) override { return 0; }
    int size = -99;
    // Runs with the history received and not yet acknowledged.
    std::function<void()> beforeAck;

private:
    Event *done_;
    std::string into_;
};

}  // namespace

class ScheddResTest : public ScheddFixture {
protected:
    struct Made {
        int code = -99, rid = -99;
        std::string host;
    };
    Made make() {
        Made m;
        ZvMakeReservationParms *p = ZvMakeReservationParms::allocate();
        p->start_time = 2000000000;
        p->duration = 600;
        p->reserve_by = 4;
        p->number_of_nodes = 1;
        p->owner = "someone-else";  // the daemon stamps the connection's user
        ClientExchange x(123, ZV_KIND_SCHEDD);
        x.setSourceAddress(submit_addr);
        x.setReadTimeout(60);
        int rc = x.connect(schedd_addr, sport);
        if (!rc) rc = x.sendRequest(p);
        zv_release_element(p);
        string host;
        if (!rc) rc = x.beginAnswer();
        if (!rc) rc = x.endAnswer(x.stream()->route(m.code));
        if (!rc) rc = x.beginAnswer();
        if (!rc) rc = x.endAnswer(x.stream()->route(m.rid) && x.stream()->route(host));
        m.host = host.c_str();
        return m;
    }
    int order(int number, std::function<bool(ZvStream &)> write) {
        Event done;
        CmOrder *o = new CmOrder(number, std::move(write), &done);
        o->get_ref(nullptr);
        cm->send(o, schedd_addr, sport);
        EXPECT_TRUE(eventually([&] { return done.posted(); }, 20000)) << log();
        int a = o->answer;
        o->rel_ref(nullptr);
        return a;
    }
    int changed(Reservation *r) {
        int a = order(124, [r](ZvStream &s) {
            Element *e = r;
            return s.route(e);
        });
        zv_release_element(r);
        return a;
    }
    int removed(const char *id) {
        return order(125, [id](ZvStream &s) {
            string i(id);
            int end = 2000000600;
            return s.route(i) && s.route(end);
        });
    }
    // The reservations the daemon sends in the resync that a 131 starts.
    std::vector<std::string> resync(int count) {
        order(131, [](ZvStream &) { return true; });
        std::vector<std::string> out;
        if (!cm->waitFor(132, count)) return {"no resync"};
        PeerRecord rec = cm->records().back();
        for (PeerRecord &r : cm->records())
            if (r.number == 132) rec = r;
        for (Element *e : rec.elements)
            if (Reservation *r = dynamic_cast<Reservation *>(e))
                out.push_back(std::string(r->reservation_id.c_str()) + " " +
                              Reservation::reservation_state(r->reservation_state_code));
        return out;
    }
};

TEST_F(ScheddResTest, AnswersTheNumberAndHostAlsoWhenRefused) {
    cm->leg(123, "MakeReservation", TestPeer::fields("e"), madeAnswers({-7, 0}));
    start();
    Made m = make();
    EXPECT_EQ(m.code, -7);
    EXPECT_GE(m.rid, 1);
    EXPECT_EQ(m.host, "zs1");
    ASSERT_TRUE(cm->waitFor(123));
    ZvMakeReservationParms *p = nullptr;
    for (PeerRecord &r : cm->records())
        if (r.number == 123) p = dynamic_cast<ZvMakeReservationParms *>(r.elements[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->owner.c_str(), "root");
    EXPECT_STREQ(p->schedd_host.c_str(), "zs1");
    EXPECT_EQ(p->rid, m.rid);
    // Numbers rise, and survive the daemon.
    Made again = make();
    EXPECT_EQ(again.code, 0);
    EXPECT_GT(again.rid, m.rid);
    stop(SIGKILL);
    start();
    EXPECT_GT(make().rid, again.rid);
}

// Told made only once stored: the made reservation is in the daemon's file through kill -9, and
// an answer 0 without its copy is no answer (the order tries again, then gives up).
TEST_F(ScheddResTest, AReservationAnsweredMadeIsStoredFirst) {
    cm->leg(123, "MakeReservation", TestPeer::fields("e"), madeAnswers({0}));
    start();
    Made m = make();
    ASSERT_EQ(m.code, 0) << log();
    stop(SIGKILL);
    start();
    std::string id = "zs1." + std::to_string(m.rid) + ".r";
    EXPECT_EQ(resync(1), std::vector<std::string>{id + " WAITING"});
}

TEST_F(ScheddResTest, AnAnswerZeroWithoutItsCopyIsNotMade) {
    cm->leg(123, "MakeReservation", TestPeer::fields("e"), madeAnswers({0}, false));
    start();
    Made m = make();
    EXPECT_EQ(m.code, -8) << log();
    EXPECT_TRUE(cm->waitFor(123, 3));
    EXPECT_EQ(resync(1), std::vector<std::string>{});
}

// Adopted copies move the counter: the next request is numbered past every id held.
TEST_F(ScheddResTest, NumbersPastTheAdoptedReservations) {
    cm->leg(123, "MakeReservation", TestPeer::fields("e"), madeAnswers({0}));
    start();
    for (int i = 1; i <= 5; i++) EXPECT_EQ(changed(reservation(i, Reservation::WAITING)), 0);
    Made m = make();
    EXPECT_EQ(m.code, 0);
    EXPECT_EQ(m.rid, 6);
}

// A user's make requests past the places waiting at once wait their turn and are answered as
// the central manager decides, never refused with a reason that is not theirs.
TEST_F(ScheddResTest, MakesPastTheWaitingPlacesWaitTheirTurn) {
    std::atomic<bool> go{false};
    TestPeer::Answer made = madeAnswers({0});
    cm->leg(123, "MakeReservation", TestPeer::fields("e"),
            [&go, made](ZvStream &s, const PeerRecord &rec, int index) {
                while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return made(s, rec, index);
            });
    start();
    const int n = ScheddReservations::kWaitingPerUser + 2;
    std::vector<Made> answers(n);
    std::vector<std::thread> commands;
    for (int i = 0; i < n; i++) commands.emplace_back([&, i] { answers[i] = make(); });
    EXPECT_TRUE(eventually([&] { return log().find("the next waits its turn") != std::string::npos; }, 20000))
        << log();
    go = true;
    for (std::thread &t : commands) t.join();
    for (const Made &m : answers) EXPECT_EQ(m.code, 0) << log();
}

// Waiting make requests whose commands hang up give their user's places back.
TEST_F(ScheddResTest, CommandsThatHangUpFreeTheirPlaces) {
    cm->leg(123, "MakeReservation", TestPeer::fields("e"), TestPeer::noAnswer());
    start();
    auto hangUp = [&] {
        ZvMakeReservationParms *p = ZvMakeReservationParms::allocate();
        p->start_time = 2000000000;
        p->duration = 600;
        p->reserve_by = 4;
        p->number_of_nodes = 1;
        ClientExchange x(123, ZV_KIND_SCHEDD);
        x.setSourceAddress(submit_addr);
        int rc = x.connect(schedd_addr, sport);
        if (!rc) rc = x.sendRequest(p);
        zv_release_element(p);
        return rc;
    };
    auto left = [&] {
        std::string l = log();
        int n = 0;
        for (size_t at = l.find("left before the answer"); at != std::string::npos;
             at = l.find("left before the answer", at + 1))
            n++;
        return n;
    };
    // The orders queue behind each other at the stand-in; the commands' waits end on their own.
    for (int i = 0; i < ScheddReservations::kWaitingPerUser + 1; i++) {
        ASSERT_EQ(hangUp(), 0);
        ASSERT_TRUE(eventually([&] { return left() >= i + 1; })) << log();
    }
    EXPECT_EQ(log().find("make requests waiting already"), std::string::npos) << log();
}

// A central manager that takes the request and never answers: tried again until the bound, then
// the command hears that the request was not taken (never that the manager could not be reached).
TEST_F(ScheddResTest, GivesTheRequestUpPastItsBound) {
    // The tries pass through the daemon's own bound: each read waits a stream time-out set well
    // inside it, whatever the load, so the request is tried more than once before the bound.
    ASSERT_NO_FATAL_FAILURE(useStreamTimeout(MakeReservationOutboundTransaction::kTrySeconds / 4));
    cm->leg(123, "MakeReservation", TestPeer::fields("e"), TestPeer::noAnswer());
    start();
    Made m = make();
    EXPECT_EQ(m.code, -8);
    EXPECT_EQ(m.host, "zs1");
    EXPECT_TRUE(cm->waitFor(123, 2));
    EXPECT_TRUE(eventually([&] { return log().find("(not taken). Giving up.") != std::string::npos; }))
        << log();
}

TEST_F(ScheddResTest, KeepsTheManagersCopiesThroughKill9) {
    start();
    EXPECT_EQ(resync(1), std::vector<std::string>{});
    EXPECT_EQ(changed(reservation(5, Reservation::WAITING)), 0);
    EXPECT_EQ(changed(reservation(5, Reservation::ACTIVE)), 0);  // replaces, never a second copy
    EXPECT_EQ(changed(reservation(6, Reservation::WAITING)), 0);
    // Another daemon's reservation is not kept here.
    Reservation *foreign = reservation(7, Reservation::WAITING);
    foreign->schedd_host = "zsub";
    foreign->reservation_id = "zsub.7.r";
    EXPECT_EQ(changed(foreign), 0);
    EXPECT_EQ(removed("zs1.99.r"), 0);  // not held: nothing changes
    stop(SIGKILL);
    start();
    EXPECT_EQ(resync(2), (std::vector<std::string>{"zs1.5.r ACTIVE", "zs1.6.r WAITING"}));
    EXPECT_EQ(removed("zs1.5.r"), 0);
    stop(SIGKILL);
    start();
    EXPECT_EQ(resync(3), (std::vector<std::string>{"zs1.6.r WAITING"}));
    // Its end went into the reservation history while accounting is on.
}

// The reservation history is handed over as the job history is, one line a reservation, and
// emptied once acknowledged; a removal sent again appends no second line.
TEST_F(ScheddResTest, HandsOverTheReservationHistory) {
    writeConfig("ACCT = A_ON A_RES\nRESERVATION_HISTORY = " + (tmp / "reshistory") + "\n");
    start();
    EXPECT_EQ(changed(reservation(5, Reservation::WAITING)), 0);
    EXPECT_EQ(changed(reservation(6, Reservation::WAITING)), 0);
    EXPECT_EQ(removed("zs1.5.r"), 0);
    EXPECT_EQ(removed("zs1.5.r"), 0);
    EXPECT_EQ(removed("zs1.6.r"), 0);
    std::string history = slurp(tmp / "reshistory");
    std::stringstream lines(history);
    std::vector<std::string> ids;
    for (std::string l; std::getline(lines, l);) ids.push_back(l.substr(0, l.find('!')));
    EXPECT_EQ(ids, (std::vector<std::string>{"zs1.5.r", "zs1.6.r"})) << history << log();
    Event done;
    ResHistoryOrder *o = new ResHistoryOrder(&done, tmp / "merged");
    o->get_ref(nullptr);
    cm->send(o, schedd_addr, sport);
    ASSERT_TRUE(eventually([&] { return done.posted(); }, 20000)) << log();
    EXPECT_EQ(o->size, static_cast<int>(history.size())) << log();
    EXPECT_EQ(slurp(tmp / "merged"), history);
    o->rel_ref(nullptr);
    EXPECT_TRUE(eventually([&] { return slurp(tmp / "reshistory").empty(); }, 20000)) << log();
}

// A hand-over whose history file cannot be emptied afterwards (a record came after the handed-over
// part, and the file that keeps only it cannot be made) is not handed over again: the next
// hand-over drops it first and sends only what came after.
TEST_F(ScheddResTest, AHandedOverHistoryTheFileCouldNotDropIsNotHandedOverAgain) {
    writeConfig("ACCT = A_ON A_RES\nRESERVATION_HISTORY = " + (tmp / "reshistory") + "\n");
    start();
    EXPECT_EQ(changed(reservation(5, Reservation::WAITING)), 0);
    EXPECT_EQ(removed("zs1.5.r"), 0);
    std::string first = slurp(tmp / "reshistory");
    ASSERT_FALSE(first.empty()) << log();
    // What is left after the handed-over part is written beside the file under this name: a
    // directory there stops it.
    std::string blocker = tmp / "reshistory.new";
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
    auto handOver = [&](const std::string &into, std::function<void()> during) {
        Event done;
        ResHistoryOrder *o = new ResHistoryOrder(&done, tmp / into);
        o->beforeAck = std::move(during);
        o->get_ref(nullptr);
        cm->send(o, schedd_addr, sport);
        bool ok = eventually([&] { return done.posted(); }, 20000);
        o->rel_ref(nullptr);
        return ok;
    };
    // A record that reaches the file while the hand-over is under way, as the daemon appends one.
    const std::string later = "zs1.6.r!later\n";
    ASSERT_TRUE(handOver("merged1", [&] { std::ofstream(tmp / "reshistory", std::ios::app) << later; }))
        << log();
    EXPECT_EQ(slurp(tmp / "merged1"), first);
    ASSERT_TRUE(eventually([&] { return log().find("it is tried again") != std::string::npos; }, 20000))
        << log();
    EXPECT_EQ(slurp(tmp / "reshistory"), first + later);
    ASSERT_EQ(rmdir(blocker.c_str()), 0);
    ASSERT_TRUE(handOver("merged2", nullptr)) << log();
    EXPECT_EQ(slurp(tmp / "merged2"), later) << "handed over twice\n" << log();
    EXPECT_TRUE(eventually([&] { return slurp(tmp / "reshistory").empty(); }, 20000)) << log();
}

// Bindings of one step from three connections at once: each is answered 0 and stored, and the
// step is not left behind a lock.
TEST_F(ScheddResTest, BindsOneStepFromThreeConnectionsAtOnce) {
    start();
    int number = submit();
    ASSERT_GT(number, 0) << log();
    std::string step = "zs1." + std::to_string(number) + ".0";
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; i++) {
                std::string id = t == 0 ? "" : "zs1." + std::to_string(t) + ".r";
                int a = order(126, [&](ZvStream &s) {
                    string sid(step.c_str()), rid(id.c_str());
                    return s.route(sid) && s.route(rid);
                });
                if (a != 0) bad++;
            }
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(bad.load(), 0) << log();
    EXPECT_EQ(log().find("JobQueue update failed"), std::string::npos) << log();
    EXPECT_EQ(order(126,
                    [&](ZvStream &s) {
                        string sid(step.c_str()), rid("zs1.9.r");
                        return s.route(sid) && s.route(rid);
                    }),
              0);
}

// A make request waiting on the central manager holds up no re-read of the configuration, nor
// the requests that queue behind the re-read: a job number is handed out while it still waits.
TEST_F(ScheddResTest, AWaitingMakeRequestStallsNoReReadNorJobNumbers) {
    cm->leg(123, "MakeReservation", TestPeer::fields("e"), TestPeer::noAnswer());
    start();
    Made waited;
    std::atomic<bool> answered{false};
    std::thread maker([&] {
        waited = make();
        answered = true;
    });
    ASSERT_TRUE(cm->waitFor(123)) << log();
    kill(child, SIGHUP);
    JobSubmitter s = submitter();
    string host;
    int number = -1;
    EXPECT_EQ(s.getJobId(host, number), 0) << log();
    EXPECT_GT(number, 0) << log();
    // Answered while the make request still waits for its answer.
    EXPECT_FALSE(answered.load()) << log();
    maker.join();
    EXPECT_EQ(waited.code, -8);
}
