// The cluster's authentication material as zv_cluster_auth makes it: the files, their modes, the
// certificate's name, the refusals, and the keys taken by the TLS set-up of the daemons.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TempDir.h"
#include "api/ApiReport.h"
#include "api/ZvClusterAuth.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "security/SslSecurity.h"

using namespace zvtest;

namespace {

// Judges zv_cluster_auth by what it leaves on disk. configure() installs a cluster configuration,
// call() runs the library call against it, and the free helpers read back a file's content, its
// mode or the names in a certificate. A missing file shows as an empty string or as -1, which lets
// the tests assert absence as well as presence. Each test skips itself unless it runs as root.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Uses lstat so that a symbolic link is reported as itself and not as its target. The mask drops
// the file type: a regular file of mode 0100600 gives 0600.
int modeOf(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// Gives the two names as "subject/issuer"; equal halves, such as A/A, are how a test recognises a
// self-signed certificate. The names belong to the X509 object, so they are copied out before it
// is freed.
std::string commonName(const std::string &path) {
    FILE *f = fopen(path.c_str(), "re");
    if (!f) return "(none)";
    X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!x) return "(unreadable)";
    char cn[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn);
    char issuer[256] = "";
    X509_NAME_get_text_by_NID(X509_get_issuer_name(x), NID_commonName, issuer, sizeof issuer);
    X509_free(x);
    return std::string(cn) + "/" + issuer;
}

class ClusterAuth : public ::testing::Test {
protected:
    // A null local leaves out the stanza of the local cluster, while cluster B is there in either
    // case.
    void configure(const std::string &settings, const char *local = "A") {
        std::string admin = "a1: type = machine\n  central_manager = true\n";
        if (local) admin += std::string(local) + ": type = cluster\n  local = true\n  inbound_hosts = a1\n";
        admin += "B: type = cluster\n  inbound_hosts = b1\n";
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText(settings.c_str(), admin.c_str(), "a1");
        ZvConfig::install(g);
    }
    int call() {
        ZvClusterAuthRequest r{0};
        ZvClusterAuthRequest *req[] = {&r, nullptr};
        return zv_cluster_auth(330, nullptr, req);
    }
    TempDir tmp{"zv-clauth"};
};

TEST_F(ClusterAuth, MakesKeyCertificateAndDirectoryOnceOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "zv_cluster_auth is root's";
    std::string dir = tmp.path() + "/auth";
    configure("CLUSTER_AUTH_DIR = " + dir + "\n");
    ASSERT_EQ(call(), 0) << ApiReport::text();
    EXPECT_NE(ApiReport::text().find(dir + "/key.pem"), std::string::npos) << ApiReport::text();
    EXPECT_EQ(modeOf(dir + "/key.pem"), 0600);
    EXPECT_EQ(modeOf(dir + "/authorized"), 0700);
    EXPECT_EQ(modeOf(dir), 0700);
    EXPECT_EQ(commonName(dir + "/cert.pem"), "A/A") << "self-signed, named for the local cluster";

    std::string key = slurp(dir + "/key.pem"), cert = slurp(dir + "/cert.pem");
    // A missing file reads as empty, and two empty texts would pass the comparisons below.
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(call(), 1);
    EXPECT_NE(ApiReport::text().find("exists already"), std::string::npos) << ApiReport::text();
    EXPECT_EQ(slurp(dir + "/key.pem"), key) << "the key is never replaced";
    EXPECT_EQ(slurp(dir + "/cert.pem"), cert);

    // A key without its certificate is not completed with a new one either.
    unlink((dir + "/cert.pem").c_str());
    EXPECT_EQ(call(), 1);
    EXPECT_EQ(slurp(dir + "/key.pem"), key);
    EXPECT_EQ(modeOf(dir + "/cert.pem"), -1);
}

// Two clusters' material, each trusting the other's certificate, is what the daemons' TLS set-up
// takes.
TEST_F(ClusterAuth, TheDaemonsTlsSetUpTakesIt) {
    if (geteuid() != 0) GTEST_SKIP() << "zv_cluster_auth is root's";
    std::string a = tmp.path() + "/a", b = tmp.path() + "/b", why;
    ASSERT_EQ(ZvClusterAuth::make(a, "A", why), 0) << why;
    ASSERT_EQ(ZvClusterAuth::make(b, "B", why), 0) << why;
    // The authorized directory made by each call receives the other side's certificate. The
    // streams close at once, so initializeSsl() finds whole files.
    std::ofstream(a + "/authorized/B.pem") << slurp(b + "/cert.pem");
    std::ofstream(b + "/authorized/A.pem") << slurp(a + "/cert.pem");
    SslSecurity sa, sb;
    EXPECT_EQ(sa.initializeSsl(a, "", why), 0) << why;
    EXPECT_EQ(sb.initializeSsl(b, "", why), 0) << why;
    EXPECT_TRUE(sa.ready());
}

TEST_F(ClusterAuth, Refusals) {
    if (geteuid() != 0) GTEST_SKIP() << "the refusals of an unprivileged caller need a user to become";
    std::string dir = tmp.path() + "/auth";
    struct Case {
        const char *what, *settings, *local, *text;
    } cases[] = {
        {"no directory set", "", "A", "CLUSTER_AUTH_DIR is not set"},
        {"a relative directory", "CLUSTER_AUTH_DIR = auth\n", "A", "full path"},
        {"no local cluster", "", nullptr, "not configured for multiple clusters"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        configure(k.settings, k.local);
        EXPECT_EQ(call(), 1);
        EXPECT_NE(ApiReport::text().find(k.text), std::string::npos) << ApiReport::text();
    }
    // A link in the directory's place is not followed.
    ASSERT_EQ(mkdir((tmp.path() + "/elsewhere").c_str(), 0700), 0);
    // The target is a real directory that could take the files if the link were followed, so the
    // absent key there shows that it was not.
    ASSERT_EQ(symlink((tmp.path() + "/elsewhere").c_str(), dir.c_str()), 0);
    configure("CLUSTER_AUTH_DIR = " + dir + "\n");
    EXPECT_EQ(call(), 1);
    EXPECT_EQ(modeOf(tmp.path() + "/elsewhere/key.pem"), -1);
    // Removes the link so that -1 in the last check means the child made nothing.
    unlink(dir.c_str());

    // Only root: an ordinary user is told so and nothing is made.
    pid_t pid = fork();
    // The child inherits the configuration installed above. The group is changed first, because
    // after setuid the process may no longer change it. _exit keeps the child out of the test
    // framework and of the destructor of tmp, which the parent still uses. Status 3 means the
    // identity could not be dropped, 4 a wrong answer.
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        int rc = call();
        _exit(rc == 1 && ApiReport::text().find("Only root") != std::string::npos ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(modeOf(dir), -1);
}

}  // namespace
