// 18: this cluster's record, then the ending integer.
#ifndef ZV_CM_QUERYCLUSTERS_H
#define ZV_CM_QUERYCLUSTERS_H

#include "UserCommand.h"

class QueryClusters : public UserCommand {
public:
    QueryClusters(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    int do_command() override;
};

#endif
