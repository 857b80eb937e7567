// A whole cluster for one test: N machines on the loopback addresses 127.A.B.1 ... 127.A.B.N (a
// block of its own per cluster), named by a hosts file; one configuration with a stanza per machine
// (its log, spool, execute, release and communication directories); short intervals; a private
// munged; a mail sink that files each message whole; a master per machine, started with -f.
// The test process is the subreaper of every orphan (starters leave their parent's session), so
// nothing a daemon starts outlives the test. Waits poll what the system itself shows (the masters'
// logs, the daemons' processes and listening ports, the mail directory) with a generous bound and
// print listings and log tails when they run out. At the end the logs and the masters' output are
// scanned for fatal lines and sanitizer reports, which fail the test.
#ifndef ZV_TESTS_CLUSTER_CLUSTER_H
#define ZV_TESTS_CLUSTER_CLUSTER_H

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FreePort.h"
#include "LoopbackBlocks.h"
#include "TestEnv.h"
#include "TestMunged.h"
#include "TestPaths.h"
#include "TestUsers.h"
#include "store/HistoryReader.h"

namespace zvcluster {

namespace fs = std::filesystem;

inline std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// How many times what stands in text (a log line counted across a daemon's restarts).
inline size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

inline std::string tail(const std::string &text, int lines) {
    if (text.empty()) return text;
    size_t at = text.size();
    for (int i = 0; i <= lines && at != std::string::npos && at > 0; i++) at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

inline std::string binDir() { return zvTestBinDir(); }

// "mm/dd/yyyy HH:MM" in local time, minutes from now: a reservation's start as zvmkres takes it
// (with its date, so that minutes across midnight are not in the past).
inline std::string clockIn(int minutes) {
    time_t t = time(nullptr) + 60 * minutes;
    struct tm tmv;
    localtime_r(&t, &tmv);
    char buf[64];
    snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d", tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_year + 1900,
             tmv.tm_hour, tmv.tm_min);
    return buf;
}

// Reads a descriptor to its end and closes it; what it read.
inline std::string drain(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// The first of the programs not built in the build's bin directory; "" when all are.
inline std::string unbuilt(std::initializer_list<const char *> programs) {
    for (const char *p : programs)
        if (access((binDir() + "/" + p).c_str(), X_OK) != 0) return p;
    return "";
}

// The statuses of this process's children that a cluster's reaping collected (it waits for any
// child), by pid, for whoever waits for one of them; under endedLock(), since commands run on
// threads of their own while the test's thread reaps.
inline std::map<pid_t, int> &endedChildren() {
    static std::map<pid_t, int> e;
    return e;
}
inline std::mutex &endedLock() {
    static std::mutex m;
    return m;
}
// A child just started whose end is read from the table (a master's): a status its pid had before
// is another process's. (A command's caller waits for it, and the reaping overwrites a status.)
inline void childStarted(pid_t pid) {
    std::lock_guard<std::mutex> g(endedLock());
    endedChildren().erase(pid);
}
// Whether the child has ended, its wait status in *status; with block, waits for it. A child some
// cluster's reaping collected first is found in its table, so its status is not lost; false (and
// status 0) for a pid that is no child of this process, or whose status another waiter took.
inline bool childEnded(pid_t pid, int *status, bool block = true) {
    int st = 0;
    for (;;) {
        pid_t r = waitpid(pid, &st, block ? 0 : WNOHANG);
        if (r == pid) {
            if (status) *status = st;
            return true;
        }
        if (r == 0) return false;
        if (errno != EINTR) break;
    }
    std::lock_guard<std::mutex> g(endedLock());
    auto it = endedChildren().find(pid);
    if (it == endedChildren().end()) {
        if (status) *status = 0;
        return false;
    }
    if (status) *status = it->second;
    endedChildren().erase(it);
    return true;
}
// The exit code of a wait status (200 + the signal of a child killed by one).
inline int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status); }

// Runs a program by argv; its standard output and error together, and its exit code in *code.
// With netns (an open network namespace), the program runs in that namespace. The pipe is
// close-on-exec: a command another thread starts meanwhile does not hold this one's output open.
inline std::string runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                              int *code = nullptr, int netns = -1) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return "";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        dup2(p[1], 2);
        close(p[0]);
        close(p[1]);
        if (netns >= 0 && setns(netns, CLONE_NEWNET) != 0) _exit(126);
        std::vector<char *> av, ev;
        std::vector<std::string> a = argv, e = env;
        for (auto &s : a) av.push_back(s.data());
        av.push_back(nullptr);
        for (auto &s : e) ev.push_back(s.data());
        ev.push_back(nullptr);
        execve(av[0], av.data(), ev.data());
        _exit(127);
    }
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        if (code) *code = 127;
        return "";
    }
    std::string out = drain(p[0]);
    int status = 0;
    childEnded(pid, &status);
    if (code) *code = exitCode(status);
    return out;
}

// The text of a file's lines, in order.
inline std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string l;
    while (std::getline(s, l)) out.push_back(l);
    return out;
}

// The parent of a process, 0 when it is gone.
inline pid_t parentOf(pid_t pid) { return zvtest::parent_of(pid); }

// The state letter of each process of uid as a stop of its group sees it (zvtest::stop_state).
inline std::map<pid_t, char> statesOf(uid_t uid) { return zvtest::stop_states_of(uid); }

// Users made for cluster tests carry this mark with their run's prefix and the making process, so a
// run that crashed before removing them has them removed by the next one of its prefix.
inline const char *testUserMark() { return zvtest::test_user_mark(); }

inline void removeStaleTestUsers() { zvtest::remove_stale_test_users(); }

struct ClusterUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    // The groups a login gives the user: what its commands run with.
    std::vector<gid_t> groups;
};

struct Machine {
    std::string name, addr, dir;
    bool cm = false, schedd = true, startd = true;
    // When set, the machine's daemons run on these CPUs only (the node reports as many).
    std::vector<int> cpus;
    pid_t master = -1;
    // In the namespace layout: the machine's network namespace and its link to the bridge.
    std::string netns, link;
    std::string comm() const { return dir + "/comm"; }
    std::string log() const { return dir + "/log"; }
    std::string spool() const { return dir + "/spool"; }
    std::string execute() const { return dir + "/execute"; }
    std::string masterLog() const { return log() + "/MasterLog"; }
    std::string output() const { return dir + "/master.out"; }
    // Lines added at the end of its machine stanza, each "\tkey = value\n" (a later key wins).
    std::string stanza;
    // When set, the machine's programs read this configuration file instead of the cluster's.
    std::string config;
};

