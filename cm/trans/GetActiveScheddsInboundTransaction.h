// 14: the active central manager's master asks for the machines whose job queue daemons are
// active. Answer: one string element per machine, in name order, then the ending integer. Only
// root on a configured machine (a master) is answered.
#ifndef ZV_CM_GETACTIVESCHEDDSINBOUNDTRANSACTION_H
#define ZV_CM_GETACTIVESCHEDDSINBOUNDTRANSACTION_H

#include <vector>

#include "UserCommand.h"
#include "text/zvstring.h"

class cmMachine;

class GetActiveScheddsInboundTransaction : public UserCommand {
public:
    GetActiveScheddsInboundTransaction(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    PeerPolicy peerPolicy() const override { return PEER_DAEMON; }
    void set_thread_control() override;
    int do_command() override;
    // Takes the machine's name when its job queue daemon is active; 1 goes on with the walk.
    int send_schedd_list(cmMachine *m, std::vector<string> &names);
};

#endif
