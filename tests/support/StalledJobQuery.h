// A query (31) of every job whose client then reads nothing until it is let go: the answer fills
// the small receive window and the daemon's send buffer soon after.
#ifndef ZV_TESTS_SUPPORT_STALLEDJOBQUERY_H
#define ZV_TESTS_SUPPORT_STALLEDJOBQUERY_H

#include <sys/socket.h>

#include "fwork/OutboundTransAction.h"
#include "model/request/QueryParms.h"
#include "thread/Event.h"

class StalledJobQuery : public OutboundTransAction {
public:
    explicit StalledJobQuery(Event *go) : OutboundTransAction(31, SOCKET_STREAM), go_(go) {
        routeCodes(1, 2);
    }
    int do_command() override {
        int small = 4096;
        setsockopt(stream_->get_fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        QueryParms *p = QueryParms::allocate();
        p->get_ref(nullptr);
        p->query_flags = QueryParms::QUERY_ALL;
        stream_->encode();
        Element *e = p;
        bool ok = stream_->route(e) && stream_->endofrecord(true);
        p->rel_ref(nullptr);
        go_->wait();
        return status_ = ok ? 1 : 0;
    }
    int reInit(int) override { return 0; }

private:
    Event *go_;
};

#endif
