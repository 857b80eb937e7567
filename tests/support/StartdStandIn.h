// A stand-in for an execute-node daemon as a job queue daemon sees it, on TestPeer: it records the
// daemon's orders 3 (the job, decoded), 17, 53, 55, 56, 64, 89, 95 and 96 and answers each by a
// script (3: 1, 53: 1, 55: 1, 56: 1, 64: 1, 89: 1 unless set otherwise), and sends the daemon status
// reports (63) and usage updates (60) from its own address.
//   StartdStandIn node("zx1", "127.16.0.5");
//   node.listen(startd_port);
//   ... node.waitFor(3) ... node.sendStatus(step_id, dispatch, Status::RUNNING, host, port) ...
#ifndef ZV_TESTS_SUPPORT_STARTDSTANDIN_H
#define ZV_TESTS_SUPPORT_STARTDSTANDIN_H

#include <functional>
#include <string>

#include "TestPeer.h"
#include "model/job/DispatchUsage.h"
#include "model/job/Job.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "stream/NetRecordStream.h"
#include "thread/Event.h"

namespace zvtest {

class StartdStandIn : public TestPeer {
public:
    StartdStandIn(std::string name, std::string address) : TestPeer(std::move(name), std::move(address)) {
        answerStart({1});
        leg(17, "RmStartdFilesTx", fields("s"), noAnswer());
        answerKill({1});
        answerVerify({1});
        leg(56, "VacateJob", fields("s"), answers({1}));
        leg(64, "InitiateExec", fields("s"), answers({1}));
        leg(89, "CompleteJob", fields("s"), answers({1}));
        leg(95, "JobPreempt", fields("s"), noAnswer());
        leg(96, "JobResume", fields("s"), noAnswer());
        // What the central manager asks of an execute node.
        leg(50, "VerifyStartdCmd", fields(""), noAnswer());
        leg(90, "StepLimitCmd", fields("si"), answers({1}));
    }

    // 20 to the central manager's collector: this machine, idle, with starters of one class.
    int reportMachine(const std::string &cls, int starters, const std::string &host, int port) {
        ZvMachine *m = new ZvMachine();
        m->name(string(name().c_str()));
        m->set_startd_state(string("Idle"));
        m->set_load_average(0.1);
        m->set_real_memory(4096);
        m->set_cpus(4);
        m->set_startd_configtime(1000);
        m->set_startd_running(1);
        ZvRunpolicy *rp = new ZvRunpolicy();
        rp->add_runclass(new ZvRunclass(string(cls.c_str()), starters));
        rp->startersInUse(0);
        m->setCurrentRunpolicy(rp);
        auto *o = new Order(20, [](ZvStream &) { return true; });
        o->routeCodes(4, 3);
        o->payload = [m](ZvStream &s) {
            ZvStream mem(NetRecordStream::growable);
            mem.setRouteFlag(NetStream::makeRouteFlag(NetStream::ROUTE_STARTD, NetStream::ROUTE_CM, 20));
            mem.encode();
            bool ok = Element::route_encode(mem, m);
            datum d;
            d.dptr = const_cast<char *>(mem.bufferData());
            d.dsize = static_cast<int>(mem.bufferSize());
            return ok && s.route(d);
        };
        bool sent = run(o, host, port);
        zv_release_element(m);
        return sent ? 1 : 0;
    }
    // The answers to the start order (1 accepted, 2 ignored, -1 dispatched elsewhere, 0 cannot).
    void answerStart(std::vector<int> script) { leg(3, "JobStart", fields("e"), answers(std::move(script))); }
    // The answers to the kill order (1 known and killed, 0 unknown).
    void answerKill(std::vector<int> script) { leg(53, "KillJob", fields("s"), answers(std::move(script))); }
    // The answers to the verify order (0 unknown here, 1 running, 2 finished here).
    void answerVerify(std::vector<int> script) {
        leg(55, "VerifyJob", fields("si"), answers(std::move(script)));
    }

    // 63: the step's status on this machine (code, exit status, messages); the daemon's answer, or -99.
    int sendStatus(const std::string &step_id, int dispatch, int code, const std::string &host, int port,
                   int exit_status = 0, const std::string &message = std::string()) {
        Status *st = Status::allocate();
        st->get_ref(nullptr);
        st->machine_name = name().c_str();
        st->state_code = code;
        st->exitStatus = exit_status;
        if (!message.empty()) st->setMessage(string(message.c_str()), Status::MSG_ERROR);
        int answer = -99;
        auto *o = new Order(63, [&answer](ZvStream &s) { return readInt(s, answer); });
        o->payload = [step_id, dispatch, st](ZvStream &s) {
            string id(step_id.c_str());
            int dt = dispatch;
            Element *e = st;
            // The report ends with an empty record of its own.
            return s.route(id) && s.route(dt) && s.route(e) && s.endofrecord(true);
        };
        run(o, host, port);
        st->rel_ref(nullptr);
        return answer;
    }
    // 60: the step's usage on this machine (user seconds of the job); the daemon's answer, or -99.
    int sendUsage(const std::string &step_id, int user_seconds, const std::string &host, int port) {
        Status *st = Status::allocate();
        st->get_ref(nullptr);
        st->machine_name = name().c_str();
        st->state_code = Status::RUNNING;
        st->dispatchUsage = DispatchUsage::allocate();
        st->dispatchUsage->get_ref(nullptr);
        Rusage ru;
        ru.ru_utime_sec = user_seconds;
        st->dispatchUsage->update_usage(0, "", &ru, &ru);
        int answer = -99;
        auto *o = new Order(60, [&answer](ZvStream &s) { return readInt(s, answer); });
        o->payload = [step_id, st](ZvStream &s) {
            string id(step_id.c_str());
            Element *e = st;
            return s.route(id) && s.route(e);
        };
        run(o, host, port);
        st->rel_ref(nullptr);
        return answer;
    }

    // Any record written by payload; the daemon's int answer, or -99 when none came.
    int sendRaw(int number, std::function<bool(ZvStream &)> payload, const std::string &host, int port) {
        int answer = -99;
        auto *o = new Order(number, [&answer](ZvStream &s) { return readInt(s, answer); });
        o->payload = std::move(payload);
        run(o, host, port);
        return answer;
    }

    // The jobs of every start order received, in order (owned by the peer).
    std::vector<Job *> startedJobs() {
        std::vector<Job *> out;
        for (const auto &r : records())
            if (r.number == 3)
                for (Element *e : r.elements)
                    if (Job *j = dynamic_cast<Job *>(e)) out.push_back(j);
        return out;
    }
    // The step ids of every order of that number received, in order.
    std::vector<std::string> stepIds(int number) {
        std::vector<std::string> out;
        for (const auto &r : records())
            if (r.number == number && !r.strings.empty()) out.push_back(r.strings[0]);
        return out;
    }

private:
    static bool readInt(ZvStream &s, int &answer) {
        s.decode();
        int a = 0;
        if (!s.route(a)) return false;
        answer = a;
        return s.skiprecord();
    }
    class Order : public OutboundTransAction {
    public:
        Order(int number, std::function<bool(ZvStream &)> reply)
            : OutboundTransAction(number, SOCKET_STREAM), reply_(std::move(reply)) {
            routeCodes(4, 2);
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