class Cluster {
public:
    // Every cluster of a test program gets the next block (of 40, in turn), claimed for the
    // program's lifetime, so that programs and runs side by side never share one.
    Cluster() {
        static int serial = 0;
        int n = serial++;
        serial_ = n;
        block_ = zvtest::loopback_block("127.80-119", n % 40);
        dir_ = zvtest::make_scratch_dir("zv-cluster");
        if (!dir_.empty())
            chmod(dir_.c_str(), 0755);  // the test users' jobs reach their directories below it
    }
    ~Cluster() { teardown(); }
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    // What the test needs before it can run: root, a munged. Empty when all is there.
    static std::string missing() {
        if (geteuid() != 0) return "cluster tests run the masters, which run only as root; run them as root";
        if (!zvtest::TestMunged::installed()) return "munged is not installed (package munge)";
        return "";
    }
    // The same, then the first of the programs that is not built.
    static std::string missing(std::initializer_list<const char *> programs) {
        std::string why = missing();
        return why.empty() ? unbuilt(programs) : why;
    }

    // The first machine is the central manager; every machine runs a job queue daemon and an
    // execute-node daemon unless the test says otherwise.
    void machines(int n) {
        for (int k = 1; k <= n; k++) {
            Machine m;
            m.name = (prefix_.empty() ? "zm" : prefix_) + std::to_string(k);
            m.addr = block_ + std::to_string(k);
            m.dir = dir_ + "/" + m.name;
            m.cm = k == 1;
            if (namespaces_) {
                m.netns = netPrefix("zvc") + "-" + std::to_string(k);
                m.link = netPrefix("zvv") + std::to_string(k);
            }
            machines_.push_back(m);
        }
    }
    // One machine for the central manager and the job queue daemon, then n execute nodes that
    // run no job queue daemon.
    void executeNodes(int n) {
        machines(n + 1);
        machines_[0].startd = false;
        for (int k = 1; k <= n; k++) machines_[k].schedd = false;
    }
    Machine &machine(size_t i) { return machines_[i]; }
    size_t size() const { return machines_.size(); }
    const std::string &dir() const { return dir_; }
    std::string configPath() const { return dir_ + "/Zelva_config"; }
    std::string mailDir() const { return dir_ + "/mail"; }
    int port(const std::string &key) { return ports_[key]; }
    const std::string &mungeSocket() const { return munged_.socket(); }
    // Lines appended to the configuration (a later line wins).
    void set(const std::string &line) { extra_ += line + "\n"; }
    // The negotiator's debug flags on every machine: "" runs it at its defaults, where the
    // placement takes the paths a site's negotiator takes (the traced ones differ).
    void negotiatorDebug(const std::string &flags) { negotiator_debug_ = flags; }
    // Before machines(): the machines are named prefix1 ... prefixN instead of zm1 ... zmN.
    void namePrefix(const std::string &p) { prefix_ = p; }
    // Before prepare(): lines added to the hosts file (other clusters' machines), and stanzas
    // written after the machine stanzas.
    void addHosts(const std::string &lines) { hosts_extra_ += lines; }
    void addStanza(const std::string &text) { stanzas_ += text; }
    // The "127.A.B." prefix of the machines' addresses.
    const std::string &block() const { return block_; }

    // The munged, the mail sink, the directories, the hosts file and the configuration.
    bool prepare(std::string *why) {
        if (dir_.empty()) {
            *why = "cannot make the cluster's directory";
            return false;
        }
        if (!munged_.start(why)) return false;
        // The users' commands reach the credential daemon's socket too (its key stays root's).
        chmod(munged_.dir().c_str(), 0711);
        // After the credential daemon has detached: it stays out of the cluster's processes.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        for (pid_t p : children()) keep_.insert(p);
        liveDirs().insert(dir_);
        removeStaleTestUsers();
        fs::create_directories(mailDir());
        std::ofstream(dir_ + "/mailer") << "#!/bin/sh\nf=" << mailDir() << "/m.$$.$(date +%s%N)\n"
                                        << "cat > \"$f.tmp\" && mv \"$f.tmp\" \"$f\"\n";
        chmod((dir_ + "/mailer").c_str(), 0755);
        std::ofstream hosts(dir_ + "/hosts");
        for (auto &m : machines_) {
            hosts << m.addr << " " << m.name << "\n";
            for (const char *d : {"comm", "log", "spool", "execute", "release"})
                fs::create_directories(m.dir + "/" + d);
            chmod(m.comm().c_str(), 01777);
            chmod(m.execute().c_str(), 0755);
        }
        hosts << hosts_extra_;
        hosts.close();
        if (namespaces_) {
            if (!buildNetwork(why)) return false;
            writeConfig();
            return true;
        }
        if (!choosePorts()) {
            *why = "no free ports on the cluster's addresses";
            return false;
        }
        writeConfig();
        return true;
    }

