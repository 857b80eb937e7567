/*
 * Carries gang scheduling matrices and their cancellations over a stream, each order followed by
 * an integer answer. The order for a single matrix insists on an answer of 1 and reports to cm
 * when its tries run out, while the other two accept whatever integer they can read. The order for
 * a whole machine encodes its matrices in the constructor, so its do_command just sends a count
 * and the finished buffer.
 */
#include "trans/GangMatrixOut.h"

#include <cstdlib>

#include "cm.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "stream/ZvStream.h"

DeliverGangSchedulingMatrixOut::DeliverGangSchedulingMatrixOut(GangSchedulingMatrix *m)
    : OutboundTransAction(104, SOCKET_STREAM), matrix_(m) {
    routeCodes(3, 4);
    // This reference is given back in the destructor, so the matrix lives at least as long as the
    // transaction. A null matrix is accepted here and makes do_command fail before anything is
    // routed.
    if (matrix_) matrix_->get_ref(nullptr);
}

DeliverGangSchedulingMatrixOut::~DeliverGangSchedulingMatrixOut() {
    if (matrix_) matrix_->rel_ref(nullptr);
}

int DeliverGangSchedulingMatrixOut::do_command() {
    stream_->encode();
    GangSchedulingMatrix *m = matrix_;
    if (!m || !Element::route_encode(*stream_, m) || !stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "DeliverGangSchedulingMatrixOut: Failed to send matrix.\n");
        status_ = 0;
        return 0;
    }
    stream_->decode();
    int ack = 0;
    // The answer must be exactly 1: a 0 or a 2 leaves status_ at 0, as does a record that cannot
    // be read to its end.
    status_ = stream_->route(ack) && stream_->skiprecord() && ack == 1 ? 1 : 0;
    if (!status_) dprintfc(D_ALWAYS, "DeliverGangSchedulingMatrixOut: matrix not taken (answer %d).\n", ack);
    return status_;
}

int DeliverGangSchedulingMatrixOut::reInit(int attempts) {
    // With TRIES at 3, attempts 0 to 2 ask for another send; at 3 cm gets the matrix's identifier
    // and the 0 ends it.
    if (attempts < TRIES) return 1;
    if (matrix_ && cm::thecm) cm::thecm->failedToSendGangSchedulingMatrix(matrix_->identifier());
    return 0;
}

CancelGangSchedulingMatrixOut::CancelGangSchedulingMatrixOut(int id)
    : OneShotMessageOut(106, SOCKET_STREAM), id_(id) {
    routeCodes(3, 4);
}

string CancelGangSchedulingMatrixOut::what() const {
    return string::format("The cancellation of gang matrix %d", id_);
}

int CancelGangSchedulingMatrixOut::do_command() {
    stream_->encode();
    int id = id_;
    if (!stream_->route(id) || !stream_->endofrecord(true)) {
        status_ = 0;
        return 0;
    }
    stream_->decode();
    int ack = 0;
    status_ = stream_->route(ack) && stream_->skiprecord() ? 1 : 0;
    return status_;
}

SendGangSchedulingMatrixOut::SendGangSchedulingMatrixOut(const string &machine,
                                                         const std::vector<GangSchedulingMatrix *> &ms,
                                                         unsigned int from, unsigned int to)
    : OutboundTransAction(105, SOCKET_STREAM) {
    const char *fn =
        "SendGangSchedulingMatrixOut::SendGangSchedulingMatrixOut(ZvMachine*, UiList<GangSchedulingMatrix>&, "
        "unsigned int, unsigned int)";
    routeCodes(static_cast<int>(from), static_cast<int>(to));
    dprintfc(D_FULLDEBUG, "%s: Routing matricies to buffer\n", fn);
    ZvStream s(NetRecordStream::growable);
    s.encode();
    s.setRouteFlag(routeFlag());
    for (GangSchedulingMatrix *m : ms) {
        Vector<string> nodes;
        m->getNodeList(nodes);
        bool names = false;
        // The search stops at the first match, so a machine listed twice still gets the matrix
        // once.
        for (int i = 0; i < nodes.size() && !names; i++) names = nodes[i] == machine;
        if (!names) continue;
        dprintfc(D_FULLDEBUG | D_NOHEADER, "\n\t%s\n", m->to_string().c_str());
        // A matrix that failed to encode is not counted, because do_command sends this number
        // ahead of the buffer.
        if (Element::route_encode(s, m)) count_++;
    }
    // With no matrix for the machine the buffer stays null and do_command sends the count 0 alone.
    if (count_ > 0) s.bufferFlush(buffer_);
}

SendGangSchedulingMatrixOut::~SendGangSchedulingMatrixOut() { free(buffer_.dptr); }

int SendGangSchedulingMatrixOut::do_command() {
    stream_->encode();
    int n = count_;
    if (!stream_->route(n)) {
        dprintfc(D_ALWAYS, "SendGangSchedulingMatrixOut: Failed to send matrix count of %d.\n", count_);
        status_ = 0;
        return 0;
    }
    if (count_ > 0 && !stream_->route(buffer_)) {
        dprintfc(D_ALWAYS, "SendGangSchedulingMatrixOut: Failed to send matrix list.\n");
        status_ = 0;
        return 0;
    }
    if (!stream_->endofrecord(true))
        dprintfc(D_ALWAYS, "SendGangSchedulingMatrixOut: Failed to send endofrecord.\n");
    stream_->decode();
    int ack = 0;
    status_ = stream_->route(ack) && stream_->skiprecord() ? 1 : 0;
    return status_;
}

// Starting from 10, the first ten calls return 1 and the eleventh returns 0.
int SendGangSchedulingMatrixOut::reInit(int) { return retries_-- > 0 ? 1 : 0; }
