// A cluster's key pair for the tests of work between clusters: dir gets key.pem, cert.pem and an
// empty authorized/ directory for the certificates of the clusters it trusts.
#ifndef ZV_TESTS_SUPPORT_CLUSTERKEYS_H
#define ZV_TESTS_SUPPORT_CLUSTERKEYS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zvtest {

inline void makeClusterKeys(const std::string &dir) {
    std::string cmd = "mkdir -p " + dir +
                      "/authorized && openssl req -x509 -newkey ed25519 -nodes -days 2 "
                      "-subj /CN=zv -keyout " +
                      dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null && chmod 0600 " + dir +
                      "/key.pem";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

}  // namespace zvtest

#endif
