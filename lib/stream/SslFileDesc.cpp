/*
 * Runs TLS over a plain descriptor by way of a BIO pair: the engine works on one end, while
 * flushOut and fillIn carry the encrypted bytes between the other end, net_, and the base class's
 * write and read. handshake, read and write share one loop: make the TLS call, hand a result that
 * made no progress to drive, and repeat while it answers 1. handshake should succeed before data
 * is exchanged.
 */
#include "stream/SslFileDesc.h"

#include <errno.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

const size_t kPairBuffer = 64 * 1024;

std::string ssl_errors() {
    std::string out;
    unsigned long e;
    char buf[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out;
}

}  // namespace

SslFileDesc::SslFileDesc(int fd, SSL_CTX *ctx, bool server) : FileDesc(fd) {
    ssl_ = ctx ? SSL_new(ctx) : nullptr;
    if (!ssl_) {
        error_ = "no TLS context";
        return;
    }
    BIO *inner = nullptr;
    if (!BIO_new_bio_pair(&inner, kPairBuffer, &net_, kPairBuffer)) {
        SSL_free(ssl_);
        ssl_ = nullptr;
        error_ = "no TLS buffers";
        return;
    }
    // The engine takes over inner and SSL_free releases it; net_ stays ours and is freed in the
    // destructor.
    SSL_set_bio(ssl_, inner, inner);
    if (server)
        SSL_set_accept_state(ssl_);
    else
        SSL_set_connect_state(ssl_);
}

SslFileDesc::~SslFileDesc() {
    // The closing alert needs both the engine and net_, so it goes out before either is freed.
    shutdown();
    if (ssl_) SSL_free(ssl_);
    if (net_) BIO_free(net_);
}

void SslFileDesc::shutdown() {
    if (!ssl_ || done_) return;
    // Set first, so the alert is tried once and later reads and writes answer EBADF. Without a
    // finished handshake no alert is sent.
    done_ = true;
    if (SSL_is_init_finished(ssl_)) {
        SSL_shutdown(ssl_);
        flushOut();
    }
}

X509 *SslFileDesc::peerCertificate() const { return ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr; }

int SslFileDesc::flushOut() {
    char buf[16384];
    while (BIO_ctrl_pending(net_) > 0) {
        int n = BIO_read(net_, buf, sizeof buf);
        if (n <= 0) break;
        if (FileDesc::write(buf, n) != n) return -1;
    }
    return 0;
}

int SslFileDesc::fillIn() {
    char buf[16384];
    size_t room = BIO_ctrl_get_write_guarantee(net_);
    if (room > sizeof buf) room = sizeof buf;
    // A full pair is no error: answering 1 lets the engine consume what is already there.
    if (room == 0) return 1;
    int n = FileDesc::read(buf, static_cast<int>(room));
    if (n <= 0) return n;
    return BIO_write(net_, buf, n) == n ? 1 : -1;
}

int SslFileDesc::drive(int rc) {
    // The result is classified before any other I/O. Pending output is then flushed before waiting
    // for input, because the peer may be waiting for those very bytes, as at the start of a
    // handshake.
    int err = SSL_get_error(ssl_, rc);
    if (flushOut() < 0) {
        error_ = "the peer went away while we wrote";
        return -1;
    }
    switch (err) {
        case SSL_ERROR_WANT_WRITE:
            return 1;
        case SSL_ERROR_WANT_READ: {
            int r = fillIn();
            if (r > 0) return 1;
            if (r == 0) {
                error_ = "the peer closed the connection";
                return 0;
            }
            error_ = timedOut() ? "timed out waiting for the peer" : "read from the peer failed";
            return -1;
        }
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        default:
            error_ = ssl_errors();
            if (error_.empty()) error_ = "TLS failure";
            return -1;
    }
}

int SslFileDesc::handshake() {
    if (!ssl_) return -1;
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so an old entry left there could
        // make a mere wait look like a failure.
        ERR_clear_error();
        int rc = SSL_do_handshake(ssl_);
        // The last handshake message may still sit in the pair when the engine reports success.
        if (rc == 1) return flushOut() < 0 ? -1 : 0;
        if (drive(rc) != 1) {
            if (error_.empty()) error_ = "the handshake failed";
            return -1;
        }
    }
}

int SslFileDesc::read(void *buf, int n) {
    if (!ssl_ || done_) {
        errno = EBADF;
        return -1;
    }
    if (n <= 0) return 0;
    for (;;) {
        ERR_clear_error();
        int rc = SSL_read(ssl_, buf, n);
        if (rc > 0) return rc;
        int d = drive(rc);
        if (d == 0) return 0;
        if (d < 0) {
            // After a time-out errno is left alone, so the caller can tell it from a broken
            // connection.
            if (!timedOut()) errno = EIO;
            return -1;
        }
    }
}

int SslFileDesc::write(const void *buf, int n) {
    if (!ssl_ || done_) {
        errno = EBADF;
        return -1;
    }
    const char *p = static_cast<const char *>(buf);
    int sent = 0;
    while (sent < n) {
        ERR_clear_error();
        // After a wait the call is repeated with the same pointer and length, as OpenSSL requires
        // of a retried write.
        int rc = SSL_write(ssl_, p + sent, n - sent);
        if (rc > 0) {
            sent += rc;
            continue;
        }
        if (drive(rc) != 1) {
            if (!timedOut()) errno = EPIPE;
            return -1;
        }
    }
    // SSL_write succeeds once the bytes are in the pair, so they still have to be pushed to the
    // descriptor.
    return flushOut() < 0 ? -1 : n;
}

int SslFileDesc::send(const void *buf, int n, int) { return write(buf, n); }
int SslFileDesc::recv(void *buf, int n, int) { return read(buf, n); }
