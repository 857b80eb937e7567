// RmStartdFilesTx (17): remove the files of a step that ended here; no answer.
#ifndef ZV_STARTD_RMSTARTDFILESINBOUNDTRANSACTION_H
#define ZV_STARTD_RMSTARTDFILESINBOUNDTRANSACTION_H

#include "startd/trans/StepOrder.h"

class RmStartdFilesInboundTransaction : public StepOrder {
public:
    RmStartdFilesInboundTransaction(ZvStream &s, ZvMachine *m) : StepOrder(s, m) {}
    int do_command() override;
};

#endif
