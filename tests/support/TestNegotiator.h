// A stand-in for the central manager as a job queue daemon sees it, on TestPeer: it records the
// daemon's 7 (jobs), 19, 22, 24 and 132, answers 7 with 1 and 132 with no reservations, and sends
// the daemon 25 (the jobs come back on the connection), 118, 131 and 3.
//   TestNegotiator cm("zcm", "127.16.0.3");
//   int nport = cm.listen(0), cport = cm.listen(0);   // negotiator and collector ports
//   ... cm.waitFor(22) ... cm.sendAllJobs(host, port) ... cm.jobIds(7) ...
#ifndef ZV_TESTS_SUPPORT_TESTNEGOTIATOR_H
#define ZV_TESTS_SUPPORT_TESTNEGOTIATOR_H

#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TestPeer.h"
#include "fwork/TransStream.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "security/AuthPeer.h"
#include "stream/FileDesc.h"
#include "stream/NetRecordStream.h"
#include "thread/Event.h"
#include "thread/Thread.h"

namespace zvtest {

class TestNegotiator : public TestPeer {
public:
    TestNegotiator(std::string name, std::string address) : TestPeer(std::move(name), std::move(address)) {
        leg(7, "JobNew", jobList(), answers({1}));
        leg(19, "ScheddInfo", machineBlock(), noAnswer());
        leg(22, "ScheddReset", rest(), noAnswer());
        leg(24, "ScheddShutdown", rest(), noAnswer());
        leg(132, "ReservationSync", untilInteger(), noReservations());
        // The step reports: id and dispatch time, then the completion code (10) or the rejecting
        // machine (11).
        for (int n : {8, 9, 12, 98, 99, 114}) leg(n, "JobStatus", fields("si"), answers({1}));
        leg(10, "JobCompleted", fields("sii"), answers({1}));
        leg(11, "JobRejected", fields("sis"), answers({1}));
        leg(40, "HoldJob", fields("e"), answers({1}));
    }

    // Elements up to the first integer element (kept too), then the end of the record.
    static Decoder untilInteger() {
        return [](ZvStream &s, PeerRecord &r) {
            s.decode();
            for (;;) {
                Element *e = nullptr;
                if (!Element::route_decode(s, e) || !e) return false;
                int v = 0;
                if (e->type() == ZV_INT_TYPE && e->to_int(v)) {
                    r.ints.push_back(v);
                    zv_release_element(e);
                    break;
                }
                r.elements.push_back(e);
            }
            return s.skiprecord();
        };
    }
    // A list of jobs: their ids go to strings as well.
    static Decoder jobList() {
        Decoder inner = untilInteger();
        return [inner](ZvStream &s, PeerRecord &r) {
            if (!inner(s, r)) return false;
            for (Element *e : r.elements)
                if (Job *j = dynamic_cast<Job *>(e)) r.strings.push_back(j->id().c_str());
            return true;
        };
    }
    // 19: one byte block holding the sender's machine record, decoded into elements.
    static Decoder machineBlock() {
        return [](ZvStream &s, PeerRecord &r) {
            s.decode();
            datum d;
            if (!s.route(d)) return false;
            ZvStream m(d);
            m.setRouteFlag(0x23000013);
            Element *e = nullptr;
            if (Element::route_decode(m, e) && e) r.elements.push_back(e);
            free(d.dptr);
            return s.skiprecord();
        };
    }
    static Decoder rest() {
        return [](ZvStream &s, PeerRecord &) {
            s.decode();
            return s.skiprecord();
        };
    }
    // 132: no reservations back, then the daemon's closing 0.
    static Answer noReservations() {
        return [](ZvStream &s, const PeerRecord &, int) {
            s.encode();
            Element *end = Element::allocate_int(-1);
            bool ok = s.route(end) && s.endofrecord(true);
            zv_release_element(end);
            if (!ok) return false;
            s.decode();
            int zero = -1;
            return s.route(zero) && s.skiprecord() && zero == 0;
        };
    }

    // The job ids of every 7 received so far, in order.
    std::vector<std::string> announced() {
        std::vector<std::string> out;
        for (const auto &r : records())
            if (r.number == 7)
                for (const auto &id : r.strings) out.push_back(id);
        return out;
    }

