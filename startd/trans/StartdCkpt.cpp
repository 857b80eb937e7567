/*
 * Carries checkpoint orders down to a step's starter and checkpoint reports back up to its job
 * queue daemon, keeping the step's checkpointing flag, timers and wall clock in line. An inbound
 * order is copied, checked under the step's write lock and queued for the starter; a request
 * refused for the step's state, or one that cannot be delivered, goes back as a START_FAILED
 * update. An inbound report is copied into a StartdCkptUpdateData, whose overrides change the step
 * and forward the news through toSchedd.
 */
#include "startd/trans/StartdCkpt.h"

#include <unistd.h>

#include <cstdarg>

#include "api/CkptUpdateOutboundTransaction.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/job/ZvLimit.h"
#include "model/machine/Machine.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"

namespace {
string text(int number, const char *deflt, ...) {
    va_list ap;
    va_start(ap, deflt);
    string t = vcatalogText(6, number, deflt, ap);
    va_end(ap);
    return t;
}

// Without a loaded cluster configuration the answer is false, so the gang checks are skipped.
bool gang() {
    const ZvCluster *c = ZvConfig::this_cluster;
    return c && c->scheduler_type == GANG;
}

// Queues an update to the job queue daemon of the step's job.
void toSchedd(CkptUpdateData *u, const string &host) {
    // An empty host, as scheddOf gives for a step without a job, takes the same path as an unknown
    // machine: the update is logged and dropped.
    ZvMachine *m = host.empty() ? nullptr : Machine::find_machine(host.c_str());
    auto *t = new CkptUpdateOutboundTransaction(u, 4, 2);
    if (!m) {
        dprintfc(D_ALWAYS, "%s Unable to send CkptUpdate transaction to host %s, machine object not found.\n",
                 u->step_id.c_str(), host.c_str());
        // The transaction was never queued, so no queue will release it; taking and dropping one
        // reference disposes of it through its own count.
        t->get_ref(nullptr);
        t->rel_ref(nullptr);
        return;
    }
    m->queueTransaction("schedd", 0, t, SOCKET_STREAM, 0);
}

string scheddOf(Step *s) { return s && s->job() ? s->job()->schedd_host : string(); }
}  // namespace

void StartdCkptParms::sendStartError(const string &msg) {
    CkptUpdateData *u = CkptUpdateData::allocate();
    // This reference keeps the update alive across toSchedd, which may drop its transaction at
    // once when the machine is not found.
    u->get_ref(nullptr);
    u->step_id = step_id;
    u->event = CkptUpdateData::START_FAILED;
    u->message += msg;
    toSchedd(u, schedd_host);
    u->rel_ref(nullptr);
}

// Undoes what queueing the order did to the step: checkpointing goes back to 0, or the next
// request would be refused as already in progress, and the interval timer stopped at that time
// runs again. Without a step in the table nothing is reported.
void StartdCkptParms::ckptOrderFailure() {
    Startd *d = Startd::theStartd;
    StartdStep *s = d ? d->starterTable.getEntry(step_id) : nullptr;
    if (!s) return;
    s->writeLock("StartdCkptParms::ckptOrderFailure");
    s->checkpointing = 0;
    s->startCkptInterval();
    sendStartError(text(
        14,
        "%s: Request to checkpoint job step %s failed because the checkpoint order cannot be sent "
        "to the %s on node %s.\n",
        dprintf_command(), step_id.c_str(), "Starter", d->machine() ? d->machine()->name().c_str() : ""));
    s->unlock("StartdCkptParms::ckptOrderFailure");
    s->relRef("StartdCkptParms::ckptOrderFailure");
}

StartdCkptOrderOutboundTransaction::StartdCkptOrderOutboundTransaction(StartdCkptParms *order,
                                                                       StartdStep *step)
    : StartdOutboundTransaction(94, SOCKET_STREAM, step), order_(order) {
    // The inbound transaction drops its own reference as soon as it has queued this one, so the
    // order must be held here until delivery ends.
    order_->get_ref(nullptr);
    routeCodes(4, 5);
}

StartdCkptOrderOutboundTransaction::~StartdCkptOrderOutboundTransaction() { order_->rel_ref(nullptr); }

int StartdCkptOrderOutboundTransaction::do_command() {
    status_ = 0;
    // The peer is checked before a byte is written; a wrong listener counts as a failed attempt
    // and goes through reInit.
    if (!starterListens()) return 0;
    stream_->encode();
    status_ = Element::route_encode(*stream_, order_) && stream_->endofrecord(true) ? 1 : 0;
    return status_;
}

int StartdCkptOrderOutboundTransaction::reInit(int attempts) {
    // Attempts 0 to 2 ask for another try; from 3 on the failure is settled on the step and
    // reported to the order's sender.
    if (attempts < 3) return 1;
    order_->ckptOrderFailure();
    return 0;
}

