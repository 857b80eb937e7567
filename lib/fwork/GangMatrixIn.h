// The library's receipt of the gang scheduler's time-slice matrices on an execute node: one matrix
// (104), a node's list of matrices in one block (105) and the cancellation of a matrix not yet
// committed (106). Each hands what it read to the process's matrix hooks. They are taken only from
// root on the central manager's machine; anything else is logged and nothing is applied.
#ifndef ZV_FWORK_GANGMATRIXIN_H
#define ZV_FWORK_GANGMATRIXIN_H

#include <functional>

#include "fwork/InboundTransAction.h"
#include "stream/NetStream.h"

class GangSchedulingMatrix;

class GangMatrixIn : public InboundTransAction {
public:
    GangMatrixIn(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}

    // Decodes count elements from a block written with the route word; each matrix goes to take,
    // with a reference the hook takes over. An element that cannot be read or is not a matrix is
    // logged and the next is tried. Answers the number of matrices handed on.
    static int decodeBlock(const datum &block, int count, unsigned int route,
                           const std::function<void(GangSchedulingMatrix *)> &take);

protected:
    // Whether the sender is the central manager's machine (root was checked by the listener).
    bool fromCentralManager();
    // The one-int answer of these transactions.
    int answer(int value);
};

class DeliverGangSchedulingMatrixIn : public GangMatrixIn {
public:
    using GangMatrixIn::GangMatrixIn;
    int do_command() override;
};

class DeliverGangSchedulingMatrixListIn : public GangMatrixIn {
public:
    using GangMatrixIn::GangMatrixIn;
    int do_command() override;
};

class CancelGangSchedulingMatrixIn : public GangMatrixIn {
public:
    using GangMatrixIn::GangMatrixIn;
    int do_command() override;
};

#endif
