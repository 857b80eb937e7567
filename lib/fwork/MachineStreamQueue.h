// The queue to a peer reached by a Unix stream socket path, such as a starter's socket.
#ifndef ZV_FWORK_MACHINESTREAMQUEUE_H
#define ZV_FWORK_MACHINESTREAMQUEUE_H

#include "fwork/MachineQueue.h"

class MachineStreamQueue : public MachineQueue {
public:
    // The creator holds the one reference the queue starts with.
    explicit MachineStreamQueue(const char *path)
        : MachineQueue(UNIX_QUEUE, SOCKET_STREAM, string(path), 0) {}
    ~MachineStreamQueue() override {}
};

#endif
