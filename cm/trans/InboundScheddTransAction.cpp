#include "InboundScheddTransAction.h"

#include <vector>

#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "log/zvexcept.h"
#include "stream/ZvStream.h"

InboundScheddTransAction::InboundScheddTransAction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}

// Run only once the sender has been checked: a refused transaction leaves the machine as it was.
void InboundScheddTransAction::log_trans_start() {
    InboundTransAction::log_trans_start();
    cmMachine *m = scheddMachine();
    if (!m) ZVEXCEPT("InboundScheddTransAction created with zvmachine NULL.");
    ZvMachineConfig *mc = ZvConfig::machine(m->name().c_str());
    if (!(mc && mc->schedd_fenced)) cm::thecm->schedd_up(m);
}

InboundScheddTransAction::~InboundScheddTransAction() {
    if (cm::thecm) cm::thecm->tapNegotiatorThread();
}

cmMachine *InboundScheddTransAction::scheddMachine() const { return dynamic_cast<cmMachine *>(machine_); }

void InboundScheddTransAction::receive_steps() {
    cm *c = cm::thecm;
    cmMachine *m = scheddMachine();
    std::vector<cmJob *> list;
    status_ = m ? c->receive_steps(*stream_, m, list) : 0;
    // The request is read to its end: left open, the listener would take it for one not run and
    // send a refusal after our answer, which the next order on the connection would read as its own.
    if (status_ == 1) status_ = stream_->skiprecord() ? 1 : 0;
    if (status_ != 1) {
        for (cmJob *j : list) j->rel_ref(nullptr);
        return;
    }
    // Answered once read whole: the job is the manager's from here, filed before any later
    // holder of the queues (a cancel, a cycle) looks; a running cycle delays no answer.
    size_t jobs = list.size();
    bool kept = c->takeArrivals(list, m);
    stream_->encode();
    int one = 1;
    if (stream_->route(one)) stream_->endofrecord(true);
    if (kept)
        dprintfx(D_FULLDEBUG, 0,
                 "%zu jobs from %s answered while the queues are held; their holder files them.\n", jobs,
                 m->name().c_str());
}
