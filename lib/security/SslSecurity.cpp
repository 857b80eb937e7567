/*
 * Builds a TLS 1.3 context from a directory of PEM files and tells which cluster a peer is.
 * build() attaches the authorized certificates to the context, where verify() finds them during
 * the handshake and peerCluster() after it. readKeys() puts a new context in force only once it is
 * complete, and context() hands out counted references, so lock_ is held just for the change and
 * not for a connection's life. initializeSsl() comes first, since it sets the directory readKeys()
 * goes back to.
 */
#include "security/SslSecurity.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

// Owns the certificates in the map, by cluster name. clusterOf answers the empty string for no
// match; a certificate filed under two names gives the first in sorted order.
struct SslSecurityKeys {
    std::map<std::string, X509 *> authorized;
    ~SslSecurityKeys() {
        for (auto &a : authorized) X509_free(a.second);
    }
    std::string clusterOf(X509 *cert) const {
        if (!cert) return std::string();
        for (const auto &a : authorized)
            if (X509_cmp(a.second, cert) == 0) return a.first;
        return std::string();
    }
};

namespace {

// The authorized certificates belong to the context that checks with them: a connection opened
// before a SIGHUP keeps the set it was made with.
void free_keys(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *);

// The index is reserved once for the process. Registering free_keys with it makes a context delete
// its key set when its last reference goes.
int keys_index() {
    static int idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_keys);
    return idx;
}

// Empties this thread's error queue into one line, so a later failure does not report these errors
// again.
std::string ssl_errors() {
    std::string out;
    unsigned long e;
    char buf[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out.empty() ? std::string("unknown TLS error") : out;
}

X509 *read_cert(const std::string &path) {
    FILE *f = fopen(path.c_str(), "re");
    if (!f) return nullptr;
    X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    return x;
}

// The private key is this account's alone: owned by it, a regular file, no bits for others.
bool key_file_sound(const std::string &path, std::string &why) {
    struct stat st;
    // lstat does not follow links, so a symbolic link to a good key fails the regular-file test
    // below.
    if (lstat(path.c_str(), &st) != 0) {
        why = "cannot read the private key " + path;
        return false;
    }
    // Mode 0640 leaves 040 under the mask and is refused; 0600 and 0400 leave 0 and pass.
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = "the private key " + path + " (mode " + mode +
              ") must be a file of this daemon's account readable by it alone (0600)";
        return false;
    }
    return true;
}

void free_keys(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *) {
    delete static_cast<SslSecurityKeys *>(ptr);
}

}  // namespace

SslSecurity::SslSecurity() = default;

SslSecurity::~SslSecurity() {
    if (context_) SSL_CTX_free(context_);
}

// Chains are not walked: the presented certificate itself must be one authorized here.
int SslSecurity::verify(int, void *store) {
    X509_STORE_CTX *sc = static_cast<X509_STORE_CTX *>(store);
    SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(sc, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (!ssl) return 0;
    // The key set comes from the connection's own context, not from the one now in force, which a
    // reload may have replaced.
    const SslSecurityKeys *k =
        static_cast<const SslSecurityKeys *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), keys_index()));
    X509 *cert = X509_STORE_CTX_get0_cert(sc);
    if (!k || k->clusterOf(cert).empty()) {
        X509_STORE_CTX_set_error(sc, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    return 1;
}

int SslSecurity::build(std::string &why, SSL_CTX *&ctx) {
    std::string key = dir_ + "/key.pem", cert = dir_ + "/cert.pem", auth = dir_ + "/authorized";
    if (!key_file_sound(key, why)) return -1;
    // Holds the set until the context takes it over, so the early returns free the certificates
    // read so far.
    std::unique_ptr<SslSecurityKeys> keys(new SslSecurityKeys);
    DIR *d = opendir(auth.c_str());
    if (!d) {
        why = "cannot read the authorized certificates in " + auth;
        return -1;
    }
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // "north.pem" becomes cluster "north". A bare ".pem" is skipped, so no cluster has the
        // empty name that clusterOf uses for no match.
        if (n.size() <= 4 || n.compare(n.size() - 4, 4, ".pem") != 0) continue;
        X509 *x = read_cert(auth + "/" + n);
        if (!x) {
            // One unreadable certificate fails the whole build instead of silently leaving a
            // cluster out.
            closedir(d);
            why = "cannot read the certificate " + auth + "/" + n;
            return -1;
        }
        keys->authorized[n.substr(0, n.size() - 4)] = x;
    }
    closedir(d);
    // Errors left on this thread by earlier calls would otherwise show up in why.
    ERR_clear_error();
    ctx = SSL_CTX_new(TLS_method());
    if (!ctx) {
        why = ssl_errors();
        return -1;
    }
    bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 &&
              SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1;
    if (ok && !suites_.empty()) ok = SSL_CTX_set_ciphersuites(ctx, suites_.c_str()) == 1;
    if (!ok) {
        why = "the TLS 1.3 suite list \"" + suites_ + "\" is not usable: " + ssl_errors();
    } else if (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1) {
        why = "cannot use the certificate " + cert + ": " + ssl_errors();
        ok = false;
    } else if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
               SSL_CTX_check_private_key(ctx) != 1) {
        // Also reached when the key loads but does not belong to the certificate, which is why the
        // certificate is loaded first.
        why = "cannot use the private key " + key + ": " + ssl_errors();
        ok = false;
    }
    if (!ok) {
        SSL_CTX_free(ctx);
        ctx = nullptr;
        return -1;
    }
    // The second flag makes a server refuse a client that sends no certificate; without it such a
    // client would pass with verify() never asked.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_cert_verify_callback(
        ctx, [](X509_STORE_CTX *sc, void *) { return verify(1, sc); }, nullptr);
    // From here the context owns the set and free_keys deletes it.
    SSL_CTX_set_ex_data(ctx, keys_index(), keys.release());
    // With no session cache and no tickets there is nothing to resume, so a new connection goes
    // through a full handshake and verify().
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(ctx, 0);
    return 0;
}

int SslSecurity::initializeSsl(const std::string &auth_dir, const std::string &cipher_suites,
                               std::string &why) {
    {
        std::lock_guard<std::mutex> g(lock_);
        dir_ = auth_dir;
        suites_ = cipher_suites;
    }
    // Called after the block above has let go of lock_, because readKeys takes the same mutex,
    // which is not recursive.
    return readKeys(why);
}

int SslSecurity::readKeys(std::string &why) {
    std::lock_guard<std::mutex> g(lock_);
    SSL_CTX *ctx = nullptr;
    if (build(why, ctx) != 0) return -1;
    // Connections still open hold the old context; its keys go with the last of them.
    if (context_) SSL_CTX_free(context_);
    context_ = ctx;
    return 0;
}

SSL_CTX *SslSecurity::context() const {
    std::lock_guard<std::mutex> g(lock_);
    // Counted under the lock: otherwise a reload could free the context between reading the
    // pointer and taking the reference.
    if (context_) SSL_CTX_up_ref(context_);
    return context_;
}

std::string SslSecurity::peerCluster(SSL *ssl) {
    if (!ssl) return std::string();
    const SslSecurityKeys *k =
        static_cast<const SslSecurityKeys *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), keys_index()));
    return k ? k->clusterOf(SSL_get0_peer_certificate(ssl)) : std::string();
}
