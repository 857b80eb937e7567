/*
 * Takes a counted block of matrices off the connection and leaves the decoding to a separate
 * thread, so the connection need not wait for it. The block's memory passes from the receiving
 * call to the ReadMatrixFromBuffer object, which frees it when deleted. The decoding threads share
 * one mutex and so run one after another.
 */
#include "startd/trans/SendGangSchedulingMatrixIn.h"

#include <cstdlib>
#include <mutex>

#include "fwork/NetProcess.h"
#include "log/dprintf.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

int SendGangSchedulingMatrixIn::do_command() {
    const char *fn = "virtual int SendGangSchedulingMatrixIn::do_command()";
    const char *from = machine_ ? machine_->name().c_str() : "?";
    // From any other sender the record is skipped and the matrices are never read.
    if (!fromCentralManager()) {
        stream_->decode();
        stream_->skiprecord();
        status_ = 0;
        return 0;
    }
    stream_->decode();
    int count = 0;
    if (!stream_->route(count)) {
        dprintfc(D_ALWAYS, "Cannot receive count of gang scheduling matrices from central manager at %s\n",
                 from);
        status_ = 0;
        return 0;
    }
    dprintfc(D_FULLDEBUG, "%s: Receiving %d gang scheduling matrices from central manager at %s\n", fn, count,
             from);
    // No block is read for a count of zero or less; this is an empty delivery, not a failure.
    if (count <= 0) {
        stream_->skiprecord();
        status_ = 1;
        return 1;
    }
    datum block{nullptr, 0};
    if (!stream_->route(block)) {
        dprintfc(D_ALWAYS, "Cannot receive gang scheduling matrix buffer from central manager at %s\n", from);
        // The failed read may already have allocated memory; freeing a null pointer does nothing.
        free(block.dptr);
        status_ = 0;
        return 0;
    }
    stream_->skiprecord();
    dprintfc(D_FULLDEBUG, "%s: Sending buffer to local queue\n", fn);
    ReadMatrixFromBuffer *r = new ReadMatrixFromBuffer(count, block, routeFlag());
    // Without a thread the object is still owned here, and deleting it drops the matrices. Once
    // queued it must not be touched, since the thread may already have deleted it.
    if (!ReadMatrixFromBuffer::queue(r)) delete r;
    status_ = 1;
    return 1;
}

ReadMatrixFromBuffer::~ReadMatrixFromBuffer() { free(block_.dptr); }

void ReadMatrixFromBuffer::run() {
    dprintfc(D_FULLDEBUG, "%s: Reading matricies from buffer on local queue\n",
             "virtual int ReadMatrixFromBuffer::do_command()");
    // The callback has to dispose of each matrix: the daemon's hook takes it, or its reference is
    // dropped here.
    GangMatrixIn::decodeBlock(block_, count_, route_, [](GangSchedulingMatrix *m) {
        if (NetProcess::theNetProcess)
            NetProcess::theNetProcess->newGangSchedulingMatrix(m);
        else
            m->rel_ref(nullptr);
    });
}

bool ReadMatrixFromBuffer::queue(ReadMatrixFromBuffer *r) {
    // One decoding at a time.
    static std::mutex order;
    int rc = Thread::start(
        [r] {
            {
                std::lock_guard<std::mutex> g(order);
                r->run();
            }
            delete r;
        },
        "ReadMatrixFromBuffer");
    return rc >= 0;
}
