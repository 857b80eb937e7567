// One listening endpoint of a process: its socket (may be none) and its name.
#ifndef ZV_STREAM_LISTENINFO_H
#define ZV_STREAM_LISTENINFO_H

#include <atomic>

#include "text/zvstring.h"

class FileDesc;

class ListenInfo {
public:
    // Takes over sock (may be null).
    explicit ListenInfo(FileDesc *sock = nullptr, const string &name = string());
    ListenInfo(const ListenInfo &) = delete;
    ListenInfo &operator=(const ListenInfo &) = delete;
    virtual ~ListenInfo();

    virtual void close();
    virtual const string &identity() { return name_; }

    FileDesc *socket() const { return sock_; }
    void setSocket(FileDesc *sock);  // takes over sock, deletes the previous one
    const string &name() const { return name_; }
    void setName(const string &n) { name_ = n; }

    // The listener thread's state, for the framework (it moves to its closing value once).
    std::atomic<int> state{0};

protected:
    FileDesc *sock_;
    string name_;
};

#endif
