// 17: the node may remove the ended step's files. Tried four times; then the files stay there.
#ifndef ZV_SCHEDD_RMSTARTDFILESOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_RMSTARTDFILESOUTBOUNDTRANSACTION_H

#include "OutboundStepTransAction.h"

class RmStartdFilesOutboundTransaction : public OutboundStepTransAction {
public:
    RmStartdFilesOutboundTransaction(ScheddStep *step, int index)
        : OutboundStepTransAction(17, SOCKET_STREAM, step, REQUEUE_NONE) {
        retry_limit_ = 3;
        aimAt(index);
        routeCodes(0, 0);
    }
    int do_command() override;
    int reInit(int attempts) override;
};

#endif
