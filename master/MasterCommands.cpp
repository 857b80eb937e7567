/*
 * Fills the master's command table and carries out its transactions, both those it answers and
 * those it sends. An inbound do_command decodes its record, then acts through Master::theMaster
 * and leaves the outcome in status_. An outbound one encodes, ends the record and may read a
 * reply; reInit decides whether a failed send is tried again. Control requests go a step further:
 * ControlCommandIn picks the order, and Master::sendNodeOrder queues it as NodeOrderOut objects
 * for the local startd and schedd. The notify and heartbeat handlers also swap their hold on the
 * configuration lock around the call into Master.
 */
#include "master/MasterCommands.h"

#include "config/ZvConfig.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/MachineQueueSet.h"
#include "fwork/NotBuiltDriver.h"
#include "fwork/SemaphoreConfig.h"
#include "log/dprintf.h"
#include "master/Master.h"
#include "master/TracedLock.h"
#include "model/core/Element.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "model/request/CtlParms.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

// The numbers must agree with those the senders use: CMheartbeatCommandOut is built with 68, which
// this table leads to CMheartbeatCommandIn.
void registerMasterCommands(CommandTable &t) {
    // Not built yet: each answers -1 after reading the request, and says so in the log.
    t.registerCommand(15, "GetScheddListTx", &CommandDriver<GetScheddListInboundTransaction>::run);
    t.registerCommand(36, "ProtocolReset", &CommandDriver<MasterProtocolResetCommand>::run);
    t.registerCommand(51, "RequestSchedType", &NotBuiltDriver<-1>::run);
    t.registerCommand(71, "Control", &CommandDriver<ControlCommandIn>::run);
    t.registerCommand(102, "HierarchicalFailure", &NotBuiltDriver<-1>::run);
    t.registerCommand(103, "HierarchicalMessage", &NotBuiltDriver<-1>::run);
    t.registerCommand(121, "DisableSavelog", &NotBuiltDriver<-1>::run);
    t.registerCommand(66, "CMtimeout", &CommandDriver<CMtimeoutCommand>::run);
    t.registerCommand(67, "CMnotify", &CommandDriver<CMnotifyCommandIn>::run);
    t.registerCommand(68, "CMheartbeat", &CommandDriver<CMheartbeatCommandIn>::run);
    t.registerCommand(69, "CMrequest", &CommandDriver<CMrequestCommandIn>::run);
    t.registerCommand(70, "CMretiring", &CommandDriver<CMretiringCommandIn>::run);
}

namespace {
// machine_ may be null; the empty string then stands for the sender, so callers need no test of
// their own.
string sender(ZvMachine *m) { return m ? m->name() : string(); }
}  // namespace

// Reads the name of the central manager that timed out and hands it to Master::cm_timeout. The
// return value is 1 even when the name cannot be read; the failure shows in status_, which is then
// 0.
int CMtimeoutCommand::do_command() {
    dprintfx(D_FULLDEBUG, 0, "CMtimeoutCommand::do_command: Received CMtimeout from machine = %s\n",
             sender(machine_).c_str());
    stream_->decode();
    if (!stream_->route(cmHost)) {
        dprintfx(D_ALWAYS, 0, "CM_TIMEOUT: Cannot receive central manager name.\n");
        status_ = 0;
        return 1;
    }
    stream_->skiprecord();
    dprintfx(D_FULLDEBUG, 0, "CM_TIMEOUT: Received timeout on central manager \"%s\"\n", cmHost.c_str());
    Master::theMaster->cm_timeout(cmHost);
    status_ = 1;
    return 1;
}

