// Where the tests take the programs and the catalog from: the install fixture's tree (ZV_BIN_DIR,
// ZV_SHARE_DIR, set by ctest), or the build tree when a test program is run by hand.
#ifndef ZV_TESTS_SUPPORT_TESTPATHS_H
#define ZV_TESTS_SUPPORT_TESTPATHS_H

#include <cstdlib>
#include <string>

inline std::string zvTestBinDir() {
    const char *b = std::getenv("ZV_BIN_DIR");
    return b && *b ? std::string(b) : std::string(ZV_BINARY_DIR) + "/bin";
}

inline std::string zvTestShareDir() {
    const char *s = std::getenv("ZV_SHARE_DIR");
    return s && *s ? std::string(s) : std::string(ZV_BINARY_DIR) + "/share/zelvane";
}

#endif
