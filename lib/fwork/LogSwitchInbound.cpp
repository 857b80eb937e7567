/*
 * Switches the daemon's logging or its saving of logs on request, after checking that the request
 * comes from this same machine. do_command() reads one element, decides, and answers; apply()
 * makes the change and can also be called directly.
 */
#include "fwork/LogSwitchInbound.h"

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/CommandTable.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

void LogSwitchInbound::apply(int number, bool on) {
    if (number == 112) {
        dprintfx(D_ALWAYS, 0,
                 on ? "Request received to resume save logs\n" : "Request received to disable save logs\n");
        if (ZvCluster *c = ZvConfig::this_cluster) c->savelogs = on ? 1 : 0;
        return;
    }
    if (on) {
        // The resume line comes after the switch, since a line written while logging is off would
        // be lost.
        if (!Printer::switchLogging(true)) dprintfx(D_ALWAYS, 0, "++++++++++++++++++++\n\nResuming logs\n");
        return;
    }
    // The last line before the gap, so that a reader of the log sees why it stops.
    Printer *p = Printer::getDefPrinter();
    if (p && p->flags() != 0) dprintfx(D_ALWAYS, 0, "Logs being turned off\n\n--------------------\n\n");
    Printer::switchLogging(false);
}

int LogSwitchInbound::do_command() {
    int number = static_cast<int>(routeFlag() & 0xffffff);
    stream_->decode();
    Element *e = nullptr;
    if (!Element::route_decode(*stream_, e) || !e) {
        if (e) zv_release_element(e);
        dprintfx(D_ALWAYS, 0, "%s: cannot receive the control value from %s\n",
                 transaction_name(number).c_str(), peerText().c_str());
        return status_ = 0;
    }
    // The record is skipped to its end before the checks, so a refusal can be answered on the same
    // connection.
    stream_->skiprecord();
    // An element of another type leaves -1 here, and that is the value the log line shows.
    int v = -1;
    bool value = e->type() == ZV_INT_TYPE && e->to_int(v) && (v == 0 || v == 1);
    zv_release_element(e);
    // Only the node's own master switches its daemons.
    string from = machine_ ? machine_->name() : string();
    string local = ZvConfig::localHostName();
    bool ours = !from.empty() && Machine::nameCompare(from.c_str(), local.c_str()) == 0;
    int answer = 0;
    // The sender is checked before the value, so a foreign sender gets the same 0 whatever it
    // sent.
    if (!ours)
        dprintfx(D_ALWAYS, 0, "%s refused: %s is not this machine's master\n",
                 transaction_name(number).c_str(), peerText().c_str());
    else if (!value)
        dprintfx(D_ALWAYS, 0, "%s: %d is neither on (1) nor off (0); nothing changed\n",
                 transaction_name(number).c_str(), v);
    else {
        apply(number, v == 1);
        answer = 1;
    }
    stream_->encode();
    // A refusal that was sent in full still gives status 1.
    status_ = stream_->route(answer) && stream_->endofrecord(true) ? 1 : 0;
    return status_;
}
