/*
 * Collects the answers that daemons send back to a waiting command, on a port the command opens
 * for itself. open starts a listener that carries this object as its data, and next polls that
 * listener and lets it serve one connection at a time. The driver registered in the command table
 * then checks the sender, reads the answer, acknowledges it and queues it, and next takes it from
 * the front of the queue. Without open, next has nothing to wait on and returns null at once.
 */
#include "AnswerPort.h"

#include <poll.h>
#include <strings.h>
#include <sys/random.h>

#include <chrono>

#include "config/HostsFile.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/CommandTable.h"
#include "fwork/TransListener.h"
#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "model/answer/ReturnData.h"
#include "model/core/Element.h"
#include "model/machine/ZvMachine.h"
#include "stream/NetRecordStream.h"
#include "stream/ZvStream.h"

namespace {

// A machine of this cluster's configuration.
bool of_this_cluster(Machine *m) {
    // A null machine, or one that is not a ZvMachine, fails the cast and counts as foreign. Names
    // are compared without regard to case.
    ZvCluster *c = ZvConfig::this_cluster;
    ZvMachine *zm = dynamic_cast<ZvMachine *>(m);
    if (!c || !zm) return false;
    for (int k = 0; k < c->machine_list.size(); k++)
        if (strcasecmp(c->machine_list[k].c_str(), zm->name().c_str()) == 0) return true;
    return false;
}

}  // namespace

AnswerPort::AnswerPort() : table_(new CommandTable()) {
    table_->registerCommand(NUMBER, "RemoteReturnCmd", &AnswerPort::driver);
}

// The listener is stopped before the queue is emptied; answers nobody took still hold the queue's
// reference, which is given back here.
AnswerPort::~AnswerPort() {
    if (listener_) listener_->stop();
    for (ReturnData *r : answers_) r->rel_ref(nullptr);
}

int AnswerPort::open() {
    listener_.reset(new TransListener(TransListener::TCP_STREAM, *table_));
    listener_->listenerData = this;
    // Connections it refuses are not the user's business: the debugging log only.
    listener_->connectionLog = D_FULLDEBUG;
    std::string bind = HostsFile::localAddress();
    // The port asked for is 0, so the number to tell the daemons is the returned one.
    port_ = listener_->openInet(0, bind.empty() ? nullptr : bind.c_str());
    return port_;
}

int AnswerPort::driver(ZvStream &s, Machine *m, void *self) {
    AnswerPort *p = static_cast<AnswerPort *>(self);
    NetRecordStream *n = dynamic_cast<NetRecordStream *>(&s);
    if (!n || !n->authenticated() || n->uid() != 0 || !of_this_cluster(m)) {
        // Nothing is read: the listener answers the refusal.
        return 1;
    }
    s.decode();
    Element *e = nullptr;
    // Records relayed from another cluster, read as the kind that wrote them there.
    unsigned int saved = s.routeFlag();
    // The changed word applies to this one element; the old one is put back before the
    // acknowledgement is written.
    s.setRouteFlag(ReturnData::relayedWord(saved));
    bool ok = Element::route_decode(s, e) && e;
    s.setRouteFlag(saved);
    ReturnData *r = ok ? dynamic_cast<ReturnData *>(e) : nullptr;
    if (!r && e) zv_release_element(e);
    if (r) r->get_ref(nullptr);  // the queue's, handed to the caller of next
    // With a token set, text2 must end in a colon and that token: for token ab12, job:ab12 is kept
    // and job:ab1 dropped. The length test comes first because the subtraction would wrap on a
    // shorter text.
    if (r && !p->token_.empty()) {
        std::string key = r->text2.c_str(), end = ":" + p->token_;
        if (key.size() < end.size() || key.compare(key.size() - end.size(), end.size(), end) != 0) {
            dprintfx(D_FULLDEBUG, 0, "An answer for %s is not this command's: dropped.\n", r->text2.c_str());
            r->rel_ref(nullptr);
            r = nullptr;
        }
    }
    s.skiprecord();
    s.encode();
    // Decided before the duplicate test below, so a repeated answer is also acknowledged with 1,
    // though it is not queued again.
    int ack = r ? 1 : 0;
    s.route(ack);
    s.endofrecord(true);
    if (r) {
        // Without its time: a leg sent again (after a late acknowledgement, or by a daemon that
        // restarted and sends the job anew) says nothing new.
        std::string key = std::string(r->text2.c_str()) + '\n' + std::to_string(r->flags) + ' ' +
                          std::to_string(r->cmd) + ' ' + std::to_string(r->rc) + '\n' + r->messages.c_str();
        if (p->seen_.insert(key).second)
            p->answers_.push_back(r);
        else
            r->rel_ref(nullptr);
    }
    return 1;
}

// Each byte gives two digits, high half first (0xa7 becomes a7), so a token has 32 characters. It
// is empty when the random bytes cannot be had.
std::string AnswerPort::newToken() {
    unsigned char b[16];
    if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string t;
    for (unsigned char c : b) {
        t += digits[c >> 4];
        t += digits[c & 15];
    }
    return t;
}

// Returns a queued answer without waiting, even with a timeout of 0, or null once the time is up.
// The caller takes over the queue's reference and must release it.
ReturnData *AnswerPort::next(int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (answers_.empty() && listener_ && listener_->fd() >= 0) {
        long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) break;
        struct pollfd pf {};
        pf.fd = listener_->fd();
        pf.events = POLLIN;
        // Waits are cut into slices of at most a second: 2500 ms becomes about 1000, 1000 and 500.
        // A connection that brings no usable answer just leads to another round until the
        // deadline.
        int n = poll(&pf, 1, static_cast<int>(left > 1000 ? 1000 : left));
        if (n > 0) listener_->serveOne();
    }
    if (answers_.empty()) return nullptr;
    ReturnData *r = answers_.front();
    answers_.pop_front();
    return r;
}
