// The requester told when a step ends before its checkpoint's outcome, and the list of finished
// steps' checkpoint files handed to the administrator's clean-up program at each interval.
//
// The clean-up changes no effective user of this threaded daemon: the list file is the daemon's
// own, opened without following a link, and only the program's child takes on the administrative
// account. Each line is a path the administrator's program acts on, so a name that is not absolute
// or holds a newline is not recorded.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>

#include "JmDaemon.h"
#include "ScheddCkpt.h"
#include "ScheddStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "exits/ZelvaProcess.h"
#include "log/dprintf.h"
#include "model/job/JobStep.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "security/AdminAccount.h"
#include "thread/Thread.h"

namespace {
// O_APPEND puts each write at the current end of the list, and O_CREAT makes the list anew after a
// run has renamed it away. The same value is printed with %o in the failure messages, without the
// O_NOFOLLOW and O_CLOEXEC that the opens add.
const int kListFlags = O_WRONLY | O_CREAT | O_APPEND;

// The variable arguments are matched to the format only at run time, so callers pass C strings for
// %s, never string objects.
string text(int set, int number, const char *deflt, ...) {
    va_list ap;
    va_start(ap, deflt);
    string t = vcatalogText(set, number, deflt, ap);
    va_end(ap);
    return t;
}

// Recording and the timed run both take the path from here, which keeps them on one file; the
// run's temporary name is built from it too, so its rename stays inside one directory.
string listPath() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    return (d ? d->spoolDir() : string()) + "/ckpt_file_list";
}

// Resets the caller's variable to -1, so closing the same descriptor twice, or one never opened,
// does nothing.
void closeFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// write may take fewer bytes than asked: of 100 bytes with 60 taken, the next round offers the
// remaining 40 from p + 60. An interrupted call is repeated; false can therefore mean that part of
// the data is already in the file.
bool writeAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}
}  // namespace

// A negative port means that no requester waits for an answer. The port is set to -1 at the end,
// so a second call for the same step sends nothing.
void JmDaemon::tellCkptAPI(ScheddStep *ss) {
    Step *s = ss->step();
    if (s->ckptRequesterPort < 0) return;
    ScheddCkptParms *order = new ScheddCkptParms();
    // The reference is held across the send and given back afterwards; order is not used past
    // rel_ref.
    order->get_ref(nullptr);
    order->step_id = ss->id();
    order->requester_port = s->ckptRequesterPort;
    order->requester_host = s->ckptRequesterHost;
    order->sendStartError(text(6, 17,
                               "%s: Step %s terminated before checkpoint status could be determined.\n",
                               "Zelva_schedd", ss->id().c_str()));
    order->rel_ref(nullptr);
    s->ckptRequesterPort = -1;
}

void JmDaemon::recordCkptFileName(Step *s) {
    const ZvCluster *c = ZvConfig::this_cluster;
    JobStep *js = dynamic_cast<JobStep *>(s);
    StepVars *sv = js ? js->stepVars() : nullptr;
    // With the interval at zero or below no timer runs to empty the list, so nothing is added to
    // it either.
    if (!sv || sv->checkpoint == 2 || !c || c->ckpt_cleanup_interval <= 0) return;
    const char *fn = "void JmDaemon::recordCkptFileName(Step*)";
    // A directory "/ckpt/u1" and a file "s.0" give "/ckpt/u1/s.0". Without a directory the file
    // name stands alone and must itself be absolute to pass the next test.
    string line = sv->ckpt_dir.length() > 0 ? sv->ckpt_dir + "/" + sv->ckpt_file : sv->ckpt_file;
    string id = s->id();
    if (line.length() == 0 || line[0] != '/' || strchr(line.c_str(), '\n')) {
        dprintfx(D_ALWAYS, 0,
                 "%s: Checkpoint file name \"%s\" is not an absolute path of one line; not recorded.\n",
                 id.c_str(), line.c_str());
        return;
    }
    line += "\n";
    string path = listPath();
    dprintfx(D_LOCKING, 0, "%s: Attempting to get ckpt_cleanup_lock, value = %d\n", fn, 1);
    // The same lock covers the run's rename. Without it a line could be written through a
    // descriptor opened before the rename and land in the list the program is already working on.
    std::lock_guard<std::mutex> g(ckpt_cleanup_lock_);
    dprintfx(D_LOCKING, 0, "%s: Got ckpt_cleanup_lock, value = %d\n", fn, 0);
    int fd = ::open(path.c_str(), kListFlags | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        int e = errno;
        dprintfx(D_ALWAYS, 0, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n", id.c_str(), path.c_str(),
                 kListFlags, e, strerror(e));
    } else {
        if (writeAll(fd, line.c_str(), static_cast<size_t>(line.length()))) {
            dprintfx(D_CKPT, 0, "%s: Wrote checkpoint basename, %s, to file %s.\n", id.c_str(), line.c_str(),
                     path.c_str());
        } else {
            int e = errno;
            dprintfx(D_ALWAYS, 0, "%s: Cannot write checkpoint basename, %s, to file %s. errno=%d [%s]\n",
                     id.c_str(), line.c_str(), path.c_str(), e, strerror(e));
        }
        ::close(fd);
    }
    dprintfx(D_LOCKING, 0, "%s: Releasing ckpt_cleanup_lock, value = %d\n", fn, 0);
}

