// The commands on a one-machine cluster of real daemons: the job queue daemon, the negotiator and
// the execute-node daemon on one machine's address, a master stand-in for the start notice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CommandsFixture.h"

using namespace zvtest;

namespace {

class OneMachineTest : public CommandsFixture {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked again
        // here. TearDown still runs after a skip, with the process ids at -1.
        if (IsSkipped()) return;
        cm.reset();  // the real negotiator takes the central manager's part
        master = std::make_unique<TestPeer>("zc1", local_addr);
        master->leg(67, "NegotiatorStarted", TestPeer::fields(""), TestPeer::noAnswer());
        mport = master->listen(0);
        ASSERT_GT(mport, 0);
        nport = freePort(local_addr);
        cport = freePort(local_addr);
        startd_port = freePort(local_addr);
        startd_dgram = freePort(local_addr);
        mkdir((tmp / "execute").c_str(), 0755);
        std::ofstream(tmp / "hosts") << local_addr << " zc1\n";
        std::ofstream(tmp / "Zelva_admin")
            << "default: type = user\n  maxjobs = -1\n"
            << "zc1: type = machine\n  STARTER = " << bin("Zelva_starter")
            << "\n  RELEASEDIR = " << tmp.path() << "\n  EXECUTE = " << (tmp / "execute") << "\n";
        chmod((tmp / "Zelva_admin").c_str(), 0644);
        writeConfig("");
        // The text must be read before the stream below opens the same file, because opening it
        // truncates it. Each substr drops one leading line: "A\nB\nC\n" becomes "B\nC\n", then
        // "C\n". The replacements for those two lines are written ahead of the rest.
        std::string cfg = slurp(tmp / "Zelva_config");
        cfg = cfg.substr(cfg.find('\n') + 1);  // MACHINE_LIST
        cfg = cfg.substr(cfg.find('\n') + 1);  // CENTRAL_MANAGER_LIST
        std::ofstream(tmp / "Zelva_config")
            << "MACHINE_LIST = zc1\nCENTRAL_MANAGER_LIST = zc1\nADMIN_FILE = " << (tmp / "Zelva_admin")
            << "\nMASTER_STREAM_PORT = " << mport << "\nNEGOTIATOR_LOG = " << (tmp / "log/NegotiatorLog")
            << "\nNEGOTIATOR_DEBUG = D_FULLDEBUG\nNEGOTIATOR_INTERVAL = 0\n"
            << cfg;
        ASSERT_GE(ZvConfig::load((tmp / "Zelva_config").c_str()), 0);
    }
    void TearDown() override {
        // The test for a positive id matters: kill with -1 would signal every process the caller
        // may signal.
        if (startd > 0) {
            kill(startd, SIGKILL);
            waitpid(startd, nullptr, 0);
        }
        stopNegotiator();
        CommandsFixture::TearDown();
        master.reset();
    }
    void startNegotiator() {
        std::string path = bin("Zelva_negotiator");
        std::string cfg = tmp / "Zelva_config";
        std::string err = tmp / "log/negotiator.stderr";
        negotiator = zvtest::spawn_program(path, {"Zelva_negotiator", "-f"},
                                           {"ZELVA_CONFIG=" + cfg, "ZELVA_HOSTNAME=zc1"}, "/dev/null", err);
        ASSERT_GE(negotiator, 0);
        // The expected count grows with each start, so a restart within one test waits for a
        // further notice and is not satisfied by an earlier one.
        ASSERT_TRUE(master->waitFor(67, ++notices)) << slurp(tmp / "log/NegotiatorLog");
    }
    // Waits until the process has gone, so a command run afterwards cannot still reach it.
    // Resetting the id makes a second call, such as the one from TearDown, return at once.
    void stopNegotiator() {
        if (negotiator <= 0) return;
        kill(negotiator, SIGTERM);
        waitpid(negotiator, nullptr, 0);
        negotiator = -1;
    }
    // The job queue daemon is up once it takes connections (bounded wait on its port).
    void startScheddAlone() {
        // Inherited ZELVA_ variables are left out, so the two set here are the only ones the
        // daemon sees.
        std::vector<std::string> env = {"ZELVA_CONFIG=" + (tmp / "Zelva_config"), "ZELVA_HOSTNAME=zc1"};
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "ZELVA_", 6) != 0) env.push_back(*e);
        // These pointers refer into the strings of env, so env must be complete first: a later
        // push_back could move the strings. The closing null ends the list for execle.
        std::vector<char *> envp;
        for (auto &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = bin("Zelva_schedd");
        schedd = fork();
        ASSERT_GE(schedd, 0);
        if (schedd == 0) {
            // Has the kernel kill the daemon if the test process dies before its TearDown.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execle(path.c_str(), "Zelva_schedd", "-f", static_cast<char *>(nullptr), envp.data());
            // Reached only when execle fails. _exit keeps the child from running the test
            // program's exit handlers or flushing its copied buffers.
            _exit(127);
        }
        bool up = false;
        // Up to 400 tries with 50 ms pauses, about 20 seconds. Each try takes a new socket, since
        // one whose connect failed cannot portably be reused.
        for (int i = 0; i < 400 && !up; i++) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(sport));
            inet_pton(AF_INET, local_addr.c_str(), &a.sin_addr);
            up = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            close(fd);
            if (!up) usleep(50000);
        }
        ASSERT_TRUE(up) << slurp(tmp / "log/SchedLog");
    }

    // Returns as soon as the process is spawned, so callers must poll for its effect, as runUntil
    // does.
    void startStartd() {
        std::string path = bin("Zelva_startd");
        std::string cfg = tmp / "Zelva_config";
        std::string err = tmp / "log/startd.stderr";
        startd = zvtest::spawn_program(path, {"Zelva_startd", "-f"},
                                       {"ZELVA_CONFIG=" + cfg, "ZELVA_HOSTNAME=zc1"}, "/dev/null", err);
        ASSERT_GE(startd, 0);
    }
    // Runs the command until its output holds text (bounded); answers the last result.
    CommandResult runUntil(const std::vector<std::string> &args, const std::string &text) {
        CommandResult r;
        // 120 rounds with 250 ms pauses give 30 seconds plus the commands' own run time. On a
        // timeout the caller's checks fail on the last output.
        for (int i = 0; i < 120; i++) {
            r = run(args);
            if (r.out.find(text) != std::string::npos) break;
            usleep(250000);
        }
        return r;
    }

    std::unique_ptr<TestPeer> master;
    int mport = 0, startd_port = 0, startd_dgram = 0;
    pid_t startd = -1;
    pid_t negotiator = -1;
    int notices = 0;
};

