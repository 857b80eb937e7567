/*
 * Makes a cluster's private key and self-signed certificate as PEM files in the configured
 * directory, next to a subdirectory for other clusters' certificates. zv_cluster_auth checks the
 * operation, the user, the cluster name and the directory setting, then calls ZvClusterAuth::make.
 * make builds key and certificate in memory and writes them relative to one open directory
 * descriptor, so a path changed meanwhile cannot lead later steps elsewhere. Existing key or
 * certificate files are not replaced. The outcome, good or bad, is told as a text in ApiReport.
 */
#include "api/ZvClusterAuth.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "api/ApiReport.h"
#include "config/ConfigGeneration.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"

namespace {

// Empties the OpenSSL error queue of this thread into one line, the oldest error first. Reading
// removes the entries, so a second call would find none of them.
std::string sslErrors() {
    std::string out;
    unsigned long e;
    char buf[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out.empty() ? std::string("unknown error of the TLS library") : out;
}

// Owns one descriptor and closes it when the scope ends, which covers the early returns; -1 means
// there is none to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The PEM text of what write puts in a memory buffer.
template <typename F>
bool pemText(F write, std::string &out) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || !write(bio.get())) return false;
    char *data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    if (n <= 0 || !data) return false;
    // data points into memory that bio owns, so the text is copied before bio is freed.
    out.assign(data, static_cast<size_t>(n));
    return true;
}

// A new file in dir that nothing else names yet: written whole and on disk before it counts.
bool writeNew(int dir, const char *name, mode_t mode, const std::string &text, std::string &why) {
    // O_EXCL makes the open fail if the name exists, so the unlinkat calls below can only concern
    // a file this call created.
    int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        // The reason starts with the bare file name because the caller puts the directory and a
        // slash before it.
        why = std::string(name) + ": " + strerror(errno);
        return false;
    }
    Fd f{fd};
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A write may be interrupted or take only part of the text; the loop goes on from done
        // until everything is written.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = std::string(name) + ": " + strerror(errno);
            ::unlinkat(dir, name, 0);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The mode given to openat is cut by the umask: 0644 under umask 077 would give 0600. fchmod
    // sets the exact mode.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        why = std::string(name) + ": " + strerror(errno);
        ::unlinkat(dir, name, 0);
        return false;
    }
    return true;
}

// Any failure other than ENOENT counts as present, so in doubt nothing is made. A link counts by
// itself, even when its target is gone.
bool present(int dir, const char *name) {
    struct stat st;
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// A self-signed certificate for the key, its subject and issuer the cluster's name.
X509 *selfSigned(EVP_PKEY *key, const std::string &cluster) {
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    if (!x) return nullptr;
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    // Clearing the top bit keeps the 64-bit number from being negative; a zero is then raised to
    // 1, as a certificate's serial number has to be positive.
    serial[0] &= 0x7f;
    int64_t s = 0;
    for (unsigned char b : serial) s = (s << 8) | b;
    if (s == 0) s = 1;
    X509_NAME *name = X509_get_subject_name(x.get());
    // Version 2 is the encoded form of X.509 version 3. The issuer is copied from the subject, so
    // the name entry has to be added first, and signing comes last because it covers all the other
    // fields. The digest is null because Ed25519 takes none. The certificate is valid for 3650
    // days from now.
    bool ok = X509_set_version(x.get(), 2) == 1 &&
              ASN1_INTEGER_set_int64(X509_get_serialNumber(x.get()), s) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x.get()), 0) &&
              X509_time_adj_ex(X509_getm_notAfter(x.get()), 3650, 0, nullptr) &&
              X509_set_pubkey(x.get(), key) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char *>(cluster.c_str()), -1, -1,
                                         0) == 1 &&
              X509_set_issuer_name(x.get(), name) == 1 && X509_sign(x.get(), key, nullptr) > 0;
    // On success the caller owns the certificate; on failure x frees it.
    return ok ? x.release() : nullptr;
}

}  // namespace

// Gives an empty text both when there is no configuration and when the setting is missing or
// blank; the caller treats these alike.
std::string ZvClusterAuth::configuredDir() {
    ConfigGeneration *g = ZvConfig::current();
    if (!g) return std::string();
    const ConfigSetting *s = g->files().setting("CLUSTER_AUTH_DIR");
    if (!s) return std::string();
    std::string v = s->value.c_str();
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
    return v;
}

