// XEvent (28), a datagram from the keyboard daemon: console user activity.
#ifndef ZV_STARTD_XEVENTCOMMAND_H
#define ZV_STARTD_XEVENTCOMMAND_H

#include "startd/trans/InboundStartd.h"

class XEventCommand : public InboundStartd {
public:
    XEventCommand(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

#endif
