// The commands as a user runs them: a one-machine cluster on loopback addresses of its own with
// the real job queue daemon, a private munged, a test user, and a scripted central manager whose
// query answers a test sets (its other legs are those the job queue daemon needs).
#ifndef ZV_COMMANDS_TESTS_COMMANDSFIXTURE_H
#define ZV_COMMANDS_TESTS_COMMANDSFIXTURE_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FreePort.h"
#include "LoopbackBlocks.h"
#include "TempDir.h"
#include "TestChild.h"
#include "TestMunged.h"
#include "TestNegotiator.h"
#include "TestPaths.h"
#include "TestUsers.h"
#include "config/HostsFile.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "model/core/Context.h"
#include "model/core/Element.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "security/AuthSettings.h"
#include "stream/NetRecordStream.h"
#include "stream/RouteWord.h"
#include "util/SimpleVector.h"

namespace zvtest {

// The status stays -1 with both texts empty when run() cannot make its pipes, so a command that
// never started is not taken for one that exited with 0.
struct CommandResult {
    int status = -1;
    std::string out, err;
};

// State is kept at two levels. The munged and the test user are made once per suite and shared
// through static members, while the directory, addresses, ports, central manager and daemon belong
// to one test. SetUp() only prepares the configuration: a test that needs the job queue daemon
// calls startSchedd() itself, after any writeConfig() of its own.
class CommandsFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without root nothing is made here: the pointers stay null, SetUp() skips each test, and
        // the deletes in TearDownTestSuite() do nothing.
        if (geteuid() != 0) return;
        munged = new TestMunged;
        have_munge = munged->start(&why);
        if (have_munge) {
            // The commands run as the test user, who must reach the socket.
            chmod(std::filesystem::path(munged->socket()).parent_path().c_str(), 0711);
            // The scripted central manager runs inside this process, so the process has to use the
            // same socket that writeConfig() names for the daemon and the commands.
            AuthSettings::setMungeSocket(munged->socket().c_str());
        }
        user = new ScopedTestUser("zvcu", "/nonexistent", false);
        // These statics change this process only. A program started with exec has its own copies,
        // and the daemon's retry settings go through the configuration file instead.
        MachineQueue::retry_base_ms = 20;
        MachineQueue::retry_max_ms = 200;
        NetRecordStream::timeout_interval = zvtest::scaled_seconds(10);
    }
    static void TearDownTestSuite() {
        // The list is never deleted, so the machines it names stay reachable until the process
        // ends.
        static SimpleVector<ZvMachine *> *held = new SimpleVector<ZvMachine *>;
        Machine::machineList(*held);
        // The pointers are cleared because suites sharing this fixture use the same statics one
        // after another, and SetUp() tests user for null.
        delete user;
        user = nullptr;
        delete munged;
        munged = nullptr;
        HostsFile::usePath("");
    }

    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the commands run as a test user and the daemons as root: run as root";
        if (!have_munge) GTEST_SKIP() << why;
        if (!user || !user->made()) GTEST_SKIP() << "no test user could be made (useradd)";
        AuthSettings::setEnabled(true);
        // The commands run as the test user, who has to be able to enter this directory to read
        // the configuration.
        chmod(tmp.path().c_str(), 0755);
        // The block is used as an address prefix: host number 2 is the local machine zc1 and 3 is
        // the central manager zcm, as the hosts file below repeats.
        std::string block = zvtest::loopback_block("127.23");
        local_addr = block + "2";
        cm_addr = block + "3";
        cm = std::make_unique<TestNegotiator>("zcm", cm_addr);
        // Port 0 lets the system choose. Both ports have to be known before writeConfig() puts
        // them in the file, and the one scripted peer serves the negotiator and the collector
        // streams alike.
        nport = cm->listen(0);
        cport = cm->listen(0);
        ASSERT_GT(nport, 0);
        ASSERT_GT(cport, 0);
        // The daemon, not this process, will listen on these two, so here they are only numbers to
        // be written into the configuration.
        sport = freePort(local_addr);
        stport = freePort(local_addr);
        mkdir((tmp / "spool").c_str(), 0700);
        mkdir((tmp / "log").c_str(), 0755);
        mkdir((tmp / "t").c_str(), 0700);
        // The mask can cut the mode given to mkdir, so it is set again: writable by everyone with
        // the sticky bit, like /tmp, since TMPDIR points here for root and the test user alike.
        chmod((tmp / "t").c_str(), 01777);
        // The unnamed stream is destroyed at the end of the statement, so the file is complete
        // before writeConfig() loads a configuration that names it.
        std::ofstream(tmp / "hosts") << local_addr << " zc1\n" << cm_addr << " zcm\n";
        writeConfig("");
    }
    void TearDown() override {
        // This also runs after a SetUp() that skipped or failed, when schedd is still -1 and cm is
        // empty. The test matters: kill(-1, SIGKILL) run as root would reach nearly every process
        // on the machine.
        if (schedd > 0) {
            kill(schedd, SIGKILL);
            waitpid(schedd, nullptr, 0);
            schedd = -1;
        }
        cm.reset();
    }

    static int freePort(const std::string &address) { return zvtest::free_port(address); }

    // Rewrites the whole file and loads it into this process too, so both sides work from the same
    // settings. The text in more comes last and needs its own line ends. A daemon already running
    // is not told of the change. A failed load ends this function only; the caller goes on with
    // the failure recorded.
    void writeConfig(const std::string &more) {
        {
            // The inner block closes the stream, and so flushes it, before the file is loaded
            // below.
            std::ofstream f(tmp / "Zelva_config");
            f << "MACHINE_LIST = zc1 zcm\nCENTRAL_MANAGER_LIST = zcm\nHOSTS_FILE = " << (tmp / "hosts")
              << "\nMUNGE_SOCKET = " << munged->socket() << "\nNEGOTIATOR_STREAM_PORT = " << nport
              << "\nCOLLECTOR_STREAM_PORT = " << cport << "\nSCHEDD_STREAM_PORT = " << sport
              << "\nSCHEDD_STATUS_PORT = " << stport << "\nSPOOL = " << (tmp / "spool")
              << "\nSCHEDD_LOG = " << (tmp / "log/SchedLog")
              << "\nSCHEDD_DEBUG = D_SCHEDD D_FULLDEBUG\nHISTORY = " << (tmp / "log/history")
              << "\nLOG = " << (tmp / "log") << "\nZELVA_USER = " << user->user().name
              << "\nSCHEDD_INTERVAL = 0\nACCT = A_ON\nOUTBOUND_RETRY_BASE = 1\nOUTBOUND_RETRY_CAP = 1\n"
              << more;
        }
        // The mask may have taken away the read permission that the test user needs on both files.
        chmod((tmp / "Zelva_config").c_str(), 0644);
        chmod((tmp / "hosts").c_str(), 0644);
        ASSERT_GE(ZvConfig::load((tmp / "Zelva_config").c_str()), 0);
    }

    static std::string bin(const std::string &name) {
        std::string dir = zvTestBinDir();
        return dir + "/" + name;
    }

    // The environment is built from nothing, with ZV_SHARE_DIR alone taken from the caller, so the
    // locale or settings of whoever runs the tests do not change what a command prints.
    std::vector<std::string> environment() {
        std::vector<std::string> env = {
            "ZELVA_CONFIG=" + (tmp / "Zelva_config"),
            "ZELVA_HOSTNAME=zc1",
            "TZ=UTC",
            "TMPDIR=" + (tmp / "t"),
            "PATH=/usr/bin:/bin",
            "HOME=/",
            "ZV_SHARE_DIR=" + std::string(getenv("ZV_SHARE_DIR") ? getenv("ZV_SHARE_DIR") : "")};
        // An extra setting of a name given above takes its place.
        for (const std::string &x : extra_env) {
            // The comparison takes in the equals sign, so only whole names match. For TZ=CET, eq
            // is 2 and the three characters "TZ=" are compared: TZ=UTC is cleared, but a name such
            // as TZX would stay. An extra entry without an equals sign replaces nothing and is
            // still added.
            size_t eq = x.find('=');
            for (std::string &e : env)
                if (eq != std::string::npos && e.compare(0, eq + 1, x, 0, eq + 1) == 0) e.clear();
        }
        env.erase(std::remove(env.begin(), env.end(), std::string()), env.end());
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return env;
    }

    // Runs a command as the test user (or as root) in the test's directory; answers its exit code
    // and what it wrote.
    CommandResult run(const std::vector<std::string> &args, const std::string &input = "",
                      bool as_user = true) {
        // The first word is both the file name in the program directory and the argv[0] the
        // command sees, so args must not be empty.
        std::string path = bin(args[0]);
        std::vector<std::string> env = environment();
        std::vector<char *> argv, envp;
        std::vector<std::string> a = args;
        // The pointers refer to the characters of a and env, which therefore must not change or go
        // away before execve. All of this is built before the fork, leaving little for the child
        // to do.
        for (auto &s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto &s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err)) return {};
        uid_t uid = user->user().uid;
        gid_t gid = user->user().gid;
        std::string dir = run_dir.empty() ? std::string(tmp.path()) : run_dir;
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            // The originals have to be closed once duplicated: a command holding its own copy of
            // in[1] would never see the end of its standard input.
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            // The user id goes last, because a process that has given it up may no longer change
            // its groups. Status 126 tells of a failed preparation, 127 of a program that could
            // not be executed.
            if (as_user && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
            if (chdir(dir.c_str()) != 0) _exit(126);
            execve(path.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        // The parent gives up the child's ends, as reading out or err would never reach the end
        // while a writer remained open here.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        }
        // Closing marks the end of the input, so a command that reads with none given gets an
        // empty input instead of waiting.
        close(in[1]);
        CommandResult r;
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open_fds = 2;
        char buf[4096];
        // Both pipes are read as data comes, so that neither fills up and stalls the command while
        // the other is being waited for. Sixty seconds without an event on either end the reading.
        while (open_fds > 0) {
            if (poll(fds, 2, 60000) <= 0) break;
            for (int i = 0; i < 2; i++) {
                // A pipe whose writer has gone may report only POLLHUP; the read then returns 0
                // and the entry is retired. An fd of -1 makes poll pass over it.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    open_fds--;
                } else {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
                }
            }
        }
        for (auto &f : fds)
            if (f.fd >= 0) close(f.fd);
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = exit_code(status);
        return r;
    }

    // Starts the job queue daemon and waits until it has told the central manager it is up.
    void startSchedd() {
        // Each start raises the number of records waited for, so a second start in one test waits
        // for its own announcement and is not satisfied by the first.
        resets++;
        std::vector<std::string> env = {"ZELVA_CONFIG=" + (tmp / "Zelva_config"), "ZELVA_HOSTNAME=zc1"};
        // Unlike the commands, the daemon inherits the caller's environment, less the ZELVA_
        // names, which could otherwise compete with the two set above. The entries of extra_env
        // are not passed to it.
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "ZELVA_", 6) != 0) env.push_back(*e);
        std::vector<char *> envp;
        for (auto &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = bin("Zelva_schedd");
        schedd = fork();
        // Parent and child both pass here, the child with 0. A failed fork leaves -1, which
        // TearDown() ignores.
        ASSERT_GE(schedd, 0);
        if (schedd == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // execle takes the environment after the null that ends the arguments; the cast makes
            // sure a whole pointer is passed through the variable argument list.
            execle(path.c_str(), "Zelva_schedd", "-f", static_cast<char *>(nullptr), envp.data());
            _exit(127);
        }
        ASSERT_TRUE(cm->waitFor(22, resets)) << "the job queue daemon did not come up:\n"
                                             << slurp(tmp / "log/SchedLog");
    }

    static std::string slurp(const std::string &path) {
        // A file that cannot be opened gives an empty string, not an error.
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    // The central manager's answer to a query: the objects under its route word, then the ending
    // integer (1: the caller is an administrator).
    static TestPeer::Answer objects(std::function<std::vector<Element *>()> make, int ending = 0,
                                    unsigned int word = 0) {
        // Everything is captured by value, since the answer is called after objects() has
        // returned. Because make runs for each query, a repeated query gets new objects and not
        // those already released.
        return [make, ending, word](ZvStream &s, const PeerRecord &r, int) {
            s.encode();
            unsigned int saved = s.routeFlag();
            // A word of 0 means the usual route word, derived from the number of the record being
            // answered.
            s.setRouteFlag(word ? word : zv_route_word(ZV_KIND_NEGOTIATOR, ZV_KIND_CLIENT, r.number));
            bool ok = true;
            for (Element *e : make()) {
                // After a failed encoding nothing more is sent, but the loop goes on so that the
                // remaining objects are still released.
                if (ok) ok = Element::route_encode(s, e);
                // What the test made holds one reference; a fresh object none.
                Context *c = dynamic_cast<Context *>(e);
                if (c && c->display_ref() > 0)
                    c->rel_ref(nullptr);
                else
                    zv_release_element(e);
            }
            // The stream's own flag is back in force before the ending integer, which is not sent
            // under the objects' route word.
            s.setRouteFlag(saved);
            Element *end = Element::allocate_int(ending);
            ok = ok && Element::route_encode(s, end) && s.endofrecord(true);
            end->deallocate();
            return ok;
        };
    }

public:
    struct StepSpec {
        int step_no, state, prio, q_sysprio;
        const char *cls;
        const char *machine;  // null: none allocated
        unsigned int flags = 0;
    };
    // A job of owner held by the job queue daemon on host, queued at queued (UTC seconds).
    static Job *job(const char *host, int number, const char *owner, long long queued,
                    const std::vector<StepSpec> &steps) {
        Job *j = Job::allocate();
        j->job_no = number;
        j->schedd_host = host;
        j->submit_host = host;
        // For host zc1 and number 7 the name is zc1.7.
        j->name = string::format("%s.%d", host, number);
        j->queue_date = static_cast<int>(queued);
        Credential *c = Credential::allocate();
        c->uname = owner;
        c->gname = "staff";
        j->setCredential(c);
        for (const StepSpec &sp : steps) {
            Step *s = Step::allocate();
            s->step_no = sp.step_no;
            s->state_code = sp.state;
            s->user_priority = sp.prio;
            s->q_sysprio = sp.q_sysprio;
            s->flags(sp.flags);
            // The class is set only on a step that is a JobStep and has step variables; otherwise
            // cls is ignored.
            if (JobStep *js = dynamic_cast<JobStep *>(s))
                if (js->stepVars()) js->stepVars()->class_name = sp.cls;
            if (sp.machine) {
                Status *st = Status::allocate();
                st->machine_name = sp.machine;
                s->machines->append(st);
            }
            j->addStep(s);
        }
        // This is the one reference that objects() gives back after sending. A caller that uses
        // the job in another way has to release it itself.
        j->get_ref(nullptr);
        return j;
    }

protected:
    static TestMunged *munged;
    static bool have_munge;
    static std::string why;
    static ScopedTestUser *user;

    TempDir tmp{"zv-commands"};
    // More environment for the commands run, and the directory they run in (the test's, when empty).
    std::vector<std::string> extra_env;
    std::string run_dir;
    std::string local_addr, cm_addr;
    std::unique_ptr<TestNegotiator> cm;
    // The first two are the central manager's ports, the last two the daemon's.
    int nport = 0, cport = 0, sport = 0, stport = 0;
    pid_t schedd = -1;
    int resets = 0;
};

// Being inline, these definitions can be included by several test sources of one program without
// clashing.
inline TestMunged *CommandsFixture::munged = nullptr;
inline bool CommandsFixture::have_munge = false;
inline std::string CommandsFixture::why;
inline ScopedTestUser *CommandsFixture::user = nullptr;

}  // namespace zvtest

#endif
