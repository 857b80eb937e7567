// Commands against a peer that does not answer: the central manager or the job queue daemon
// stopped with SIGSTOP, a socket that takes connections and never says a word, a host whose remote
// start never ends. Each command ends by itself, non-zero, and says which peer it gave up on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"
#include "TestEnv.h"

using namespace zvcluster;

namespace {

// Takes every connection on a port of its own and holds it without reading or writing.
class SilentPeer {
public:
    explicit SilentPeer(const std::string &addr) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 64) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        t_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) held_.push_back(c);
            }
        });
    }
    ~SilentPeer() {
        stop_ = true;
        if (t_.joinable()) t_.join();
        for (int c : held_) close(c);
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread t_;
    std::vector<int> held_;
};

// The bounds the commands give a peer that does not answer, in seconds: the job actions', zvmodify's
// and zvmkres's (the manager's store wait, 20 s by default, and 20 s more), zvpurgeschedd's queries,
// and zvctl's start on one host (the next host answers at once).
constexpr int kRelayBound = 40, kQueryBound = 60, kStartBound = 30;
// What a command takes beyond its bound: its start, its configuration and its exit.
constexpr int kOwnSeconds = 5;

struct Row {
    std::string name;
    std::vector<std::string> argv;
    std::string config;  // empty: the cluster's
    std::vector<std::string> said;
    int bound;  // seconds
    // What it may say instead when the outcome came from the peer behind the one it asked.
    std::vector<std::string> or_said = {};
};

struct Ran {
    int code = -1;
    std::string out;
    long long ms = -1;  // from the start to the end of its output and its exit
};

class PeerBounds : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing({"zvhold", "zvmodify", "zvmkres", "zvpurgeschedd", "zvctl"});
        if (!why.empty()) GTEST_SKIP() << why;
        c.machines(2);
        // zm2 is only a name of the cluster: a host whose start never answers.
        c.set("SCHEDULER_TYPE = BACKFILL");
        c.set("RESERVATION_MIN_ADVANCE_TIME = 0");
        c.set("root: type = user\n\tmax_reservations = 5");
        std::string rstart = c.dir() + "/rstart";
        std::ofstream(rstart) << "#!/bin/sh\necho \"$1\" >> " << c.dir() << "/rstart.log\n"
                              << "if [ \"$1\" = zm1 ]; then sleep 600 & echo $! > " << c.dir()
                              << "/rstart.child; wait; fi\nexit 0\n";
        chmod(rstart.c_str(), 0755);
        c.set("REMOTE_START = " + rstart);
        ASSERT_TRUE(c.prepare(&why)) << why;
        c.startMaster(0);
        ASSERT_TRUE(c.waitFor(
            "zm1's daemons up", [&] { return c.up(0); }, 120));
    }
    void TearDown() override {
        for (pid_t p : stopped)
            if (p > 0) kill(p, SIGCONT);
        if (!IsSkipped()) {
            EXPECT_TRUE(c.stopAll());
        }
    }
    // The cluster's configuration with the lines added, as a file of its own.
    std::string configWith(const std::string &name, const std::string &lines) {
        std::string path = c.dir() + "/" + name;
        std::ofstream(path) << slurp(c.configPath()) << "\n" << lines << "\n";
        return path;
    }
    // Every row at once, each command as root on zm1; once all have ended, each is checked.
    void runAndCheck(const std::vector<Row> &rows) {
        std::vector<Ran> ran(rows.size());
        std::vector<std::thread> ts;
        for (size_t i = 0; i < rows.size(); i++)
            ts.emplace_back([&, i] {
                std::vector<std::string> env = c.env(c.machine(0));
                if (!rows[i].config.empty()) {
                    for (auto &e : env)
                        if (e.rfind("ZELVA_CONFIG=", 0) == 0) e = "ZELVA_CONFIG=" + rows[i].config;
                }
                std::vector<std::string> argv = rows[i].argv;
                argv[0] = binDir() + "/" + argv[0];
                auto start = std::chrono::steady_clock::now();
                ran[i].out = runProgram(argv, env, &ran[i].code);
                ran[i].ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
            });
        for (auto &t : ts) t.join();
        for (size_t i = 0; i < rows.size(); i++) {
            const Row &r = rows[i];
            EXPECT_NE(ran[i].code, 0) << r.name << "\n" << ran[i].out;
            EXPECT_LT(ran[i].code, 200) << r.name << " was ended by a signal\n" << ran[i].out;
            // Each command's own time: its output pipe is open in no other command.
            EXPECT_LE(ran[i].ms, (r.bound + kOwnSeconds) * 1000LL * zvtest::time_scale())
                << r.name << " took " << ran[i].ms << " ms against its bound of " << r.bound << " s\n"
                << ran[i].out;
            auto saysAll = [&](const std::vector<std::string> &texts) {
                for (const std::string &s : texts)
                    if (ran[i].out.find(s) == std::string::npos) return false;
                return true;
            };
            if (!r.or_said.empty() && saysAll(r.or_said)) continue;
            for (const std::string &s : r.said)
                EXPECT_NE(ran[i].out.find(s), std::string::npos) << r.name << ": " << s << "\n" << ran[i].out;
        }
    }

    Cluster c;
    std::vector<pid_t> stopped;
};

