// The kernel's word on who is at the other end of a local (Unix-domain) socket.
#ifndef ZV_SECURITY_PEERCRED_H
#define ZV_SECURITY_PEERCRED_H

#include <sys/types.h>

class PeerCred {
public:
    // The ids of the process that connected a Unix stream socket; false when unknown.
    static bool ofStream(int fd, uid_t &uid, gid_t &gid, pid_t &pid);
    // Asks the kernel to attach the sender's ids to every datagram received on fd.
    static bool enableDgramCredentials(int fd);
    // Receives one datagram and the ids the kernel attached; -1 on error, else its length.
    // ids_known is false when the datagram came without them.
    static int recvDgram(int fd, char *buf, int n, uid_t &uid, gid_t &gid, pid_t &pid, bool &ids_known);
};

#endif
