#include "JobQuery.h"

#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "model/request/QueryParms.h"
#include "stream/ZvStream.h"

namespace {

class QueryOrder : public OutboundTransAction {
public:
    QueryOrder(QueryParms *parms, std::vector<Job *> &jobs)
        : OutboundTransAction(31, SOCKET_STREAM), parms_(parms), jobs_(jobs) {
        routeCodes(1, 2);
    }
    int do_command() override {
        stream_->encode();
        Element *e = parms_;
        if (!stream_->route(e) || !stream_->endofrecord(true)) return status_ = 0;
        stream_->decode();
        int n = JobQuery::decodeJobs(*stream_, jobs_, &ending);
        if (n < 0) return status_ = 0;
        count += n;
        stream_->skiprecord();
        ok = true;
        return status_ = 1;
    }
    int reInit(int) override { return 0; }
    bool ok = false;
    int count = 0;
    int ending = 0;

private:
    QueryParms *parms_;
    std::vector<Job *> &jobs_;
};

}  // namespace

int JobQuery::decodeJobs(ZvStream &s, std::vector<Job *> &jobs, int *ending) {
    int n = 0;
    for (;;) {
        Element *got = nullptr;
        if (!Element::route_decode(s, got) || !got) return -1;
        Job *j = dynamic_cast<Job *>(got);
        if (!j) {
            int v = 0;
            if (ending && got->type() == ZV_INT_TYPE && got->to_int(v)) *ending = v;
            zv_release_element(got);
            return n;
        }
        j->get_ref(nullptr);
        jobs.push_back(j);
        n++;
    }
}

int JobQuery::query(QueryParms *parms, std::vector<Job *> &jobs) {
    MachineQueue *q = new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(host_.c_str()), port_);
    q->setSynchronous(true);
    q->setSourceAddress(source_);
    QueryOrder *o = new QueryOrder(parms, jobs);
    o->get_ref(nullptr);
    q->enQueue(o, nullptr);
    bool not_ready = o->ending == QueryParms::NOT_READY || o->ending == QueryParms::NOT_READY_ADMIN;
    int r = !o->ok ? -1 : not_ready ? kNotReady : o->count;
    o->rel_ref(nullptr);
    q->rel_ref(nullptr);
    return r;
}
