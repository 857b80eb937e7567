/*
 * Decodes a list of machine names and passes it to cm's clean_machines; a list that fails to
 * decode is dropped before any machine is touched.
 */
#include "CleanMachCommand.h"

#include <vector>

#include "cm.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "stream/Vector.h"
#include "stream/ZvStream.h"

// Runs after a failed request too, so the negotiator thread is tapped whether or not a list
// arrived.
CleanMachCommand::~CleanMachCommand() {
    if (cm::thecm) cm::thecm->tapNegotiatorThread();
}

int CleanMachCommand::do_command() {
    dprintfx(D_ALWAYS, 0, "Got CleanMach command\n");
    stream_->decode();
    Element *e = nullptr;
    bool ok = Element::route_decode(*stream_, e) && stream_->skiprecord();
    Vector<string> names(0, 5);
    if (ok && e) ok = e->to_vector(names);
    if (e) zv_release_element(e);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "CleanMachCommand: routing error\n");
        return status_ = 0;
    }
    dprintfx(D_FULLDEBUG, 0, "CleanMachCommand: number of machines to check = %d\n", names.size());
    std::vector<string> list;
    for (int i = 0; i < names.size(); i++) list.push_back(names[i]);
    cm::thecm->clean_machines(list);
    return status_ = 1;
}
