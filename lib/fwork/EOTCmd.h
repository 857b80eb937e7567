// End of transmission: the last order a stream queue runs on a connection (number 0, never in a
// command table). It ends the record on the stream so the peer sees the connection's end cleanly.
#ifndef ZV_FWORK_EOTCMD_H
#define ZV_FWORK_EOTCMD_H

#include "fwork/OutboundTransAction.h"

class EOTCmd : public OutboundTransAction {
public:
    explicit EOTCmd(SocketType type = SOCKET_STREAM) : OutboundTransAction(0, type) {}
    ~EOTCmd() override {}
    void set_thread_control() override;
    int do_command() override;
};

#endif
