// The node manager (tkd -m): started by the node's starter for the launcher's connection, which
// is its standard input, output and error. It runs the tasks the launcher orders, relays their
// output and ends, and tells its starter their process ids.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TaskWire.h"
#include "Tkd.h"
#include "api/ClientExchange.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"

namespace tkd {

namespace {

int g_child_pipe[2] = {-1, -1};

void onChild(int) {
    int e = errno;
    char c = 1;
    (void)!write(g_child_pipe[1], &c, 1);
    errno = e;
}

// The starter signals the manager's process group, which its tasks share: a soft limit reaches
// them already, the manager must only not end by it. The handler is not inherited over exec.
void onSoftLimit(int) {}

struct Task {
    int id = 0;
    pid_t pid = -1;
    int out = -1, err = -1;
    std::string out_line, err_line;
    bool exited = false;
    int status = 0;
    bool reported = false;
};

// The starter's answer to the ids: 1 taken, else what went wrong.
int tellStarter(const std::vector<int> &pids) {
    const char *dir = getenv("ZELVA_COMM_DIR");
    const char *step = getenv("ZELVA_STEP_ID");
    if (!dir || !step) return -10;
    ClientExchange x(122, ZV_KIND_STARTER);
    int rc = x.connectUnix(std::string(dir) + "/." + step + "_child_sun");
    if (!rc)
        rc = x.sendRequest([&](ZvStream &s) {
            int n = static_cast<int>(pids.size());
            if (!s.route(n)) return false;
            for (int p : pids) {
                int v = p;
                if (!s.route(v)) return false;
            }
            return true;
        });
    int answer = -11;
    if (!rc) rc = x.beginAnswer();
    if (!rc) rc = x.endAnswer(x.stream()->route(answer));
    return rc ? rc : answer;
}

}  // namespace

int runManager() {
    // The connection moves off the standard descriptors: nothing a library prints may reach it.
    int sock = fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (sock < 0) return 1;
    int nul = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; fd++) dup2(nul, fd);
    if (nul > 2) close(nul);
    if (pipe2(g_child_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = onChild;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
    struct sigaction xs {};
    xs.sa_handler = onSoftLimit;
    xs.sa_flags = SA_RESTART;
    sigaction(SIGXCPU, &xs, nullptr);
    signal(SIGPIPE, SIG_IGN);

    MessageReader in;
    std::vector<Task> tasks;
    std::map<int, std::vector<std::string>> orders;
    std::map<int, int> totals;
    bool go = false, launcher_gone = false;

    auto flush = [&](Task &t, bool is_err, bool all) {
        std::string &line = is_err ? t.err_line : t.out_line;
        size_t cut = all ? line.size() : line.rfind('\n');
        if (cut == std::string::npos || cut == 0) return;
        if (!all) cut += 1;
        sendMessage(sock, is_err ? ERR : OUT, std::to_string(t.id) + " " + line.substr(0, cut));
        line.erase(0, cut);
    };
    auto start = [&](int id, const std::vector<std::string> &argv, int total) {
        Task t;
        t.id = id;
        int o[2], e[2];
        if (pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0) return false;
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        std::string tid = std::to_string(id), ntasks = std::to_string(total);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(o[1], 1);
            dup2(e[1], 2);
            signal(SIGPIPE, SIG_DFL);
            signal(SIGCHLD, SIG_DFL);
            setenv("ZELVA_TASK_ID", tid.c_str(), 1);
            setenv("ZELVA_NTASKS", ntasks.c_str(), 1);
            execvp(args[0], args.data());
            int err = errno;
            dprintf(2, "tkd: cannot run %s: %s\n", args[0], strerror(err));
            _exit(127);
        }
        close(o[1]);
        close(e[1]);
        if (pid < 0) {
            close(o[0]);
            close(e[0]);
            return false;
        }
        t.pid = pid;
        t.out = o[0];
        t.err = e[0];
        tasks.push_back(t);
        sendMessage(sock, STARTED, tid + " " + std::to_string(pid));
        return true;
    };
    auto signalAll = [&](int sig) {
        for (Task &t : tasks)
            if (!t.exited && t.pid > 0) kill(t.pid, sig);
    };

    for (;;) {
        // Ends once every ordered task has ended and said all it had to say.
        bool done = go || launcher_gone;
        for (Task &t : tasks) {
            if (t.exited && t.out < 0 && t.err < 0 && !t.reported) {
                flush(t, false, true);
                flush(t, true, true);
                sendMessage(sock, EXITED, std::to_string(t.id) + " " + std::to_string(t.status));
                t.reported = true;
            }
            done = done && t.reported;
        }
        if (done && (go || launcher_gone)) break;

        std::vector<struct pollfd> fds;
        fds.push_back({g_child_pipe[0], POLLIN, 0});
        if (!launcher_gone) fds.push_back({sock, POLLIN, 0});
        for (Task &t : tasks) {
            if (t.out >= 0) fds.push_back({t.out, POLLIN, 0});
            if (t.err >= 0) fds.push_back({t.err, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char c[256];
        while (read(g_child_pipe[0], c, sizeof c) > 0) {
        }
        for (;;) {
            int status = 0;
            pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid <= 0) break;
            for (Task &t : tasks)
                if (t.pid == pid) {
                    t.exited = true;
                    t.status = status;
                }
        }
        for (const struct pollfd &p : fds) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR)) || p.fd == g_child_pipe[0]) continue;
            if (p.fd == sock) {
                char buf[4096];
                ssize_t n = read(sock, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // Without its launcher the step is over: its tasks end too.
                    launcher_gone = true;
                    signalAll(SIGTERM);
                    continue;
                }
                in.take(buf, static_cast<size_t>(n));
                char type;
                std::string payload;
                while (in.next(type, payload)) {
                    if (type == RUN) {
                        int id = 0, total = 0;
                        std::vector<std::string> argv;
                        if (parseRun(payload, id, total, argv)) {
                            orders[id] = argv;
                            totals[id] = total;
                        }
                    } else if (type == GO) {
                        for (auto &o : orders)
                            if (!start(o.first, o.second, totals[o.first]))
                                sendMessage(sock, EXITED,
                                            std::to_string(o.first) + " " + std::to_string(127 << 8));
                        orders.clear();
                        go = true;
                    } else if (type == PIDS) {
                        std::vector<int> pids;
                        const char *q = payload.c_str();
                        char *end = nullptr;
                        for (long v = strtol(q, &end, 10); end != q; v = strtol(q, &end, 10)) {
                            pids.push_back(static_cast<int>(v));
                            q = end;
                        }
                        sendMessage(sock, REPORTED, std::to_string(tellStarter(pids)));
                    } else if (type == KILL) {
                        signalAll(atoi(payload.c_str()));
                    }
                }
                if (in.bad()) {
                    launcher_gone = true;
                    signalAll(SIGTERM);
                }
                continue;
            }
            for (Task &t : tasks) {
                bool is_err = p.fd == t.err;
                if (p.fd != t.out && !is_err) continue;
                char buf[4096];
                ssize_t n = read(p.fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) break;
                int &fd = is_err ? t.err : t.out;
                if (n <= 0) {
                    close(fd);
                    fd = -1;
                    break;
                }
                (is_err ? t.err_line : t.out_line).append(buf, static_cast<size_t>(n));
                flush(t, is_err, (is_err ? t.err_line : t.out_line).size() > 4096);
                break;
            }
        }
    }
    close(sock);
    return launcher_gone ? 1 : 0;
}

}  // namespace tkd
