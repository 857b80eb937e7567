// A small daemon for the tests: a ZvNetProcess that serves the test transactions on a TCP port of
// 127.0.0.1 and on a Unix socket, writes its port to a file, notes each reconfiguration and ends
// on SIGTERM. A test program runs it by starting itself again with ZV_TEST_DAEMON set to a
// directory for its files (run_test_daemon, called first thing from that program's main).
//   <dir>/port     the bound TCP port, written once the listeners run
//   <dir>/sock     the Unix stream socket
//   <dir>/reconfig one line per SIGHUP: "exclusive=1" when the configuration lock was held
//                  exclusively while the hook ran
// ZV_TEST_PARENT_PORT: where pings are echoed back to. ZV_TEST_MUNGE_SOCKET: credential socket.
// ZELVA_CONFIG: a configuration file to read (and read again on SIGHUP); none when unset.
#ifndef ZV_TESTS_SUPPORT_TESTDAEMON_H
#define ZV_TESTS_SUPPORT_TESTDAEMON_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TestTransactions.h"
#include "fwork/SemaphoreConfig.h"
#include "fwork/ZvNetProcess.h"
#include "security/AuthSettings.h"

namespace zvtest {

class TestDaemon : public ZvNetProcess {
public:
    explicit TestDaemon(const std::string &dir) : ZvNetProcess(1), dir_(dir) {}
    const char *myName() override { return "TestDaemon"; }
    int initialize(int, char **) override {
        registerTestCommands(commandTable());
        hooks_ += "i";
        return 0;
    }
    // A configuration file only when the test names one.
    int init_params() override { return getenv("ZELVA_CONFIG") ? ZvNetProcess::init_params() : 0; }
    int config() override {
        hooks_ += "c";
        return ZvNetProcess::config();
    }
    int set_sigs() override {
        hooks_ += "s";
        return ZvNetProcess::set_sigs();
    }
    int startThreads() override {
        hooks_ += "t";
        int port = startStreamConnectionThread(0, "127.0.0.1");
        if (port < 0 || startUnixConnectionThread(string((dir_ + "/sock").c_str())) < 0) return -1;
        write("port", std::to_string(port) + " " + hooks_ + "\n", false);
        return 0;
    }
    void do_reconfig() override {
        write("reconfig",
              std::string("exclusive=") + (SemaphoreConfig::theLock().heldExclusive() ? "1" : "0") + "\n",
              true);
    }

private:
    void write(const char *name, const std::string &text, bool append) {
        std::string path = dir_ + "/" + name;
        std::string tmp = path + ".tmp";
        if (append) {
            FILE *f = fopen(path.c_str(), "a");
            if (f) {
                fputs(text.c_str(), f);
                fclose(f);
            }
            return;
        }
        FILE *f = fopen(tmp.c_str(), "w");
        if (!f) return;
        fputs(text.c_str(), f);
        fclose(f);
        rename(tmp.c_str(), path.c_str());
    }
    std::string dir_;
    std::string hooks_;
};

// Runs the daemon when ZV_TEST_DAEMON is set; answers its exit status, or -1 when not asked to.
inline int run_test_daemon(int argc, char **argv) {
    const char *dir = getenv("ZV_TEST_DAEMON");
    if (!dir) return -1;
    if (const char *ms = getenv("ZV_TEST_MUNGE_SOCKET")) AuthSettings::setMungeSocket(ms);
    if (const char *pp = getenv("ZV_TEST_PARENT_PORT")) pingReplyPort() = atoi(pp);
    MachineQueue::retry_base_ms = 50;
    int r;
    {
        TestDaemon d(dir);
        r = d.main(argc, argv);
    }
    // The machine registry goes with the process; its end need not be watched for leaks.
    fflush(nullptr);
    _exit(r);
}

}  // namespace zvtest

#endif