// The sender decides the path. A notice from this same machine makes the master tell the cluster
// through announceLocalCM, and the record is skipped unread. One from elsewhere carries a name,
// which goes to cm_notify if it is a candidate's.
int CMnotifyCommandIn::do_command() {
    Master *m = Master::theMaster;
    string from = sender(machine_);
    dprintfx(D_FULLDEBUG, 0, "CMnotifyCommandIn::do_command: Received CMnotify from machine = %s\n",
             from.c_str());
    status_ = 1;
    if (Machine::nameCompare(from.c_str(), m->localName().c_str()) == 0) {
        dprintfx(
            D_FULLDEBUG, 0,
            "CMnotifyCommandIn::do_command: Notification received from local CM. Forwarding notifications to "
            "the cluster.\n");
        stream_->decode();
        stream_->skiprecord();
        SemaphoreConfig &cfg = SemaphoreConfig::theLock();
        // The handler comes in holding the configuration lock, so v() gives that hold up before
        // p() takes the lock for the change. The v() and pr() afterwards put a shared hold back
        // for the caller, and each path that takes p() has to end this way.
        cfg.v();
        cfg.p();
        m->announceLocalCM();
        cfg.v();
        cfg.pr();
        return 1;
    }
    stream_->decode();
    if (!stream_->route(cmHost)) {
        dprintfx(D_ALWAYS, 0, "CM_NOTIFY: Cannot receive central manager name.\n");
        status_ = 0;
        return 1;
    }
    stream_->skiprecord();
    dprintfx(D_ALWAYS, 0, "CM_NOTIFY: Received new central manager: %s\n", cmHost.c_str());
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    // The candidate test comes after p() because the configuration can change between v() and p(),
    // when no hold is kept; an index looked up earlier could be out of date.
    cfg.v();
    cfg.p();
    // A name is taken only when it names a candidate.
    if (m->cmrIndex(cmHost) < 0)
        dprintfx(D_ALWAYS, 0, "CM_NOTIFY from %s naming %s ignored: not a central manager candidate\n",
                 from.c_str(), cmHost.c_str());
    else
        m->cm_notify(cmHost);
    cfg.v();
    cfg.pr();
    return 1;
}

// The message has no body: the sender's name is all that cm_heartbeat gets. The lock is swapped
// around that call as in the notify handler.
int CMheartbeatCommandIn::do_command() {
    string from = sender(machine_);
    dprintfx(D_FULLDEBUG, 0, "CMheartbeatCommandIn::do_command: Received CMheartbeat from machine = %s\n",
             from.c_str());
    stream_->decode();
    stream_->skiprecord();
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    cfg.v();
    cfg.p();
    Master::theMaster->cm_heartbeat(from);
    cfg.v();
    cfg.pr();
    status_ = 1;
    return 1;
}

int CMrequestCommandIn::do_command() {
    string from = sender(machine_);
    dprintfx(D_FULLDEBUG, 0, "CMrequestCommandIn::do_command: Received CM_request from machine = %s\n",
             from.c_str());
    stream_->decode();
    stream_->skiprecord();
    Master::theMaster->cm_request(from);
    status_ = 1;
    return 1;
}

int CMretiringCommandIn::do_command() {
    string from = sender(machine_);
    dprintfx(D_FULLDEBUG, 0, "CMretiringCommand::do_command:Received CMretiring from machine = %s\n",
             from.c_str());
    stream_->decode();
    stream_->skiprecord();
    Master *m = Master::theMaster;
    // Only a candidate listed after this one hands back to it.
    int i = m->cmrIndex(from);
    // With myCmrIndex 1, a sender at index 2 is accepted, while those at 0 and 1, and a name with
    // no index (negative), are logged and ignored.
    if (i < 0 || i <= m->myCmrIndex)
        dprintfx(D_ALWAYS, 0,
                 "CM_RETIRING from %s ignored: not a central manager candidate listed after this one\n",
                 from.c_str());
    else
        m->cm_retiring(from);
    status_ = 1;
    return 1;
}