    // 25: the ids of the jobs the daemon sends back; false when the exchange failed.
    bool sendAllJobs(const std::string &host, int port, std::vector<std::string> &ids) {
        auto *o = new Order(25, [&ids](ZvStream &s) {
            s.decode();
            for (;;) {
                Element *e = nullptr;
                if (!Element::route_decode(s, e) || !e) return false;
                Job *j = dynamic_cast<Job *>(e);
                if (!j) {
                    zv_release_element(e);
                    break;
                }
                ids.push_back(j->id().c_str());
                zv_release_element(e);
            }
            return s.skiprecord();
        });
        return run(o, host, port);
    }
    // 25 on a connection the stand-in keeps open once the jobs came back, as the manager does while
    // it merges them. finish(true) then sends 118 on that connection; finish(false) ends it with no
    // enable. Never finished, it ends without one when it goes.
    class Resend {
    public:
        ~Resend() { finish(false); }
        // Waits (bounded) until the daemon's list came back: false when it did not.
        bool listed(int timeout_ms = 20000) {
            std::unique_lock<std::mutex> lk(m_);
            auto bound = std::chrono::milliseconds(static_cast<long long>(timeout_ms * zvtest::time_scale()));
            cv_.wait_for(lk, bound, [&] { return listed_ || ended_; });
            return listed_;
        }
        std::vector<std::string> ids() {
            std::lock_guard<std::mutex> g(m_);
            return ids_;
        }
        // The 118's answer (-99 when it got none), or 0 when no enable was asked for.
        int finish(bool enable) {
            {
                std::lock_guard<std::mutex> g(m_);
                if (go_) return 0;
            }
            int answer = 0;
            Event enabled;
            if (enable) {
                answer = -99;
                auto *o = new Order(118, [&answer](ZvStream &s) {
                    s.decode();
                    int a = 0;
                    if (!s.route(a)) return false;
                    answer = a;
                    return s.skiprecord();
                });
                o->done = &enabled;
                // Behind the open 25 on the same queue: the same connection carries it.
                peer_->send(o, host_, port_);
            }
            {
                std::lock_guard<std::mutex> g(m_);
                go_ = true;
            }
            cv_.notify_all();
            done_.wait();
            if (enable) enabled.wait();
            return answer;
        }

