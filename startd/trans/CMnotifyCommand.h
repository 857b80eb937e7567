// CMnotifyStartd (67) from the local master: the central manager is now the named host.
#ifndef ZV_STARTD_CMNOTIFYCOMMAND_H
#define ZV_STARTD_CMNOTIFYCOMMAND_H

#include "startd/trans/InboundStartd.h"
#include "text/zvstring.h"

class CMnotifyCommand : public InboundStartd {
public:
    CMnotifyCommand(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;

private:
    string name_;
};

#endif
