// A socket that carries a record stream over TLS. The TLS engine talks to a memory pair and this
// descriptor moves the bytes with the plain descriptor's reads and writes, so the time-outs, the
// run lock given up while waiting and the writes that never raise SIGPIPE hold here too.
#ifndef ZV_STREAM_SSLFILEDESC_H
#define ZV_STREAM_SSLFILEDESC_H

#include <string>

#include "stream/FileDesc.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;
typedef struct x509_st X509;

class SslFileDesc : public FileDesc {
public:
    // Takes over fd; holds its own reference on ctx. server: this side accepts.
    SslFileDesc(int fd, SSL_CTX *ctx, bool server);
    ~SslFileDesc() override;

    // The handshake under the descriptor's time-outs: 0, or -1 with the reason in error().
    int handshake();
    // The certificate the peer presented (owned by the connection), or null.
    X509 *peerCertificate() const;
    SSL *ssl() const { return ssl_; }
    const std::string &error() const { return error_; }

    int read(void *buf, int n) override;
    int write(const void *buf, int n) override;
    int send(const void *buf, int n, int flags) override;
    int recv(void *buf, int n, int flags) override;
    // Sends the closing alert; further reads and writes fail.
    void shutdown();

private:
    // After a TLS call answered rc: 1 try again, 0 the peer closed, -1 failed.
    int drive(int rc);
    int flushOut();
    int fillIn();

    SSL *ssl_ = nullptr;
    BIO *net_ = nullptr;
    bool done_ = false;
    std::string error_;
};

#endif
