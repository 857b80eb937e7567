#include "mail/Mailer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "config/ConfigHold.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/Process.h"

const char *const Mailer::DEFAULT_PROGRAM = "/usr/sbin/sendmail -oi -t";

namespace {

std::mutex program_lock;
std::atomic<int> timeout_ms{Mailer::DEFAULT_TIMEOUT_MS};

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ended_by(Process &prog, long long deadline) {
    return prog.waitUntil(std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadline)));
}
// The mail programs running now, by process id (each leads its own group).
std::mutex running_lock;
std::vector<int> running;
bool abandoned = false;

void noteEnded(int pid) {
    std::lock_guard<std::mutex> g(running_lock);
    for (size_t i = 0; i < running.size(); i++)
        if (running[i] == pid) {
            running.erase(running.begin() + static_cast<long>(i));
            break;
        }
}

bool program_set = false;
string &program_text() {
    static string p(Mailer::DEFAULT_PROGRAM);
    return p;
}

// Characters that may stand in a recipient: no blanks, line breaks or header punctuation.
bool safe_address(const string &a) {
    if (a.empty() || a[0] == '-') return false;
    for (int i = 0; i < a.length(); i++) {
        unsigned char c = (unsigned char)a[i];
        if (c < 0x21 || c == 0x7f || strchr("<>()[]\\\",;:", c)) return false;
    }
    return true;
}