// The name is chosen on a copy at each sending and cmHost stays as queued, so a retry looks at the
// current manager afresh. When knownCentralManager is empty, the queued name goes out.
int CMnotifyStreamCommandOut::do_command() {
    stream_->encode();
    // A notification that waited in its queue (a retry across a partition) names the central
    // manager this master knows when it goes out: the one it was queued for may have retired.
    string name = cmHost;
    if (Master::theMaster) {
        string now = Master::theMaster->knownCentralManager();
        if (!now.empty() && now != name) {
            dprintfx(D_ALWAYS, 0,
                     "CM_NOTIFY to %s queued naming %s now names %s, the current central manager\n",
                     getQueueMachineName().c_str(), name.c_str(), now.c_str());
            name = now;
        }
    }
    if (!stream_->route(name)) {
        dprintfx(D_ALWAYS, 0, "MasterCmnotifyStreamCommandOut: Cannot send Central Manager Name.\n");
        status_ = 0;
        return 0;
    }
    status_ = stream_->endofrecord(true) ? 1 : 0;
    return status_;
}

void CMnotifyStreamCommandOut::set_thread_control() { Thread::loseControl(); }

// retries starts at 1 and is read before it is lowered: the first failure sees 1 and asks for
// another try, the second sees 0 and gives up. During a shutdown the answer is 0 at once and the
// counter is left alone.
int CMnotifyStreamCommandOut::reInit(int) {
    if (Master::theMaster && Master::theMaster->shuttingDownNow()) {
        dprintfx(D_ALWAYS, 0, "%s: Shutdown in progress, transaction will not be retried.\n",
                 "virtual OutboundTransAction::_reinit_rc CMnotifyStreamCommandOut::reInit(int)");
        return 0;
    }
    int r = retries--;
    return r > 0 ? 1 : 0;
}

int CMheartbeatCommandOut::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Sending heartbeat to %s.\n", getQueueMachineName().c_str());
    stream_->encode();
    status_ = stream_->endofrecord(true) ? 1 : 0;
    return status_;
}

// Returning 0 ends this transaction in either case; the second attempt is a new object of stream
// type. If that one fails in turn, it does not pass the SOCKET_DGRAM test, so the chain stops
// there.
int CMheartbeatCommandOut::reInit(int) {
    // A lost datagram goes once more over a stream connection.
    if (socket_type_ == SOCKET_DGRAM && queue_machine_)
        MachineQueueSet::theSet().queueStreamMaster(queue_machine_, new CMheartbeatCommandOut(SOCKET_STREAM));
    return 0;
}

int CMrequestCommandOut::do_command() {
    stream_->encode();
    status_ = stream_->endofrecord(true) ? 1 : 0;
    return status_;
}

int CMretiringCommandOut::do_command() {
    stream_->encode();
    stream_->endofrecord(true);
    status_ = 1;
    return status_;
}

// Sends an empty record, then reads a run of elements: strings are schedd names, an integer closes
// the list, and other types are released and passed over. The master gets the list after the
// closing integer, so a reply broken off midway changes nothing.
int GetActiveScheddsOutboundTransaction::do_command() {
    stream_->encode();
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "Unable to send endofrecord to central manager for active schedd request.\n");
        return status_ = 0;
    }
    dprintfx(D_FULLDEBUG, 0, "Requesting list of active schedds from central manager.\n");
    stream_->decode();
    SimpleVector<ZvMachine *> found(0, 5);
    bool ok = true;
    for (;;) {
        Element *e = nullptr;
        if (!Element::route_decode(*stream_, e) || !e) {
            ok = false;
            break;
        }
        if (e->type() == ZV_INT_TYPE) {
            zv_release_element(e);
            break;
        }
        if (e->type() == ZV_STRING_TYPE) {
            string name;
            e->to_string(name);
            // Names the registry does not know are left out.
            if (ZvMachine *m = Machine::find_machine(name.c_str())) found.insert(m);
        }
        zv_release_element(e);
    }
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "Unable to receive active schedd name from central manager.\n");
        return status_ = 0;
    }
    stream_->skiprecord();
    // A reply without a single known name still counts as success, but the list the master already
    // holds is kept.
    if (found.size() > 0 && Master::theMaster) {
        dprintfx(D_FULLDEBUG, 0, "Received %d active schedds from central manager.\n", found.size());
        Master::theMaster->setActiveSchedds(found);
    }
    return status_ = 1;
}

