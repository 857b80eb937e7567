#include "startd/trans/PassOpenSocketCommand.h"

#include <cerrno>

#include "config/Stanza.h"
#include "config/ZvConfig.h"
#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Status.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stream/Vector.h"
#include "stream/ZvStream.h"

namespace {

bool stepHasMachine(StartdStep *step, const string &name) {
    if (name.empty()) return false;
    UiLink<Status> *sc = nullptr;
    for (Status *st = step->machines ? step->machines->first(sc) : nullptr; st; st = step->machines->next(sc))
        if (Machine::nameCompare(st->machine_name.c_str(), name.c_str()) == 0) return true;
    UiLink<Node> *nc = nullptr;
    for (Node *n = step->nodes ? step->nodes->first(nc) : nullptr; n; n = step->nodes->next(nc)) {
        UiLink<NodeMachineUsage> *uc = nullptr;
        for (NodeMachineUsage *u = n->machine_usages->first(uc); u; u = n->machine_usages->next(uc))
            if (Machine::nameCompare(u->machine_name.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

}  // namespace

bool PassOpenSocketCommand::senderMayReach(StartdStep *step) {
    NetRecordStream *ns = dynamic_cast<NetRecordStream *>(stream_);
    bool authenticated = ns && ns->authenticated();
    int uid = ns ? ns->uid() : -1;
    bool owner = authenticated && (uid == 0 || (step->ownerUid >= 0 && uid == step->ownerUid &&
                                                userName().compare_nocase(step->ownerName) == 0));
    string from = machine_ ? machine_->name() : string();
    if (owner && stepHasMachine(step, from)) return true;
    dprintfc(D_ALWAYS, "PASS_SOCKET: %s refused for job step %s: %s is %s.\n",
             command_ == 130 ? "SPAWN_PARALLEL_TASKMANAGER" : "PASS_OPEN_SOCKET", step->id().c_str(),
             peerText().c_str(),
             owner ? "not on a machine of the step" : "neither the step's owner nor root");
    return false;
}

int PassOpenSocketCommand::do_command() {
    stream_->decode();
    string id;
    if (!stream_->route(id) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "PASS_SOCKET: Can't read step id. errno = %d\n", errno);
        return status_ = 0;
    }
    dprintfc(D_FULLDEBUG,
             command_ == 130 ? "PASS_SOCKET: received SPAWN_PARALLEL_TASKMANAGER for job step %s.\n"
                             : "PASS_SOCKET: received PASS_OPEN_SOCKET for job step %s.\n",
             id.c_str());
    Startd *d = Startd::theStartd;
    if (!d) return status_ = 0;
    bool lost = false;
    int passed = d->starterTable.pass_open_socket(*stream_, id, command_, [&](StartdStep *step) {
        if (!senderMayReach(step)) return false;
        if (command_ != 76) return true;
        stream_->encode();
        int one = 1;
        lost = !stream_->route(one) || !stream_->endofrecord(true);
        return !lost;
    });
    // A connection handed over is the starter's now: the listener reads nothing more from it.
    return status_ = passed || lost ? 0 : 1;
}

int SwitchTableFailureInboundTransaction::do_command() {
    stream_->decode();
    string adapter;
    Vector<int> windows(0, 5);
    if (!stream_->route(adapter) || !windows.route(*stream_) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS,
                 "SWITCHTABLEFAILURE: Cannot receive SwitchTableFailureInboundTransaction data from Starter. "
                 "errno = %d\n",
                 errno);
        return status_ = 0;
    }
    TransStream *ts = dynamic_cast<TransStream *>(stream_);
    Startd *d = Startd::theStartd;
    StartdStep *step = d && ts ? d->starterTable.getEntryByStarter(ts->peerPid()) : nullptr;
    bool ours = step && fromStarterOf(step);
    if (!step)
        dprintfc(D_ALWAYS, "%s refused: %s is not one of this daemon's starters\n", "SwitchTableFailureCmd",
                 peerText().c_str());
    string text;
    for (int i = 0; i < windows.size(); i++) text += string::format("%d ", windows[i]);
    if (ours)
        dprintfc(D_ALWAYS, "Received Switch Table error ( adapter %s, windows %s) from starter.\n",
                 adapter.c_str(), text.c_str());
    if (step) step->relRef(__PRETTY_FUNCTION__);
    int reply = ours ? 0 : -1;
    stream_->encode();
    if (!stream_->route(reply) || !stream_->endofrecord(true))
        dprintfc(D_ALWAYS, "%s: Error sending acknowledgement.\n", __PRETTY_FUNCTION__);
    status_ = 1;
    if (!ours) return 1;
    // No switch table is loaded on this platform: the adapter's stanza has no windows to mark.
    if (!ZvConfig::find_stanza(adapter, STANZA_ADAPTER))
        dprintfc(D_FULLDEBUG, "SWITCHTABLEFAILURE: adapter %s has no stanza.\n", adapter.c_str());
    return 1;
}
