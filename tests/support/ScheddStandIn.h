// A stand-in job queue daemon for negotiator tests, on TestPeer: it sends what a job queue daemon
// sends the negotiator (22 ScheddReset, 19 ScheddInfo, 7 JobNew, 24 ScheddShutdown, and the step
// reports 114, 9, 10, 12, 8, 11) and answers what the negotiator sends it: 25 SendAllJobs with the
// jobs it holds, 3 JobStart (the step id and the step) with its start answer (1 by default), 118,
// 65 and 148 with 1, 131 with 1 and then an empty 132 of its own.
//   ScheddStandIn s("m2", "127.0.0.2");
//   s.listen(schedd_port);
//   s.hold(job);                      // answered to the next 25
//   s.reset("127.0.0.1", cm_port);   // 22
//   s.peer().waitFor(25);
#ifndef ZV_TESTS_SUPPORT_SCHEDDSTANDIN_H
#define ZV_TESTS_SUPPORT_SCHEDDSTANDIN_H

#include <mutex>
#include <string>
#include <vector>

#include "TestPeer.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "model/machine/ZvMachine.h"
#include "stream/NetRecordStream.h"
#include "thread/Event.h"

namespace zvtest {

// An order of the stand-in: its body is written by a function; an int answer is read when asked.
class StandInOrder : public OutboundTransAction {
public:
    using Body = std::function<bool(ZvStream &)>;
    StandInOrder(int number, Body body, bool read_answer)
        : OutboundTransAction(number, SOCKET_STREAM), body_(std::move(body)), read_answer_(read_answer) {
        routeCodes(2, 3);
    }
    ~StandInOrder() override {
        if (done_) done_->do_post(answer_);
    }
    int do_command() override {
        stream_->encode();
        bool ok = (!body_ || body_(*stream_)) && stream_->endofrecord(true);
        if (ok && read_answer_) {
            int a = -1;
            stream_->decode();
            ok = stream_->route(a) && stream_->skiprecord();
            // An answer of two records (a refusal with its list) is read whole, so that the
            // connection is in step for the next order.
            if (ok && a == second_record_on_) ok = stream_->skiprecord();
            if (ok) answer_ = a;
        }
        return status_ = ok ? 1 : 0;
    }
    int reInit(int) override { return 0; }  // tests see a failed try, never a repeat
    // Posted with the answer (-1: none) once the order is done with.
    void watch(Event *e) { done_ = e; }
    // An answer of this value is followed by a second record.
    void secondRecordOn(int answer) { second_record_on_ = answer; }

private:
    Body body_;
    bool read_answer_;
    int answer_ = -1;
    int second_record_on_ = 0x7fffffff;  // none
    Event *done_ = nullptr;
};

class ScheddStandIn {
public:
    ScheddStandIn(const std::string &name, const std::string &address) : peer_(name, address) {
        peer_.leg(25, "SendAllJobs", TestPeer::fields(""), [this](ZvStream &s, const PeerRecord &, int) {
            std::vector<Element *> jobs;
            bool broken;
            {
                std::lock_guard<std::mutex> g(m_);
                jobs = held_;
                broken = break_send_all_;
            }
            return writeJobs(s, jobs, broken);
        });
        peer_.leg(3, "JobStart", TestPeer::fields("se"), [this](ZvStream &s, const PeerRecord &, int) {
            int a;
            {
                std::lock_guard<std::mutex> g(m_);
                a = start_answer_;
            }
            if (s.get_fd() < 0) return true;
            if (a == DROP) return false;  // the connection goes without an answer
            s.encode();
            return s.route(a) && s.endofrecord(true);
        });
        peer_.leg(118, "EnableNegotiatorQueue", TestPeer::fields(""), TestPeer::answers({1}));
        peer_.leg(65, "JobNotRun", TestPeer::fields("ss"), TestPeer::answers({1}));
        peer_.leg(148, "RemoveDuplicateRemoteJob", TestPeer::fields("s"), TestPeer::answers({1}));
        peer_.leg(131, "SendAllReservationsCmd", TestPeer::fields(""), TestPeer::answers({1}));
        // The step orders of the job control commands, each answered 1.
        peer_.leg(4, "JobFlags", TestPeer::fields("si"), TestPeer::answers({1}));
        peer_.leg(5, "JobPrio", TestPeer::fields("si"), TestPeer::answers({1}));
        peer_.leg(133, "JobTerminate", TestPeer::fields("ssi"), TestPeer::answers({1}));
        // The move order: the request whole; the daemon answers -1 whatever comes of it.
        peer_.leg(143, "MoveJobCmd", TestPeer::fields("e"), TestPeer::answers({-1}));
    }
    ~ScheddStandIn() {
        std::lock_guard<std::mutex> g(m_);
        for (Element *e : held_) zv_release_element(e);
    }

    TestPeer &peer() { return peer_; }
    int listen(int port) { return peer_.listen(port); }

