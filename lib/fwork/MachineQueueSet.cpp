/*
 * Keeps a map of outbound queues, one per host, port, socket type and lane, each created when
 * first asked for. An order goes in through queueTransaction, which works out the port, finds or
 * makes the queue under the set's lock and hands the order over with the lock released. The map
 * holds one reference to each queue; retire moves a destination's queues to a second list, where
 * they finish their work until a later retire or clear releases them. The lock guards both lists,
 * and the calls that may wait on a queue's thread or deliver orders are made outside it.
 */
#include "fwork/MachineQueueSet.h"

#include <strings.h>

#include <chrono>
#include <iterator>
#include <vector>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"

MachineQueueSet::~MachineQueueSet() { clear(); }

MachineQueueSet &MachineQueueSet::theSet() {
    // Never destroyed: queue threads may still run while the process ends.
    static MachineQueueSet *set = new MachineQueueSet;
    return *set;
}

// Host names compare without regard to case, and a lane below zero counts as lane 0: "NodeA" with
// lane -1 and "nodea" with lane 0 give the same key for the same port and type.
MachineQueueSet::Key MachineQueueSet::key(const string &host, int port, SocketType type, int lane) {
    std::string h = host.c_str();
    for (auto &c : h) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return std::make_tuple(h, port, static_cast<int>(type), lane > 0 ? lane : 0);
}

MachineQueue *MachineQueueSet::queue(const string &host, int port, SocketType type, int lane) {
    if (port < 1 || host.empty()) return nullptr;
    std::lock_guard<std::mutex> g(m_);
    return queueLocked(host, port, type, lane);
}

// The caller must hold m_, since q refers to the map's own slot, which starts null and is filled
// here. The new queue's first reference becomes the set's. The synchronous setting is applied at
// creation only, so a queue that exists already keeps its own.
MachineQueue *MachineQueueSet::queueLocked(const string &host, int port, SocketType type, int lane) {
    MachineQueue *&q = queues_[key(host, port, type, lane)];
    if (!q) {
        q = new MachineQueue(MachineQueue::INET_QUEUE, type, host, port);
        q->setSynchronous(synchronous_);
        q->setLane(lane);
    }
    return q;
}

// The configured port, or a built-in one when no cluster is loaded. Only the master has a separate
// datagram port; the others answer the same port for either type. An unknown program gives 0,
// which callers treat as no destination.
int MachineQueueSet::portOf(const char *program, SocketType type) {
    if (!program) return 0;
    const ZvCluster *c = ZvConfig::this_cluster;
    if (!strcasecmp(program, "master"))
        return type == SOCKET_DGRAM ? (c ? c->master_dgram_port : 9617) : (c ? c->master_stream_port : 9616);
    if (!strcasecmp(program, "schedd")) return c ? c->schedd_stream_port : 9605;
    if (!strcasecmp(program, "startd")) return c ? c->startd_stream_port : 9611;
    if (!strcasecmp(program, "negotiator")) return c ? c->negotiator_port : 9614;
    if (!strcasecmp(program, "collector")) return c ? c->collector_port : 9612;
    return 0;
}

// The machine gets bare pointers without a reference of its own, which is why clear resets them
// before it releases the queues.
void MachineQueueSet::fill(ZvMachine *m) {
    if (!m) return;
    m->scheddQueue(0, queue(m->name(), portOf("schedd")));
    m->startdQueue(queue(m->name(), portOf("startd")));
    m->masterQueue(queue(m->name(), portOf("master")));
}

int MachineQueueSet::queueTransaction(ZvMachine *m, const char *program, int port, OutboundTransAction *t,
                                      SocketType type, int lane) {
    if (!t) return 0;
    // An explicit port wins over the program's own, so a program portOf doesn't know can still be
    // reached if the caller gives its port.
    int p = port > 0 ? port : portOf(program, type);
    MachineQueue *q = nullptr;
    if (m && p >= 1 && m->name().length() > 0) {
        // Held while queueing: a retired queue may be released meanwhile.
        std::lock_guard<std::mutex> g(m_);
        q = queueLocked(m->name(), p, type, lane);
        // A command's answer port serves one connection at a time.
        if (program && !strcasecmp(program, "API")) q->setKeeping(false);
        q->get_ref(nullptr);
    }
    if (!q) {
        dprintfx(D_ALWAYS, 0, "Cannot queue %s to %s on %s: no such destination\n",
                 string::format("transaction %d", t->number()).c_str(), program ? program : "a daemon",
                 m ? m->name().c_str() : "no machine");
        // Taking and dropping a reference leaves the count as it was, but lets go an order that
        // nobody else holds.
        t->get_ref(nullptr);
        t->rel_ref(nullptr);
        return 0;
    }
    // Outside m_, because a synchronous queue delivers, retries included, before enQueue returns,
    // and the whole set would be held up meanwhile. The reference taken above keeps q alive until
    // then.
    int rc = q->enQueue(t, m);
    q->rel_ref(nullptr);
    return rc;
}