    void writeConfig() {
        std::string bin = binDir();
        std::string cms, all;
        for (auto &m : machines_) {
            if (m.cm) cms += m.name + " ";
            all += m.name + " ";
        }
        std::ofstream c(configPath());
        c << "HOSTS_FILE = " << dir_ << "/hosts\n"
          << "CENTRAL_MANAGER_LIST = " << cms << "\nMACHINE_LIST = " << all << "\n"
          << "ZELVA_ADMIN = root\nZELVA_USER = root\n"
          << "MAIL_PROGRAM = " << dir_ << "/mailer\n"
          << "MUNGE_SOCKET = " << munged_.socket() << "\n"
          << "START_DAEMONS = true\nKBDD_RUNS_HERE = false\nPublishObituaries = 1\nLines = 5\n"
          << "RESTARTS_PER_HOUR = 10\nACCT = A_ON\nCLASS = No_Class(4)\nMAX_STARTERS = 4\n"
          // Machines without swap (most test machines) count free memory for a step's image size.
          << "vm_image_algorithm = free_paging_space_plus_free_real_memory\n"
          << "MASTER = " << bin << "/Zelva_master\nNEGOTIATOR = " << bin << "/Zelva_negotiator\n"
          << "SCHEDD = " << bin << "/Zelva_schedd\nSTARTD = " << bin << "/Zelva_startd\n"
          << "STARTER = " << bin
          << "/Zelva_starter\n"
          // Short intervals: a cycle on every request, machines heard from every second.
          << "NEGOTIATOR_INTERVAL = 1\nNEGOTIATOR_CYCLE_DELAY = 1\nPOLLING_FREQUENCY = 1\n"
          << "POLLS_PER_UPDATE = 1\nMACHINE_UPDATE_INTERVAL = 30\nSCHEDD_INTERVAL = 5\n"
          << "JOB_LIMIT_POLICY = 5\nJOB_ACCT_Q_POLICY = 5\n"
          << "OUTBOUND_RETRY_BASE = 1\nOUTBOUND_RETRY_CAP = 1\n";
        for (auto &p : ports_) c << p.first << " = " << p.second << "\n";
        c << extra_;
        for (auto &m : machines_) {
            c << m.name << ": type = machine\n"
              << "\tCOMM = " << m.comm() << "\n\tLOG = " << m.log() << "\n\tSPOOL = " << m.spool()
              << "\n\tEXECUTE = " << m.execute() << "\n\tRELEASEDIR = " << m.dir << "/release\n"
              << "\tHISTORY = " << m.spool() << "/history\n"
              << "\tSCHEDD_RUNS_HERE = " << (m.schedd ? "true" : "false") << "\n"
              << "\tSTARTD_RUNS_HERE = " << (m.startd ? "true" : "false") << "\n";
            for (auto &d : daemonLogs()) {
                std::string flags = d.first == "NEGOTIATOR" ? negotiator_debug_
                                    : d.first == "SCHEDD"   ? "D_FULLDEBUG D_SCHEDD"
                                    : d.first == "STARTD"   ? "D_FULLDEBUG D_STARTD"
                                                            : "D_FULLDEBUG";
                c << "\t" << d.first << "_LOG = " << m.log() << "/" << d.second << "\n\t" << d.first
                  << "_DEBUG = " << flags << "\n";
            }
            c << m.stanza;
        }
        c << stanzas_;
    }

    // The environment every program of the cluster runs with for machine m.
    std::vector<std::string> env(const Machine &m) const {
        std::vector<std::string> e = {"ZELVA_CONFIG=" + (m.config.empty() ? configPath() : m.config),
                                      "ZELVA_HOSTNAME=" + m.name, "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                      "ZV_SHARE_DIR=" + shareDir()};
        if (lockOrder_) e.push_back("ZV_LOCK_ORDER=1");
#ifdef ZV_SANITIZE_BUILD
        // The daemons' stderr goes nowhere: their reports go to the log directory, where the
        // fault scan reads them. Leaks at exit are not looked for (the starter's records live
        // as long as it does).
        e.push_back("ASAN_OPTIONS=detect_leaks=0:log_path=" + m.log() + "/asan");
        e.push_back("UBSAN_OPTIONS=print_stacktrace=1:log_path=" + m.log() + "/ubsan");
#endif
        return e;
    }
    // The daemons check their lock order and log each breach as a "LOCK ORDER:" line, a fault.
    void checkLockOrder() { lockOrder_ = true; }
    static std::string shareDir() { return zvTestShareDir(); }

    // Starts the master of machine i in the foreground, in a process group of its own.
    void startMaster(size_t i) {
        Machine &m = machines_[i];
        std::vector<std::string> e = env(m);
        std::string prog = binDir() + "/Zelva_master";
        int ns = nsFd(i);
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // In its own network namespace, still this process's child (and so under its reaping).
            if (ns >= 0 && setns(ns, CLONE_NEWNET) != 0) _exit(126);
            if (!m.cpus.empty()) {
                cpu_set_t only;
                CPU_ZERO(&only);
                for (int k : m.cpus) CPU_SET(k, &only);
                if (sched_setaffinity(0, sizeof only, &only) != 0) _exit(125);
            }
            int out = open(m.output().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            setpgid(0, 0);
            // Daemons the tests kill leave no core files behind.
            struct rlimit none_core = {0, 0};
            setrlimit(RLIMIT_CORE, &none_core);
            std::vector<char *> ev;
            for (auto &s : e) ev.push_back(s.data());
            ev.push_back(nullptr);
            execle(prog.c_str(), "Zelva_master", "-f", static_cast<char *>(nullptr), ev.data());
            _exit(127);
        }
        if (ns >= 0) close(ns);
        setpgid(pid, pid);
        m.master = pid;
        // The pid may be one an ended process of this program had (every reaped pid is kept):
        // this master runs.
        childStarted(pid);
        keep_.erase(pid);
    }
    void startAll() {
        for (size_t i = 0; i < machines_.size(); i++) startMaster(i);
    }

    // Kills daemon d of machine i with -9 and waits for its master to have restarted it (the
    // test allows the signal: allowSignal(9)).
    void kill9AndAwaitRestart(size_t i, const std::string &d) {
        pid_t was = daemonPid(i, d);
        ASSERT_GT(was, 0) << d;
        ASSERT_EQ(kill(was, SIGKILL), 0) << d;
        ASSERT_TRUE(waitFor(
            d + " restarted",
            [&] {
                pid_t now = daemonPid(i, d);
                return now > 0 && now != was && up(i);
            },
            120))
            << listing();
    }
    // The daemons machine i is to run, by program name.
    std::vector<std::string> daemonsOf(size_t i) const {
        const Machine &m = machines_[i];
        std::vector<std::string> d;
        if (m.cm) d.push_back("Zelva_negotiator");
        if (m.schedd) d.push_back("Zelva_schedd");
        if (m.startd) d.push_back("Zelva_startd");
        return d;
    }
    // The pid the master last logged for the daemon, when that process runs as the master's child.
    pid_t daemonPid(size_t i, const std::string &daemon) {
        const Machine &m = machines_[i];
        std::string text = slurp(m.masterLog()), key = daemon + " started, pid = ";
        size_t at = text.rfind(key);
        if (at == std::string::npos) return -1;
        pid_t pid = atoi(text.c_str() + at + key.size());
        return parentOf(pid) == m.master ? pid : -1;
    }
    // Stops the daemon with SIGSTOP and answers its pid once every thread of it is seen stopped,
    // -1 (and running) when that pid does not hold the daemon's listening sockets or does not stop.
    // The signal stops a process thread by thread: until the last one has stopped, a thread may
    // still take a connection and answer it. The caller sends the SIGCONT.
    pid_t stopDaemon(size_t i, const std::string &daemon) {
        pid_t pid = daemonPid(i, daemon);
        if (pid <= 0) return -1;
        for (int p : portsOf(daemon))
            if (!holdsListener(i, pid, p)) {
                ADD_FAILURE() << daemon << " (pid " << pid << ") does not hold the listener on port " << p
                              << "\n"
                              << listing();
                return -1;
            }
        return stopProcess(pid, daemon) ? pid : -1;
    }
    // Sends SIGSTOP and waits until every thread of pid is stopped; false (and running again) when
    // it does not stop. The caller sends the SIGCONT.
    bool stopProcess(pid_t pid, const std::string &what) {
        if (pid <= 0 || kill(pid, SIGSTOP) != 0) return false;
        if (waitFor(what + " stopped in all its threads", [&] { return threadsStopped(pid); })) return true;
        kill(pid, SIGCONT);
        return false;
    }
    // Whether every thread of pid is stopped by a signal (false once it has gone).
    static bool threadsStopped(pid_t pid) { return zvtest::threads_stopped(pid); }
    // Whether pid holds the socket that listens on machine i's address and port (from /proc).
    bool holdsListener(size_t i, pid_t pid, int port) {
        std::string inode = listenerInode(machines_[i].addr, port, tcpTable(i));
        if (inode.empty()) return false;
        std::error_code ec;
        for (auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            std::error_code rc;
            if (fs::read_symlink(fd.path(), rc).string() == "socket:[" + inode + "]") return true;
        }
        return false;
    }
    // The stream ports a daemon listens on (the master's own among them).
    std::vector<int> portsOf(const std::string &daemon) {
        if (daemon == "Zelva_negotiator")
            return {port("NEGOTIATOR_STREAM_PORT"), port("COLLECTOR_STREAM_PORT")};
        if (daemon == "Zelva_schedd") return {port("SCHEDD_STREAM_PORT")};
        if (daemon == "Zelva_startd") return {port("STARTD_STREAM_PORT")};
        return {port("MASTER_STREAM_PORT")};
    }
    // Whether a TCP listener is open on addr:port (read from /proc, so nothing connects to it).
    static bool listening(const std::string &addr, int port, const std::string &table = "/proc/net/tcp") {
        return !listenerInode(addr, port, table).empty();
    }
    // The inode of the socket listening on addr:port in the table, "" when none listens there.
    static std::string listenerInode(const std::string &addr, int port, const std::string &table) {
        in_addr a{};
        inet_pton(AF_INET, addr.c_str(), &a);
        char want[32];
        snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);
        std::ifstream f(table);
        std::string line;
        std::getline(f, line);
        while (std::getline(f, line)) {
            std::stringstream ss(line);
            std::string sl, local, remote, st, queues, timer, retr, uid, timeout, node;
            ss >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> node;
            if (local == want && st == "0A") return node;
        }
        return "";
    }
    // The TCP table machine i's sockets are listed in: a machine of its own namespace has them in
    // the view of its master.
    std::string tcpTable(size_t i) const {
        const Machine &m = machines_[i];
        return m.netns.empty() ? "/proc/net/tcp" : "/proc/" + std::to_string(m.master) + "/net/tcp";
    }
    // Every daemon of machine i runs under its master and listens on its ports.
    bool up(size_t i) {
        const Machine &m = machines_[i];
        std::string tcp = tcpTable(i);
        if (m.master <= 0 || !listening(m.addr, port("MASTER_STREAM_PORT"), tcp)) return false;
        for (auto &d : daemonsOf(i)) {
            if (daemonPid(i, d) <= 0) return false;
            for (int p : portsOf(d))
                if (!listening(m.addr, p, tcp)) return false;
        }
        return true;
    }
    bool allUp() {
        for (size_t i = 0; i < machines_.size(); i++)
            if (!up(i)) return false;
        return true;
    }