bool safe_host(const string &h) {
    for (int i = 0; i < h.length(); i++) {
        unsigned char c = (unsigned char)h[i];
        if (!(isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
    }
    return true;
}

// The mail program only reads its end of the channel.
class MailProgram : public Process {
public:
    int initialize() override {
        shutdown(0, SHUT_WR);
        // A group of its own, so that a program past its bound is ended with whatever it started.
        setpgid(0, 0);
        return 0;
    }
    // One system call: the daemon's memory is not copied for the mail program.
    bool startsInSharedMemory() const override { return true; }
};

}  // namespace

void Mailer::setTimeoutMs(int ms) { timeout_ms = ms > 0 ? ms : DEFAULT_TIMEOUT_MS; }

void Mailer::abandonAll() {
    std::lock_guard<std::mutex> g(running_lock);
    abandoned = true;
    for (int pid : running) {
        ::kill(-pid, SIGKILL);
        // A program that has not yet made its group is ended by its own id.
        ::kill(pid, SIGKILL);
    }
}

void Mailer::setProgram(const char *command) {
    std::lock_guard<std::mutex> g(program_lock);
    program_text() = (command && *command) ? command : DEFAULT_PROGRAM;
    program_set = command && *command;  // none: the configuration decides again
}

string Mailer::program() {
    std::lock_guard<std::mutex> g(program_lock);
    // Unless a program set one itself, the configuration's MAIL_PROGRAM decides.
    ConfigHold hold;
    const ZvCluster *c = ZvConfig::this_cluster;
    if (!program_set && c && !c->mail_program.empty()) return c->mail_program;
    return program_text();
}

void Mailer::initialize(const string &to, const string &host, const string &subject) {
    to_ = to;
    host_ = host;
    // Fixed subjects end in a line break; any other break inside would start a header of its own.
    string s = subject;
    while (!s.empty() && (s[s.length() - 1] == '\n' || s[s.length() - 1] == '\r'))
        s = s.substr(0, s.length() - 1);
    subject_.clear();
    for (int i = 0; i < s.length(); i++) subject_ += (s[i] == '\n' || s[i] == '\r') ? ' ' : s[i];
    body_.clear();
}

void Mailer::append_line(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char small[1024];
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    if ((size_t)n < sizeof small) {
        body_ += small;
    } else {
        std::string big(n + 1, '\0');
        vsnprintf(&big[0], big.size(), fmt, ap2);
        body_.append(big.c_str(), n);
    }
    va_end(ap2);
}

int Mailer::recipients(std::vector<string> &out, string &why) const {
    out.clear();
    if (!host_.empty() && !safe_host(host_)) {
        why = string::format("the host \"%s\" cannot stand in an address", host_.c_str());
        return -1;
    }
    string word;
    for (int i = 0; i <= to_.length(); i++) {
        char c = to_[i];
        if (c == ' ' || c == '\t' || c == ',' || c == '\0') {
            if (!word.empty()) {
                if (!safe_address(word)) {
                    why = string::format("the recipient \"%s\" cannot stand in a mail header", word.c_str());
                    return -1;
                }
                if (!host_.empty() && word.find('@') < 0) word += "@" + host_;
                out.push_back(word);
                word.clear();
            }
            continue;
        }
        if (c == '\n' || c == '\r') {
            why = "a recipient holds a line break";
            return -1;
        }
        word += c;
    }
    if (out.empty()) {
        why = "no recipient";
        return -1;
    }
    return 0;
}

int Mailer::compose(string &message, string &why) const {
    std::vector<string> rcpt;
    if (recipients(rcpt, why) != 0) return -1;
    message = "To: ";
    for (size_t i = 0; i < rcpt.size(); i++) {
        if (i) message += ", ";
        message += rcpt[i];
    }
    message += "\nSubject: ";
    message += subject_;
    message += "\n\n";
    message += body_;
    if (!body_.empty() && body_[body_.length() - 1] != '\n') message += "\n";
    return 0;
}

int Mailer::deliver(const string &message, string &why) {
    std::vector<std::string> words;
    {
        string cmd = program();
        std::string w;
        for (int i = 0; i <= cmd.length(); i++) {
            char c = cmd[i];
            if (c == ' ' || c == '\t' || c == '\0') {
                if (!w.empty()) words.push_back(w);
                w.clear();
            } else {
                w += c;
            }
        }
    }
    if (words.empty()) {
        why = "no mail program";
        return -1;
    }
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    // Opening anything but a regular file to run it may wait for ever (a FIFO waits for a writer).
    struct stat st;
    if (stat(argv[0], &st) == 0 && !S_ISREG(st.st_mode)) {
        why = string::format("the mail program %s is not a regular file", argv[0]);
        return -1;
    }

    // A socket pair rather than a pipe: a program that stops reading cannot raise SIGPIPE here.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        why = string::format("cannot make a channel to the mail program, errno = %d", errno);
        return -1;
    }
    int fds[3] = {sv[1], -1, -1};
    MailProgram prog;
    // Held from the start to the note, so that an abandon between the two cannot miss the program.
    std::unique_lock<std::mutex> starting(running_lock);
    if (abandoned) {
        close(sv[0]);
        close(sv[1]);
        why = "the process stops: its mail is abandoned";
        return -1;
    }
    int pid = Process::spawnv(&prog, nullptr, 0, fds, argv[0], argv.data());
    close(sv[1]);
    if (pid < 0) {
        int e = errno;
        close(sv[0]);
        why = string::format("cannot start the mail program, errno = %d", e);
        return -1;
    }
    running.push_back(pid);
    starting.unlock();
    // A program that does not take its input holds up no caller: it gets a time to read the
    // message and end, then it is killed.
    int limit = timeout_ms;
    long long deadline = now_ms() + limit;
    const char *p = message.c_str();
    size_t left = message.length();
    int rc = 0;
    while (left > 0) {
        long long wait = deadline - now_ms();
        struct pollfd pf = {sv[0], POLLOUT, 0};
        int r = wait > 0 ? poll(&pf, 1, static_cast<int>(wait)) : 0;
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            rc = -1;
            why = r == 0 ? string::format("%s did not take the message within %d ms", argv[0], limit)
                         : string::format("cannot write to the mail program, errno = %d", errno);
            break;
        }
        ssize_t w = ::send(sv[0], p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            rc = -1;
            why = string::format("the mail program did not take the message, errno = %d", errno);
            break;
        }
        p += w;
        left -= (size_t)w;
    }
    close(sv[0]);
    if (!ended_by(prog, rc == 0 ? deadline : now_ms())) {
        if (rc == 0) why = string::format("%s did not end within %d ms", argv[0], limit);
        rc = -1;
        if (prog.pid() > 0) ::kill(-prog.pid(), SIGKILL);
        prog.kill(SIGKILL);
    }
    noteEnded(pid);
    int status = prog.wait();
    if (status == -1) {
        why = "lost the mail program";
        return -1;
    }
    if (rc == 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        rc = -1;
        why = WIFEXITED(status) ? string::format("%s ended with status %d", argv[0], WEXITSTATUS(status))
                                : string::format("%s ended by signal %d", argv[0], WTERMSIG(status));
    }
    return rc;
}