int StartdCkptOrderInboundTransaction::do_command() {
    StartdCkptParms *order = new StartdCkptParms();
    order->get_ref(nullptr);
    stream_->decode();
    Element *e = nullptr;
    CkptParms *got = nullptr;
    // The tests run left to right: the cast needs a decoded element, and the record is skipped
    // only for the right type. Decoding can leave an element behind even on failure, so e is
    // released whenever it is set.
    if (!Element::route_decode(*stream_, e) || !(got = dynamic_cast<CkptParms *>(e)) ||
        !stream_->skiprecord()) {
        if (e) zv_release_element(e);
        order->rel_ref(nullptr);
        return status_ = 0;
    }
    // The fields move into a StartdCkptParms because the decoded object lacks schedd_host and the
    // failure reporting. Everything needed must be copied before e is released.
    order->step_id = got->step_id;
    order->ckpt_type = got->ckpt_type;
    order->flags = got->flags;
    order->user_name = got->user_name;
    order->admin = got->admin;
    order->wait = got->wait;
    if (got->limit && order->limit) {
        order->limit->hard = got->limit->hard;
        order->limit->soft = got->limit->soft;
    }
    zv_release_element(e);
    // Start errors go back to the sender, the step's job queue daemon.
    order->schedd_host = machine_ ? machine_->name() : string();
    status_ = 1;
    Startd *d = Startd::theStartd;
    StartdStep *s = d ? d->starterTable.getEntry(order->step_id) : nullptr;
    const char *fn = "StartdCkptOrderInboundTransaction::do_command";
    // Another sender's order for a known step is dropped with no START_FAILED. The result is still
    // 1, as the message itself was read in full.
    if (s && !senderIs(scheddOf(s), "the step's job queue daemon")) {
        s->relRef(fn);
        order->rel_ref(nullptr);
        return 1;
    }
    // The lock is held from the state checks until the order is queued, so two requests cannot
    // both find checkpointing clear and both set it.
    if (s) s->writeLock(fn);
    int code = s && s->status ? s->status->state_code : 17;
    string state = s && s->status ? string(s->status->stateName()) : string("<unknown>");
    const string &id = order->step_id;
    // The checks sit in a lambda called on the spot, so that each early return still reaches the
    // unlock and the reference releases below it.
    [&] {
        // An abort needs a checkpoint under way and skips the running and gang checks. It leaves
        // the checkpointing flag and the limits as they are, and is then queued like any other
        // order.
        if (order->ckpt_type == CkptParms::ABORT) {
            if (!s || s->checkpointing == 0) {
                dprintfc(D_ALWAYS,
                         "%s Request to abort checkpoint operation is ignored, job step is not currently "
                         "checkpointing.\n",
                         id.c_str());
                return;
            }
        } else {
            auto notRunning = [&](const string &word) {
                dprintfc(D_ALWAYS, "%s Checkpoint request is ignored, current state = %s.\n", id.c_str(),
                         word.c_str());
                order->sendStartError(
                    text(13,
                         "%s: Request to checkpoint job step %s is ignored because the job step "
                         "is not running, current state = %s.\n",
                         dprintf_command(), id.c_str(), word.c_str()));
            };
            if (s && gang()) {
                // The argument is 0 for an order that waits and 1 for one that does not. Only the
                // result 2 lets the order through; a result of 1, for example, is refused as
                // SUSPENDED.
                int a = s->can_checkpoint_with_gang(order->wait ? 0 : 1);
                if (a != 2) {
                    notRunning(a == 0 ? "PREEMPTED" : a == 1 ? "SUSPENDED" : a == -1 ? "TERMINATED" : "");
                    return;
                }
            }
            if (code != Status::SOME_RUNNING && code != Status::RUNNING) {
                notRunning(state);
                return;
            }
            if (s->checkpointing == 1) {
                dprintfc(D_ALWAYS,
                         "%s Checkpoint request is ignored, checkpoint already in progess (port = %d, "
                         "checkpointing = %d).\n",
                         id.c_str(), s->ckptRequesterPort, 1);
                order->sendStartError(
                    text(12,
                         "%s: Request to checkpoint job step %s is ignored, a checkpoint is "
                         "pending or already in progress.\n",
                         dprintf_command(), id.c_str()));
                return;
            }
            // The flag is set before the order is queued, so a quick report from the starter finds
            // it in place. A missing limit is passed on as -1 for both hard and soft.
            s->checkpointing = 1;
            s->setOrderCkptLimit(order->limit ? order->limit->hard : -1,
                                 order->limit ? order->limit->soft : -1, order->admin);
        }
        order->cmd_number = 94;
        // The transaction takes its own references on the order and the step, so both may be
        // released below while it still waits in the queue.
        s->unixStreamQueue()->enQueue(new StartdCkptOrderOutboundTransaction(order, s),
                                      d ? d->machine() : nullptr);
        // The interval timer rests while an order is out; it is started again by processCkptEnd,
        // processCkptStartFail or ckptOrderFailure.
        s->stopCkptInterval();
        dprintfc(D_CKPT, "%s Checkpoint order passed to the starter, checkpoint time limit = %lld,%lld.\n",
                 id.c_str(), s->ckptTimeLimit ? s->ckptTimeLimit->hard : -1LL,
                 s->ckptTimeLimit ? s->ckptTimeLimit->soft : -1LL);
    }();
    if (s) {
        s->unlock(fn);
        s->relRef(fn);
    }
    order->rel_ref(nullptr);
    return 1;
}

