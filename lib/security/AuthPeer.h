// The opening of every connection and datagram: the sender proves who it is and the receiver
// records the proven identity (user, ids, machine) on the stream. Over TCP and UDP the proof is a
// credential of the local credential service; over Unix-domain sockets it is the kernel's.
#ifndef ZV_SECURITY_AUTHPEER_H
#define ZV_SECURITY_AUTHPEER_H

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "log/dprintf.h"
#include "text/zvstring.h"

class ZvMachine;
class ZvStream;

class AuthPeer {
public:
    enum Transport { TRANSPORT_INET = 0, TRANSPORT_UNIX = 1 };
    enum { MAGIC = 0x5a564155, NONCE_MAGIC = 0x5a564e43 };

    // What an inet credential is made for, so that one taken on the way is worth nothing
    // elsewhere: the receiver's address and port ("10.0.0.5:9605"), and the nonce the receiver
    // sent first (a stream connection) or the digest of the body behind it (a datagram).
    // A datagram's credential also names its sender's "address:port" and a stamp that grows with
    // every datagram the sending process seals; the receiver keeps the last stamp of each sender
    // and refuses one that is not newer (a replay, whatever the credential service remembers).
    struct Use {
        string dest;
        string nonce;                // stream connections
        const char *body = nullptr;  // datagrams: what follows the opening
        size_t body_len = 0;
        bool datagram = false;
        string source;                      // datagrams: the sender's "address:port"
        long long stamp = 0;                // datagrams: the sender's stamp (microseconds, strictly growing)
        unsigned long long log = D_ALWAYS;  // the debug flags a refusal is logged under
    };
    static string payloadFor(const Use &u);
    // What a start of this process knows of datagram senders: nothing, and that it started now (a
    // test models a receiver's restart with it).
    static void forgetDatagramSenders();

    // Sender: writes the opening with a credential made for u (no end of record). False with a
    // reason in err.
    static bool writeOpening(ZvStream &s, Transport t, const Use &u, string &err);
    // Sender of a stream connection: reads the receiver's nonce, then sends the opening as a
    // record of its own.
    static bool clientOpen(ZvStream &s, Transport t, string &err);
    // Sender of a stream connection: the nonce record the receiver sends first.
    static bool readNonce(ZvStream &s, string &nonce, string &err);
    // Sender of a datagram on the connected socket fd: out gets the opening, then the body.
    static bool sealDatagram(int fd, Transport t, const char *body, size_t len, std::vector<char> &out,
                             string &err);

    // Receiver: reads the opening and fills the stream's identity. kernel ids: what the kernel
    // says of a Unix-domain peer (ignored for inet). u: what an inet credential must be made for;
    // for a datagram (u.datagram, s over its bytes) the body is what follows the opening in s.
    // Answers the sending machine, or null when the peer is refused (logged, naming the peer).
    static ZvMachine *readOpening(ZvStream &s, Transport t, const string &peer_addr, bool kernel_ids,
                                  uid_t kuid, gid_t kgid, const Use &u);
    // Receiver of a stream connection: sends a fresh nonce, then reads the opening record
    // (skipped to its end); a refusal is logged under the debug flags log.
    static ZvMachine *serverAccept(ZvStream &s, Transport t, int fd, unsigned long long log = D_ALWAYS);
    // The same in two halves, so that the thread that accepts a connection can send its nonce
    // while the thread that serves it is still on its way: what the first half learnt of the peer.
    struct Pending {
        Use use;
        string addr;
        bool kernel = false;
        uid_t kuid = static_cast<uid_t>(-1);
        gid_t kgid = static_cast<gid_t>(-1);
        bool sent = false;  // the nonce went out
    };
    static void sendNonce(ZvStream &s, Transport t, int fd, unsigned long long log, Pending &p);
    // Null when the nonce did not go out (logged then) or the opening is refused.
    static ZvMachine *readOpening(ZvStream &s, Transport t, const Pending &p);

    // Receiver of inet datagrams: asks the kernel for each datagram's destination address.
    static bool enableDestAddress(int fd);
    // Receives one inet datagram; fills the sender's address and the "address:port" it was sent
    // to. -1 on error, else its length.
    static int recvDatagram(int fd, char *buf, int n, string &peer, string &dest);
    // The same, with the sender's "address:port" as well.
    static int recvDatagram(int fd, char *buf, int n, string &peer, string &dest, string &source);

    // The same, but a loopback address counts only when a configured machine has it.
    static ZvMachine *configuredMachineForAddress(const string &addr);
    // "address:port" of a socket's own end (local) or its peer's.
    static string endpointText(int fd, bool local);
    // The configured machine an address belongs to (names resolved through the hosts file first);
    // a loopback address no configured machine has is this host. Null when the address is not a
    // configured machine's.
    static ZvMachine *machineForAddress(const string &addr);
    // The local host's machine record.
    static ZvMachine *localMachine();
    // Numeric text of a socket address ("10.0.0.5"; IPv4-mapped IPv6 addresses as IPv4).
    static string addressText(const struct sockaddr *a, socklen_t len);
    // Records a proven identity on the stream (user name from the uid, administrator mark).
    static void setIdentity(ZvStream &s, uid_t uid, gid_t gid, const string &machine);
};

#endif