    // A command of the cluster run as root on machine i; its output.
    std::string command(size_t i, const std::vector<std::string> &args, int *code = nullptr) {
        std::vector<std::string> argv = args;
        argv[0] = binDir() + "/" + argv[0];
        int ns = nsFd(i);
        std::string out = runProgram(argv, env(machines_[i]), code, ns);
        if (ns >= 0) close(ns);
        return out;
    }
    // Every machine that runs an execute-node daemon is listed by zvstatus, its execute-node daemon
    // not "Down" (the central manager has its report).
    bool machinesKnown() {
        int code = -1;
        std::string out = "\n" + command(0, {"zvstatus"}, &code);
        if (code != 0) return false;
        for (auto &m : machines_) {
            if (!m.startd) continue;
            size_t at = out.find("\n" + m.name + " ");
            if (at == std::string::npos) return false;
            std::stringstream line(out.substr(at + 1, out.find('\n', at + 1) - at - 1));
            std::string name, schedd, inq, act, startd;
            line >> name >> schedd >> inq >> act >> startd;
            if (startd.empty() || startd == "Down") return false;
        }
        return true;
    }

    // The cluster's processes of a program (argv[0]) whose command line holds the text.
    std::vector<pid_t> processes(const std::string &program, const std::string &text = "") {
        std::vector<pid_t> out;
        if (DIR *d = opendir("/proc")) {
            while (dirent *e = readdir(d)) {
                pid_t p = atoi(e->d_name);
                if (p <= 0) continue;
                std::string cmd = slurp("/proc/" + std::to_string(p) + "/cmdline");
                for (char &ch : cmd)
                    if (ch == '\0') ch = ' ';
                std::string argv0 = cmd.substr(0, cmd.find(' '));
                argv0 = argv0.substr(argv0.rfind('/') + 1);
                if (argv0 == program && cmd.find(dir_) != std::string::npos &&
                    cmd.find(text) != std::string::npos)
                    out.push_back(p);
            }
            closedir(d);
        }
        return out;
    }

    // Polls cond until it holds or the bound runs out; then prints what the cluster shows. The
    // bound is stretched by ZV_TEST_TIME_SCALE, for loaded machines.
    bool waitFor(const std::string &what, const std::function<bool()> &cond, int seconds = 60) {
        seconds = zvtest::scaled_seconds(seconds);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            reap();
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        reap();
        if (cond()) return true;
        ADD_FAILURE() << "waited " << seconds << " s in vain for: " << what << "\n"
                      << (what.find("known") != std::string::npos ? command(0, {"zvstatus"}) : std::string())
                      << listing();
        return false;
    }

