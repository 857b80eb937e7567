/*
 * Answers a request with the sorted names of the machines whose job queue daemon is active. Each
 * machine is tested under its own read lock while the names are collected; the names then go out
 * as string elements, followed by an integer that marks the end of the list.
 */
#include "GetActiveScheddsInboundTransaction.h"

#include <algorithm>

#include "cmMachine.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

void GetActiveScheddsInboundTransaction::set_thread_control() { Thread::loseControl(); }

int GetActiveScheddsInboundTransaction::send_schedd_list(cmMachine *m, std::vector<string> &names) {
    const char *who = "GetActiveScheddsInboundTransaction::send_schedd_list";
    m->machineReadLock(who);
    // The three tests and the copy of the name share one read lock, so they describe the machine
    // at a single moment.
    if (m->has(cmMachine::HEARD_FROM) && m->scheddUp() && m->schedd_state() == 0) names.push_back(m->name());
    m->machineUnlock(who);
    return 1;
}

int GetActiveScheddsInboundTransaction::do_command() {
    stream_->decode();
    stream_->skiprecord();
    // The names are gathered under the machine locks and written once they are released: a
    // master that stops reading holds no machine.
    std::vector<cmMachine *> machines = cmMachine::currentList();
    std::sort(machines.begin(), machines.end(),
              [](cmMachine *a, cmMachine *b) { return a->name() < b->name(); });
    std::vector<string> names;
    for (cmMachine *m : machines)
        if (!send_schedd_list(m, names)) break;
    stream_->encode();
    for (const string &n : names) {
        Element *e = Element::allocate_string(n);
        bool ok = stream_->route(e);
        // Released before the result is looked at, so the failing path gives the element back too.
        zv_release_element(e);
        if (!ok) {
            dprintfx(D_ALWAYS, 0, "Cannot send schedd name %s\n", n.c_str());
            break;
        }
    }
    send_ending_integer();
    return status_ = 1;
}
