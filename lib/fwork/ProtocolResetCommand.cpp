/*
 * Carries a protocol reset between daemons, with both the receiving and the sending side here. The
 * receiver reads the request, asks accepted(), lets apply() set the machine's version, and sends
 * one integer back. The sender writes its fields in the order the receiver reads them and keeps
 * that integer for answer(). On both sides status_ tells whether the exchange went through, not
 * whether the version was set.
 */
#include "fwork/ProtocolResetCommand.h"

#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

int InProtocolResetCommand::setVersion(const string &name, int version) {
    ZvMachine *m = Machine::find_machine(name.c_str());
    if (!m) {
        dprintfx(D_ALWAYS, 0, "Protocol reset: machine %s is not known\n", name.c_str());
        return -1;
    }
    m->setLastKnownVersion(version);
    dprintfx(D_ALWAYS, 0, "Protocol reset: last known protocol version of machine %s set to %d\n",
             m->name().c_str(), version);
    return 0;
}

int InProtocolResetCommand::apply() { return setVersion(machine, value); }

int InProtocolResetCommand::do_command() {
    stream_->decode();
    // skiprecord() passes over what is left of the record, such as the two further integers of
    // request 71.
    if (!stream_->route(machine) || !stream_->route(value) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "Protocol reset: cannot receive the machine name and version from %s\n",
                 peerText().c_str());
        // The request was not read whole, so nothing is applied and no answer is sent.
        status_ = 0;
        return 0;
    }
    dprintfx(D_FULLDEBUG, 0, "Protocol reset for machine %s to version %d received from %s\n",
             machine.c_str(), value, peerText().c_str());
    // A refusal is still answered, with -1, and the transaction then counts as carried out.
    int code = accepted() ? apply() : -1;
    stream_->encode();
    status_ = stream_->route(code) && stream_->endofrecord(true) ? 1 : 0;
    return status_;
}

bool LocalProtocolResetCommand::accepted() {
    // A peer without a machine record leaves the name empty, and the test below refuses an empty
    // name before comparing.
    string from = machine_ ? machine_->name() : string();
    string local = ZvConfig::localHostName();
    if (!from.empty() && Machine::nameCompare(from.c_str(), local.c_str()) == 0) return true;
    dprintfx(D_ALWAYS, 0, "Protocol reset refused: %s is not the local master (%s)\n", peerText().c_str(),
             local.c_str());
    return false;
}

int OutProtocolResetCommand::do_command() {
    stream_->encode();
    if (!stream_->route(machine_) || !stream_->route(value_) || !stream_->route(flags_) ||
        !stream_->route(kind_) || !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "Protocol reset: cannot send the reset of %s to %s\n", machine_.c_str(),
                 getQueueMachineName().c_str());
        return status_ = 0;
    }
    stream_->decode();
    // Read into a local, so a failed read leaves answer_ at -2; the status still becomes 1, and
    // callers must look at answer() to tell the cases apart.
    int a = -1;
    if (stream_->route(a)) {
        answer_ = a;
        stream_->skiprecord();
        if (a != 0)
            dprintfx(D_ALWAYS, 0, "Protocol reset of %s refused by %s (%d)\n", machine_.c_str(),
                     getQueueMachineName().c_str(), a);
    }
    return status_ = 1;
}