int GetScheddListInboundTransaction::do_command() {
    stream_->decode();
    stream_->skiprecord();
    Vector<string> *names =
        Master::theMaster ? Master::theMaster->getActivePublicSchedds() : new Vector<string>();
    Element *e = Element::allocate_array(*names);
    stream_->encode();
    status_ = stream_->route(e) && stream_->endofrecord(true) ? 1 : 0;
    // names belongs to this method whichever branch made it, and it outlives the element built
    // from it, which is released first.
    zv_release_element(e);
    delete names;
    return status_;
}

int MasterProtocolResetCommand::apply() {
    dprintfx(D_ALWAYS, 0,
             "Protocol reset of machine %s to version %d from %s passed on to the local daemons\n",
             machine.c_str(), value, peerText().c_str());
    if (Master::theMaster) Master::theMaster->reset_protocol(machine, value);
    return 0;
}

// ----- administrator's control -----

NodeOrderOut::NodeOrderOut(int number, CtlParms *request, int mark)
    : OutboundTransAction(number, SOCKET_STREAM), request_(request), mark_(mark) {
    // The order waits in a queue after the control command has released its own hold on the
    // request, so it takes a reference that the destructor gives back. Orders without a payload
    // pass null.
    if (request_) request_->get_ref("NodeOrderOut");
}

NodeOrderOut::~NodeOrderOut() {
    if (request_) request_->rel_ref("NodeOrderOut");
}

// The record holds the request if there is one, then the mark if it is not zero. A plain drain, 45
// with a null request and mark 0, is thus an empty record.
int NodeOrderOut::do_command() {
    stream_->encode();
    if (request_) {
        Element *e = request_;
        if (!stream_->route(e)) return status_ = 0;
    }
    if (mark_ && !stream_->route(mark_)) return status_ = 0;
    return status_ = stream_->endofrecord(true) ? 1 : 0;
}

namespace {
const char *operationName(int op) {
    switch (op) {
        case CtlParms::STOP:
            return "SHUTDOWN";
        case CtlParms::RECYCLE:
            return "RECYCLE";
        case CtlParms::RECONFIG:
            return "RECONFIG";
        case CtlParms::DRAIN:
            return "DRAIN";
        case CtlParms::DRAINSTARTD:
            return "DRAINSTARTD";
        case CtlParms::DRAINSCHEDD:
            return "DRAINSCHEDD";
        case CtlParms::DRAINCLASS:
            return "DRAINCLASS";
        case CtlParms::FLUSH:
            return "FLUSH";
        case CtlParms::SUSPEND:
            return "SUSPEND";
        case CtlParms::RESUME:
            return "RESUME";
        case CtlParms::RESUMESTARTD:
            return "RESUMESTARTD";
        case CtlParms::RESUMESCHEDD:
            return "RESUMESCHEDD";
        case CtlParms::RESUMECLASS:
            return "RESUMECLASS";
        case CtlParms::CAPTURE:
            return "CAPTURE";
        default:
            return "unknown";
    }
}
}  // namespace

