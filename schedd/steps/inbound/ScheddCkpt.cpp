/*
 * Carries checkpoint orders from a requester to the step's machine, and checkpoint reports back to
 * the requester and the negotiator. An inbound order is checked and noted in the step under its
 * lock, then a thread of its own queues it to the startd. Reports come in as CkptUpdateData, are
 * copied into the schedd's own record, and change the step through its start, end and failure
 * handlers. The step's requester host and port, order type and checkpointing mark tie the two
 * directions together: they say who waits for an answer and bar a second checkpoint meanwhile.
 */
#include "ScheddCkpt.h"

#include <cerrno>
#include <cstdarg>
#include <ctime>

#include "JmDaemon.h"
#include "ScheddStep.h"
#include "log/dprintf.h"
#include "model/answer/CkptUpdateData.h"
#include "model/core/Element.h"
#include "model/job/JobStep.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/ZvLimit.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

namespace {
const char *kOrderCaller = "ScheddCkptOrder";
const char *kDoCommand = "virtual void ScheddCkptOrderInboundTransaction::do_command()";

// The arguments must match the format as in printf, so strings are passed as c_str() and not as
// objects.
string text(int set, int number, const char *deflt, ...) {
    va_list ap;
    va_start(ap, deflt);
    string t = vcatalogText(set, number, deflt, ap);
    va_end(ap);
    return t;
}

const char *program() { return "Zelva_schedd"; }
}  // namespace

CkptOrderOutboundTransaction::CkptOrderOutboundTransaction(ScheddCkptParms *order)
    : OutboundTransAction(94, SOCKET_STREAM), order_(order) {
    // The transaction waits in a queue after its creator has let go of the order, so it holds a
    // reference of its own until the destructor.
    order_->get_ref(nullptr);
    routeCodes(2, 4);
}

CkptOrderOutboundTransaction::~CkptOrderOutboundTransaction() { order_->rel_ref(nullptr); }

// Success means only that the order was sent; no answer is read from the startd on this stream.
int CkptOrderOutboundTransaction::do_command() {
    stream_->encode();
    bool ok = Element::route_encode(*stream_, order_) && stream_->endofrecord(true);
    return status_ = ok ? 1 : 0;
}

// Returns 1 while attempts is 0, 1 or 2; from 3 on it gives up and returns 0. The step is looked
// up again by id, as it may have gone while the order was being tried.
int CkptOrderOutboundTransaction::reInit(int attempts) {
    if (attempts < 3) return 1;
    // Given up: a waiting requester is told, and the step is no longer checkpointing.
    JmDaemon *d = JmDaemon::theJmDaemon;
    ScheddStep *ss = d ? d->findScheddStep(order_->step_id, kOrderCaller) : nullptr;
    if (!ss) return 0;
    {
        std::lock_guard<StepLock> g(ss->stepLock());
        if (order_->requester_port >= 0) {
            order_->sendStartError(text(
                6, 14,
                "%s: Request to checkpoint job step %s failed because the checkpoint order cannot be sent "
                "to the %s on node %s.\n",
                program(), order_->step_id.c_str(), "Startd", order_->machine_name.c_str()));
            Step *s = ss->step();
            s->checkpointing = 0;
            s->ckptRequesterPort = -1;
            d->storeStep(ss, "virtual void ScheddCkptParms::ckptOrderFailure()");
        }
    }
    ss->rel_stepRef(kOrderCaller);
    return 0;
}

// Tells the requester named in the order, not the one recorded in the step, that the checkpoint
// did not start. It can therefore be used for orders that never reached a step. A negative port
// means that nobody waits, and nothing is sent.
void ScheddCkptParms::sendStartError(const string &msg) {
    if (requester_port < 0) return;
    CkptUpdateData *u = CkptUpdateData::allocate();
    u->get_ref(nullptr);
    u->step_id = step_id;
    u->event = CkptUpdateData::START_FAILED;
    u->message = msg;
    CkptUpdateOutboundTransaction *t = new CkptUpdateOutboundTransaction(u, 2, 8);
    ZvMachine *m = Machine::find_machine(requester_host.c_str());
    if (!m) {
        dprintfx(D_ALWAYS, 0,
                 "%s Unable to send checkpoint startup failure transaction to host %s, machine object not "
                 "found.\n",
                 step_id.c_str(), requester_host.c_str());
        // Without a machine t is never queued, so a reference is taken and given back to have it
        // freed.
        t->get_ref(nullptr);
        t->rel_ref(nullptr);
    } else {
        m->queueTransaction("API", requester_port, t, SOCKET_STREAM, 0);
    }
    u->rel_ref(nullptr);
}

