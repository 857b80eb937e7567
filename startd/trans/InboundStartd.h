// Base of the daemon's inbound transactions: refused while the daemon shuts down, and able to
// insist that the sender is one given machine.
#ifndef ZV_STARTD_INBOUNDSTARTD_H
#define ZV_STARTD_INBOUNDSTARTD_H

#include "fwork/InboundTransAction.h"
#include "text/zvstring.h"

class CtlParms;
class StartdStep;

class InboundStartd : public InboundTransAction {
public:
    InboundStartd(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int commandFilter() override;

protected:
    // Whether the sending machine is host (by name, case ignored); a refusal is logged otherwise.
    bool senderIs(const string &host, const char *what);
    // Whether the sender is the step's starter: root, on a local connection, with its pid.
    bool fromStarterOf(StartdStep *step);
    // Reads the rest of the request (nothing of it is used) and answers nothing.
    int readNothing();
    // The mark after a node order (the file-system watch's 1), 0 when the order has none.
    int readMark();
    // An administrator's order relayed by this machine's own master or daemons: its parameters,
    // whose list names at least one item, for the caller to release; null when there are none to
    // act on (refused, unreadable or empty: logged with what, and status_ set).
    CtlParms *orderFromThisMachine(const char *what, const char *missing);
};

#endif