// Later orders to this destination get a fresh queue, while the old ones still deliver what they
// hold. The sweep runs before the new arrivals join retired_, so even an idle queue stays there
// until a later retire or clear.
void MachineQueueSet::retire(const string &host, int port, SocketType type) {
    std::vector<MachineQueue *> gone;
    {
        std::lock_guard<std::mutex> g(m_);
        std::vector<MachineQueue *> out = lanesLocked(host, port, type, true);
        for (auto r = retired_.begin(); r != retired_.end();) {
            if ((*r)->idle()) {
                gone.push_back(*r);
                r = retired_.erase(r);
            } else {
                ++r;
            }
        }
        retired_.insert(retired_.end(), out.begin(), out.end());
    }
    // The last release stops the queue and waits for its thread to end, so it must not happen
    // under m_.
    for (MachineQueue *q : gone) q->rel_ref(nullptr);
}

std::vector<MachineQueue *> MachineQueueSet::lanesLocked(const string &host, int port, SocketType type,
                                                         bool take) {
    // Lane 0 sorts first; the destination's other lanes follow it.
    Key k = key(host, port, type, 0);
    auto same = [&k](const Key &o) {
        return std::get<0>(o) == std::get<0>(k) && std::get<1>(o) == std::get<1>(k) &&
               std::get<2>(o) == std::get<2>(k);
    };
    std::vector<MachineQueue *> out;
    // The lane is the last part of the key, so one destination's lanes are neighbours: lanes 0, 2
    // and 5 come in a row, and the walk ends at the first other host, port or type. With take set,
    // the map's references pass to the caller.
    for (auto it = queues_.lower_bound(k); it != queues_.end() && same(it->first);) {
        if (it->second) out.push_back(it->second);
        it = take ? queues_.erase(it) : std::next(it);
    }
    return out;
}

void MachineQueueSet::retryNow(ZvMachine *m, const char *program) {
    int p = portOf(program);
    if (!m || p < 1 || m->name().length() == 0) return;
    // The set holds each queue's reference while it is listed.
    std::lock_guard<std::mutex> g(m_);
    for (MachineQueue *q : lanesLocked(m->name(), p, SOCKET_STREAM, false)) q->retryNow();
}

// Repeats until one full pass finds every listed queue empty, since an order delivered from one
// queue may lead to another in a queue already checked. Retired queues aren't waited for.
bool MachineQueueSet::drainAll(int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::vector<MachineQueue *> qs;
        {
            std::lock_guard<std::mutex> g(m_);
            for (auto &e : queues_)
                if (e.second) qs.push_back(e.second);
        }
        bool empty = true;
        for (MachineQueue *q : qs) {
            long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            // A queue with no order left may still be finishing the last one's attempt.
            if (q->count() == 0 && q->drain(1)) continue;
            empty = false;
            // The time left is tested first because MachineQueue::drain takes zero or less as no
            // limit. All queues share one deadline: if the first uses 300 of 1000 ms, about 700
            // remain for the next.
            if (left <= 0 || !q->drain(static_cast<int>(left))) return false;
        }
        if (empty) return true;
    }
}

std::string MachineQueueSet::heldOrders() {
    std::lock_guard<std::mutex> g(m_);
    std::string out;
    for (auto &e : queues_) {
        if (!e.second) continue;
        std::vector<int> numbers = e.second->orderNumbers();
        if (numbers.empty()) continue;
        // Gives one line per queue that holds orders, such as "nodea:9605 lane 0: transaction 12
        // transaction 15", with the host in lower case as in the key.
        out += std::get<0>(e.first) + ":" + std::to_string(std::get<1>(e.first)) + " lane " +
               std::to_string(std::get<3>(e.first)) + ":";
        for (int n : numbers) out += " transaction " + std::to_string(n);
        out += "\n";
    }
    return out;
}

void MachineQueueSet::cancelTransactions(ZvMachine *m) {
    if (!m) return;
    // Lowered the same way as in key, or the comparison would miss hosts spelled with capitals.
    // Every port, type and lane of the host matches.
    std::string h = m->name().c_str();
    for (auto &c : h) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::vector<MachineQueue *> qs;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto &e : queues_)
            if (std::get<0>(e.first) == h && e.second) qs.push_back(e.second);
    }
    // Queues live as long as the set: cancelling outside its lock lets the hooks queue anew.
    for (MachineQueue *q : qs) q->cancelAll();
}

void MachineQueueSet::clear() {
    std::map<Key, MachineQueue *> qs;
    std::vector<MachineQueue *> retired;
    {
        std::lock_guard<std::mutex> g(m_);
        // Both lists are emptied under the lock and released after it, so a queue's thread that
        // needs the set while it is being stopped can't deadlock.
        qs.swap(queues_);
        retired.swap(retired_);
    }
    for (MachineQueue *q : retired) q->rel_ref(nullptr);
    if (qs.empty()) return;
    // No machine keeps pointing at a queue that goes.
    SimpleVector<ZvMachine *> ms;
    Machine::machineList(ms);
    for (int i = 0; i < ms.size(); i++) {
        ZvMachine *m = ms[i];
        m->scheddQueue(0, nullptr);
        m->startdQueue(nullptr);
        m->masterQueue(nullptr);
    }
    for (auto &e : qs) e.second->rel_ref(nullptr);
}
