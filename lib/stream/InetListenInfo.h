// A listening Internet endpoint: a ListenInfo with its port number.
#ifndef ZV_STREAM_INETLISTENINFO_H
#define ZV_STREAM_INETLISTENINFO_H

#include "stream/ListenInfo.h"
#include "text/zvstring.h"

class FileDesc;

class InetListenInfo : public ListenInfo {
public:
    explicit InetListenInfo(int port = 0, FileDesc *sock = nullptr, const string &name = string())
        : ListenInfo(sock, name), port_(port) {}

    // Without a name the endpoint is known by its port, "port N"; the name is kept once made.
    const string &identity() override {
        if (name_.empty()) name_ = string::format("port %d", port_);
        return name_;
    }

    int port() const { return port_; }
    void setPort(int p) { port_ = p; }

private:
    int port_;
};

#endif
