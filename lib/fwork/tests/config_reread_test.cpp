// Re-reads of the configuration while transactions run: a daemon that takes SIGHUP after SIGHUP
// keeps answering, and no reader is left with a configuration a re-read has freed (the sanitizer
// build ends the daemon at the first such read).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileText.h"
#include "TempDir.h"
#include "TestLog.h"
#include "TestMunged.h"
#include "TestTransactions.h"
#include "fwork/MachineQueue.h"
#include "security/AuthSettings.h"
#include "stream/NetRecordStream.h"
#include "thread/Event.h"

using namespace zvtest;

namespace {

int lines_of(const std::string &path) {
    std::string t = read_file(path);
    int n = 0;
    for (char c : t) n += c == '\n';
    return n;
}

int send_one(MachineQueue &q, int v) {
    Event ev;
    // A user request: it passes the opening as a daemon order does, and any user may send it.
    EchoOrder *o = new EchoOrder(USER_NUMBER, v, 0, senderName().c_str());
    EchoOrder::watch(o, &ev);
    q.enQueue(o, nullptr);
    if (!eventually([&] { return ev.posted(); })) return -2;
    return ev.code();
}

}  // namespace

TEST(ConfigReread, SighupStormDuringTransactions) {
    TestMunged munged;
    std::string why;
    if (!munged.start(&why)) GTEST_SKIP() << why;
    AuthSettings::setMungeSocket(munged.socket().c_str());
    AuthSettings::setEnabled(true);
    registerTestCommands();
    NetRecordStream::timeout_interval = zvtest::scaled_seconds(10);
    TempDir tmp("zv-reread");
    std::string dir = tmp.path();

    // The opening of every connection reads the administrators and the authentication setting.
    std::string cfg = dir + "/Zelva_config";
    {
        std::ofstream f(cfg);
        f << "ZELVA_ADMIN = root alice bob carol\nZV_AUTHENTICATION = true\nMUNGE_SOCKET = "
          << munged.socket() << "\n";
        for (int k = 0; k < 200; k++) f << "PAD_" << k << " = value number " << k << " $(ZELVA_ADMIN)\n";
    }
    std::vector<std::string> env = {"ZV_TEST_DAEMON=" + dir, "ZV_TEST_MUNGE_SOCKET=" + munged.socket(),
                                    "ZELVA_CONFIG=" + cfg};
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "ZELVA_CONFIG=", 13) != 0) env.push_back(*e);
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execle("/proc/self/exe", "test_daemon", static_cast<char *>(nullptr), envp.data());
        _exit(127);
    }
    ASSERT_TRUE(eventually([&] { return access((dir + "/port").c_str(), R_OK) == 0; }))
        << "the daemon did not start";
    int port = 0;
    std::istringstream(read_file(dir + "/port")) >> port;

    const int rereads = 150, at_least = 100;
    std::atomic<int> sent{0}, bad{0};
    std::atomic<bool> storm_over{false};
    std::thread traffic([&] {
        MachineQueue tcp(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
        MachineQueue local(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, string((dir + "/sock").c_str()), 0);
        for (int v = 0; !storm_over.load() || sent.load() < at_least; v++) {
            if (send_one(v % 2 ? tcp : local, v) != v + 1) bad++;
            sent++;
            if (bad.load() > 0) break;
        }
    });
    std::string log = dir + "/reconfig";
    int done = 0;
    for (int k = 0; k < rereads && bad.load() == 0; k++) {
        kill(child, SIGHUP);
        // Signals sent while one is handled merge into one re-read: wait for this one's.
        if (!eventually([&] { return lines_of(log) > done; })) break;
        done = lines_of(log);
        // Keep the storm going until the traffic has had its share of it.
        if (k == rereads - 1 && sent.load() < at_least) k--;
    }
    storm_over = true;
    traffic.join();
    EXPECT_EQ(bad.load(), 0) << "a transaction went unanswered during the re-reads";
    EXPECT_GE(done, 1);
    EXPECT_GE(sent.load(), at_least);
    EXPECT_EQ(read_file(log).find("exclusive=0"), std::string::npos);

    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the daemon did not end by itself";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    AuthSettings::reset();
}
