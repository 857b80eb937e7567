// 58 received on the secure listener: the output files of a job this daemon sent to another
// cluster come home. Taken only from the cluster the ledger records the job as sent to; written
// by the user proxy as the submitter the ledger names, to the local paths the ledger holds: what
// the peer's job object says of owner and paths is not used.
#ifndef ZV_SCHEDD_COPYOUTPUTFILESINBOUNDTX_H
#define ZV_SCHEDD_COPYOUTPUTFILESINBOUNDTX_H

#include "fwork/InboundTransAction.h"

class CopyOutputFilesInboundTx : public InboundTransAction {
public:
    CopyOutputFilesInboundTx(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;

private:
    // The exchange itself; every read in it skips to its record first.
    int exchange();
};

#endif