TEST_F(OneMachineTest, SubmitListAndTheCentralManagerStopped) {
    std::ofstream(tmp / "job.sh") << "#!/bin/sh\necho hello\n";
    chmod((tmp / "job.sh").c_str(), 0755);
    std::ofstream(tmp / "job.cmd") << "# @ executable = " << (tmp / "job.sh") << "\n# @ queue\n";
    startNegotiator();
    startScheddAlone();

    CommandResult r = run({"zvsubmit", "job.cmd"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << slurp(tmp / "log/SchedLog");
    EXPECT_EQ(r.out, "zvsubmit: The job \"zc1.1\" has been submitted.\n");

    r = run({"zvq"});
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.out.find("2512-301") != std::string::npos) {
        stopNegotiator();
        FAIL() << "the negotiator did not answer the job query:\n" << r.out;
    }
    // The owner column holds ten characters, so a longer name is cut: "administrator" is looked
    // for as "administra".
    std::string owner = user->user().name.substr(0, 10);
    EXPECT_NE(r.out.find("Id                       Owner      Submitted   ST PRI Class        Running On \n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("zc1.1.0                  " + owner), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 job step(s) in queue"), std::string::npos) << r.out;

    // The execute node reports.
    startStartd();
    // The padding after the name matches the machine's table row and not the line that ends in
    // "defined on zc1".
    r = runUntil({"zvstatus"}, "zc1                       ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Name                      Schedd  InQ Act Startd Run LdAvg Idle Arch      OpSys\n"),
              std::string::npos)
        << r.out << slurp(tmp / "log/startd.stderr");
    EXPECT_NE(r.out.find("The Central Manager is defined on zc1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("All machines on the machine_list are present.\n"), std::string::npos) << r.out;

    stopNegotiator();
    r = run({"zvq"});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can match only at the very start, so nothing may be printed before the
    // message.
    EXPECT_EQ(
        r.out.rfind("zvq: 2512-301 An error occurred while receiving data from the Zelva_negotiator daemon "
                    "on host zc1.\nzc1:",
                    0),
        0u)
        << r.out;
}

TEST_F(OneMachineTest, CentralManagerStoppedIs2512_301) {
    startNegotiator();
    stopNegotiator();
    // No answer is not an empty queue: status 1.
    CommandResult q = run({"zvq"});
    EXPECT_EQ(q.status, 1);
    const std::string head =
        ": 2512-301 An error occurred while receiving data from the Zelva_negotiator daemon on host zc1.\n";
    EXPECT_EQ(q.out.rfind("zvq" + head, 0), 0u) << q.out;
    CommandResult r = run({"zvstatus"});
    EXPECT_EQ(r.status, 1);
    size_t at = r.out.find("zvstatus" + head);
    ASSERT_NE(at, std::string::npos) << r.out;
    // zvq tells why as zvstatus does: the line after the message is the same.
    std::string why = r.out.substr(at + strlen("zvstatus") + head.size());
    why = why.substr(0, why.find('\n') + 1);
    EXPECT_NE(why.find("cannot connect"), std::string::npos) << r.out;
    // Compares all the remaining output, so zvq must print nothing after the reason.
    EXPECT_EQ(q.out.substr(strlen("zvq") + head.size()), why) << q.out << r.out;
}

// Without a credential daemon zvq names it as zvstatus does.
TEST_F(OneMachineTest, NoCredentialDaemonIsNamedByZvqAsByZvstatus) {
    startNegotiator();
    // Appended once the negotiator has reported its start, so the missing socket is met by the
    // commands started below.
    std::ofstream(tmp / "Zelva_config", std::ios::app)
        << "MUNGE_SOCKET = " << (tmp / "no-munge-socket") << "\n";
    CommandResult q = run({"zvq"});
    CommandResult r = run({"zvstatus"});
    EXPECT_EQ(q.status, 1) << q.out << q.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string socket = tmp / "no-munge-socket";
    EXPECT_NE(r.out.find(socket), std::string::npos) << r.out;
    EXPECT_NE(q.out.find(socket), std::string::npos) << q.out;
}

}  // namespace
