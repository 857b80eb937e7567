#include "AnswerPort.h"

#include <poll.h>
#include <strings.h>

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

AnswerPort::~AnswerPort() {
    if (listener_) listener_->stop();
    for (ReturnData *r : answers_) r->rel_ref(nullptr);
}

int AnswerPort::open() {
    listener_.reset(new TransListener(TransListener::TCP_STREAM, *table_));
    listener_->listenerData = this;
    std::string bind = HostsFile::localAddress();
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
    bool ok = Element::route_decode(s, e) && e;
    ReturnData *r = ok ? dynamic_cast<ReturnData *>(e) : nullptr;
    if (!r && e) zv_release_element(e);
    if (r) r->get_ref(nullptr);  // the queue's, handed to the caller of next
    s.skiprecord();
    s.encode();
    int ack = r ? 1 : 0;
    s.route(ack);
    s.endofrecord(true);
    if (r) p->answers_.push_back(r);
    return 1;
}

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
        int n = poll(&pf, 1, static_cast<int>(left > 1000 ? 1000 : left));
        if (n > 0) listener_->serveOne();
    }
    if (answers_.empty()) return nullptr;
    ReturnData *r = answers_.front();
    answers_.pop_front();
    return r;
}