    private:
        friend class TestNegotiator;
        TestNegotiator *peer_ = nullptr;
        std::string host_;
        int port_ = 0;
        std::mutex m_;
        std::condition_variable cv_;
        bool listed_ = false, ended_ = false, go_ = false;
        std::vector<std::string> ids_;
        Event done_;
    };
    std::unique_ptr<Resend> openResend(const std::string &host, int port) {
        auto r = std::make_unique<Resend>();
        r->peer_ = this;
        r->host_ = host;
        r->port_ = port;
        Resend *rp = r.get();
        auto *o = new Order(25, [rp](ZvStream &s) {
            s.decode();
            bool ok = true;
            std::vector<std::string> ids;
            for (;;) {
                Element *e = nullptr;
                if (!Element::route_decode(s, e) || !e) {
                    ok = false;
                    break;
                }
                Job *j = dynamic_cast<Job *>(e);
                if (j) ids.push_back(j->id().c_str());
                zv_release_element(e);
                if (!j) break;
            }
            ok = ok && s.skiprecord();
            // The test's other threads need the run lock meanwhile.
            bool had = Thread::hasControl();
            if (had) Thread::loseControl();
            {
                std::unique_lock<std::mutex> lk(rp->m_);
                rp->ids_ = ids;
                (ok ? rp->listed_ : rp->ended_) = true;
                rp->cv_.notify_all();
                rp->cv_.wait(lk, [&] { return rp->go_; });
            }
            if (had) Thread::gainControl();
            return ok;
        });
        o->done = &r->done_;
        send(o, host, port);
        return r;
    }
    // 25 whose request the stand-in never ends: with part of it sent, it resets the connection, so
    // the daemon's answer cannot be written. False when no connection could be opened.
    bool resetResend(const std::string &host, int port) {
        std::unique_ptr<FileDesc> sock(MachineQueue::connectTo(MachineQueue::INET_QUEUE, string(host.c_str()),
                                                               port, SOCKET_STREAM, 10, address()));
        if (!sock) return false;
        bool ok;
        {
            TransStream s(sock.get(), NetRecordStream::DEFAULT_BUFFER, NetRecordStream::DEFAULT_BUFFER, 10);
            string err;
            ok = AuthPeer::clientOpen(s, AuthPeer::TRANSPORT_INET, err);
            // More than a buffer: the first pieces of the record go out, its end never does.
            string pad(std::string(4 * NetRecordStream::DEFAULT_BUFFER, 'p').c_str());
            ok = ok && TransStream::writeHeader(s, (3u << 28) | (2u << 24) | 25u, ZV_PROTOCOL_VERSION) &&
                 s.route(pad);
        }
        struct linger now = {1, 0};
        setsockopt(sock->fd(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        return ok;
    }
    // An order with no payload answered by one int (118, 131, and the like): the answer, or -99.
    int sendEmpty(int number, const std::string &host, int port) {
        int answer = -99;
        auto *o = new Order(number, [&answer](ZvStream &s) {
            s.decode();
            int a = 0;
            if (!s.route(a)) return false;
            answer = a;
            return s.skiprecord();
        });
        run(o, host, port);
        return answer;
    }
    // 3: a start order for a step id; the daemon's answer, or -99.
    int sendJobStart(const std::string &step_id, const std::string &host, int port) {
        int answer = -99;
        auto *o = new Order(3, [&answer](ZvStream &s) {
            s.decode();
            int a = 0;
            if (!s.route(a)) return false;
            answer = a;
            return s.skiprecord();
        });
        o->payload = [step_id](ZvStream &s) {
            string id(step_id.c_str());
            return s.route(id);
        };
        run(o, host, port);
        return answer;
    }

    // An order about one step written by payload and answered by one int: the answer, or -99.
    int sendOrder(int number, std::function<bool(ZvStream &)> payload, const std::string &host, int port) {
        int answer = -99;
        auto *o = new Order(number, [&answer](ZvStream &s) {
            s.decode();
            int a = 0;
            if (!s.route(a)) return false;
            answer = a;
            return s.skiprecord();
        });
        o->payload = std::move(payload);
        run(o, host, port);
        return answer;
    }
    // 3 with the placement: the step's id, then the step itself under the start order's route word.
    int sendJobStart(const std::string &step_id, Step *placement, const std::string &host, int port) {
        return sendOrder(
            3,
            [step_id, placement](ZvStream &s) {
                string id(step_id.c_str());
                if (!s.route(id)) return false;
                unsigned int saved = s.routeFlag();
                s.setRouteFlag(0x32000003);
                Element *e = placement;
                bool ok = s.route(e);
                s.setRouteFlag(saved);
                return ok;
            },
            host, port);
    }
    // A step placed on machines (fresh statuses) at a dispatch time; the caller releases it.
    static Step *placement(const std::vector<std::string> &machines, int dispatch_time) {
        Step *s = Step::allocate();
        s->get_ref(nullptr);
        s->dispatch_time = dispatch_time;
        for (const auto &m : machines) {
            Status *st = Status::allocate();
            st->machine_name = m.c_str();
            s->machines->append(st);
        }
        return s;
    }
    // 25: the jobs the daemon holds, decoded (the caller releases them); false when it failed.
    bool sendAllJobs(const std::string &host, int port, std::vector<Job *> &jobs) {
        auto *o = new Order(25, [&jobs](ZvStream &s) {
            s.decode();
            for (;;) {
                Element *e = nullptr;
                if (!Element::route_decode(s, e) || !e) return false;
                Job *j = dynamic_cast<Job *>(e);
                if (!j) {
                    zv_release_element(e);
                    break;
                }
                jobs.push_back(j);
            }
            return s.skiprecord();
        });
        return run(o, host, port);
    }
    // The records of one number, in order.
    std::vector<PeerRecord> recordsOf(int number) {
        std::vector<PeerRecord> out;
        for (const auto &r : records())
            if (r.number == number) out.push_back(r);
        return out;
    }

private:
    class Order : public OutboundTransAction {
    public:
        Order(int number, std::function<bool(ZvStream &)> reply)
            : OutboundTransAction(number, SOCKET_STREAM), reply_(std::move(reply)) {
            routeCodes(3, 2);
        }
        ~Order() override {
            if (done) done->do_post(status_);
        }
        int do_command() override {
            stream_->encode();
            if (payload && !payload(*stream_)) return status_ = 0;
            if (!stream_->endofrecord(true)) return status_ = 0;
            return status_ = reply_(*stream_) ? 1 : 0;
        }
        int reInit(int) override { return 0; }
        std::function<bool(ZvStream &)> payload;
        Event *done = nullptr;

    private:
        std::function<bool(ZvStream &)> reply_;
    };

    bool run(Order *o, const std::string &host, int port) {
        Event done;
        o->done = &done;
        send(o, host, port);
        return done.wait() == 1;
    }
};

}  // namespace zvtest

#endif
