// The negotiator's matrix orders to an execute node: one matrix (104), pushed at the end of a
// cycle and given up after a few tries (the failure handler then cancels and resends it), the
// cancellation of a matrix (106), and the node's matrices in one block (105), the answer to its
// request (108).
#ifndef ZV_CM_TRANS_GANGMATRIXOUT_H
#define ZV_CM_TRANS_GANGMATRIXOUT_H

#include <vector>

#include "fwork/OneShotMessageOut.h"
#include "fwork/OutboundTransAction.h"
#include "stream/NetStream.h"

class GangSchedulingMatrix;

class DeliverGangSchedulingMatrixOut : public OutboundTransAction {
public:
    // Holds a reference on the matrix, which no one changes once it is sent.
    explicit DeliverGangSchedulingMatrixOut(GangSchedulingMatrix *m);
    ~DeliverGangSchedulingMatrixOut() override;
    int do_command() override;
    // Given up after TRIES: the negotiator's failure handler is called with the matrix.
    int reInit(int attempts) override;
    static constexpr int TRIES = 3;
    GangSchedulingMatrix *matrix() const { return matrix_; }

private:
    GangSchedulingMatrix *matrix_;
};

class CancelGangSchedulingMatrixOut : public OneShotMessageOut {
public:
    explicit CancelGangSchedulingMatrixOut(int id);
    int do_command() override;

protected:
    string what() const override;

public:
    int id() const { return id_; }

private:
    int id_;
};

class SendGangSchedulingMatrixOut : public OutboundTransAction {
public:
    // Encodes, now, the matrices (newest first) whose node list holds the machine's name.
    SendGangSchedulingMatrixOut(const string &machine, const std::vector<GangSchedulingMatrix *> &ms,
                                unsigned int from, unsigned int to);
    ~SendGangSchedulingMatrixOut() override;
    int do_command() override;
    int reInit(int attempts) override;
    int count() const { return count_; }

private:
    int retries_ = 10;
    int count_ = 0;
    datum buffer_{nullptr, 0};
};

#endif
