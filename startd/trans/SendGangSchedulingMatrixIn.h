// SendGangSchedulingMatrixCmd (109): a count and a block of encoded matrices from the central
// manager, decoded later off the connection's thread by the local ReadMatrixFromBuffer (110).
// Nothing is written back.
#ifndef ZV_STARTD_SENDGANGSCHEDULINGMATRIXIN_H
#define ZV_STARTD_SENDGANGSCHEDULINGMATRIXIN_H

#include "fwork/GangMatrixIn.h"

class SendGangSchedulingMatrixIn : public GangMatrixIn {
public:
    using GangMatrixIn::GangMatrixIn;
    int do_command() override;
};

// The local transaction 110: holds the count and the bytes (freed with it) and hands each matrix
// to the daemon's matrix hook, without the run lock.
class ReadMatrixFromBuffer {
public:
    ReadMatrixFromBuffer(int count, datum block, unsigned int route)
        : count_(count), block_(block), route_(route) {}
    ~ReadMatrixFromBuffer();
    ReadMatrixFromBuffer(const ReadMatrixFromBuffer &) = delete;
    ReadMatrixFromBuffer &operator=(const ReadMatrixFromBuffer &) = delete;
    void run();
    // Runs it on a thread of its own (deleted there); false when no thread could start.
    static bool queue(ReadMatrixFromBuffer *r);

private:
    int count_;
    datum block_;
    unsigned int route_;
};

#endif
