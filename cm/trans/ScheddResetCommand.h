// 22: a job queue daemon has started; it is marked up and asked for all its jobs.
#ifndef ZV_CM_SCHEDDRESETCOMMAND_H
#define ZV_CM_SCHEDDRESETCOMMAND_H

#include "InboundColTransAction.h"

class ScheddResetCommand : public InboundColTransAction {
public:
    ScheddResetCommand(ZvStream &s, ZvMachine *m) : InboundColTransAction(s, m) {}
    int do_command() override;
};

#endif