// Needs the step lock held by the caller. The order goes to the step's first machine only, and
// this object itself is what the transaction sends.
void ScheddCkptParms::startCkpt(ScheddStep *ss) {
    Step *s = ss->step();
    cmd_number = 94;
    ZvMachine *m = ss->machineCount() > 0 ? ss->machineAt(0) : nullptr;
    if (m) {
        m->queueTransaction("startd", 0, new CkptOrderOutboundTransaction(this), SOCKET_STREAM);
        dprintfx(D_SCHEDD, 0, "%s Queuing checkpoint order to Startd on machine %s.\n", step_id.c_str(),
                 m->name().c_str());
        machine_name = m->name();
    } else {
        dprintfx(D_ALWAYS, 0,
                 "%s Unable to send checkpoint order transaction to start, step has no machines assigned.\n",
                 step_id.c_str());
        s->ckptRequesterPort = -1;
        s->checkpointing = 0;
        return;
    }
    // The inbound order noted the requester and the mark in memory only; this is where they are
    // written, so that they outlast a restart.
    if (s->checkpointing == 1 || s->ckptRequesterPort >= 0)
        JmDaemon::theJmDaemon->storeStep(ss, "void ScheddCkptParms::startCkpt(Step*)");
}

// Thread entry that owns one reference to the order and gives it back even when the step is gone.
// It is started while do_command holds the step lock, so it waits at the lock until that call is
// done with the step.
void ScheddCkptParms::runCkptOrder(void *arg) {
    ScheddCkptParms *order = static_cast<ScheddCkptParms *>(arg);
    JmDaemon *d = JmDaemon::theJmDaemon;
    ScheddStep *ss = d ? d->findScheddStep(order->step_id, kOrderCaller) : nullptr;
    if (ss) {
        {
            std::lock_guard<StepLock> g(ss->stepLock());
            order->startCkpt(ss);
        }
        ss->rel_stepRef(kOrderCaller);
    }
    order->rel_ref(nullptr);
}

