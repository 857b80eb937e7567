// The launcher: runs as the step's master task on the first machine. It asks each node's
// execute-node daemon, as the step's owner, for a manager (130) or for one task (76 with -t),
// orders the tasks, relays what they print, and ends with the last of them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TaskWire.h"
#include "Tkd.h"
#include "api/ClientExchange.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/ApiProcess.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"

namespace tkd {

std::vector<std::string> splitHosts(const std::string &list) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && (list[i] == ' ' || list[i] == '\t')) i++;
        size_t j = i;
        while (j < list.size() && list[j] != ' ' && list[j] != '\t') j++;
        if (j > i) out.push_back(list.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string shellQuote(const std::string &word) {
    std::string q = "'";
    for (char c : word) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

namespace {

int g_signal_pipe[2] = {-1, -1};

void onSignal(int sig) {
    int e = errno;
    char c = static_cast<char>(sig);
    (void)!write(g_signal_pipe[1], &c, 1);
    errno = e;
}

void say(const char *fmt, const std::string &a = std::string(), const std::string &b = std::string()) {
    fprintf(stderr, "tkd: ");
    fprintf(stderr, fmt, a.c_str(), b.c_str());
    fputc('\n', stderr);
    fflush(stderr);
}

struct Manager {
    std::string host;
    int fd = -1;
    std::vector<int> tasks;
    MessageReader in;
};

// Asks host's execute-node daemon for a manager (request 130) or for task id's one (76). The
// connection, once the starter has started the manager on it, or -1 (said why).
int openManager(const std::string &host, int port, const std::string &step, int request, int id,
                const std::string &command) {
    ClientExchange x(request, ZV_KIND_STARTD);
    int rc = x.connect(host, port);
    if (!rc)
        rc = x.sendRequest([&](ZvStream &s) {
            string sid(step.c_str());
            return s.route(sid);
        });
    int first = -99;
    if (!rc) rc = x.beginAnswer();
    if (!rc) rc = x.endAnswer(x.stream()->route(first));
    if (rc) {
        say("cannot reach the execute-node daemon of %s: %s", host, x.errorText());
        return -1;
    }
    // 130: the starter's 0; 76: the daemon's 1. -8: the step or the sender was refused.
    if (first != (request == 130 ? 0 : 1)) {
        say("the execute-node daemon of %s refused the step's task request (%s)", host,
            std::to_string(first));
        return -1;
    }
    ZvStream *s = x.stream();
    s->encode();
    int tid = id;
    string cmd(command.c_str());
    bool sent = (request == 130 || s->route(tid)) && s->route(cmd) && s->endofrecord(true);
    int answer = -99;
    rc = sent ? x.beginAnswer() : ClientExchange::EX_SEND;
    if (!rc) rc = x.endAnswer(x.stream()->route(answer));
    if (rc || answer != 0) {
        say("the starter on %s did not start the task manager (%s)", host,
            rc ? x.errorText() : std::to_string(answer));
        return -1;
    }
    return x.detach();
}

int exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

int runLauncher(bool per_task, const std::vector<std::string> &argv) {
    const char *list = getenv("ZELVA_PROCESSOR_LIST");
    const char *step = getenv("ZELVA_STEP_ID");
    if (!step || !*step) {
        say("ZELVA_STEP_ID is not set: tkd runs as the master task of a parallel step");
        return 1;
    }
    if (!list) {
        // The starter leaves the list out above 128 task instances.
        say("ZELVA_PROCESSOR_LIST is not set: the step has more than 128 task instances, which tkd does not "
            "run");
        return 1;
    }
    std::vector<std::string> hosts = splitHosts(list);
    if (hosts.empty()) {
        say("ZELVA_PROCESSOR_LIST names no machine: the step has no task to run");
        return 1;
    }
    const char *port_text = getenv("ZELVA_STARTD_PORT");
    int port = port_text && atoi(port_text) > 0 ? atoi(port_text) : 9611;
    std::unique_ptr<ApiProcess> process(ApiProcess::create(1));
    if (!process || !process->configured()) {
        say("the configuration cannot be read");
        return 1;
    }
    // The managers run the installed tkd beside the node's starter (the launcher itself may run
    // from a staged copy of the step's own directory).
    ZvMachineConfig *mc = ZvConfig::localMachine();
    std::string starter = mc && !mc->starter.empty() ? mc->starter.c_str() : "";
    size_t slash = starter.rfind('/');
    std::string installed = slash == std::string::npos ? std::string() : starter.substr(0, slash + 1) + "tkd";
    if (installed.empty() || access(installed.c_str(), X_OK) != 0) {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            say("cannot find the installed tkd");
            return 1;
        }
        self[n] = '\0';
        installed = self;
    }
    std::string command = shellQuote(installed) + " -m";

    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESTART;
    // A soft limit's SIGXCPU is the tasks' to trap: the launcher passes it on and runs on.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGXCPU}) sigaction(sig, &sa, nullptr);

    const int total = static_cast<int>(hosts.size());
    std::vector<Manager> managers;
    bool failed = false;
    if (per_task) {
        for (int id = 0; id < total && !failed; id++) {
            Manager m;
            m.host = hosts[id];
            m.tasks.push_back(id);
            m.fd = openManager(m.host, port, step, 76, id, command);
            failed = m.fd < 0;
            if (!failed) managers.push_back(std::move(m));
        }
    } else {
        std::vector<std::string> order;
        std::map<std::string, std::vector<int>> by_host;
        for (int id = 0; id < total; id++) {
            if (!by_host.count(hosts[id])) order.push_back(hosts[id]);
            by_host[hosts[id]].push_back(id);
        }
        for (const std::string &h : order) {
            if (failed) break;
            Manager m;
            m.host = h;
            m.tasks = by_host[h];
            m.fd = openManager(h, port, step, 130, -1, command);
            failed = m.fd < 0;
            if (!failed) managers.push_back(std::move(m));
        }
    }
    for (Manager &m : managers) {
        if (!failed)
            for (int id : m.tasks) sendMessage(m.fd, RUN, runPayload(id, total, argv));
        sendMessage(m.fd, failed ? KILL : GO, failed ? std::string("15") : std::string());
        // A manager with nothing ordered ends as soon as its connection does.
        if (failed) {
            close(m.fd);
            m.fd = -1;
        }
    }
    if (failed) return 1;

    std::map<int, pid_t> pids;
    std::map<int, int> ended;
    int first_failure = 0;
    bool told = false;
    while (static_cast<int>(ended.size()) < total) {
        std::vector<struct pollfd> fds;
        fds.push_back({g_signal_pipe[0], POLLIN, 0});
        for (Manager &m : managers)
            if (m.fd >= 0) fds.push_back({m.fd, POLLIN, 0});
        if (fds.size() == 1) break;
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            char sigs[16];
            ssize_t k = read(g_signal_pipe[0], sigs, sizeof sigs);
            for (ssize_t i = 0; i < k; i++)
                for (Manager &m : managers)
                    if (m.fd >= 0) sendMessage(m.fd, KILL, std::to_string(static_cast<int>(sigs[i])));
        }
        for (Manager &m : managers) {
            bool ready = false;
            for (size_t i = 1; i < fds.size(); i++)
                if (fds[i].fd == m.fd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) ready = true;
            if (!ready) continue;
            char buf[8192];
            ssize_t got = read(m.fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) m.in.take(buf, static_cast<size_t>(got));
            char type;
            std::string payload;
            while (m.in.next(type, payload)) {
                size_t blank = payload.find(' ');
                int id = atoi(payload.c_str());
                std::string rest = blank == std::string::npos ? std::string() : payload.substr(blank + 1);
                if (type == STARTED) {
                    pids[id] = static_cast<pid_t>(atoi(rest.c_str()));
                } else if (type == OUT || type == ERR) {
                    FILE *to = type == OUT ? stdout : stderr;
                    fwrite(rest.data(), 1, rest.size(), to);
                    fflush(to);
                } else if (type == EXITED) {
                    if (!ended.count(id)) {
                        ended[id] = exitCode(atoi(rest.c_str()));
                        if (ended[id] != 0 && first_failure == 0) first_failure = ended[id];
                    }
                } else if (type == REPORTED && atoi(payload.c_str()) != 1) {
                    say("the starter on %s did not take the task process ids (%s)", m.host, payload);
                }
            }
            if (got <= 0 || m.in.bad()) {
                close(m.fd);
                m.fd = -1;
                for (int id : m.tasks)
                    if (!ended.count(id)) {
                        say("the task manager on %s ended before task %s", m.host, std::to_string(id));
                        ended[id] = 1;
                        if (first_failure == 0) first_failure = 1;
                    }
            }
        }
        // Once every task runs, each node's starter learns the process ids of its instances: the
        // master task's node this process first, then its tasks by id.
        if (!told && static_cast<int>(pids.size()) == total) {
            told = true;
            std::set<std::string> done;
            for (Manager &m : managers) {
                if (m.fd < 0 || done.count(m.host)) continue;
                done.insert(m.host);
                std::string text = m.host == hosts[0] ? std::to_string(getpid()) : std::string();
                for (int id = 0; id < total; id++)
                    if (hosts[id] == m.host && pids.count(id))
                        text += (text.empty() ? "" : " ") + std::to_string(pids[id]);
                sendMessage(m.fd, PIDS, text);
            }
        }
    }
    for (Manager &m : managers)
        if (m.fd >= 0) close(m.fd);
    return first_failure;
}

}  // namespace tkd
