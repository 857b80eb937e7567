/*
 * Reads the ids of a local socket's other end from the kernel, not from anything the peer wrote.
 * ofStream asks the socket itself; for datagrams, enableDgramCredentials has to come first on the
 * descriptor so that recvDgram finds ids in the control data.
 */
#include "security/PeerCred.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>

bool PeerCred::ofStream(int fd, uid_t &uid, gid_t &gid, pid_t &pid) {
    struct ucred cr {};
    socklen_t len = sizeof cr;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0 || len != sizeof cr) return false;
    uid = cr.uid;
    gid = cr.gid;
    pid = cr.pid;
    return true;
}

bool PeerCred::enableDgramCredentials(int fd) {
    int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

int PeerCred::recvDgram(int fd, char *buf, int n, uid_t &uid, gid_t &gid, pid_t &pid, bool &ids_known) {
    // uid, gid and pid are written only when this turns true, so callers test it before reading
    // them.
    ids_known = false;
    struct iovec iov {};
    iov.iov_base = buf;
    iov.iov_len = n;
    // The union gives the byte array the alignment a cmsghdr needs.
    union {
        struct cmsghdr align;
        char space[CMSG_SPACE(sizeof(struct ucred))];
    } ctl;
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctl.space;
    msg.msg_controllen = sizeof ctl.space;
    ssize_t r = recvmsg(fd, &msg, 0);
    if (r < 0) return -1;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
            struct ucred cr;
            memcpy(&cr, CMSG_DATA(c), sizeof cr);
            uid = cr.uid;
            gid = cr.gid;
            pid = cr.pid;
            ids_known = true;
        }
    }
    return static_cast<int>(r);
}
