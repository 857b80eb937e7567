// The process's outbound queues to the daemons of the machines: one queue per destination machine,
// port and socket type, made on first use. It fills each machine's queue slots (job queue daemon,
// execute-node daemon, master) at the configured ports and queues an order to a daemon of a
// machine by its program name or a port.
#ifndef ZV_FWORK_MACHINEQUEUESET_H
#define ZV_FWORK_MACHINEQUEUESET_H

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class MachineQueue;
class ZvMachine;

class MachineQueueSet {
public:
    MachineQueueSet() = default;
    ~MachineQueueSet();
    MachineQueueSet(const MachineQueueSet &) = delete;
    MachineQueueSet &operator=(const MachineQueueSet &) = delete;

    // The queue to a host's port; the set holds its reference. Null for a port below 1.
    MachineQueue *queue(const string &host, int port, SocketType type = SOCKET_STREAM);
    // The configured port of a daemon by program name: "master" (stream or datagram by type),
    // "schedd", "startd", "negotiator", "collector"; 0 for another name.
    static int portOf(const char *program, SocketType type = SOCKET_STREAM);
    // Points the machine's queue slots at its job queue daemon, execute-node daemon and master.
    void fill(ZvMachine *m);
    // Queues t (taken over) to a daemon of m: by program name when port is 0, else at the port
    // (e.g. a command's own port, program "API"). 1 when queued; otherwise t is released.
    int queueTransaction(ZvMachine *m, const char *program, int port, OutboundTransAction *t, SocketType type,
                         int flags = 0);
    int queueStreamMaster(ZvMachine *m, OutboundTransAction *t) {
        return queueTransaction(m, "master", 0, t, SOCKET_STREAM);
    }
    int queueDgramMaster(ZvMachine *m, OutboundTransAction *t) {
        return queueTransaction(m, "master", 0, t, SOCKET_DGRAM);
    }
    // Queues made from now on deliver before enQueue returns (single-threaded programs).
    void setSynchronous(bool s) { synchronous_ = s; }
    // Takes the queue to host:port out of the set (a session's, once its job is gone): orders
    // already in it are still delivered and it is released once idle. Earlier retired queues that
    // are idle now are released here.
    void retire(const string &host, int port, SocketType type = SOCKET_STREAM);
    // Stops and releases every queue.
    void clear();

    static MachineQueueSet &theSet();

private:
    // The queue to host:port, made when missing; under m_.
    MachineQueue *queue(const string &host, int port, SocketType type, bool locked);
    std::mutex m_;
    std::map<std::tuple<std::string, int, int>, MachineQueue *> queues_;
    std::vector<MachineQueue *> retired_;
    bool synchronous_ = false;
};

#endif