    // Jobs answered to SendAllJobs (taken over). broken: the answer stops half way.
    void hold(Job *job) {
        std::lock_guard<std::mutex> g(m_);
        held_.push_back(job);
    }
    void forget() {
        std::lock_guard<std::mutex> g(m_);
        for (Element *e : held_) zv_release_element(e);
        held_.clear();
    }
    // The answer to JobStart; DROP: none, the connection is closed.
    static constexpr int DROP = -1000;
    void startAnswer(int a) {
        std::lock_guard<std::mutex> g(m_);
        start_answer_ = a;
    }
    void breakSendAll(bool on) {
        std::lock_guard<std::mutex> g(m_);
        break_send_all_ = on;
    }

    // 22, 24: nothing but the record's end.
    int reset(const std::string &host, int port, Event *done = nullptr) {
        return order(22, nullptr, false, host, port, done);
    }
    int shutdown(const std::string &host, int port, Event *done = nullptr) {
        return order(24, nullptr, false, host, port, done);
    }
    // 7 with the jobs (taken over); the negotiator's answer is posted to done (1 when merged).
    int jobNew(const std::vector<Job *> &jobs, const std::string &host, int port, Event *done = nullptr,
               bool broken = false) {
        std::vector<Element *> list;
        for (Job *j : jobs) {
            j->get_ref(nullptr);
            list.push_back(j);
        }
        auto body = [list, broken](ZvStream &s) {
            bool ok = writeJobs(s, list, broken, false);
            for (Element *e : list) static_cast<Job *>(e)->rel_ref(nullptr);
            return ok;
        };
        return order(7, body, true, host, port, done);
    }
    // 19 with a machine record reporting the daemon's state (0 available, 7 down), as a block; 23
    // with the record written on the connection itself.
    int scheddInfo(int state, const std::string &host, int port, Event *done = nullptr, int number = 19) {
        std::string name = peer_.name();
        auto body = [state, name, number](ZvStream &s) {
            ZvMachine *m = new ZvMachine();
            m->name(string(name.c_str()));
            m->schedd_state(state);
            if (number == 23) {
                s.setRouteFlag(NetStream::makeRouteFlag(NetStream::ROUTE_SCHEDD, NetStream::ROUTE_CM, 23));
                bool ok = Element::route_encode(s, m);
                zv_release_element(m);
                return ok;
            }
            ZvStream mem(NetRecordStream::growable);
            mem.setRouteFlag(NetStream::makeRouteFlag(NetStream::ROUTE_SCHEDD, NetStream::ROUTE_CM, 19));
            mem.encode();
            bool ok = Element::route_encode(mem, m);
            zv_release_element(m);
            datum d;
            d.dptr = const_cast<char *>(mem.bufferData());
            d.dsize = static_cast<int>(mem.bufferSize());
            return ok && s.route(d);
        };
        return order(number, body, false, host, port, done);
    }

    // A report about a step: 114 the id alone; 9, 12, 8 the id and the dispatch time; 10 also the
    // completion code (extra); 11 also the rejecting machine (machine).
    int stepReport(int number, const std::string &step, int dispatch, const std::string &host, int port,
                   int extra = 0, const std::string &machine = "", Event *done = nullptr) {
        auto body = [number, step, dispatch, extra, machine](ZvStream &s) {
            string id(step.c_str());
            int d = dispatch, x = extra;
            string m(machine.c_str());
            bool ok = s.route(id);
            if (ok && number != 114) ok = s.route(d);
            if (ok && number == 10) ok = s.route(x);
            if (ok && number == 11) ok = s.route(m);
            return ok;
        };
        return order(number, body, true, host, port, done);
    }

    // The list the job queue daemon writes: job elements, the ending integer 9, the record's end.
    static bool writeJobs(ZvStream &s, const std::vector<Element *> &jobs, bool broken,
                          bool end_record = true) {
        if (s.get_fd() < 0) return true;
        s.encode();
        for (size_t i = 0; i < jobs.size(); i++) {
            if (broken && i + 1 == jobs.size()) {
                // Half a job: its header and nothing more, then the connection goes.
                int kind = ZV_CONTEXT_TYPE;
                s.route(kind);
                s.endofrecord(true);
                return false;
            }
            if (!Element::route_encode(s, jobs[i])) return false;
        }
        IntElement end(9);
        if (!Element::route_encode(s, &end)) return false;
        return end_record ? s.endofrecord(true) : true;
    }

private:
    int order(int number, StandInOrder::Body body, bool answer, const std::string &host, int port,
              Event *done) {
        StandInOrder *o = new StandInOrder(number, std::move(body), answer);
        o->watch(done);
        return peer_.send(o, host, port);
    }

    TestPeer peer_;
    std::mutex m_;
    std::vector<Element *> held_;
    bool break_send_all_ = false;
    int start_answer_ = 1;
};

// A stand-in master: notes the negotiator's 67.
class MasterStandIn {
public:
    MasterStandIn(const std::string &name, const std::string &address) : peer_(name, address) {
        peer_.leg(67, "CMnotify", TestPeer::fields(""), TestPeer::noAnswer());
    }
    TestPeer &peer() { return peer_; }
    int listen(int port) { return peer_.listen(port); }

private:
    TestPeer peer_;
};

}  // namespace zvtest

#endif
