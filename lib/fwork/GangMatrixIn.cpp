/*
 * Receives gang scheduling matrices and their cancellation from the central manager and passes
 * them to the process object. Each do_command() checks the sender's machine first, reads the whole
 * request, answers with one integer and only then calls the hook. A request that cannot be read
 * ends with status 0 and no answer, while a refused sender is answered 0. Matrices are
 * reference-counted elements: each one decoded is handed on with a reference or released.
 */
#include "fwork/GangMatrixIn.h"

#include <cstdlib>

#include "fwork/CommandTable.h"
#include "fwork/NetProcess.h"
#include "fwork/ZvNetProcess.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

namespace {

// An answer to a bad request: the rest of the record is skipped so the connection stays framed.
int refuse(ZvStream *s) {
    // The stream must be set to decode before the skip; the 0 returned is what answer() then
    // sends.
    s->decode();
    s->skiprecord();
    return 0;
}

}  // namespace

bool GangMatrixIn::fromCentralManager() {
    ZvNetProcess *p = dynamic_cast<ZvNetProcess *>(NetProcess::theNetProcess);
    // With no ZvNetProcess or no central manager set, cm stays empty and every sender is refused,
    // even one whose own name is empty.
    string cm = p ? p->centralManager() : string();
    string from = machine_ ? machine_->name() : string();
    if (!cm.empty() && from.compare_nocase(cm) == 0) return true;
    dprintfc(D_ALWAYS, "%s refused: %s is not the central manager (%s)\n",
             transaction_name(routeFlag() & 0xffffff).c_str(), peerText().c_str(),
             cm.empty() ? "none" : cm.c_str());
    return false;
}

int GangMatrixIn::answer(int value) {
    stream_->encode();
    // status_ tells whether the answer went out, not whether the request was accepted: a 0 sent in
    // full still leaves status 1.
    bool ok = stream_->route(value) && stream_->endofrecord(true);
    status_ = ok ? 1 : 0;
    return status_;
}

int GangMatrixIn::decodeBlock(const datum &block, int count, unsigned int route,
                              const std::function<void(GangSchedulingMatrix *)> &take) {
    ZvStream in(block);
    in.decode();
    in.setRouteFlag(route);
    int handed = 0;
    for (int i = 0; i < count; i++) {
        Element *e = nullptr;
        if (!Element::route_decode(in, e) || !e) {
            dprintfc(D_ALWAYS, "Unable to read gang scheduling matrix from buffer\n");
            // The block's framing is lost after a bad element: what follows cannot be found.
            if (!e) break;
            // An element came out although its decode failed, so it is released and the loop goes
            // on.
            zv_release_element(e);
            continue;
        }
        GangSchedulingMatrix *m = dynamic_cast<GangSchedulingMatrix *>(e);
        if (!m) {
            dprintfc(D_ALWAYS, "Unexpected type %s encountered while reading gang scheduling matrix buffer\n",
                     e->type_name());
            zv_release_element(e);
            continue;
        }
        // The hook takes over this reference.
        m->get_ref(nullptr);
        take(m);
        handed++;
    }
    return handed;
}

int DeliverGangSchedulingMatrixIn::do_command() {
    if (!fromCentralManager()) return answer(refuse(stream_));
    stream_->decode();
    Element *e = nullptr;
    // The rest of the record is skipped before any answer is written on the same connection.
    if (!Element::route_decode(*stream_, e) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "Cannot receive gang scheduling matrix from %s\n", peerText().c_str());
        if (e) zv_release_element(e);
        status_ = 0;
        return 0;
    }
    GangSchedulingMatrix *m = dynamic_cast<GangSchedulingMatrix *>(e);
    if (!m) {
        dprintfc(D_ALWAYS, "Unexpected type %s received as a gang scheduling matrix from %s\n",
                 e ? e->type_name() : "none", peerText().c_str());
        if (e) zv_release_element(e);
        return answer(0);
    }
    // The answer precedes the hook, so the sender does not wait for the matrix to be applied, and
    // the hook runs even if the answer failed.
    answer(1);
    m->get_ref(nullptr);
    if (NetProcess::theNetProcess)
        NetProcess::theNetProcess->newGangSchedulingMatrix(m);
    else
        m->rel_ref(nullptr);
    return status_;
}

int DeliverGangSchedulingMatrixListIn::do_command() {
    if (!fromCentralManager()) return answer(refuse(stream_));
    stream_->decode();
    int count = 0;
    datum block{nullptr, 0};
    bool ok = stream_->route(count);
    // The block follows only a positive count. Otherwise dptr stays null, which free() accepts.
    if (ok && count > 0) ok = stream_->route(block);
    ok = ok && stream_->skiprecord();
    if (!ok) {
        dprintfc(D_ALWAYS, "Cannot receive gang scheduling matrix list from %s\n", peerText().c_str());
        // The block may have been read before skiprecord() failed, so it is freed here too.
        free(block.dptr);
        status_ = 0;
        return 0;
    }
    dprintfc(D_FULLDEBUG, "%s: Receiving %d gang scheduling matrices from central manager at %s\n",
             __PRETTY_FUNCTION__, count, machine_ ? machine_->name().c_str() : "?");
    answer(1);
    if (count > 0)
        decodeBlock(block, count, routeFlag(), [](GangSchedulingMatrix *m) {
            if (NetProcess::theNetProcess)
                NetProcess::theNetProcess->newGangSchedulingMatrix(m);
            else
                m->rel_ref(nullptr);
        });
    free(block.dptr);
    return status_;
}

int CancelGangSchedulingMatrixIn::do_command() {
    if (!fromCentralManager()) return answer(refuse(stream_));
    stream_->decode();
    int commit = 0;
    if (!stream_->route(commit) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "Cannot receive gang scheduling matrix cancellation from %s\n",
                 peerText().c_str());
        status_ = 0;
        return 0;
    }
    answer(1);
    if (NetProcess::theNetProcess) NetProcess::theNetProcess->cancelGangSchedulingMatrix(commit);
    return status_;
}
