// QueryMatrix (100): the gang time-slice rows of the disjoint sets' machines, as one matrix (a
// host list in the request keeps those machines only), then the ending integer.
#ifndef ZV_CM_QUERYMATRIXINBOUNDTRANSACTION_H
#define ZV_CM_QUERYMATRIXINBOUNDTRANSACTION_H

#include "UserCommand.h"

class QueryMatrixInboundTransaction : public UserCommand {
public:
    QueryMatrixInboundTransaction(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    int do_command() override;
    // The destructor asks for a negotiation cycle.
    ~QueryMatrixInboundTransaction() override;
};

#endif
