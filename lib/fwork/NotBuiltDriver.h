// The stock driver of a command-table entry whose handler is not built yet: it reads the request
// to its end and answers what the handler answers for a step it does not know (ANSWER, an XDR int
// in a record of its own), so that the sender ends the order by its own rules instead of trying
// again for ever. Register it as &NotBuiltDriver<answer>::run.
#ifndef ZV_FWORK_NOTBUILTDRIVER_H
#define ZV_FWORK_NOTBUILTDRIVER_H

#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

template <int ANSWER = -1>
class NotBuiltDriver {
public:
    static int run(ZvStream &s, Machine *machine, void *) {
        int number = static_cast<int>(s.routeFlag() & 0xffffff);
        string from = isValidationFailure(machine) || !machine ? string("an unknown machine")
                                                               : static_cast<ZvMachine *>(machine)->name();
        dprintfx(D_ALWAYS, 0, "%s from %s is not handled by this daemon yet; answered %d\n",
                 transaction_name(number).c_str(), from.c_str(), ANSWER);
        s.decode();
        if (!s.skiprecord()) return 0;
        if (s.get_fd() < 0) return 1;  // a datagram has no way back
        s.encode();
        int a = ANSWER;
        return s.route(a) && s.endofrecord(true) ? 1 : 0;
    }
};

#endif
