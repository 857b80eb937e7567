// A stand-in execute-node daemon as the central manager sees it, on TestPeer: it sends the
// machine reports an execute-node daemon sends (20 StartdInfo with its run classes, state, load
// and memory; 27 StartdShutdown) and answers what the central manager sends it: 50 VerifyJobs
// (noted) and 90 StepLimit (1). mute(true) makes it fall silent: reports are no longer sent.
//   StartdReportStandIn n("n1", "127.0.0.5");
//   n.listen(startd_port);
//   n.runClass("batch", 2);
//   n.report("127.0.0.1", collector_port);     // 20
//   ... n.peer().waitFor(50) ...
#ifndef ZV_TESTS_SUPPORT_STARTDREPORTSTANDIN_H
#define ZV_TESTS_SUPPORT_STARTDREPORTSTANDIN_H

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ScheddStandIn.h"
#include "TestPeer.h"
#include "model/core/Element.h"
#include "model/machine/McmManager.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvMcm.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "stream/NetRecordStream.h"
#include "thread/Event.h"

namespace zvtest {

class StartdReportStandIn {
public:
    StartdReportStandIn(const std::string &name, const std::string &address) : peer_(name, address) {
        peer_.leg(50, "VerifyStartdCmd", TestPeer::fields(""), TestPeer::noAnswer());
        peer_.leg(90, "StepLimitCmd", TestPeer::fields("si"), TestPeer::answers({1}));
        peer_.leg(80, "SendContextCmd", TestPeer::fields(""), TestPeer::noAnswer());
    }

    TestPeer &peer() { return peer_; }
    const std::string &name() const { return peer_.name(); }
    int listen(int port) { return peer_.listen(port); }

    // What the next reports carry.
    void runClass(const std::string &cls, int starters, int in_use = 0) {
        std::lock_guard<std::mutex> g(m_);
        for (auto &c : classes_)
            if (c.name == cls) {
                c.starters = starters;
                c.in_use = in_use;
                return;
            }
        classes_.push_back({cls, starters, in_use});
    }
    void state(const std::string &s) {
        std::lock_guard<std::mutex> g(m_);
        state_ = s;
    }
    void load(double l) {
        std::lock_guard<std::mutex> g(m_);
        load_ = l;
    }
    void memory(long long mb) {
        std::lock_guard<std::mutex> g(m_);
        memory_ = mb;
    }
    void cpus(int n) {
        std::lock_guard<std::mutex> g(m_);
        cpus_ = n;
    }
    // The run policy's starter limit (-1: none, the classes' sum).
    void maxStarters(int n) {
        std::lock_guard<std::mutex> g(m_);
        max_starters_ = n;
    }
    void startExpr(const std::string &text) {
        std::lock_guard<std::mutex> g(m_);
        start_ = text;
    }
    void configTime(int t) {
        std::lock_guard<std::mutex> g(m_);
        config_time_ = t;
    }
    // The next reports name this machine instead of its own (a report that lies).
    void claimName(const std::string &n) {
        std::lock_guard<std::mutex> g(m_);
        claimed_ = n;
    }
    // The next reports are cut off half way.
    void cutShort(bool on) {
        std::lock_guard<std::mutex> g(m_);
        cut_ = on;
    }
    // The next reports also carry the schedd-fenced setting, which no execute node may set.
    void carryFenced(bool on) {
        std::lock_guard<std::mutex> g(m_);
        fenced_ = on;
    }

    // The next reports carry one module of this one CPU (-1: none).
    void mcmCpu(int cpu) {
        std::lock_guard<std::mutex> g(m_);
        mcm_cpu_ = cpu;
    }