    // The processes, the mail and each machine's log tails.
    std::string listing() {
        std::string out = "processes of the cluster:\n";
        std::string ps = runProgram({"/bin/ps", "-eo", "pid,ppid,pgid,sid,user,args"}, {});
        std::stringstream lines(ps);
        std::string l;
        std::getline(lines, l);
        out += l + "\n";
        while (std::getline(lines, l))
            if (l.find(dir_) != std::string::npos || descendant(atoi(l.c_str()))) out += l + "\n";
        out += "mail: " + std::to_string(mails().size()) + " message(s)\n";
        for (auto &m : machines_) {
            out += "---- " + m.name + " master output:\n" + tail(slurp(m.output()), 20);
            std::error_code ec;
            for (auto &e : fs::directory_iterator(m.log(), ec))
                out += "---- " + e.path().string() + ":\n" + tail(slurp(e.path()), 25);
        }
        return out;
    }

    std::vector<std::string> mails() {
        std::vector<std::string> out;
        std::error_code ec;
        std::vector<fs::path> files;
        for (auto &e : fs::directory_iterator(mailDir(), ec))
            if (e.path().extension() != ".tmp") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (auto &f : files) out.push_back(slurp(f));
        return out;
    }
    int mailsWith(const std::string &text) {
        int k = 0;
        for (auto &m : mails()) k += m.find(text) != std::string::npos;
        return k;
    }

    // The exit code of the master of machine i once it has ended (200 + signal), -1 while it runs.
    int masterExit(size_t i) {
        reap();
        std::lock_guard<std::mutex> g(endedLock());
        auto it = ended_.find(machines_[i].master);
        if (it == ended_.end()) return -1;
        return exitCode(it->second);
    }
    bool masterEnded(size_t i) { return masterExit(i) >= 0; }

    // SIGTERM to every master; true when each ended with 0 and left no daemon behind.
    // The bound outlasts one stream time-out (120 s): a daemon's last notice to a peer that is
    // stopping at the same moment may wait that long for its answer.
    bool stopAll(int seconds = 150) {
        for (auto &m : machines_)
            if (m.master > 0 && masterExit(&m - machines_.data()) < 0) kill(m.master, SIGTERM);
        bool ok = waitFor(
            "every master's end",
            [&] {
                for (size_t i = 0; i < machines_.size(); i++)
                    if (machines_[i].master > 0 && !masterEnded(i)) return false;
                return true;
            },
            seconds);
        for (size_t i = 0; i < machines_.size() && ok; i++) {
            if (machines_[i].master > 0 && masterExit(i) != 0) {
                ADD_FAILURE() << machines_[i].name << "'s master ended with " << masterExit(i);
                ok = false;
            }
        }
        return ok;
    }
    // SIGTERM to every master still running, without waiting.
    void termMasters() {
        for (auto &m : machines_)
            if (m.master > 0 && masterExit(&m - machines_.data()) < 0) kill(m.master, SIGTERM);
    }
    // Forgets the ended masters, so that the cluster can be started again.
    void forgetMasters() {
        for (auto &m : machines_) m.master = -1;
    }

    // Processes of the cluster still alive: the children of this process (the subreaper), but the
    // credential daemons', the test's own helpers (copies of this program before their exec: a
    // credential daemon's watcher, a command being started) and what runs under another cluster's
    // configuration of this program (that cluster's teardown looks for it).
    std::vector<pid_t> leftovers() {
        reap();
        std::vector<pid_t> out;
        for (pid_t p : children())
            if (!keep_.count(p) && !ownHelper(p) && !ofAnotherCluster(p)) out.push_back(p);
        return out;
    }

    // Lines of the logs and of the masters' output that tell of a fault: sanitizer reports, a
    // broken invariant, a daemon dead of a signal the test did not send.
    std::vector<std::string> faults() {
        std::vector<std::string> out;
        auto scan = [&](const std::string &file) {
            std::ifstream f(file);
            std::string l;
            while (std::getline(f, l)) {
                bool bad = false;
                for (const char *p :
                     {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer",
                      "runtime error:", "terminate called", "Assertion `", "aborting", "exec of "})
                    bad = bad || l.find(p) != std::string::npos;
                size_t d = l.find("\" died due to signal ");
                if (d != std::string::npos) {
                    int sig = atoi(l.c_str() + d + 21);
                    bad = bad || !allowedSignals_.count(sig);
                }
                if (l.find("\" exited with status ") != std::string::npos) {
                    bool allowed = false;
                    for (const std::string &d : allowedExits_)
                        allowed = allowed || l.find("\"" + d + "\" on ") != std::string::npos;
                    bad = bad || !allowed;
                }
                if (lockOrder_ && l.find("LOCK ORDER:") != std::string::npos) bad = true;
                if (bad) out.push_back(file + ": " + l);
            }
        };
        for (auto &m : machines_) {
            scan(m.output());
            std::error_code ec;
            for (auto &e : fs::directory_iterator(m.log(), ec)) scan(e.path());
        }
        return out;
    }
    // A daemon the test kills with sig dies of it without that being a fault.
    void allowSignal(int sig) { allowedSignals_.insert(sig); }
    // A daemon the test makes end (by taking away what it needs) may exit with a status.
    void allowExit(const std::string &daemon) { allowedExits_.insert(daemon); }

    // A user of its own for this cluster, made with useradd and marked; removed at the end. The
    // name is new in the test process (a count over all its clusters), so that no case depends on
    // an earlier one's user being gone.
    ClusterUser user(const std::string &prefix) {
        ClusterUser u;
        static int made = 0;
        std::string name =
            zvtest::test_user_name(prefix) + std::to_string(getpid() % 100000) + "u" + std::to_string(made++);
        std::string mark = zvtest::test_user_comment();
        int code = -1;
        runProgram(
            {"/usr/sbin/useradd", "-M", "-s", "/bin/sh", "-d", dir_ + "/home/" + name, "-c", mark, name}, {},
            &code);
        if (code != 0) return u;
        users_.push_back(name);
        fs::create_directories(dir_ + "/home/" + name);
        if (struct passwd *pw = getpwnam(name.c_str())) {
            u.name = name;
            u.uid = pw->pw_uid;
            u.gid = pw->pw_gid;
            int n = 64;
            u.groups.resize(n);
            if (getgrouplist(name.c_str(), u.gid, u.groups.data(), &n) < 0) n = 0;
            u.groups.resize(n);
            chown((dir_ + "/home/" + name).c_str(), u.uid, u.gid);
        }
        return u;
    }

