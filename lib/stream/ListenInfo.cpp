/*
 * Owns a listening socket: close ends the descriptor but keeps the FileDesc, and setSocket ignores
 * the pointer it already holds.
 */
#include "stream/ListenInfo.h"

#include "stream/FileDesc.h"

ListenInfo::ListenInfo(FileDesc *sock, const string &name) : sock_(sock), name_(name) {}

ListenInfo::~ListenInfo() { delete sock_; }

void ListenInfo::close() {
    if (sock_) sock_->close();
}

void ListenInfo::setSocket(FileDesc *sock) {
    if (sock == sock_) return;
    delete sock_;
    sock_ = sock;
}