// Copies the order out of the received record, finds the step, and runs all the checks under the
// step lock. Nothing is answered on this stream: a refusal other than of an abort travels to the
// requester as a separate transaction, and status_ is 1 once the order has been read.
int ScheddCkptOrderInboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    ScheddCkptParms *order = new ScheddCkptParms();
    order->get_ref(nullptr);
    stream_->decode();
    Element *e = nullptr;
    CkptParms *got = nullptr;
    if (!Element::route_decode(*stream_, e) || !(got = dynamic_cast<CkptParms *>(e)) ||
        !stream_->skiprecord()) {
        if (e) zv_release_element(e);
        order->rel_ref(nullptr);
        return status_ = 0;
    }
    // The order's parts as sent; where the requester waits is the sending machine, never a name
    // the record carries.
    order->step_id = got->step_id;
    order->ckpt_type = got->ckpt_type;
    order->flags = got->flags;
    order->user_name = got->user_name;
    order->requester_port = got->requester_port;
    order->wait = got->wait;
    order->requester_host = machine_ ? machine_->name() : string();
    // Limits are copied only if both records have them; otherwise the new order keeps its own.
    if (got->limit && order->limit) {
        order->limit->hard = got->limit->hard;
        order->limit->soft = got->limit->soft;
    }
    // Read before the release, because got points into the element that is about to go.
    const bool relayed = got->remote_parms != nullptr;
    zv_release_element(e);
    if (relayed) {
        // Relayed orders come with the multi-cluster commands, which this system does not carry.
        dprintfx(D_ALWAYS, 0, "%s Relayed checkpoint order is not in use here.\n", order->step_id.c_str());
        order->rel_ref(nullptr);
        return status_ = 1;
    }

    const int type = order->ckpt_type;
    const char *tname = CkptParms::typeName(type);
    const string &id = order->step_id;
    string error;
    ScheddStep *ss = d ? d->findScheddStep(id, kOrderCaller) : nullptr;
    if (!ss) {
        dprintfx(D_ALWAYS, 0, "Checkpoint order (%s): Step %s not found.\n", tname, id.c_str());
        // A refused abort is only logged here; the requester gets a message for the other types
        // alone.
        if (type != CkptParms::ABORT)
            error = text(6, 11, "%s: Request to checkpoint job step %s is ignored, job step not found.\n",
                         program(), id.c_str());
        if (!error.empty()) order->sendStartError(error);
        order->rel_ref(nullptr);
        return status_ = 1;
    }
    {
        std::lock_guard<StepLock> g(ss->stepLock());
        Step *s = ss->step();
        const int old_port = s->ckptRequesterPort;
        // Whether the order was recorded in the step: only then does a refusal take it out again.
        bool recorded = false;
        bool accepted = false;
        // Each return inside leaves accepted false, so all refusals end in the one clean-up below.
        // The checks run in a fixed order, and the first that fails gives the message.
        [&] {
            if (type == CkptParms::ABORT) {
                if (s->checkpointing == 0) {
                    dprintfx(D_ALWAYS, 0,
                             "%s Request to abort checkpoint is ignored, job step is not checkpointing.\n",
                             id.c_str());
                    return;
                }
            } else {
                // Both fields are tested, since an order without a waiting requester leaves the
                // port negative and only the mark shows that it runs.
                if (old_port != -1 || s->checkpointing == 1) {
                    dprintfx(D_ALWAYS, 0,
                             "%s Checkpoint request is ignored, checkpoint already in progess (port = %d, "
                             "checkpointing = %d).\n",
                             id.c_str(), old_port, s->checkpointing);
                    error =
                        text(6, 12,
                             "%s: Request to checkpoint job step %s is ignored, a checkpoint is pending or "
                             "already in progress.\n",
                             program(), id.c_str());
                    return;
                }
                s->ckptRequesterHost = order->requester_host;
                s->ckptRequesterPort = order->requester_port;
                s->ckptOrderType = type;
                s->checkpointing = 1;
                recorded = true;
                JobStep *js = dynamic_cast<JobStep *>(s);
                StepVars *sv = js ? js->stepVars() : nullptr;
                if (!sv || sv->checkpoint == 2) {
                    dprintfx(D_ALWAYS, 0,
                             "%s Checkpoint request is ignored, step is not enabled for checkpointing.\n",
                             id.c_str());
                    error =
                        text(6, 15,
                             "%s: Request to checkpoint job step %s is ignored because checkpointing is not "
                             "enabled for the job step.\n",
                             program(), id.c_str());
                    return;
                }
            }
            // Comes before requestUser and the permission check, which work on the user set up
            // here.
            if (!initialize_for_usercommand(order)) {
                dprintfx(D_ALWAYS, 0, "%s User %s is not valid on this host.\n", id.c_str(),
                         order->user_name.c_str());
                if (type != CkptParms::ABORT)
                    error = text(1, 29, "%s: User %s is not valid on host %s.\n", program(),
                                 order->user_name.c_str(), d->hostName().c_str());
                return;
            }
            const string user = requestUser();
            int perm = check_permission(user, s);
            if (perm == 0) {
                dprintfx(D_ALWAYS, 0,
                         "%s User %s is not authorized to request checkpoint operation for this job.\n",
                         id.c_str(), user.c_str());
                if (type != CkptParms::ABORT)
                    error = text(6, 10, "%s: User %s is not authorized to checkpoint the job.\n", program(),
                                 user.c_str());
                return;
            }
            // A permission of 2 marks the order as an administrator's, 0 was refused above, and
            // other values pass without the mark.
            if (perm == 2) order->admin = 1;
            dprintfx(D_CKPT, 0, "%s Checkpoint order (%s) invoked by user = %s.\n", id.c_str(), tname,
                     user.c_str());
            if (type != CkptParms::ABORT) {
                if (s->state_code != Step::STATE_RUNNING) {
                    const char *st = Step::stateName(s->state_code);
                    dprintfx(D_ALWAYS, 0, "%s Checkpoint request is ignored, current state = %s.\n",
                             id.c_str(), st);
                    error =
                        text(6, 13,
                             "%s: Request to checkpoint job step %s is ignored because the job step is not "
                             "running, current state = %s.\n",
                             program(), id.c_str(), st);
                    return;
                }
                // The last check is behind us, so a canceller is noted only for an order that will
                // be accepted.
                if (type == CkptParms::END) {
                    ss->noteCanceller(user);
                }
            }
            accepted = true;
        }();
        if (accepted) {
            // This reference is for the thread and is taken before the start, since the thread may
            // finish and drop it before start returns. If no thread starts, it is taken back here.
            order->get_ref(nullptr);
            if (Thread::start(Thread::default_attrs, &ScheddCkptParms::runCkptOrder, order, 1,
                              "ScheddCkptParms::runCkptOrder") < 0) {
                dprintfx(D_ALWAYS, 0, "Cannot start new thread to process checkpoint order.\n");
                order->rel_ref(nullptr);
            }
        } else {
            if (!error.empty()) order->sendStartError(error);
            // A refusal before the order was recorded leaves an earlier order's fields as they were.
            if (recorded) {
                s->checkpointing = 0;
                s->ckptRequesterPort = old_port;
                s->ckptOrderType = 0;
            }
        }
    }
    ss->rel_stepRef(kDoCommand);
    order->rel_ref(nullptr);
    return status_ = 1;
}

// Goes by the host and port in the step, so the handlers must call it before they reset the port
// to -1.
void ScheddCkptUpdateData::sendToRequester(Step *s) {
    if (s->ckptRequesterPort < 0) return;
    CkptUpdateOutboundTransaction *t = new CkptUpdateOutboundTransaction(this, 2, 8);
    ZvMachine *m = Machine::find_machine(s->ckptRequesterHost.c_str());
    if (!m) {
        dprintfx(D_ALWAYS, 0,
                 "%s Unable to send CkptUpdate transaction to host %s, machine object not found.\n",
                 step_id.c_str(), s->ckptRequesterHost.c_str());
        t->get_ref(nullptr);
        t->rel_ref(nullptr);
        return;
    }
    m->queueTransaction("API", s->ckptRequesterPort, t, SOCKET_STREAM, 0);
}