TEST_F(PeerBounds, EveryCommandGivesUpOnAPeerThatDoesNotAnswerAndNamesIt) {
    SilentPeer silent(c.machine(0).addr);
    ASSERT_GT(silent.port(), 0);
    std::string silentCm =
        configWith("silent-cm", "NEGOTIATOR_STREAM_PORT = " + std::to_string(silent.port()));
    std::string silentSchedd =
        configWith("silent-schedd", "SCHEDD_STREAM_PORT = " + std::to_string(silent.port()));
    std::string scheddAt = "zm1:" + std::to_string(c.port("SCHEDD_STREAM_PORT"));
    std::string silentAt = "zm1:" + std::to_string(silent.port());
    std::string cmAt = "zm1:" + std::to_string(c.port("NEGOTIATOR_STREAM_PORT"));
    std::vector<std::string> mkres = {"zvmkres", "-t", clockIn(120), "-d", "30", "-n", "1"};

    pid_t negotiator = c.stopDaemon(0, "Zelva_negotiator");
    stopped.push_back(negotiator);
    ASSERT_GT(negotiator, 0);
    std::vector<Row> rows = {
        {"zvhold, manager stopped", {"zvhold", "zm1.1"}, "", {"zvhold:"}, kRelayBound},
        {"zvhold, manager silent", {"zvhold", "zm1.1"}, silentCm, {"zvhold:"}, kRelayBound},
        {"zvmodify, manager stopped",
         {"zvmodify", "-a", "acct7", "zm1.1.0"},
         "",
         {"zvmodify:", cmAt},
         kRelayBound},
        {"zvmodify, manager silent",
         {"zvmodify", "-a", "acct7", "zm1.1.0"},
         silentCm,
         {"zvmodify:", silentAt},
         kRelayBound},
        // The job queue daemon took the request and waits for the manager: the outcome is open.
        // The daemon's own try ends once the manager's connection sends no nonce for the connect
        // time (30 s): when that try began at once, before the command's bound, the daemon
        // answers that nothing was sent and the reservation is not made.
        {"zvmkres, manager stopped behind the job queue daemon",
         mkres,
         "",
         {scheddAt, "zvqres"},
         kRelayBound,
         {"has not been created", "RESERVATION_API_CANT_CONNECT"}},
        {"zvmkres, job queue daemon silent",
         mkres,
         silentSchedd,
         {silentAt, "has not been created"},
         kRelayBound},
        {"zvpurgeschedd, manager stopped",
         {"zvpurgeschedd", "-h", "zm2"},
         "",
         {"The central manager zm1 did not answer"},
         kQueryBound},
        {"zvpurgeschedd, manager silent",
         {"zvpurgeschedd", "-h", "zm2"},
         silentCm,
         {"The central manager zm1 did not answer"},
         kQueryBound},
        {"zvctl -g start, zm1 never answers",
         {"zvctl", "-g", "start"},
         "",
         {"zm1 did not answer"},
         kStartBound},
        // The reservation commands' shared bound: the store wait (20 s) and twenty seconds.
        {"zvchres, manager stopped", {"zvchres", "-d", "40", "-R", "zm1.1.r"}, "", {"zvchres:"}, kRelayBound},
        {"zvbind, manager stopped", {"zvbind", "-R", "zm1.1.r", "zm1.1.0"}, "", {"zvbind:"}, kRelayBound},
        {"zvrmres, manager stopped", {"zvrmres", "-R", "zm1.1.r"}, "", {"zvrmres:"}, kRelayBound},
    };
    runAndCheck(rows);
    // The start went on to the next host, and nothing the remote start program began outlives it.
    std::string tried = slurp(c.dir() + "/rstart.log");
    EXPECT_NE(tried.find("zm1\nzm2\n"), std::string::npos) << tried;
    pid_t child = atoi(slurp(c.dir() + "/rstart.child").c_str());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(c.waitFor("the remote start's child ended", [&] { return kill(child, 0) != 0; }));
    kill(negotiator, SIGCONT);
    stopped.clear();

    // The job queue daemon stopped, the process that listens in all its threads before the command
    // starts: the opening is never answered, so the request never left the command.
    pid_t schedd = c.stopDaemon(0, "Zelva_schedd");
    stopped.push_back(schedd);
    ASSERT_GT(schedd, 0);
    std::vector<Row> more = {
        {"zvmkres, job queue daemon stopped", mkres, "", {scheddAt, "has not been created"}, kRelayBound}};
    runAndCheck(more);
    kill(schedd, SIGCONT);
    stopped.clear();
}

}  // namespace
