// The TLS set-up of the connections between clusters: TLS 1.3 only, a certificate from each side.
// The authentication directory holds this cluster's key.pem (the daemon's own account's, 0600; a
// wider key refuses the set-up), cert.pem, and authorized/<cluster>.pem for each other cluster. A
// peer is the cluster whose authorized certificate equals the one it presents; any other
// certificate fails the handshake. Whether the peer's host is one its cluster lists is the
// listener's check (the stanzas are the configuration's).
#ifndef ZV_SECURITY_SSLSECURITY_H
#define ZV_SECURITY_SSLSECURITY_H

#include <mutex>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct x509_st X509;

class SslSecurity {
public:
    SslSecurity();
    ~SslSecurity();
    SslSecurity(const SslSecurity &) = delete;
    SslSecurity &operator=(const SslSecurity &) = delete;

    // Reads the directory and builds the context: 0, or -1 with the reason in why (nothing in
    // force then). cipher_suites is the TLS 1.3 suite list; empty keeps the library's.
    int initializeSsl(const std::string &auth_dir, const std::string &cipher_suites, std::string &why);
    // Reads the directory again (SIGHUP); on failure the keys in force stay.
    int readKeys(std::string &why);

    // The context in force with a reference the caller gives back (SSL_CTX_free), or null.
    SSL_CTX *context() const;
    bool ready() const { return context_ != nullptr; }
    // The cluster whose authorized certificate equals the one the peer of a finished handshake
    // presented, or empty.
    static std::string peerCluster(SSL *ssl);

private:
    static int verify(int ok, void *store_ctx);
    int build(std::string &why, SSL_CTX *&ctx);

    mutable std::mutex lock_;
    std::string dir_, suites_;
    SSL_CTX *context_ = nullptr;
};

#endif