void JmDaemon::startCkptCleanupTimer() {
    const ZvCluster *c = ZvConfig::this_cluster;
    if (!c || c->ckpt_cleanup_interval < 1) return;
    {
        // The flag is set before the thread exists, so that the body's own reset at its end cannot
        // be overwritten by a late "running". The block ends the lock before the start.
        std::lock_guard<std::mutex> g(timer_m_);
        ckpt_timer_running_ = true;
    }
    if (Thread::start([this] { ckptCleanupTimerBody(); }, "CkptCleanupTimer") < 0) {
        // No body will run to clear the flag, so it is cleared here and those waiting on the
        // condition are woken.
        std::lock_guard<std::mutex> g(timer_m_);
        ckpt_timer_running_ = false;
        timer_cv_.notify_all();
    }
}

void JmDaemon::ckptCleanupTimerBody() {
    std::unique_lock<std::mutex> lk(timer_m_);
    while (!timer_stop_) {
        // The interval is read again each round: a changed value counts from the next wait, and
        // one below 1 ends the thread.
        const ZvCluster *c = ZvConfig::this_cluster;
        int interval = c ? c->ckpt_cleanup_interval : 0;
        if (interval < 1) break;
        // The predicate sends a spurious wake-up back to waiting; only a stop or the full interval
        // gets past this line.
        timer_cv_.wait_for(lk, std::chrono::seconds(interval), [this] { return timer_stop_; });
        if (timer_stop_) break;
        // The run takes timer_m_ itself to look at timer_stop_, so holding it here would deadlock,
        // and a stop could not be set meanwhile. The wait begins again only after the run, so this
        // thread's runs never overlap.
        lk.unlock();
        Thread::nextTurn();
        ckptCleanupRun();
        lk.lock();
    }
    ckpt_timer_running_ = false;
    timer_cv_.notify_all();
}

