// The driver of one inbound transaction class: builds the transaction for an accepted record, counts
// it for the sending machine, checks the sender and the class's filter, runs it and releases it.
#ifndef ZV_FWORK_COMMANDDRIVER_H
#define ZV_FWORK_COMMANDDRIVER_H

#include <cstdint>

#include "fwork/InboundTransAction.h"
#include "fwork/TransActionCounter.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

// What the listener hands a driver in place of a machine when the sender could not be validated.
inline Machine *validationFailureMarker() { return reinterpret_cast<Machine *>(static_cast<intptr_t>(-1)); }
inline bool isValidationFailure(Machine *m) { return m == validationFailureMarker(); }

template <class CMD>
class CommandDriver {
public:
    static int run(ZvStream &stream, Machine *machine, void *data) {
        bool invalid = isValidationFailure(machine);
        ZvMachine *zm = invalid ? nullptr : static_cast<ZvMachine *>(machine);
        CMD *t = new CMD(stream, zm);
        t->get_ref(nullptr);
        dprintfx(D_LOCKING, 0, "%s: Transaction reference count incremented to %d\n", __PRETTY_FUNCTION__,
                 t->display_ref());
        int result;
        if (invalid) {
            t->validateFailure();
        } else {
            t->data(data);
            TransActionCounter *counter = TransActionCounter::of(zm);
            if (counter) counter->incrData(TransActionCounter::TOTAL_IN);
            if (!t->peerAllowed()) {
                t->status(0);
            } else if (t->commandFilter()) {
                dprintfx(D_NLS | D_DAEMON, 0, 28, 1, "%1$s: Filter prevented transaction from executing.\n",
                         dprintf_command());
            } else {
                while (!t->reExecute()) {
                }
                Thread::loseControl();
            }
            if (t->status() == 0 && counter) counter->incrData(TransActionCounter::FAILED_IN);
        }
        if (t->status() == 0)
            result = 0;
        else
            result = stream.get_fd() >= 0 ? 1 : 0;
        dprintfx(D_LOCKING, 0, "%s: Transaction reference count decremented to %d\n", __PRETTY_FUNCTION__,
                 t->display_ref() - 1);
        t->rel_ref(nullptr);
        return result;
    }
};

#endif