// The order of steps is decode, check the sender, answer, act. An answer of 0 therefore means
// accepted, not done, and a failure to send it lowers status_ without holding back the order.
int ControlCommandIn::do_command() {
    Master *m = Master::theMaster;
    stream_->decode();
    Element *e = nullptr;
    // The sub_type test is what makes the static_cast below valid. An element of another kind is
    // released here, and the command ends with no answer sent.
    if (!Element::route_decode(*stream_, e) || !e || e->sub_type() != ZV_CTLPARMS_TYPE) {
        if (e) zv_release_element(e);
        dprintfx(D_ALWAYS, 0, "Master: Cannot receive command parameters, command not executed.\n");
        return status_ = 0;
    }
    stream_->skiprecord();
    CtlParms *p = static_cast<CtlParms *>(e);
    dprintfx(D_FULLDEBUG, 0, "Received Control command \n");
    // The administrator is the authenticated sender; the user name in the request decides nothing.
    bool ok = m && senderIsAdministrator() && machine_;
    if (!ok)
        dprintfx(D_ALWAYS, 0, "Only the Zelvane administrator is permitted to issue control commands.\n");
    stream_->encode();
    int answer = ok ? 0 : -1;
    status_ = stream_->route(answer) && stream_->endofrecord(true) ? 1 : 0;
    if (!ok) {
        zv_release_element(e);
        return status_;
    }
    int op = p->operation;
    dprintfx(D_ALWAYS, 0, "Got %s command from \"%s\" with pid = %d on machine \"%s\"\n", operationName(op),
             userName().c_str(), p->pid, machine_->name().c_str());
    switch (op) {
        case CtlParms::STOP:
            m->shutdownCmd();
            break;
        case CtlParms::RECYCLE:
            m->restart_master();
            break;
        case CtlParms::RECONFIG:
            m->reconfigCmd();
            break;
        case CtlParms::DRAIN:
            // The second argument is a set of bits, 2 for the startd and 1 for the schedd, so 3
            // reaches both.
            m->sendNodeOrder(45, 3, nullptr);
            break;
        case CtlParms::DRAINSTARTD:
            m->sendNodeOrder(45, 2, nullptr);
            break;
        case CtlParms::DRAINSCHEDD:
            m->sendNodeOrder(45, 1, nullptr);
            break;
        case CtlParms::RESUME:
            m->sendNodeOrder(46, 3, nullptr);
            break;
        case CtlParms::RESUMESTARTD:
            m->sendNodeOrder(46, 2, nullptr);
            break;
        case CtlParms::RESUMESCHEDD:
            m->sendNodeOrder(46, 1, nullptr);
            break;
        case CtlParms::FLUSH:
            m->sendNodeOrder(47, 2, nullptr);
            break;
        case CtlParms::SUSPEND:
            m->sendNodeOrder(48, 2, nullptr);
            break;
        case CtlParms::DRAINCLASS:
        case CtlParms::RESUMECLASS: {
            bool drain = op == CtlParms::DRAINCLASS;
            if (p->string_list.size() == 0 || p->string_list[0].empty())
                dprintfx(
                    D_ALWAYS, 0,
                    drain ? "Class list for DrainClassCommand is empty, not sending DrainClassCommand to "
                            "StartD\n"
                          : "Class list for ResumeClassCommand is empty, not sending ResumeClassCommand to "
                            "StartD\n");
            else
                m->sendNodeOrder(drain ? 85 : 86, 2, p);
            break;
        }
        case CtlParms::CAPTURE:
            m->sendNodeOrder(61, 2, p);
            break;
        default:
            break;
    }
    // Drops this command's own hold. Orders queued with p keep their references, so the request
    // lasts until they are destroyed.
    zv_release_element(e);
    return status_;
}

// Queues a separate NodeOrderOut for each daemon meant, each with its own reference to the
// request. destination says who is meant and daemons[] who is there: 45 with destination 3, where
// just the startd entry is set, queues a single order.
void Master::sendNodeOrder(int number, int destination, CtlParms *request, int mark) {
    // The -n master runs no daemons; flush, suspend and the class orders go to a running node all
    // the same.
    if (noDaemons && (number == 45 || number == 46)) return;
    // Held for reading to the end of the method, so the daemons[] entries stay put between the
    // tests and the queuing.
    ZV_MASTER_LOCK(g, daemonListLock, "daemon_list_lock", READ);
    ZvMachine *me = Machine::get_machine(localName().c_str());
    if (!me) return;
    if ((destination & 2) && daemons[STARTD_DAEMON])
        MachineQueueSet::theSet().queueTransaction(me, "startd", 0, new NodeOrderOut(number, request, mark),
                                                   SOCKET_STREAM);
    // Numbers above 47 do not go to the schedd, whatever the bits say: 48 with destination 3 would
    // reach the startd alone.
    if ((destination & 1) && daemons[SCHEDD_DAEMON] && number <= 47)
        MachineQueueSet::theSet().queueTransaction(me, "schedd", 0, new NodeOrderOut(number, request, mark),
                                                   SOCKET_STREAM);
}
