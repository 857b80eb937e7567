// The test program's entry: it runs the test daemon when started as one, the tests otherwise.
#include <gtest/gtest.h>

#include "TestDaemon.h"
#include "security/AuthPeer.h"

namespace {
// The local machine record, which connections from this host are made of, held from a root so
// that it is still reachable when the registry's maps are destroyed at exit.
ZvMachine *g_local_machine = nullptr;
}  // namespace

int main(int argc, char **argv) {
    int r = zvtest::run_test_daemon(argc, argv);
    if (r >= 0) return r;
    g_local_machine = AuthPeer::localMachine();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
