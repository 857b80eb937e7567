// The process's outbound queues to the daemons of the machines: one queue per destination machine,
// port, socket type and lane, made on first use. Lane 0 is the destination's queue; a further lane
// is another queue, on its own connection, to the same daemon, so that orders with no order
// between them are delivered side by side. It fills each machine's queue slots (job queue daemon,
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

    // The queue to a host's port on a lane; the set holds its reference. Null for a port below 1.
    MachineQueue *queue(const string &host, int port, SocketType type = SOCKET_STREAM, int lane = 0);
    // The configured port of a daemon by program name: "master" (stream or datagram by type),
    // "schedd", "startd", "negotiator", "collector"; 0 for another name.
    static int portOf(const char *program, SocketType type = SOCKET_STREAM);
    // Points the machine's queue slots at its job queue daemon, execute-node daemon and master.
    void fill(ZvMachine *m);
    // Queues t (taken over) to a daemon of m: by program name when port is 0, else at the port
    // (e.g. a command's own port, program "API"), on the lane given. 1 when queued; otherwise t is
    // released.
    int queueTransaction(ZvMachine *m, const char *program, int port, OutboundTransAction *t, SocketType type,
                         int lane = 0);
    int queueStreamMaster(ZvMachine *m, OutboundTransAction *t) {
        return queueTransaction(m, "master", 0, t, SOCKET_STREAM);
    }
    int queueDgramMaster(ZvMachine *m, OutboundTransAction *t) {
        return queueTransaction(m, "master", 0, t, SOCKET_DGRAM);
    }
    // Queues made from now on deliver before enQueue returns (single-threaded programs).
    void setSynchronous(bool s) { synchronous_ = s; }
    // Takes the queues to host:port (every lane) out of the set (a session's, once its job is gone): orders
    // already in it are still delivered and it is released once idle. Earlier retired queues that
    // are idle now are released here.
    void retire(const string &host, int port, SocketType type = SOCKET_STREAM);
    // The daemon of m that program names is up again: its queues (every lane) try at once what
    // waits out the back-off of the attempts made while it was away.
    void retryNow(ZvMachine *m, const char *program);
    // Stops and releases every queue.
    void clear();
    // Waits until every queue is empty (orders queued meanwhile included), at most timeout_ms in
    // all; false when some order was still queued then.
    bool drainAll(int timeout_ms);
    // The queues holding orders just now, one line each: "host:port lane L: transaction N ...".
    std::string heldOrders();
    // Cancels every order queued to the machine's daemons (each runs its cancellation hook).
    void cancelTransactions(ZvMachine *m);

    static MachineQueueSet &theSet();

private:
    using Key = std::tuple<std::string, int, int, int>;  // host (lower case), port, type, lane
    static Key key(const string &host, int port, SocketType type, int lane);
    // The queue to host:port on the lane, made when missing; under m_.
    MachineQueue *queueLocked(const string &host, int port, SocketType type, int lane);
    // Takes the queues to host:port (every lane) out of the set when take, else only lists them; under m_.
    std::vector<MachineQueue *> lanesLocked(const string &host, int port, SocketType type, bool take);
    std::mutex m_;
    std::map<Key, MachineQueue *> queues_;
    std::vector<MachineQueue *> retired_;
    bool synchronous_ = false;
};

#endif