    // Starts a program as user u on machine i (its name and the cluster's configuration in the
    // environment) without waiting for it: its pid and the read end of its output ({-1, -1} when
    // it cannot start). Its pipe is close-on-exec, as runProgram's.
    std::pair<pid_t, int> startAs(const ClusterUser &u, size_t i, const std::vector<std::string> &argv) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return {-1, -1};
        std::vector<std::string> e = env(machines_[i]);
        e.push_back("HOME=" + dir_ + "/home/" + u.name);
        std::vector<std::string> a = argv;
        int ns = nsFd(i);
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(p[1], 1);
            dup2(p[1], 2);
            close(p[0]);
            close(p[1]);
            if (ns >= 0 && setns(ns, CLONE_NEWNET) != 0) _exit(126);
            if (setgroups(u.groups.size(), u.groups.data()) != 0 || setgid(u.gid) != 0 || setuid(u.uid) != 0)
                _exit(126);
            if (chdir((dir_ + "/home/" + u.name).c_str()) != 0) _exit(126);
            std::vector<char *> av, ev;
            for (auto &s : a) av.push_back(s.data());
            av.push_back(nullptr);
            for (auto &s : e) ev.push_back(s.data());
            ev.push_back(nullptr);
            execve(av[0], av.data(), ev.data());
            _exit(127);
        }
        close(p[1]);
        if (ns >= 0) close(ns);
        if (pid < 0) {
            close(p[0]);
            return {-1, -1};
        }
        return {pid, p[0]};
    }
    // Runs a program as user u on machine i; its output, and its exit code in *code.
    std::string runAs(const ClusterUser &u, size_t i, const std::vector<std::string> &argv,
                      int *code = nullptr) {
        auto [pid, fd] = startAs(u, i, argv);
        if (pid < 0) return "";
        std::string out = drain(fd);
        int status = 0;
        childEnded(pid, &status);
        if (code) *code = exitCode(status);
        return out;
    }
    // A command of the cluster (by its name in the build's bin directory) run as user u on machine i.
    std::string commandAs(const ClusterUser &u, size_t i, const std::vector<std::string> &args,
                          int *code = nullptr) {
        std::vector<std::string> argv = args;
        argv[0] = binDir() + "/" + argv[0];
        return runAs(u, i, argv, code);
    }
    // The state column zvq, run as user u on machine 0, shows for the step; "" when it is not listed.
    std::string stepState(const ClusterUser &u, const std::string &step) {
        return stateInListing(commandAs(u, 0, {"zvq"}), step);
    }
    // A state's long name, whether zvstatus's listing shows it whole or shortened.
    static std::string longState(const std::string &s) {
        static const std::map<std::string, std::string> shortened = {
            {"Drned", "Drained"}, {"Drning", "Draining"}, {"Suspnd", "Suspend"}, {"Run", "Running"}};
        auto it = shortened.find(s);
        return it == shortened.end() ? s : it->second;
    }
    // REMOTE_START set to a stand-in of the remote start program that runs the command as the machine
    // it names: its arguments logged in rstart.log, the command's output in rstart.out.
    void remoteStartStandIn() {
        std::string script = dir() + "/rstart";
        std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> " << dir() << "/rstart.log\n"
                              << "ZELVA_HOSTNAME=$1\nexport ZELVA_HOSTNAME\nshift\nexec \"$@\" >> " << dir()
                              << "/rstart.out 2>&1\n";
        chmod(script.c_str(), 0755);
        set("REMOTE_START = " + script);
    }
    // A user's name as the listings' Owner column shows it: its first ten characters.
    static std::string shownOwner(const std::string &name) { return name.substr(0, 10); }
    // The state column of a step in zvq's standard listing; "" when it is not listed.
    static std::string stateInListing(const std::string &listing, const std::string &step) {
        std::string out = "\n" + listing;
        size_t at = out.find("\n" + step + " ");
        if (at == std::string::npos) return "";
        std::stringstream line(out.substr(at + 1, out.find('\n', at + 1) - at - 1));
        std::string id, owner, date, time, st;
        line >> id >> owner >> date >> time >> st;
        return st;
    }
    std::string log(size_t i, const std::string &file) { return slurp(machines_[i].log() + "/" + file); }
    bool logHas(size_t i, const std::string &file, const std::string &text, int seconds = 30) {
        return waitFor(
            text + " in " + machines_[i].name + "'s " + file,
            [&] { return log(i, file).find(text) != std::string::npos; }, seconds);
    }

    std::string home(const ClusterUser &u) const { return dir_ + "/home/" + u.name; }
    // A file of the user's in the user's home (a job command file is executable: it is the job).
    std::string writeFile(const ClusterUser &u, const std::string &name, const std::string &text) {
        std::string path = home(u) + "/" + name;
        std::ofstream(path) << text;
        chown(path.c_str(), u.uid, u.gid);
        chmod(path.c_str(), 0755);
        return path;
    }
    // zvsubmit of a job command file of the user's home, as the user on machine i; the job's id
    // ("zm1.3"), or "" when it was not submitted (the command's output then in *out).
    std::string submit(const ClusterUser &u, size_t i, const std::string &file, std::string *out = nullptr) {
        int code = -1;
        std::string text = runAs(u, i, {binDir() + "/zvsubmit", file}, &code);
        if (out) *out = text;
        size_t at = text.find("The job \"");
        if (code != 0 || at == std::string::npos) return "";
        at += 9;
        return text.substr(at, text.find('"', at) - at);
    }
    // The records of machine i's job history file.
    int historyRecords(size_t i) { return std::max(0, recordsIn(machines_[i].spool() + "/history")); }
    // The records of a history file; -1 when it cannot be read.
    static int recordsIn(const std::string &file) {
        HistoryReader r(file.c_str());
        if (!r.valid()) return -1;
        std::string rec;
        int n = 0;
        while (r.next(rec) == 1) n++;
        return n;
    }

    // Stops what still runs, checks the logs, removes users and files.
    void teardown() {
        if (torn_) return;
        torn_ = true;
        for (auto &m : machines_)
            if (m.master > 0 && masterExit(&m - machines_.data()) < 0) kill(m.master, SIGTERM);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(zvtest::scaled_seconds(30));
        // Done once every master has ended and two scans in a row find nothing: a daemon's child
        // comes to this process only as the daemon ends, which a single scan can fall before.
        auto mastersEnded = [&] {
            for (size_t i = 0; i < machines_.size(); i++)
                if (machines_[i].master > 0 && !masterEnded(i)) return false;
            return true;
        };
        for (int quiet = 0; quiet < 2 && std::chrono::steady_clock::now() < end;) {
            quiet = mastersEnded() && leftovers().empty() ? quiet + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::vector<pid_t> left = leftovers();
        if (!left.empty() && !dir_.empty()) {
            std::string which;
            for (pid_t p : left) which += describe(p);
            ADD_FAILURE() << left.size() << " process(es) of the cluster outlived its masters:\n"
                          << which << listing();
        }
        for (int round = 0; round < 100 && !left.empty(); round++) {
            for (pid_t p : left) kill(p, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            left = leftovers();
        }
        std::vector<std::string> bad = faults();
        if (!bad.empty()) {
            std::string all;
            for (auto &b : bad) all += b + "\n";
            ADD_FAILURE() << "fault lines in the cluster's logs:\n" << all;
        }
        for (auto &u : users_) {
            int code = -1;
            std::string out = runProgram({"/usr/sbin/userdel", u}, {}, &code);
            if (code != 0) ADD_FAILURE() << "the cluster's user " << u << " was not removed: " << out;
        }
        removeNetwork();
        munged_.stop();
        removeDir();
        liveDirs().erase(dir_);
        // Another cluster of the program still collects its orphans.
        if (liveDirs().empty()) prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // Removes the cluster's directory. A test that mounted a file system below it calls this again
    // once it has unmounted it: the teardown's removal stops at the mount point.
    void removeDir() {
        std::error_code ec;
        if (!dir_.empty() && !getenv("ZV_KEEP_CLUSTER")) fs::remove_all(dir_, ec);
    }

    // Collects every ended child; the statuses are kept (the masters', and those of commands that
    // their callers wait for: childEnded finds them).
    void reap() {
        std::lock_guard<std::mutex> g(endedLock());
        int status;
        pid_t p;
        while ((p = waitpid(-1, &status, WNOHANG)) > 0) ended_[p] = status;
    }

    static pid_t parentOf(pid_t pid) {
        std::stringstream ss(zvtest::stat_fields("/proc/" + std::to_string(pid) + "/stat"));
        char state = 0;
        pid_t ppid = -1;
        ss >> state >> ppid;
        return state == 'Z' ? -1 : ppid;
    }

    // The namespace layout, chosen before machines(): each machine in a network namespace of its
    // own, joined by a veth pair to a bridge of the cluster in the test's namespace, on addresses
    // of a block of the cluster's own. The machines keep the daemons' default ports.
    void useNamespaces() {
        namespaces_ = true;
        block_ = zvtest::block_of_range("198.18-19", serial_ % 2);
    }
    // Why this machine cannot have the namespace layout; empty when it can.
    static std::string missingNamespaces() {
        if (geteuid() != 0) return "network namespaces and bridges are made as root; run the test as root";
        if (ipProgram().empty()) return "the ip program is not installed (package iproute2)";
        std::string ns = "zvc" + std::to_string(getpid()) + "-probe", br = "zvb" + hex(getpid()) + "-p";
        int code = -1, bcode = -1;
        std::string out = runProgram({ipProgram(), "netns", "add", ns}, {}, &code);
        if (code == 0) runProgram({ipProgram(), "netns", "del", ns}, {});
        std::string bout = runProgram({ipProgram(), "link", "add", br, "type", "bridge"}, {}, &bcode);
        if (bcode == 0) runProgram({ipProgram(), "link", "del", br}, {});
        if (code != 0) return "cannot make a network namespace: " + out;
        if (bcode != 0) return "cannot make a bridge: " + bout;
        return "";
    }
    // Cuts machine i off the bridge (its link down) and heals it again; true when ip did so.
    bool cut(size_t i) { return setLink(i, "down"); }
    bool heal(size_t i) { return setLink(i, "up"); }

private:
    static std::string hex(long v) {
        char b[24];
        snprintf(b, sizeof b, "%lx", v);
        return b;
    }
    static std::string ipProgram() {
        for (const char *p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
            if (access(p, X_OK) == 0) return p;
        return "";
    }
    // Names of the cluster's namespaces and links start with a kind, this process's id and the
    // cluster's serial (a link name holds at most 15 characters, hence hexadecimal).
    std::string netPrefix(const char *kind) const {
        return std::string(kind) + (kind[2] == 'c' ? std::to_string(getpid()) : hex(getpid())) + "-" +
               hex(serial_ % 16);
    }
    std::string bridge() const { return netPrefix("zvb"); }
    // An open handle of machine i's namespace, -1 in the loopback layout.
    int nsFd(size_t i) const {
        const Machine &m = machines_[i];
        return m.netns.empty() ? -1 : open(("/run/netns/" + m.netns).c_str(), O_RDONLY | O_CLOEXEC);
    }
    bool ip(const std::vector<std::string> &args, std::string *why) {
        std::vector<std::string> argv = {ipProgram()};
        argv.insert(argv.end(), args.begin(), args.end());
        int code = -1;
        std::string out = runProgram(argv, {}, &code);
        if (code == 0) return true;
        std::string line;
        for (auto &a : argv) line += a + " ";
        if (why) *why = line + "failed: " + out;
        return false;
    }
    bool setLink(size_t i, const char *state) {
        std::string why;
        bool ok = ip({"link", "set", machines_[i].link, state}, &why);
        if (!ok) ADD_FAILURE() << why;
        return ok;
    }
    // Namespaces and links left by a run that ended before its teardown.
    static void removeStaleNetworks() {
        std::error_code ec;
        for (auto &e : fs::directory_iterator("/run/netns", ec)) {
            std::string n = e.path().filename();
            if (n.rfind("zvc", 0) != 0) continue;
            pid_t owner = atoi(n.c_str() + 3);
            if (owner > 1 && kill(owner, 0) != 0) runProgram({ipProgram(), "netns", "del", n}, {});
        }
        for (auto &e : fs::directory_iterator("/sys/class/net", ec)) {
            std::string n = e.path().filename();
            if (n.rfind("zvb", 0) != 0 && n.rfind("zvv", 0) != 0) continue;
            pid_t owner = static_cast<pid_t>(strtol(n.c_str() + 3, nullptr, 16));
            if (owner > 1 && kill(owner, 0) != 0) runProgram({ipProgram(), "link", "del", n}, {});
        }
    }
    bool buildNetwork(std::string *why) {
        removeStaleNetworks();
        networkBuilt_ = true;
        if (!ip({"link", "add", bridge(), "type", "bridge"}, why) ||
            !ip({"link", "set", bridge(), "up"}, why))
            return false;
        for (auto &m : machines_) {
            if (!ip({"netns", "add", m.netns}, why) ||
                !ip({"link", "add", m.link, "type", "veth", "peer", "name", "eth0", "netns", m.netns}, why) ||
                !ip({"link", "set", m.link, "master", bridge(), "up"}, why) ||
                !ip({"-n", m.netns, "addr", "add", m.addr + "/24", "dev", "eth0"}, why) ||
                !ip({"-n", m.netns, "link", "set", "eth0", "up"}, why) ||
                !ip({"-n", m.netns, "link", "set", "lo", "up"}, why))
                return false;
        }
        // Every machine has its own namespace: the daemons keep their default ports.
        ports_ = {{"SCHEDD_STREAM_PORT", 9605},     {"SCHEDD_STATUS_PORT", 9606},
                  {"STARTD_STREAM_PORT", 9611},     {"COLLECTOR_STREAM_PORT", 9612},
                  {"NEGOTIATOR_STREAM_PORT", 9614}, {"STARTD_DGRAM_PORT", 9615},
                  {"MASTER_STREAM_PORT", 9616},     {"MASTER_DGRAM_PORT", 9617}};
        return true;
    }
    void removeNetwork() {
        if (!networkBuilt_) return;
        for (auto &m : machines_) runProgram({ipProgram(), "netns", "del", m.netns}, {});
        runProgram({ipProgram(), "link", "del", bridge()}, {});
    }

    static std::string procFile(pid_t p, const char *what) {
        std::ifstream f("/proc/" + std::to_string(p) + "/" + what, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static std::string exeOf(pid_t p) {
        std::error_code ec;
        fs::path e = fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec);
        return ec ? std::string() : e.string();
    }
    // A copy of this test program: forked by the test and not (yet) another program.
    static bool ownHelper(pid_t p) {
        static const std::string self = exeOf(getpid());
        return !self.empty() && exeOf(p) == self;
    }
    // The directory of the cluster whose configuration p runs under; empty when none is named.
    static std::string clusterDirOf(pid_t p) {
        std::string env = procFile(p, "environ"), key = "ZELVA_CONFIG=";
        for (size_t at = 0; at < env.size();) {
            size_t end = env.find('\0', at);
            if (end == std::string::npos) end = env.size();
            if (env.compare(at, key.size(), key) == 0) {
                std::string cfg = env.substr(at + key.size(), end - at - key.size());
                return fs::path(cfg).parent_path().string();
            }
            at = end + 1;
        }
        return "";
    }
    bool ofAnotherCluster(pid_t p) const {
        std::string d = clusterDirOf(p);
        return !d.empty() && d != dir_ && liveDirs().count(d) != 0;
    }
    static std::string describe(pid_t p) {
        std::string cmd = procFile(p, "cmdline");
        for (char &c : cmd)
            if (c == '\0') c = ' ';
        return "  pid " + std::to_string(p) + " exe " + exeOf(p) + " under " + clusterDirOf(p) + ": " + cmd +
               "\n";
    }
    // The directories of the clusters of this program that are prepared and not yet torn down.
    static std::set<std::string> &liveDirs() {
        static std::set<std::string> d;
        return d;
    }

    static bool descendant(pid_t p) {
        for (int depth = 0; p > 1 && depth < 64; depth++) {
            p = parentOf(p);
            if (p == getpid()) return true;
        }
        return false;
    }
    static std::vector<std::pair<std::string, std::string>> daemonLogs() {
        return {{"MASTER", "MasterLog"}, {"NEGOTIATOR", "NegotiatorLog"}, {"SCHEDD", "SchedLog"},
                {"STARTD", "StartLog"},  {"STARTER", "StarterLog"},       {"KBDD", "KbdLog"}};
    }
    std::set<pid_t> children() {
        std::set<pid_t> out;
        pid_t me = getpid();
        if (DIR *d = opendir("/proc")) {
            while (dirent *e = readdir(d)) {
                pid_t p = atoi(e->d_name);
                if (p > 0 && parentOf(p) == me) out.insert(p);
            }
            closedir(d);
        }
        return out;
    }
    // Ports free on every machine's address, TCP and UDP.
    bool choosePorts() {
        const char *keys[] = {"MASTER_STREAM_PORT",    "MASTER_DGRAM_PORT",  "NEGOTIATOR_STREAM_PORT",
                              "COLLECTOR_STREAM_PORT", "SCHEDD_STREAM_PORT", "SCHEDD_STATUS_PORT",
                              "STARTD_STREAM_PORT",    "STARTD_DGRAM_PORT"};
        std::vector<std::string> addresses;
        for (auto &m : machines_) addresses.push_back(m.addr);
        bool ok = true;
        for (const char *k : keys) {
            ports_[k] = zvtest::free_port(addresses);
            ok = ok && ports_[k] > 0;
        }
        return ok;
    }

    std::string block_, dir_, extra_, prefix_, hosts_extra_, stanzas_;
    std::vector<Machine> machines_;
    std::map<std::string, int> ports_;
    zvtest::TestMunged munged_;
    // Shared by the clusters of one test program: the credential daemons of each are no leftovers
    // of another, and whichever reaps a master keeps its status for the cluster that owns it.
    static std::set<pid_t> &sharedKeep() {
        static std::set<pid_t> k;
        return k;
    }
    std::set<pid_t> &keep_ = sharedKeep();
    std::map<pid_t, int> &ended_ = endedChildren();
    std::set<int> allowedSignals_;
    std::set<std::string> allowedExits_;
    std::vector<std::string> users_;
    bool torn_ = false;
    bool lockOrder_ = false;
    std::string negotiator_debug_ = "D_FULLDEBUG D_NEGOTIATE";
    int serial_ = 0;
    bool namespaces_ = false, networkBuilt_ = false;
};

}  // namespace zvcluster

#endif