// Appends what is left in the moved list to the live list, which may have gained new lines since
// the rename. The caller must not hold ckpt_cleanup_lock_, and removes the moved file itself.
void JmDaemon::ckptCleanupCopyList(const string &list, const string &moved) {
    const char *fn = "CkptCleanupTimer::IntervalAction";
    dprintfx(D_LOCKING, 0, "%s: Attempting to get ckpt_cleanup_lock, value = %d\n", fn, 1);
    std::lock_guard<std::mutex> g(ckpt_cleanup_lock_);
    dprintfx(D_LOCKING, 0, "%s: Got ckpt_cleanup_lock, value = %d\n", fn, 0);
    int in = ::open(moved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        int e = errno;
        dprintfx(D_ALWAYS, 0, "CkptFileCleanup: Cannot open file %s in mode %o. errno=%d [%s]\n",
                 moved.c_str(), 0, e, strerror(e));
    } else {
        int out = ::open(list.c_str(), kListFlags | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out < 0) {
            int e = errno;
            dprintfx(D_ALWAYS, 0, "CkptFileCleanup: Cannot open file %s in mode %o. errno=%d [%s]\n",
                     list.c_str(), kListFlags, e, strerror(e));
        } else {
            char buf[256];
            ssize_t n;
            // A path may be split between two reads of 256 bytes; the lock, held for the whole
            // copy, keeps a newly recorded line from falling between its halves.
            while ((n = ::read(in, buf, sizeof(buf))) > 0) {
                if (!writeAll(out, buf, static_cast<size_t>(n))) {
                    int e = errno;
                    dprintfx(D_ALWAYS, 0, "Error writing data to file %s. errno=%d [%s]\n", list.c_str(), e,
                             strerror(e));
                    break;
                }
            }
            // After a failed write n is still positive, so only a failed read is reported here.
            if (n < 0) {
                int e = errno;
                dprintfx(D_ALWAYS, 0, "Error reading data from file %s. errno=%d [%s]\n", moved.c_str(), e,
                         strerror(e));
            }
            closeFd(out);
        }
        closeFd(in);
    }
    dprintfx(D_LOCKING, 0, "%s: Releasing ckpt_cleanup_lock, value = %d\n", fn, 0);
}

