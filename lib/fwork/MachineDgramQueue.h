// The queue to a peer's Unix datagram socket path: each order goes out as one datagram.
#ifndef ZV_FWORK_MACHINEDGRAMQUEUE_H
#define ZV_FWORK_MACHINEDGRAMQUEUE_H

#include "fwork/MachineQueue.h"

class MachineDgramQueue : public MachineQueue {
public:
    // The creator holds the one reference the queue starts with.
    explicit MachineDgramQueue(const char *path) : MachineQueue(UNIX_QUEUE, SOCKET_DGRAM, string(path), 0) {}
    ~MachineDgramQueue() override {}
};

#endif
