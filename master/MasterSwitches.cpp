// The switches of the node's daemons that the file-system watch turns while space is short:
// logging, saving of logs, job and reservation accounting.
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/CommandTable.h"
#include "fwork/LogSwitchInbound.h"
#include "fwork/MachineQueueSet.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "master/Master.h"
#include "master/MasterCommands.h"
#include "master/TracedLock.h"
#include "model/core/Element.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

int BinaryControlCommand::do_command() {
    string name = transaction_name(number());
    dprintfx(D_FULLDEBUG, 0, "Turning %s %s.\n", name.c_str(), value == 1 ? "on" : "off");
    stream_->encode();
    Element *e = Element::allocate_int(value == 1 ? 1 : 0);
    if (!stream_->route(e))
        dprintfx(D_ALWAYS, 0, "Error sending control value for %s command\n", name.c_str());
    zv_release_element(e);
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "Unable to send endofrecord for %s command\n", name.c_str());
        return status_ = 0;
    }
    stream_->decode();
    int answer = -1;
    status_ = stream_->route(answer) && stream_->skiprecord() ? 1 : 0;
    return status_;
}

namespace {

// Queues the switch to the daemons of this node that run here: the execute node, the job queue
// daemon and the negotiator for 111 and 112, the job queue daemon alone for 113 and 145.
void queueSwitch(Master *m, int number, int value) {
    ZV_MASTER_LOCK(g, m->daemonListLock, "daemon_list_lock", READ);
    ZvMachine *me = Machine::get_machine(m->localName().c_str());
    bool logs = number == 111 || number == 112;
    if (me && logs && m->daemons[Master::STARTD_DAEMON])
        MachineQueueSet::theSet().queueTransaction(me, "startd", 0, new BinaryControlCommand(number, value),
                                                   SOCKET_STREAM);
    if (me && m->daemons[Master::SCHEDD_DAEMON])
        MachineQueueSet::theSet().queueTransaction(me, "schedd", 0, new BinaryControlCommand(number, value),
                                                   SOCKET_STREAM);
    if (logs && m->daemons[Master::CM_DAEMON]) m->queueNegotiator(new BinaryControlCommand(number, value));
}

}  // namespace

int Master::enableLogs(int value) {
    queueSwitch(this, 111, value);
    Printer *p = Printer::getDefPrinter();
    bool was = !p || p->flags() != 0;
    LogSwitchInbound::apply(111, value != 0);
    return was ? 1 : 0;
}

void Master::enableSavelogs(int value) {
    queueSwitch(this, 112, value);
    LogSwitchInbound::apply(112, value != 0);
}

void Master::enableAccounting(int value) { queueSwitch(this, 113, value); }

void Master::enableReservationAccounting(int value) { queueSwitch(this, 145, value); }
