/*
 * Runs an external program with arguments, an empty standard input and a time limit, and collects
 * its output, error text and wait status. run checks the path, makes three pipes, spawns the
 * program, then loops: reap the child, enforce the deadline, drain both pipes. The loop ends when
 * the child has ended and both pipes are closed, or when a leftover process holds them past the
 * limit. The outcome is left in the object's members and the return value tells how far it got.
 */
#include "exits/ExitRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "exits/ZelvaProcess.h"
#include "log/dprintf.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kKillGrace = 5;  // seconds between SIGTERM and SIGKILL

void close_fd(int &fd) {
    // The -1 makes a repeated close harmless, and run's loop reads it as "this pipe has ended".
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

ExitRun::ExitRun(const string &label, const string &path, const std::vector<string> &args, bool read_answer)
    : label_(label), path_(path), args_(args), read_answer_(read_answer) {}

int ExitRun::configuredTimeout() {
    // 60 seconds serve both when no cluster is configured and when its value is zero or negative,
    // so the result is always positive.
    const ZvCluster *c = ZvConfig::this_cluster;
    int t = c ? c->exit_timeout : 60;
    return t > 0 ? t : 60;
}

int ExitRun::run(int timeout) {
    if (timeout <= 0) timeout = configuredTimeout();
    // Tried in this order so that errno_ names the first obstacle: a missing file, then an
    // unreadable one, then one that cannot be executed.
    for (int mode : {F_OK, R_OK, X_OK}) {
        if (access(path_.c_str(), mode) != 0) {
            errno_ = errno;
            return NOT_ACCESSIBLE;
        }
    }
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of a
    // write end would hold back end-of-file.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        errno_ = errno;
        for (int *p : {in, out, err}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
        return NOT_STARTED;
    }
    std::vector<char *> argv;
    // The array borrows the strings' own buffers, so path_ and args_ must not change until the
    // spawn is done. The closing null ends the list.
    argv.push_back(const_cast<char *>(path_.c_str()));
    for (const string &a : args_) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ZelvaProcess proc;
    int fds[3] = {in[0], out[1], err[1]};
    int pid = Process::spawnv(&proc, nullptr, 0, fds, path_.c_str(), argv.data());
    // Saved before the closes below can overwrite it.
    int start_errno = errno;
    // The child has its own copies now. If the parent kept these write ends open, its reads would
    // never reach end-of-file.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    // The exit reads the end of its standard input at once.
    close_fd(in[1]);
    if (pid < 0) {
        // The exec failure is the most exact cause, then the spawn's errno; EIO stands in when
        // both are zero, so errno_ always shows a failure.
        errno_ = proc.execErrno() ? proc.execErrno() : (start_errno ? start_errno : EIO);
        close_fd(out[0]);
        close_fd(err[0]);
        return NOT_STARTED;
    }
    // drain reads until nothing is left, so an empty pipe has to answer EAGAIN instead of blocking
    // the loop and its deadline.
    for (int fd : {out[0], err[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    std::vector<char> answer;
    string errtext;
    char buf[16384];
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout);
    Clock::time_point kill_at = Clock::time_point::max();
    bool timed_out = false, ended = false, ended_in_time = false;
    // Output and error are read together to their end, so the exit never blocks on a full pipe.
    auto drain = [&](int &fd, bool is_out) {
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                close_fd(fd);
                return;
            }
            // What exceeds the cap is still read but thrown away, so the program can go on
            // writing. With a cap of 100 and 90 bytes held, a read of 30 adds 10.
            const size_t out_cap = keep_ ? keep_ : ANSWER_BYTES;
            const size_t err_cap = keep_ ? keep_ : ERROR_LOGGED;
            if (is_out) {
                size_t room = answer.size() < out_cap ? out_cap - answer.size() : 0;
                answer.insert(answer.end(), buf, buf + (static_cast<size_t>(n) < room ? n : room));
            } else if (static_cast<size_t>(errtext.length()) < err_cap) {
                size_t room = err_cap - static_cast<size_t>(errtext.length());
                errtext += string(buf, static_cast<int>(static_cast<size_t>(n) < room ? n : room));
            }
        }
    };
    for (;;) {
        if (!ended) {
            Process::reap();
            if (proc.done()) {
                ended = true;
                // Fixed at the moment of ending: timed_out can still turn true later while a
                // leftover process holds the pipes, and the result must not become a time-out
                // then.
                ended_in_time = !timed_out;
                // What the exit left behind in its group goes with it.
                ::kill(-pid, SIGKILL);
            }
        }
        if (ended && out[0] < 0 && err[0] < 0) break;
        Clock::time_point now = Clock::now();
        if (!timed_out && now >= deadline) {
            timed_out = true;
            ::kill(-pid, SIGTERM);
            // With a limit of 60 the group gets SIGTERM at 60 seconds and SIGKILL at 65. The
            // maximum time point means that no kill is pending.
            kill_at = now + std::chrono::seconds(kKillGrace);
        }
        if (timed_out && now >= kill_at) {
            ::kill(-pid, SIGKILL);
            kill_at = Clock::time_point::max();
        }
        // Ended, its group killed, and past its time: a process that left the group may keep the
        // pipes open for good, so they are read no further.
        if (ended && timed_out && kill_at == Clock::time_point::max()) {
            dprintfx(D_ALWAYS, 0,
                     "%s: a process that left the exit's group still holds its output past the time-out; "
                     "it is read no further.\n",
                     label_.c_str());
            close_fd(out[0]);
            close_fd(err[0]);
            break;
        }
        struct pollfd p[2];
        int n = 0;
        if (out[0] >= 0) p[n++] = {out[0], POLLIN, 0};
        if (err[0] >= 0) p[n++] = {err[0], POLLIN, 0};
        // The short wait brings the loop back to check the child and the deadline even when no
        // output comes.
        int r = n ? poll(p, n, 20) : (usleep(2000), 0);
        if (r > 0) {
            if (out[0] >= 0) drain(out[0], true);
            if (err[0] >= 0) drain(err[0], false);
        }
    }
    if (keep_ && !answer.empty()) stdout_ = string(answer.data(), static_cast<int>(answer.size()));
    if (!errtext.empty() && !keep_) {
        dprintfx(D_ALWAYS, 0, "%s: %s%s", label_.c_str(), errtext.c_str(),
                 errtext.length() > 0 && errtext[errtext.length() - 1] == '\n' ? "" : "\n");
    }
    stderr_ = errtext;
    int st = proc.waitStatus();
    // The status packs the signal in the low seven bits, the core flag in 0x80 and the exit code
    // in the next byte: 0x0300 is exit code 3, 0x8b is signal 11 with a core.
    signal_ = st & 0x7f;
    core_ = st & 0x80;
    exit_code_ = (st >> 8) & 0xff;
    // An exit that ended in time answers with what it wrote, whatever it left holding its output.
    if (timed_out && !ended_in_time) {
        errno_ = ETIME;
        dprintfToBuf(text_, D_ALWAYS | D_NOHEADER,
                     "%s program %s did not end within %d seconds (EXIT_TIMEOUT).\n", label_.c_str(),
                     path_.c_str(), timeout);
        dprintfx(D_ALWAYS, 0, "%s", text_.c_str());
        return TIMED_OUT;
    }
    if (read_answer_) {
        // The answer is the first non-empty line, cut at a newline or a zero byte: "\n\nyes\nno"
        // gives i = 2, j = 5 and "yes". Output of newlines alone sets no answer.
        size_t i = 0;
        while (i < answer.size() && answer[i] == '\n') i++;
        size_t j = i;
        while (j < answer.size() && answer[j] != '\n' && answer[j] != '\0') j++;
        if (j > i) {
            has_answer_ = true;
            answer_ = string(answer.data() + i, static_cast<int>(j - i));
        }
    }
    return RAN;
}