    // The machine record as the daemon would report it; the caller releases it.
    ZvMachine *record() {
        std::lock_guard<std::mutex> g(m_);
        ZvMachine *m = new ZvMachine();
        m->name(string((claimed_.empty() ? peer_.name() : claimed_).c_str()));
        m->set_startd_state(string(state_.c_str()));
        m->set_load_average(load_);
        m->set_real_memory(memory_);
        m->set_cpus(cpus_);
        m->set_startd_configtime(config_time_);
        m->set_startd_running(1);
        ZvRunpolicy *rp = new ZvRunpolicy();
        int in_use = 0;
        for (auto &c : classes_) {
            ZvRunclass *rc = new ZvRunclass(string(c.name.c_str()), c.starters);
            rc->inUse(c.in_use);
            in_use += c.in_use;
            rp->add_runclass(rc);
        }
        rp->startersInUse(in_use);
        rp->max_starters(max_starters_);
        rp->start_expr(string(start_.c_str()));
        m->setCurrentRunpolicy(rp);
        if (fenced_) m->schedd_fenced(1);
        if (mcm_cpu_ >= 0) {
            m->mcmManager(McmManager::allocate());
            ZvMcm *k = ZvMcm::allocate();
            k->mcmId(0);
            k->cpus() = BitArray(mcm_cpu_ + 1);
            k->cpus().set(mcm_cpu_);
            m->mcmManager()->addMcm(k);
        }
        return m;
    }

    // 8 as a command writes it (the purge program, run by root on this machine): the step id and a
    // dispatch time of 0.
    int removedByCommand(const std::string &step, const std::string &host, int port, Event *done = nullptr) {
        StandInOrder *o = new StandInOrder(
            8,
            [step](ZvStream &s) {
                string id(step.c_str());
                int d = 0;
                return s.route(id) && s.route(d);
            },
            true);
        o->routeCodes(1, 3);
        o->watch(done);
        return peer_.send(o, host, port);
    }

    // 20: the machine record in one block (as the daemon routes it), the record's end.
    int report(const std::string &host, int port, Event *done = nullptr) {
        bool fenced, cut;
        {
            std::lock_guard<std::mutex> g(m_);
            if (muted_) return 0;
            fenced = fenced_;
            cut = cut_;
        }
        ZvMachine *m = record();
        auto body = [m, fenced, cut](ZvStream &s) {
            ZvStream mem(NetRecordStream::growable);
            // With the fenced setting the block is written as the central manager writes a machine,
            // so it carries what only the central manager may set.
            mem.setRouteFlag(
                fenced ? NetStream::makeRouteFlag(NetStream::ROUTE_CM, NetStream::ROUTE_CM, 20)
                       : NetStream::makeRouteFlag(NetStream::ROUTE_STARTD, NetStream::ROUTE_CM, 20));
            mem.encode();
            bool ok = Element::route_encode(mem, m);
            zv_release_element(m);
            datum d;
            d.dptr = const_cast<char *>(mem.bufferData());
            d.dsize = static_cast<int>(mem.bufferSize());
            if (cut) d.dsize /= 2;
            return ok && s.route(d);
        };
        return order(20, body, host, port, done);
    }
    // A 20 whose block is not a machine record at all.
    int garbage(const std::string &host, int port, Event *done = nullptr) {
        auto body = [](ZvStream &s) {
            static char junk[] = "\x00\x00\x00\x07not a machine";
            datum d;
            d.dptr = junk;
            d.dsize = sizeof junk - 1;
            return s.route(d);
        };
        return order(20, body, host, port, done);
    }
    // 27.
    int shutdown(const std::string &host, int port, Event *done = nullptr) {
        return order(27, nullptr, host, port, done);
    }
    // Falls silent (true): report() sends nothing until mute(false).
    void mute(bool on) {
        std::lock_guard<std::mutex> g(m_);
        muted_ = on;
    }

private:
    int order(int number, StandInOrder::Body body, const std::string &host, int port, Event *done) {
        StandInOrder *o = new StandInOrder(number, std::move(body), false);
        o->routeCodes(4, 3);
        o->watch(done);
        return peer_.send(o, host, port);
    }

    struct Class {
        std::string name;
        int starters;
        int in_use;
    };
    TestPeer peer_;
    std::mutex m_;
    std::vector<Class> classes_;
    std::string state_ = "Idle";
    std::string claimed_;
    double load_ = 0.25;
    long long memory_ = 2048;
    int config_time_ = 1000;
    int cpus_ = 4;
    int max_starters_ = -1;
    std::string start_;
    bool fenced_ = false;
    bool muted_ = false;
    bool cut_ = false;
    int mcm_cpu_ = -1;
};

}  // namespace zvtest

#endif
