// AcctEventStartd (61): the master of this machine relays an administrator's accounting event;
// with detailed accounting every step's usage is measured and recorded under the event's name.
// No answer.
#ifndef ZV_STARTD_ACCTEVENTCOMMAND_H
#define ZV_STARTD_ACCTEVENTCOMMAND_H

#include "startd/trans/InboundStartd.h"

class AcctEventCommand : public InboundStartd {
public:
    AcctEventCommand(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

#endif
