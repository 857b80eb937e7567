// A scriptable stand-in for a daemon: it listens on a machine's address and ports as the real
// daemon does (every connection authenticated by the framework's listener), records every
// transaction it receives, decoded into scalars and data-model objects, answers by a script, and
// sends given transactions from its own address.
//
// A leg is one transaction number: how its request is laid out and how it is answered.
//   TestPeer peer("m2", "127.0.0.2");
//   peer.leg(90, "StepLimit", TestPeer::fields("si"), TestPeer::answers({1}));
//   int port = peer.listen(0);
//   ... peer.waitFor(90) ... peer.records()[0].strings[0] ...
// Layout letters: s string, i int, l 64-bit int, e data-model element (Element::route_decode).
// A number with no leg gets the listener's refusal, as on a real daemon.
#ifndef ZV_TESTS_SUPPORT_TESTPEER_H
#define ZV_TESTS_SUPPORT_TESTPEER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "fwork/CommandTable.h"
#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/TransListener.h"
#include "fwork/TransStream.h"
#include "model/core/Element.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

namespace zvtest {

// One transaction the peer received.
struct PeerRecord {
    int number = 0;
    std::string from;  // the sending machine, as the listener identified it
    std::string user;  // the authenticated sender
    int uid = -1;
    unsigned int route = 0;  // the whole route word
    std::vector<std::string> strings;
    std::vector<long long> ints;
    std::vector<Element *> elements;  // owned by the peer
};

class TestPeer {
public:
    using Decoder = std::function<bool(ZvStream &, PeerRecord &)>;
    // Writes the answer; the index counts the leg's transactions received so far, from 0.
    using Answer = std::function<bool(ZvStream &, const PeerRecord &, int index)>;

    TestPeer(std::string name, std::string address) : name_(std::move(name)), address_(std::move(address)) {}
    ~TestPeer() {
        for (auto &l : listeners_) l->stop();
        listeners_.clear();
        for (auto &q : queues_) q.second->rel_ref(nullptr);
        for (auto &r : records_)
            for (Element *e : r.elements) zv_release_element(e);
    }
    TestPeer(const TestPeer &) = delete;
    TestPeer &operator=(const TestPeer &) = delete;

    const std::string &name() const { return name_; }
    const std::string &address() const { return address_; }

    void leg(int number, const char *name, Decoder d, Answer a) {
        std::lock_guard<std::mutex> g(m_);
        legs_[number] = Leg{std::move(d), std::move(a), 0};
        table_.registerCommand(number, name, &TestPeer::serve);
    }

    // Reads the fields of a layout ("si": a string, then an int) and the end of the record.
    static Decoder fields(const std::string &layout) {
        return [layout](ZvStream &s, PeerRecord &r) {
            s.decode();
            for (char c : layout) {
                bool ok = true;
                if (c == 's') {
                    string v;
                    ok = s.route(v);
                    if (ok) r.strings.push_back(v.c_str());
                } else if (c == 'i') {
                    int v = 0;
                    ok = s.route(v);
                    if (ok) r.ints.push_back(v);
                } else if (c == 'l') {
                    long long v = 0;
                    ok = s.route(v);
                    if (ok) r.ints.push_back(v);
                } else if (c == 'e') {
                    Element *e = nullptr;
                    ok = Element::route_decode(s, e);
                    if (ok) r.elements.push_back(e);
                }
                if (!ok) return false;
            }
            return s.skiprecord();
        };
    }
    // Answers one int per transaction in turn (the last one again once the script runs out).
    static Answer answers(std::vector<int> script) {
        return [script](ZvStream &s, const PeerRecord &, int index) {
            if (s.get_fd() < 0 || script.empty()) return true;
            int v = script[static_cast<size_t>(index) < script.size() ? index : script.size() - 1];
            s.encode();
            return s.route(v) && s.endofrecord(true);
        };
    }
    static Answer noAnswer() {
        return [](ZvStream &, const PeerRecord &, int) { return true; };
    }

    // Listens on the peer's address (port 0: any free port). Answers the port, or -1.
    int listen(int port, TransListener::Kind kind = TransListener::TCP_STREAM) {
        auto l = std::make_unique<TransListener>(kind, table_);
        l->listenerData = this;
        int p = l->openInet(port, address_.c_str());
        if (p < 0 || l->start() < 0) return -1;
        listeners_.push_back(std::move(l));
        return p;
    }

