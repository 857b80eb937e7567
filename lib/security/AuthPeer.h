// The opening of every connection and datagram: the sender proves who it is and the receiver
// records the proven identity (user, ids, machine) on the stream. Over TCP and UDP the proof is a
// credential of the local credential service; over Unix-domain sockets it is the kernel's.
#ifndef ZV_SECURITY_AUTHPEER_H
#define ZV_SECURITY_AUTHPEER_H

#include <sys/socket.h>
#include <sys/types.h>

#include "text/zvstring.h"

class ZvMachine;
class ZvStream;

class AuthPeer {
public:
    enum Transport { TRANSPORT_INET = 0, TRANSPORT_UNIX = 1 };
    enum { MAGIC = 0x5a564155 };

    // Sender: writes the opening (no end of record). False with a reason in err.
    static bool writeOpening(ZvStream &s, Transport t, string &err);
    // Sender of a stream connection: the opening as a record of its own.
    static bool clientOpen(ZvStream &s, Transport t, string &err);

    // Receiver: reads the opening and fills the stream's identity. kernel ids: what the kernel
    // says of a Unix-domain peer (ignored for inet). Answers the sending machine, or null when the
    // peer is refused (logged, naming the peer).
    static ZvMachine *readOpening(ZvStream &s, Transport t, const string &peer_addr, bool kernel_ids, uid_t kuid,
                                  gid_t kgid);
    // Receiver of a stream connection: the opening record (skipped to its end).
    static ZvMachine *serverAccept(ZvStream &s, Transport t, int fd);

    // The configured machine an address belongs to; loopback addresses are this host. Null when
    // the address is not a configured machine's.
    static ZvMachine *machineForAddress(const string &addr);
    // The local host's machine record.
    static ZvMachine *localMachine();
    // Numeric text of a socket address ("10.0.0.5"; IPv4-mapped IPv6 addresses as IPv4).
    static string addressText(const struct sockaddr *a, socklen_t len);
    // Records a proven identity on the stream (user name from the uid, administrator mark).
    static void setIdentity(ZvStream &s, uid_t uid, gid_t gid, const string &machine);
};

#endif