// Grants the starter's request unless the cluster runs the GANG scheduler, where it is refused.
// The result travels back as accepted, 1 or 0.
bool StartdCkptUpdateData::requestCkpt(Step *) {
    if (!gang()) return true;
    if (Startd::theStartd) {
        dprintfc(D_ALWAYS, "%s Request for checkpoint failed, can_checkpoint_with_gang return code = -1.\n",
                 step_id.c_str());
    }
    return false;
}

bool StartdCkptUpdateData::processCkptStart(Step *st) {
    bool r = CkptUpdateData::processCkptStart(st);
    StartdStep *s = static_cast<StartdStep *>(st);
    // Only noted here: the inbound transaction writes the accounting record after it has dropped
    // the step's lock.
    acct_event = 1;
    if (!s->stopped && Startd::theStartd) s->startCkptTimers(Startd::theStartd->starterTable);
    s->stopCkptInterval();
    if (s->isPrimaryNode()) {
        // In this STARTED update end_time carries the value from ignoreWallClock, not a time of
        // ending. A separate object is filled, so the received data keeps its own end_time.
        int used = s->ignoreWallClock();
        CkptUpdateData *u = CkptUpdateData::allocate();
        u->get_ref(nullptr);
        u->step_id = step_id;
        u->event = CkptUpdateData::STARTED;
        u->start_time = start_time;
        u->end_time = used;
        toSchedd(u, scheddOf(s));
        u->rel_ref(nullptr);
    }
    return r;
}

bool StartdCkptUpdateData::processCkptEnd(Step *st) {
    bool r = CkptUpdateData::processCkptEnd(st);
    StartdStep *s = static_cast<StartdStep *>(st);
    acct_event = 2;
    if (Startd::theStartd) s->stopCkptTimers(Startd::theStartd->starterTable);
    s->startCkptInterval();
    // The primary node alone reports the end, so a step on several nodes does not send it once per
    // node. Its wall clock, set aside at the start, is watched again.
    if (s->isPrimaryNode()) {
        s->monitorWallClock();
        toSchedd(this, scheddOf(s));
    }
    if (gang()) s->checkpoint_done_with_gang();
    return r;
}

// Clears the marks of an attempt that never began. acct_event stays 0, so no accounting record is
// written, and the failure is forwarded from any node, not just the primary one.
bool StartdCkptUpdateData::processCkptStartFail(Step *st) {
    st->checkpointing = 0;
    st->ckptStartTime = 0;
    static_cast<StartdStep *>(st)->startCkptInterval();
    toSchedd(this, scheddOf(st));
    return false;
}

int StartdCkptUpdateInboundTransaction::do_command() {
    StartdCkptUpdateData *u = new StartdCkptUpdateData();
    u->get_ref(nullptr);
    stream_->decode();
    Element *e = nullptr;
    CkptUpdateData *got = nullptr;
    if (!Element::route_decode(*stream_, e) || !(got = dynamic_cast<CkptUpdateData *>(e)) ||
        !stream_->skiprecord()) {
        if (e) zv_release_element(e);
        u->rel_ref(nullptr);
        return status_ = 0;
    }
    // The copy is made so that the overrides of StartdCkptUpdateData run on the data; the decoded
    // object is only a CkptUpdateData.
    u->step_id = got->step_id;
    u->event = got->event;
    u->start_time = got->start_time;
    u->end_time = got->end_time;
    u->rc = got->rc;
    u->message = got->message;
    u->accepted = got->accepted;
    zv_release_element(e);
    status_ = 1;
    const char *fn = "StartdCkptUpdateInboundTransaction::do_command";
    Startd *d = Startd::theStartd;
    StartdStep *s = d ? d->starterTable.getEntry(u->step_id) : nullptr;
    if (!s) {
        u->rel_ref(nullptr);
        return 1;
    }
    // Only the step's own starter reports on it.
    if (!fromStarterOf(s)) {
        s->relRef(fn);
        u->rel_ref(nullptr);
        return 1;
    }
    s->writeLock(fn);
    bool r = u->processData(s);
    s->unlock(fn);
    // Only a REQUEST is answered. The reply goes out after the unlock, so a slow starter does not
    // hold up other users of the step.
    if (u->event == CkptUpdateData::REQUEST) {
        u->accepted = r ? 1 : 0;
        dprintfc(D_CKPT, "%s Sending response (%d) for checkpoint request.\n", u->step_id.c_str(),
                 u->accepted);
        stream_->encode();
        int a = u->accepted;
        if (!stream_->route(a) || !stream_->endofrecord(true)) status_ = 0;
    }
    // A set acct_event implies that the step was found, hence that d is not null. The step's
    // reference is dropped only after this last use.
    if (u->acct_event == 1) d->starterTable.recordAcctingEvent(s, "checkpoint_start");
    if (u->acct_event == 2) d->starterTable.recordAcctingEvent(s, "checkpoint_end");
    s->relRef(fn);
    u->rel_ref(nullptr);
    return status_;
}