    // Listens on a Unix-domain stream socket at path (the local daemons' sockets). 0 or -1.
    int listenUnix(const std::string &path) {
        auto l = std::make_unique<TransListener>(TransListener::UNIX_STREAM, table_);
        l->listenerData = this;
        if (l->openUnix(string(path.c_str())) < 0 || l->start() < 0) return -1;
        listeners_.push_back(std::move(l));
        return 0;
    }

    // Sends t (taken over) to host:port from the peer's own address.
    int send(OutboundTransAction *t, const std::string &host, int port, ZvMachine *m = nullptr) {
        std::string key = host + ":" + std::to_string(port);
        MachineQueue *q = nullptr;
        {
            // Tests send from several threads at once: each destination gets one queue.
            std::lock_guard<std::mutex> g(queues_m_);
            MachineQueue *&slot = queues_[key];
            if (!slot) {
                slot = new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(host.c_str()), port);
                slot->setSourceAddress(address_);
                slot->setProtocolVersion(version_);
                slot->setPeerTimeout(peer_timeout_);
            }
            q = slot;
        }
        return q->enQueue(t, m);
    }
    // The protocol version the peer's records state from its next new queue on (0: this build's).
    void setProtocolVersion(int v) { version_ = v; }
    // Seconds each read and write of the peer's orders may wait (0: the process's time-out), for
    // its queues to come and those it has.
    void setPeerTimeout(int seconds) {
        std::lock_guard<std::mutex> g(queues_m_);
        peer_timeout_ = seconds;
        for (auto &q : queues_) q.second->setPeerTimeout(seconds);
    }
    MachineQueue *queueTo(const std::string &host, int port) {
        std::lock_guard<std::mutex> g(queues_m_);
        auto it = queues_.find(host + ":" + std::to_string(port));
        return it == queues_.end() ? nullptr : it->second;
    }

    std::vector<PeerRecord> records() {
        std::lock_guard<std::mutex> g(m_);
        return records_;
    }
    // Lines "<number> from <machine> (<user>)", one per transaction received.
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> g(m_);
        std::vector<std::string> out;
        for (const auto &r : records_)
            out.push_back(std::to_string(r.number) + " from " + r.from + " (" + r.user + ")");
        return out;
    }
    // Waits (bounded, the bound stretched by ZV_TEST_TIME_SCALE) until count transactions of that
    // number arrived.
    bool waitFor(int number, int count = 1, int timeout_ms = 20000) {
        std::unique_lock<std::mutex> lk(m_);
        auto bound = std::chrono::milliseconds(static_cast<long long>(timeout_ms * zvtest::time_scale()));
        return cv_.wait_for(lk, bound, [&] {
            int n = 0;
            for (const auto &r : records_) n += r.number == number;
            return n >= count;
        });
    }

private:
    struct Leg {
        Decoder decode;
        Answer answer;
        int received;
    };

    static int serve(ZvStream &s, Machine *m, void *data) {
        TestPeer *self = static_cast<TestPeer *>(data);
        PeerRecord r;
        r.number = static_cast<int>(s.routeFlag() & 0xffffff);
        r.route = s.routeFlag();
        r.from = m ? static_cast<ZvMachine *>(m)->name().c_str() : "";
        r.user = s.userName().c_str();
        r.uid = s.uid();
        Leg leg;
        {
            std::lock_guard<std::mutex> g(self->m_);
            leg = self->legs_[r.number];
        }
        if (!leg.decode(s, r)) {
            for (Element *e : r.elements) zv_release_element(e);
            return 0;
        }
        int index;
        {
            std::lock_guard<std::mutex> g(self->m_);
            index = self->legs_[r.number].received++;
        }
        // Recorded before the answer: a sender that has its reply finds the record here.
        {
            std::lock_guard<std::mutex> g(self->m_);
            self->records_.push_back(r);
        }
        self->cv_.notify_all();
        return leg.answer(s, r, index) ? 1 : 0;
    }

    std::string name_;
    std::string address_;
    CommandTable table_;
    std::vector<std::unique_ptr<TransListener>> listeners_;
    std::map<std::string, MachineQueue *> queues_;
    std::mutex queues_m_;
    int version_ = 0;
    int peer_timeout_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::map<int, Leg> legs_;
    std::vector<PeerRecord> records_;
};

}  // namespace zvtest

#endif