void JmDaemon::ckptCleanupRun() {
    const ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return;
    const char *fn = "CkptCleanupTimer::IntervalAction";
    string program = c->ckpt_cleanup_program;
    char interval[24];
    snprintf(interval, sizeof(interval), "%d", c->ckpt_cleanup_interval);
    // Without a program the list stays in place and goes on collecting names.
    if (program.length() == 0) return;
    string list = listPath();
    string moved = list + "_XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable copy, terminating zero
    // included.
    std::vector<char> pattern(moved.c_str(), moved.c_str() + moved.length() + 1);
    int tmp = mkstemp(pattern.data());
    if (tmp < 0) {
        int e = errno;
        dprintfx(D_ALWAYS, 0, "CkptFileCleanup: cannot make a file from %s, errno = %d [%s].\n",
                 moved.c_str(), e, strerror(e));
        return;
    }
    ::close(tmp);
    moved = string(pattern.data());
    bool renamed;
    {
        dprintfx(D_LOCKING, 0, "%s: Attempting to get ckpt_cleanup_lock, value = %d\n", fn, 1);
        std::lock_guard<std::mutex> g(ckpt_cleanup_lock_);
        dprintfx(D_LOCKING, 0, "%s: Got ckpt_cleanup_lock, value = %d\n", fn, 0);
        // The rename replaces the empty file just made, which had reserved a unique name. From
        // here on recorded names go into a fresh list. When no list exists yet, the rename fails
        // and the run ends after removing the temporary file.
        renamed = ::rename(list.c_str(), moved.c_str()) == 0;
        if (!renamed) {
            int e = errno;
            dprintfx(D_ALWAYS, 0, "CkptFileCleanup: cannot rename %s to %s, errno = %d [%s].\n", list.c_str(),
                     moved.c_str(), e, strerror(e));
            ::unlink(moved.c_str());
        }
        dprintfx(D_LOCKING, 0, "%s: Releasing ckpt_cleanup_lock, value = %d\n", fn, 0);
    }
    if (!renamed) return;
    // The program may leave lines in the moved list: it is given to the account the program runs
    // as, through the descriptor, never by its name.
    int mfd = ::open(moved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (mfd >= 0) {
        // A failed change of owner is only logged; the program is started all the same.
        if (AdminAccount::found() && fchown(mfd, TorvaneUid, TorvaneGid) != 0)
            dprintfx(D_ALWAYS, 0, "CkptFileCleanup: cannot give %s to %s, errno = %d.\n", moved.c_str(),
                     TorvaneUidName.c_str(), errno);
        ::close(mfd);
    }
    int out[2] = {-1, -1};
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (pipe2(out, O_CLOEXEC) != 0) {
        closeFd(devnull);
        return;
    }
    std::vector<char *> argv = {const_cast<char *>(program.c_str()), const_cast<char *>(moved.c_str()),
                                interval, nullptr};
    ZelvaProcess proc;
    // The program reads end-of-file on its input, and its output and errors arrive through one
    // pipe in the order written.
    int fds[3] = {devnull, out[1], out[1]};
    int pid = Process::spawnv(&proc, nullptr, 0, fds, program.c_str(), argv.data());
    // Taken before the closes below, which may change errno. An error reported from the exec goes
    // before the plain errno.
    int start_errno = proc.execErrno() ? proc.execErrno() : errno;
    closeFd(devnull);
    // While the daemon kept its own copy of the write end, the read loop would never see the end
    // of the output.
    closeFd(out[1]);
    if (pid < 0) {
        closeFd(out[0]);
        dprintfx(D_ALWAYS, 0,
                 "CkptFileCleanup: Error starting checkpoint cleanup program %s, errno=%d [%s]\n",
                 program.c_str(), start_errno, strerror(start_errno));
        // The names go back to the live list, so the next interval tries them again.
        ckptCleanupCopyList(list, moved);
        ::unlink(moved.c_str());
        return;
    }
    dprintfx(D_CKPT, 0, "CkptFileCleanup: Invoked checkpoint cleanup program %s.\n", program.c_str());
    // A program still running when its next run is due (never less than a few seconds) holds the
    // clean-up no longer: it is killed with its process group.
    const int bound = c->ckpt_cleanup_interval > 10 ? c->ckpt_cleanup_interval : 10;
    // An interval of 3 gives a bound of 10 seconds, one of 300 gives 300. The steady clock keeps
    // the deadline unmoved when the system time is set.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound);
    bool late = false;
    // Acts at most once: late is set at the first call past the deadline, and later calls return
    // at once.
    auto endLate = [&]() {
        if (late || std::chrono::steady_clock::now() < deadline) return;
        late = true;
        dprintfx(D_ALWAYS, 0,
                 "CkptFileCleanup: Checkpoint cleanup program %s did not end within %d seconds; its process "
                 "group %d is killed.\n",
                 program.c_str(), bound, pid);
        ::kill(-pid, SIGKILL);
    };
    bool first = true;
    // Room for 132 bytes and the terminating zero; 300 waiting bytes are logged as pieces of 132,
    // 132 and 36, regardless of line ends.
    char piece[133];
    for (;;) {
        struct pollfd p = {out[0], POLLIN, 0};
        // The 200 ms limit lets the deadline and a stop be noticed while the program prints
        // nothing.
        int r = poll(&p, 1, 200);
        endLate();
        if (r == 0) {
            // A stop does not wait on the program.
            std::lock_guard<std::mutex> g(timer_m_);
            // The loop goes on after this kill and ends when the pipe reports its end.
            if (timer_stop_) ::kill(-pid, SIGKILL);
            // Killed, it may have left the pipe to a child of another group: not read further.
            if (late) break;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        ssize_t n = ::read(out[0], piece, 132);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        piece[n] = '\0';
        if (first) dprintfx(D_CKPT, 0, "Output from checkpoint cleanup program:\n");
        first = false;
        dprintfx(D_CKPT | D_FULLDEBUG, 0, "\t%s\n", piece);
    }
    closeFd(out[0]);
    // Its output closed, it may still run.
    if (!late && !proc.waitUntil(deadline)) endLate();
    // Collects the exit status, also after a kill.
    int st = proc.wait();
    // An exit with code 3 is status 0x300: termsig 0, retcode 3. A death by signal 9 gives termsig
    // 9 and retcode 0. A core dump shows as 128, not 1.
    dprintfx(D_CKPT, 0,
             "CkptFileCleanup: Checkpoint cleanup program %s completed, termsig = %d, coredump = %d, retcode "
             "= %d\n",
             program.c_str(), st & 0x7f, st & 0x80, (st >> 8) & 0xff);
    // Lines the program left in the moved list are offered again at the next run; it must take out
    // those it has dealt with.
    ckptCleanupCopyList(list, moved);
    ::unlink(moved.c_str());
}
