// 7: a new (or recovered) job announced to the central manager. A job the manager has not
// acknowledged is offered again, for as long as the daemon runs.
#ifndef ZV_SCHEDD_JOBARRIVEDOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBARRIVEDOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class ScheddJob;
class ZvStream;

class JobArrivedOutboundTransaction : public OutboundTransAction {
public:
    explicit JobArrivedOutboundTransaction(ScheddJob *record);  // takes a reference on the record
    ~JobArrivedOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;

    // The integer element 9 that closes a list of jobs, and the end of the record.
    static bool sendEndingInteger(ZvStream &s);

private:
    ScheddJob *record_;
    int tries_;
};

#endif