void ScheddCkptUpdateData::sendToNegotiator() {
    CkptUpdateOutboundTransaction *t = new CkptUpdateOutboundTransaction(this, 2, 3);
    if (JmDaemon *d = JmDaemon::theJmDaemon) d->queueNegotiator(t);
}

// The base class updates the step first. Only the negotiator is told of a start; the requester
// hears when the checkpoint ends or fails to start.
bool ScheddCkptUpdateData::processCkptStart(Step *s) {
    bool r = CkptUpdateData::processCkptStart(s);
    sendToNegotiator();
    // Stored after every start: a restart knows the checkpoint runs.
    if (JmDaemon *d = JmDaemon::theJmDaemon)
        if (ss_) d->storeStep(ss_, "virtual bool ScheddCkptUpdateData::processCkptStart(Step*)");
    return r;
}

// The order of steps matters: the order type is read for the hold and the port for the requester
// before both are cleared, and the store comes last so that the stored step no longer shows a
// waiting requester.
bool ScheddCkptUpdateData::processCkptEnd(Step *s) {
    bool r = CkptUpdateData::processCkptEnd(s);
    JobStep *js = dynamic_cast<JobStep *>(s);
    StepVars *sv = js ? js->stepVars() : nullptr;
    // Only a checkpoint that ended with rc 0 lets the step restart from it; after a failure the
    // flag keeps its earlier value.
    if (rc == 0 && sv) sv->sv_flags |= StepVars::RESTART_FROM_CKPT;
    s->negotiator_messages += message;
    if (s->ckptOrderType == 3) s->flags(s->flags() | Step::USER_HOLD);
    sendToRequester(s);
    s->ckptRequesterPort = -1;
    s->ckptOrderType = 0;
    sendToNegotiator();
    if (JmDaemon *d = JmDaemon::theJmDaemon)
        if (ss_) d->storeStep(ss_, "virtual bool ScheddCkptUpdateData::processCkptEnd(Step*)");
    return r;
}

// Does not go through the base class, so it clears the checkpointing mark itself. As at the end of
// a checkpoint, the requester is told before the port is reset.
bool ScheddCkptUpdateData::processCkptStartFail(Step *s) {
    s->negotiator_messages += message;
    sendToRequester(s);
    s->ckptRequesterPort = -1;
    s->checkpointing = 0;
    s->ckptOrderType = 0;
    // A failure with no start recorded was never a checkpoint for the central manager.
    if (s->ckptStartTime != 0) {
        sendToNegotiator();
        s->ckptStartTime = 0;
    }
    if (JmDaemon *d = JmDaemon::theJmDaemon)
        if (ss_) d->storeStep(ss_, "virtual bool ScheddCkptUpdateData::processCkptStartFail(Step*)");
    return true;
}

// Takes the step lock itself. If the step is no longer here, the report is dropped without a word.
void ScheddCkptUpdateData::runProcessData() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    ScheddStep *ss = d ? d->findScheddStep(step_id, "ScheddCkptUpDate") : nullptr;
    if (!ss) return;
    {
        std::lock_guard<StepLock> g(ss->stepLock());
        // Set only while the lock is held and the report is processed. The handlers store the step
        // through it, and without it they would change memory alone.
        ss_ = ss;
        processData(ss->step());
        ss_ = nullptr;
    }
    ss->rel_stepRef("ScheddCkptUpDate");
}

int ScheddCkptUpdateInboundTransaction::do_command() {
    stream_->decode();
    Element *e = nullptr;
    bool ok = Element::route_decode(*stream_, e) && e && stream_->skiprecord();
    CkptUpdateData *got = ok ? dynamic_cast<CkptUpdateData *>(e) : nullptr;
    if (!got) {
        if (e) zv_release_element(e);
        return status_ = 0;
    }
    ScheddCkptUpdateData *record = new ScheddCkptUpdateData();
    record->get_ref(nullptr);
    // The decoded element is a plain CkptUpdateData; its content moves into the schedd's record
    // because the sending and storing handlers belong to that class. The copy has to be made
    // before the element is released.
    record->copyReport(*got);
    zv_release_element(e);
    dprintfx(D_CKPT, 0, "%s Checkpoint update (%s) from %s.\n", record->step_id.c_str(), record->eventName(),
             machine_ ? machine_->name().c_str() : "an unknown machine");
    record->runProcessData();
    record->rel_ref(nullptr);
    return status_ = 1;
}
