// 32: the machines of the cluster as the negotiator knows them (those a daemon has been heard
// from), each with its run classes' free initiators as counted here, then the ending integer.
#ifndef ZV_CM_QUERYMACHINES_H
#define ZV_CM_QUERYMACHINES_H

#include "UserCommand.h"

class cmMachine;

class QueryMachines : public UserCommand {
public:
    QueryMachines(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    void set_thread_control() override;
    int do_command() override;
    // Writes one machine; 0 ends the walk.
    int send_status_all(cmMachine *m);
};

#endif