int ZvClusterAuth::make(const std::string &dir, const std::string &cluster, std::string &report) {
    if (dir.empty() || dir[0] != '/') {
        report = "CLUSTER_AUTH_DIR must name a directory by its full path; it is \"" + dir + "\".";
        return -1;
    }
    // Only the last part of the path is made, so its parent must exist. A directory that is
    // already there is accepted.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        report = "Cannot make the directory " + dir + ": " + strerror(errno) + ".";
        return -1;
    }
    // The directory itself, not what a link in its place points to.
    Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (d.fd < 0) {
        report = "Cannot open the directory " + dir + ": " + strerror(errno) + ".";
        return -1;
    }
    // Both names are checked before anything is generated. A file that appears after this is still
    // caught by O_EXCL in writeNew.
    for (const char *n : {"key.pem", "cert.pem"})
        if (present(d.fd, n)) {
            report = "The file " + dir + "/" + n +
                     " exists already: the cluster's key and certificate are never replaced. Nothing was "
                     "changed.";
            return -1;
        }
    // Errors left in the queue by earlier calls would otherwise show up in the report of a failure
    // here.
    ERR_clear_error();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(key ? selfSigned(key.get(), cluster) : nullptr,
                                                     X509_free);
    std::string key_pem, cert_pem;
    if (!key || !cert ||
        !pemText(
            [&](BIO *b) {
                return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
            },
            key_pem) ||
        !pemText([&](BIO *b) { return PEM_write_bio_X509(b, cert.get()) == 1; }, cert_pem)) {
        report = "Cannot make the key and certificate: " + sslErrors() + ".";
        return -1;
    }
    std::string why;
    // Written before the certificate. If the certificate then fails, the key is removed again,
    // since a key left alone would make the next run refuse.
    if (!writeNew(d.fd, "key.pem", 0600, key_pem, why)) {
        report = "Cannot write the key " + dir + "/" + why + ". Nothing was changed.";
        return -1;
    }
    if (!writeNew(d.fd, "cert.pem", 0644, cert_pem, why)) {
        ::unlinkat(d.fd, "key.pem", 0);
        report = "Cannot write the certificate " + dir + "/" + why + ". Nothing was changed.";
        return -1;
    }
    bool made_auth = ::mkdirat(d.fd, "authorized", 0700) == 0;
    struct stat st;
    // An existing authorized directory is accepted, but a link or a plain file of that name is
    // not. The key and certificate stay in place when this fails.
    if ((!made_auth && errno != EEXIST) || ::fstatat(d.fd, "authorized", &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode)) {
        report = "The key and certificate were made, but " + dir + "/authorized is no directory.";
        return -1;
    }
    // The mode is set exactly only on a directory made here; an existing one keeps its own.
    if (made_auth) ::fchmodat(d.fd, "authorized", 0700, 0);
    ::fsync(d.fd);
    report = "Made the private key " + dir + "/key.pem, the certificate " + dir + "/cert.pem of cluster \"" +
             cluster + "\" and the directory " + dir + "/authorized for the other clusters' certificates.";
    return 0;
}

// Only operation 0 is known. Every failure gives 1, whatever its cause, and the report tells which
// it was.
int zv_cluster_auth(int, ZvError **, ZvClusterAuthRequest **request) {
    ApiReport::clear();
    if (!request || !request[0] || request[0]->operation != 0) {
        ApiReport::set("The cluster authentication request names no operation this library knows.");
        return 1;
    }
    if (::geteuid() != 0) {
        ApiReport::set("Only root may make the cluster's authentication keys.");
        return 1;
    }
    std::string cluster;
    if (ZvCluster *c = ZvConfig::this_cluster)
        if (ZvMCluster *mc = c->getMCluster()) {
            // The name is copied before the reference that came with getMCluster is given back.
            cluster = mc->name.c_str();
            mc->rel_ref(nullptr);
        }
    if (cluster.empty()) {
        ApiReport::set(
            "This cluster is not configured for multiple clusters: no cluster stanza says local = true.");
        return 1;
    }
    std::string dir = ZvClusterAuth::configuredDir();
    if (dir.empty()) {
        ApiReport::set("CLUSTER_AUTH_DIR is not set: the configuration names no directory for the keys.");
        return 1;
    }
    std::string report;
    int rc = ZvClusterAuth::make(dir, cluster, report);
    // Set on success as well, so the caller can show what was made.
    ApiReport::set(report);
    return rc == 0 ? 0 : 1;
}
